// The end-of-writing slot: a lock around one counted reference, and the counted event object.
#include "WriteDoneEvent.h"

#include "Owners.h"

#include <new>
#include <utility>

// One event and the number of holds on it; the last Release closes the handle.
class CWriteDoneEvent {
 public:
  explicit CWriteDoneEvent(HANDLE hEvent) : m_hEvent(hEvent), m_cRef(1) {}
  CWriteDoneEvent(const CWriteDoneEvent&) = delete;
  CWriteDoneEvent& operator=(const CWriteDoneEvent&) = delete;

  HANDLE Handle() const { return m_hEvent; }
  void AddRef() { m_cRef.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    // acq_rel: every use of the handle by another holder happens before the close.
    if (m_cRef.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      CloseHandle(m_hEvent);
      delete this;
    }
  }

 private:
  ~CWriteDoneEvent() = default;

  const HANDLE m_hEvent;
  std::atomic<long> m_cRef;
};

CWriteDoneSlot g_hWriteDoneEvent;

namespace {

HANDLE CreateWriteDoneEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

std::atomic<CWriteDoneSlot::PFN_CREATE_EVENT> g_pfnCreateEvent{&CreateWriteDoneEvent};

}  // namespace

// --- CWriteDoneHold ---------------------------------------------------------------------------

CWriteDoneHold::~CWriteDoneHold() { Reset(); }

CWriteDoneHold::CWriteDoneHold(CWriteDoneHold&& other) noexcept : m_pEvent(other.m_pEvent) {
  other.m_pEvent = nullptr;
}

CWriteDoneHold& CWriteDoneHold::operator=(CWriteDoneHold&& other) noexcept {
  if (this != &other) {
    Reset();
    m_pEvent = other.m_pEvent;
    other.m_pEvent = nullptr;
  }
  return *this;
}

HANDLE CWriteDoneHold::Handle() const { return m_pEvent ? m_pEvent->Handle() : nullptr; }

bool CWriteDoneHold::IsSet() const {
  return m_pEvent && WaitForSingleObject(m_pEvent->Handle(), 0) == WAIT_OBJECT_0;
}

void CWriteDoneHold::Set() const {
  if (m_pEvent) SetEvent(m_pEvent->Handle());
}

CWriteDoneHold CWriteDoneHold::Share() const {
  if (m_pEvent) m_pEvent->AddRef();
  return CWriteDoneHold(m_pEvent);
}

void CWriteDoneHold::Reset() {
  CWriteDoneEvent* pEvent = m_pEvent;
  m_pEvent = nullptr;
  if (pEvent) pEvent->Release();
}

// --- CWriteDoneSlot ---------------------------------------------------------------------------

void CWriteDoneSlot::Clear() {
  CWriteDoneEvent* pOld = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    std::swap(pOld, m_pCurrent);
  }
  CWriteDoneHold released(pOld);  // dropped outside the lock
}

HRESULT CWriteDoneSlot::Create(CWriteDoneHold* pHold) {
  const HANDLE hEvent = g_pfnCreateEvent.load()();
  // A creation that failed without a reason failed for want of memory.
  if (!hEvent) return HResultFromLastError(E_OUTOFMEMORY);
  CWriteDoneEvent* pEvent = new (std::nothrow) CWriteDoneEvent(hEvent);
  if (!pEvent) {
    CloseHandle(hEvent);
    return E_OUTOFMEMORY;
  }
  if (pHold) {
    pEvent->AddRef();
    *pHold = CWriteDoneHold(pEvent);
  }
  {
    std::lock_guard<std::mutex> lock(m_lock);
    std::swap(pEvent, m_pCurrent);
  }
  CWriteDoneHold released(pEvent);  // the replaced event, dropped outside the lock
  return S_OK;
}

void CWriteDoneSlot::Signal() {
  // Set under the lock: the slot's own reference keeps the handle open meanwhile.
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_pCurrent) SetEvent(m_pCurrent->Handle());
}

CWriteDoneHold CWriteDoneSlot::Acquire() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_pCurrent) m_pCurrent->AddRef();
  return CWriteDoneHold(m_pCurrent);
}

void CWriteDoneSlot::SetEventFactoryForTesting(PFN_CREATE_EVENT pfnCreate) {
  g_pfnCreateEvent.store(pfnCreate ? pfnCreate : &CreateWriteDoneEvent);
}
