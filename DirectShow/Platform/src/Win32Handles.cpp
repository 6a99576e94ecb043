// The process-wide handle table. A handle value encodes a slot index and the slot's generation,
// which changes every time the slot is freed, so a closed handle is recognised as invalid even
// after its slot holds a new object. Slots are reused last-freed-first.
#include "Win32Internal.h"

#include <algorithm>

namespace zel::win32 {
namespace {

static_assert(sizeof(uintptr_t) >= 8, "handle values need 64-bit pointers");

// Value layout: generation in bits 32..62, (index + 1) in bits 2..31, bits 0..1 clear (like
// Windows handles). No value is NULL or INVALID_HANDLE_VALUE.
constexpr uint32_t kMaxSlots = 1u << 24;
constexpr uint32_t kMaxGeneration = 0x7FFFFFFFu;

struct Slot {
  uint32_t generation = 1;
  std::shared_ptr<CKernelObject> object;
};

class CHandleTable {
 public:
  HANDLE Insert(std::shared_ptr<CKernelObject> object) {
    std::lock_guard<std::mutex> lock(m_lock);
    uint32_t index;
    if (!m_free.empty()) {
      index = m_free.back();
      m_free.pop_back();
    } else {
      if (m_slots.size() >= kMaxSlots) return nullptr;
      index = static_cast<uint32_t>(m_slots.size());
      m_slots.emplace_back();
      m_slots.back().generation = m_firstGeneration;
    }
    Slot& slot = m_slots[index];
    slot.object = std::move(object);
    ++m_lLive;
    return Encode(index, slot.generation);
  }

  std::shared_ptr<CKernelObject> Lookup(HANDLE handle) {
    std::lock_guard<std::mutex> lock(m_lock);
    Slot* slot = Find(handle);
    return slot ? slot->object : nullptr;
  }

  // The caller drops the returned reference outside the table lock: an object's destructor
  // (closing a file) must not run under it.
  std::shared_ptr<CKernelObject> Remove(HANDLE handle) {
    std::lock_guard<std::mutex> lock(m_lock);
    Slot* slot = Find(handle);
    if (!slot) return nullptr;
    std::shared_ptr<CKernelObject> object = std::move(slot->object);
    slot->object.reset();
    slot->generation = slot->generation == kMaxGeneration ? 1 : slot->generation + 1;
    m_free.push_back(static_cast<uint32_t>(slot - m_slots.data()));
    --m_lLive;
    return object;
  }

  LONG Live() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lLive;
  }

  // Gives the slots' storage back when no handle is live. Slots made afterwards start above
  // every generation used so far, so a handle closed before never names a later object.
  bool ReleaseIfIdle() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_lLive != 0) return false;
    for (const Slot& slot : m_slots)
      m_firstGeneration = std::max(m_firstGeneration, slot.generation);
    if (!m_slots.empty()) {
      m_firstGeneration = m_firstGeneration == kMaxGeneration ? 1 : m_firstGeneration + 1;
    }
    std::vector<Slot>().swap(m_slots);
    std::vector<uint32_t>().swap(m_free);
    return true;
  }

 private:
  static HANDLE Encode(uint32_t index, uint32_t generation) {
    const uintptr_t value =
        (static_cast<uintptr_t>(generation) << 32) | (static_cast<uintptr_t>(index + 1) << 2);
    return reinterpret_cast<HANDLE>(value);
  }

  // Lock rule: m_lock held.
  Slot* Find(HANDLE handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if ((value & 3u) != 0) return nullptr;
    const uint32_t generation = static_cast<uint32_t>(value >> 32);
    const uint32_t encodedIndex = static_cast<uint32_t>(value & 0xFFFFFFFFu) >> 2;
    if (encodedIndex == 0 || encodedIndex > m_slots.size()) return nullptr;
    Slot& slot = m_slots[encodedIndex - 1];
    if (!slot.object || slot.generation != generation) return nullptr;
    return &slot;
  }

  std::mutex m_lock;
  std::vector<Slot> m_slots;
  std::vector<uint32_t> m_free;
  uint32_t m_firstGeneration = 1;  // of a slot when it is made
  LONG m_lLive = 0;
};

// Never destroyed: threads still running at process exit may close handles.
CHandleTable& Table() {
  static CNeverDestroyed<CHandleTable> table;
  return table.Get();
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<CKernelObject> object) {
  if (!object) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = Table().Insert(std::move(object));
  if (!handle) SetLastError(ERROR_NO_SYSTEM_RESOURCES);
  return handle;
}

std::shared_ptr<CKernelObject> LookupHandle(HANDLE handle) {
  std::shared_ptr<CKernelObject> object = Table().Lookup(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

std::mutex& WaitLock() {
  static CNeverDestroyed<std::mutex> lock;
  return lock.Get();
}

void CWaitable::RemoveWaiterLocked(Waiter* w) {
  m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), w), m_waiters.end());
}

}  // namespace zel::win32

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
  std::shared_ptr<zel::win32::CKernelObject> object = zel::win32::Table().Remove(hObject);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

extern "C" LONG ZelOpenHandleCount(void) { return zel::win32::Table().Live(); }

extern "C" BOOL ZelReleaseIdleHandleTable(void) { return zel::win32::Table().ReleaseIfIdle(); }
