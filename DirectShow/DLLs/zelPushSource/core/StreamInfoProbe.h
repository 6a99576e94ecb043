// Where the stream description record comes from at Load: a sidecar file holding the record
// verbatim, or else two fields probed from the media file's current bytes (the frame-rate code of
// the first video sequence header and the number of frames). The probe's pass also builds the
// stream's index of entry points (CStreamIndex).
#pragma once

#include "ZelPlatform.h"
#include "SourcePath.h"
#include "StartCodeScan.h"
#include "StreamInfo.h"

class CSourceFile;
class CStreamIndex;

// The probe reads in blocks of this size: large enough that the reads cost little, small enough
// that a block is still in the processor's own cache when it is scanned (on many threads at
// once, 256 KiB scanned faster here than 1 MiB; on one it made no difference).
constexpr DWORD STREAM_PROBE_BLOCK_BYTES = 256u << 10;
// A video file gets a thread for every this many bytes, one per usable processor at most; the
// threads read and scan ranges of it, about eight for each thread, of a MiB at least...
constexpr LONGLONG STREAM_PROBE_MIN_RANGE_BYTES = 16ll << 20;
// ...when its first bytes, read first by the calling thread alone, came at least this fast: from
// memory or from storage that serves parallel reads well. A slower file (a disk that would seek
// between the threads' ranges) is read in one pass.
constexpr LONGLONG STREAM_PROBE_SAMPLE_BYTES = 4ll << 20;
constexpr LONGLONG STREAM_PROBE_PARALLEL_BYTES_PER_SECOND = 1000000000;

// How LoadStreamInfo probes. The defaults are the module's; tests choose kernels, thread counts
// and ranges of a few bytes, which all give the same result.
struct STREAM_PROBE_PLAN {
  EScanKernel eKernel = EScanKernel::Best;
  DWORD nThreads = 0;  // at most this many threads (0: one per usable processor)
  LONGLONG cbMinRange = STREAM_PROBE_MIN_RANGE_BYTES;  // bytes per thread at least
  LONGLONG cbRange = 0;                                // bytes per range (0: as above)
  LONGLONG cbSample = STREAM_PROBE_SAMPLE_BYTES;       // 0: ranges without a sample
  LONGLONG llParallelBytesPerSecond = STREAM_PROBE_PARALLEL_BYTES_PER_SECOND;
  DWORD cbBlock = STREAM_PROBE_BLOCK_BYTES;  // bytes per read
  size_t cMaxPoints = 0;                     // the index's cap per list (0: its default)
  size_t cRangePoints = 0;  // a range's cap per list before the join (0: as ScanVideoRanges)
  void (*pfnBeforeAgain)(void* pContext) = nullptr;  // test seam: SCAN_RANGES_PLAN's
  void* pAgainContext = nullptr;
};

// Fills *pInfo for the media file at mediaPath:
// - if "<name>.sinfo" (name: mediaPath as the system resolves it, see ResolvedPathLength) opens
//   as a file on a disk (as OpenSourceFile opens it) and holds exactly sizeof(SOURCE_STREAM_INFO)
//   bytes with a frame count of 0 or more, those bytes, verbatim (the media file is not opened);
//   a sidecar of any other size, with a negative frame count, or that is a device or pipe is
//   ignored;
// - otherwise a zero-filled record with the fields that ProbeStreamInfo finds in the bytes the
//   media file holds when it is opened here, by OpenSourceFile again, so a path that has become a
//   device or pipe since is refused (its size then: bytes a writer appends meanwhile are not
//   waited for).
// Returns S_OK; E_POINTER for a NULL argument; the open's HRESULT when neither the sidecar is used
// nor the media file can be opened (*pInfo is then zero-filled); E_OUTOFMEMORY, also when memory
// runs out while the sidecar is opened (a sidecar that cannot be opened for any other reason
// counts as none).
HRESULT LoadStreamInfo(LPCWSTR mediaPath, SOURCE_STREAM_INFO* pInfo);

// The same, and *pIndex (may be NULL) receives the index of the probed bytes: empty (kind Other)
// when the sidecar was used or the extension is another one. pPlan NULL: the defaults. Results
// are the same for every plan; E_INVALIDARG for a kernel this processor lacks, a zero block, a
// thread's share below one byte, or a negative range or sample.
HRESULT LoadStreamInfo(LPCWSTR mediaPath, SOURCE_STREAM_INFO* pInfo, CStreamIndex* pIndex,
                       const STREAM_PROBE_PLAN* pPlan = nullptr);

// The same for the source Load decided (resolved; E_POINTER otherwise): the sidecar of its
// resolved name, else the media file it holds open, from the file's start (a record not yet
// opened is opened here and keeps the handle). The probe leaves the file's position anywhere.
HRESULT LoadStreamInfo(CSourceFile* pSource, SOURCE_STREAM_INFO* pInfo, CStreamIndex* pIndex,
                       const STREAM_PROBE_PLAN* pPlan = nullptr);

// Probes from hFile's current position to the end of the file, reading cbBlock bytes at a time
// (any size from 1 up; start codes and frame headers may straddle block boundaries), and sets:
// - Video: nFrameRateCode to the low 4 bits of the byte 7 bytes after the first sequence header
//   start code (00 00 01 B3) begins, llFrameCount to the number of picture start codes
//   (00 00 01 00);
// - Audio: llFrameCount to the number of whole MPEG-1 audio frames walked header by header from
//   the start, stopping at the first invalid header or a frame that runs past the end;
// - Other: nothing.
// Other fields of *pInfo are left as they are. S_OK; E_POINTER for a NULL or invalid handle or a
// NULL pInfo; E_INVALIDARG for cbBlock 0; E_OUTOFMEMORY. A read error ends the probe as the end
// of the file would.
HRESULT ProbeStreamInfo(HANDLE hFile, ESourceKind kind, DWORD cbBlock, SOURCE_STREAM_INFO* pInfo);
