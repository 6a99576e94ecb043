// The Windows writer check: the file is opened once more for reading, sharing reading only. The
// system refuses that open with a sharing violation exactly while some handle (of any process;
// on a share, of any client, since the server enforces share modes) has write access, and the
// reader's own handle, which reads only and shares reading and writing, does not conflict. The
// probe's handle is closed at once. It is reopened from the reader's handle (ReOpenFile), so a
// rename of the recording does not hide it.
//
// Neither Windows nor Wine reports a handle's close: the folder's change notification reports
// writes and size changes (on Windows when the cache writes them to the disk), and under Wine
// nothing at all at a close. So while a wait is armed, the thread of the folder's prober
// (CFolderProber, one for every check of the process on a file of that folder) probes every
// CFolderProber::PROBE_MILLISECONDS and sets the event when it finds no writer; the waiting
// thread, which sleeps in its own wait meanwhile, then probes once more. A thread that sleeps
// between probes costs less than timed waits of the reader would under Wine, where each timed
// wait is a server call and a plain Sleep is not; a refused probe is one server call. After it
// has reported no writer the entry rests until the next arming (the reader arms again when the
// report finds a new writer); with no entry armed the thread blocks until an arming.
//
// Side effect, bounded by the probe's rate: a writer that opens the file during the few
// microseconds the probe's handle is open gets a sharing violation. Writers that keep their
// handle open are not affected. A handle with delete access but no write access also refuses the
// probe, and is taken for a writer.
//
// Threads: Arm and Disarm are called by the waiting thread only, HasWriter by the waiting thread
// and the prober's thread (each call opens a handle of its own).
#include "core/WriterCheck.h"

#include "FolderProber.h"
#include "Owners.h"

#include <new>

namespace {

// Each probe is two system calls (under Wine one server round trip while a writer holds the file,
// two when none does). The growth watch asks at this period where the probing thread cannot be
// had, only right after the file has grown, backing off to once a second while it stays quiet
// (CGrowthWatch).
const DWORD PROBE_MILLISECONDS = 20;

// True while some handle holds hFile's file with write access, or when that cannot be told.
bool ProbeHasWriter(HANDLE hFile) {
  const CScopedHandle hProbe(ReOpenFile(hFile, GENERIC_READ, FILE_SHARE_READ, 0));
  // A sharing violation is a writer; any other failure tells nothing, so no end is taken.
  return !hProbe.IsValid();
}

// The check, with an entry in the folder's prober (HasWriter serves both: the waiting thread's
// question and the prober's).
class CShareProbe : public CWriterCheck, private CFolderProber::CEntry {
 public:
  // Takes over the counted reference pProber (may be NULL: the growth watch polls instead).
  CShareProbe(HANDLE hFile, CFolderProber* pProber)
      : m_hFile(hFile), m_pProber(pProber), m_hGone(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    m_bAdded = m_pProber && m_hGone && m_pProber->AddEntry(this, m_hGone.Get());
  }

  ~CShareProbe() override {
    if (m_bAdded) m_pProber->RemoveEntry(this);
    if (m_pProber) m_pProber->Release();
  }

  bool SeesWriters() const override { return true; }
  DWORD PollMilliseconds() const override { return PROBE_MILLISECONDS; }
  bool HasWriter() override { return ProbeHasWriter(m_hFile); }

  HANDLE Event() const override { return m_bAdded ? m_hGone.Get() : nullptr; }
  void Arm() override {
    if (m_bAdded) m_pProber->Arm(this);
  }
  void Disarm() override {
    if (m_bAdded) m_pProber->Disarm(this);
  }

 private:
  const HANDLE m_hFile;
  CFolderProber* const m_pProber;
  const CScopedHandle m_hGone;  // auto reset: the prober found no writer
  bool m_bAdded = false;
};

}  // namespace

CWriterCheck* CWriterCheck::Create(HANDLE hFile, LPCWSTR pszPath) {
  CFolderProber* const pProber = CFolderProber::Acquire(pszPath);
  CWriterCheck* const pCheck = new (std::nothrow) CShareProbe(hFile, pProber);
  if (!pCheck && pProber) pProber->Release();
  return pCheck;
}
