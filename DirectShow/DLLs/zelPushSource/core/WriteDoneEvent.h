// The process-wide end-of-writing slot g_hWriteDoneEvent and the counted holds on its event.
// One manual-reset, unnamed event per loaded file: the newest filter construction empties the
// slot, the newest Load fills it, SignalEndOfWriting sets it and the signalled filter's own event
// (once set an event stays set). The slot, every loaded filter and every reader each hold a
// counted reference; the handle is closed when the last one goes, so no handle is ever waited on,
// set or closed after it was closed.
#pragma once

#include "ZelPlatform.h"

#include <atomic>
#include <mutex>

class CWriteDoneEvent;

// A counted reference to one end-of-writing event. Move-only; a moved-from hold is empty.
// A hold is used by one thread at a time; the event it names is safe to wait on from any thread
// for as long as the hold lives.
class CWriteDoneHold {
 public:
  constexpr CWriteDoneHold() noexcept : m_pEvent(nullptr) {}
  ~CWriteDoneHold();
  CWriteDoneHold(CWriteDoneHold&& other) noexcept;
  CWriteDoneHold& operator=(CWriteDoneHold&& other) noexcept;
  CWriteDoneHold(const CWriteDoneHold&) = delete;
  CWriteDoneHold& operator=(const CWriteDoneHold&) = delete;

  bool IsEmpty() const { return m_pEvent == nullptr; }
  // The event handle, or NULL for an empty hold.
  HANDLE Handle() const;
  // True when the event has been signalled.
  bool IsSet() const;
  // Sets the event (for good); no effect on an empty hold.
  void Set() const;
  // Another counted reference to the same event (an empty hold for an empty one).
  CWriteDoneHold Share() const;
  // Drops the reference; the last one closes the event.
  void Reset();

 private:
  friend class CWriteDoneSlot;
  // Adopts a reference the caller has already counted.
  explicit CWriteDoneHold(CWriteDoneEvent* pEvent) noexcept : m_pEvent(pEvent) {}

  CWriteDoneEvent* m_pEvent;
};

// The slot. Every operation takes the slot's lock briefly and never blocks inside it; no lock of
// a pin or filter is taken, so any thread may call any operation at any time. The slot does not
// release its event when destroyed: the module's DllMain empties it when the module is unloaded
// with none of its objects alive; an event still in it at process exit is left to the system.
class CWriteDoneSlot {
 public:
  CWriteDoneSlot() = default;
  CWriteDoneSlot(const CWriteDoneSlot&) = delete;
  CWriteDoneSlot& operator=(const CWriteDoneSlot&) = delete;

  // Filter construction: empties the slot. The event it held lives on for its other holders.
  void Clear();
  // Load: creates a new manual-reset, non-signalled, unnamed event and installs it in place of
  // the old one; pHold (may be NULL) receives a counted reference to it, for the loaded filter's
  // own use. On failure (E_OUTOFMEMORY or the Win32 error as an HRESULT) the slot and *pHold are
  // left as they were.
  HRESULT Create(CWriteDoneHold* pHold = nullptr);
  // SignalEndOfWriting: sets the event the slot holds; no effect on an empty slot.
  void Signal();
  // A counted reference to the slot's current event, or an empty hold.
  CWriteDoneHold Acquire();

  // Test seam: the function that creates the event (it must behave like CreateEventA for an
  // unnamed manual-reset event, returning NULL with the last error set on failure). NULL
  // restores the real creation.
  using PFN_CREATE_EVENT = HANDLE (*)();
  static void SetEventFactoryForTesting(PFN_CREATE_EVENT pfnCreate);

 private:
  std::mutex m_lock;                      // guards m_pCurrent
  CWriteDoneEvent* m_pCurrent = nullptr;  // the slot's own counted reference, or none
};

// The one slot of the process (empty when the module is loaded).
extern CWriteDoneSlot g_hWriteDoneEvent;
