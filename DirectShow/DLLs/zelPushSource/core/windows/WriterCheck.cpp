// The Windows writer check: the file is opened once more for reading, sharing reading only. The
// system refuses that open with a sharing violation exactly while some handle (of any process;
// on a share, of any client, since the server enforces share modes) has write access, and the
// reader's own handle, which reads only and shares reading and writing, does not conflict. The
// probe's handle is closed at once. It is reopened from the reader's handle (ReOpenFile), so a
// rename of the recording does not hide it.
//
// Neither Windows nor Wine reports a handle's close: the folder's change notification reports
// writes and size changes (on Windows when the cache writes them to the disk), and under Wine
// nothing at all at a close. So while a wait is armed, a thread of the check's own probes every
// WATCH_MILLISECONDS and sets the event when it finds no writer; the waiting thread, which sleeps
// in its own wait meanwhile, then probes once more. A thread that sleeps between probes costs less
// than timed waits of the reader would under Wine, where each timed wait is a server call and a
// plain Sleep is not; a refused probe is one server call. Once it has reported no writer, and once
// disarmed for PARK_MILLISECONDS, the thread blocks on an event until the next arming (the
// reader arms again when the report finds a new writer), so a watch that ends with the stream
// does not wait out a probe's sleep; one ended while the thread sleeps waits up to
// WATCH_MILLISECONDS.
//
// Side effect, bounded by the probe's rate: a writer that opens the file during the few
// microseconds the probe's handle is open gets a sharing violation. Writers that keep their
// handle open are not affected. A handle with delete access but no write access also refuses the
// probe, and is taken for a writer.
//
// Threads: Arm and Disarm are called by the waiting thread only, HasWriter by the waiting thread
// and the check's thread (each call opens a handle of its own). The parking needs no lock: Arm
// counts itself in m_cArms before it reads m_bParked, the thread stores m_bParked before it reads
// m_cArms (both sequentially consistent), so either the thread sees the arming or Arm sees the
// parking and wakes it.
#include "core/WriterCheck.h"

#include "Owners.h"

#include <atomic>
#include <new>

namespace {

// Each probe is two system calls (under Wine one server round trip while a writer holds the file,
// two when none does). The growth watch asks at this period where the check's thread cannot be
// had, only right after the file has grown, backing off to once a second while it stays quiet
// (CGrowthWatch).
const DWORD PROBE_MILLISECONDS = 20;
// The check's thread probes this often while armed, so a close is seen within about this time.
const DWORD WATCH_MILLISECONDS = 50;
// A thread disarmed this long blocks until the next arming.
const DWORD PARK_MILLISECONDS = 1000;

// True while some handle holds hFile's file with write access, or when that cannot be told.
bool ProbeHasWriter(HANDLE hFile) {
  const CScopedHandle hProbe(ReOpenFile(hFile, GENERIC_READ, FILE_SHARE_READ, 0));
  // A sharing violation is a writer; any other failure tells nothing, so no end is taken.
  return !hProbe.IsValid();
}

class CShareProbe : public CWriterCheck {
 public:
  explicit CShareProbe(HANDLE hFile)
      : m_hFile(hFile),
        m_hGone(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        m_hWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (m_hGone && m_hWake) {
      m_hThread.Reset(CreateThread(nullptr, 0, &CShareProbe::ThreadEntry, this, 0, nullptr));
    }
  }

  ~CShareProbe() override {
    if (m_hThread) {
      m_bQuit = true;
      SetEvent(m_hWake.Get());
      WaitForSingleObject(m_hThread.Get(), INFINITE);
    }
  }

  bool SeesWriters() const override { return true; }
  DWORD PollMilliseconds() const override { return PROBE_MILLISECONDS; }
  bool HasWriter() override { return ProbeHasWriter(m_hFile); }

  HANDLE Event() const override { return m_hThread ? m_hGone.Get() : nullptr; }
  void Arm() override {
    ++m_cArms;
    m_bArmed = true;
    if (m_bParked) SetEvent(m_hWake.Get());
  }
  void Disarm() override { m_bArmed = false; }

 private:
  static DWORD WINAPI ThreadEntry(LPVOID pv) {
    static_cast<CShareProbe*>(pv)->Run();
    return 0;
  }

  void Run() {
    DWORD dwDisarmed = 0;  // milliseconds slept disarmed, in a row
    while (!m_bQuit) {
      const unsigned cArms = m_cArms;
      if (m_bArmed) {
        dwDisarmed = 0;
        if (!ProbeHasWriter(m_hFile)) {
          SetEvent(m_hGone.Get());
          Park(cArms);
          continue;
        }
      } else if (dwDisarmed >= PARK_MILLISECONDS) {
        Park(cArms);
        dwDisarmed = 0;
        continue;
      } else {
        dwDisarmed += WATCH_MILLISECONDS;
      }
      Sleep(WATCH_MILLISECONDS);
    }
  }

  // Blocks until an arming after the cArms'th (or the end) wakes the thread.
  void Park(unsigned cArms) {
    m_bParked = true;
    if (m_cArms == cArms && !m_bQuit) WaitForSingleObject(m_hWake.Get(), INFINITE);
    m_bParked = false;
  }

  const HANDLE m_hFile;
  const CScopedHandle m_hGone;  // auto reset: the thread found no writer
  const CScopedHandle m_hWake;  // auto reset: wakes a parked thread
  CScopedHandle m_hThread;      // NULL: the growth watch polls instead
  std::atomic<bool> m_bArmed{false};
  std::atomic<unsigned> m_cArms{0};  // Arm calls so far
  std::atomic<bool> m_bParked{false};
  std::atomic<bool> m_bQuit{false};
};

}  // namespace

CWriterCheck* CWriterCheck::Create(HANDLE hFile, LPCWSTR) {
  return new (std::nothrow) CShareProbe(hFile);
}
