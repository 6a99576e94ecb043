// The pin's side of IMediaSeeking (the methods are CPositionsSeeking's): the positions of the
// selected mode, SetPositions and the throttle timer's turn, and the one reposition sequence.
#include "pin/VixMediaStream.h"

IStreamPositions& CVixMediaStream::Positions() {
  if (Timeshift()) return m_TimeshiftPositions;
  return m_FramePositions;
}

// The filter's state lock serialises a reposition with the filter's state changes and with other
// repositions: a command sent between Inactive's stop and exit would restart a worker that is
// being ended (or wait for one that has gone), and another reposition's ClearWake could undo this
// one's Wake while its stop is still to come, leaving the reader in its wait for the writer. The
// worker never takes this lock, so holding it across the commands is as safe as it is for
// Inactive. Whether the worker exists is asked under it alone, before m_csPosition (see the lock
// order in the header).
HRESULT CVixMediaStream::ChangePositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                         DWORD dwStopFlags) {
  CAutoLock stateLock(m_pFilter->pStateLock());
  const bool bWorker = ThreadExists() != FALSE;
  {
    CAutoLock lock(&m_csPosition);
    ESeekTurn turn = ESeekTurn::None;
    const HRESULT hr =
        Positions().Request(Frames(), pCurrent, dwCurrentFlags, pStop, dwStopFlags, bWorker, &turn);
    if (m_dwLockPause) Sleep(m_dwLockPause);
    if (FAILED(hr) || turn != ESeekTurn::Reposition) return hr;
  }
  Reposition();
  return S_OK;
}

// The timer's turn of a request that waited, on the path of a caller's: the state lock, the
// throttle under m_csPosition, and the reposition under the state lock alone. The state lock is
// only tried: Inactive holds it while it ends the timer's thread, which this runs on, so a busy
// lock asks again a millisecond later instead of waiting.
void CVixMediaStream::OnSeekTimer() {
  CCritSec* pStateLock = m_pFilter->pStateLock();
  if (!pStateLock->TryLock()) {
    m_ThrottleTimer.Set(1);
    return;
  }
  bool bDue = false;
  if (ThreadExists()) {
    CAutoLock lock(&m_csPosition);
    bDue = Positions().TakeDueSeek();
  }
  if (bDue) Reposition();
  pStateLock->Unlock();
}

// The results of the commands are not needed: with the filter stopped there is no worker and
// both fail at once, and an unconnected pin has nobody to flush; the positions are installed
// anyway.
void CVixMediaStream::Reposition() {
  m_bRepositioning = TRUE;
  m_Reader.Wake();  // a wait for the writer ends now, so the pass in progress finishes promptly
  DeliverBeginFlush();
  CallWorker(CMD_STOP);
  m_Completion.OnRepositioned();
  {
    CAutoLock lock(&m_csPosition);
    Positions().OnRepositioned();
    m_bNewSegment = TRUE;
    m_bRepositioning = FALSE;
  }
  m_Reader.ClearWake();
  DeliverEndFlush();
  CallWorker(CMD_RUN);
}
