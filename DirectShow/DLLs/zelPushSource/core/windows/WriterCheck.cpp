// The Windows writer check: the file is opened once more for reading, sharing reading only. The
// system refuses that open with a sharing violation exactly while some handle (of any process;
// on a share, of any client, since the server enforces share modes) has write access, and the
// reader's own handle, which reads only and shares reading and writing, does not conflict. The
// probe's handle is closed at once. It is reopened from the reader's handle (ReOpenFile), so a
// rename of the recording does not hide it.
//
// Side effect, bounded by the probe's rate: a writer that opens the file during the few
// microseconds the probe's handle is open gets a sharing violation. Writers that keep their
// handle open are not affected. A handle with delete access but no write access also refuses the
// probe, and is taken for a writer.
#include "core/WriterCheck.h"

#include <new>

namespace {

// Each probe is two system calls and a wake of the waiting reader (under Wine three server round
// trips, about 0.35 ms of CPU in all). The growth watch probes this often only right after the
// file has grown, and backs off to once a second while it stays quiet (CGrowthWatch).
const DWORD PROBE_MILLISECONDS = 20;

class CShareProbe : public CWriterCheck {
 public:
  explicit CShareProbe(HANDLE hFile) : m_hFile(hFile) {}

  bool SeesWriters() const override { return true; }
  DWORD PollMilliseconds() const override { return PROBE_MILLISECONDS; }

  bool HasWriter() override {
    const HANDLE hProbe = ReOpenFile(m_hFile, GENERIC_READ, FILE_SHARE_READ, 0);
    // A sharing violation is a writer; any other failure tells nothing, so no end is taken.
    if (hProbe == INVALID_HANDLE_VALUE) return true;
    CloseHandle(hProbe);
    return false;
  }

 private:
  const HANDLE m_hFile;
};

}  // namespace

CWriterCheck* CWriterCheck::Create(HANDLE hFile, LPCWSTR) {
  return new (std::nothrow) CShareProbe(hFile);
}
