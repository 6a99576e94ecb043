// The sidecar reader and the probe: one pass over the file (or ranges on threads for a large
// video file) into a CStreamIndex, which gives the two probed fields.
#include "StreamInfoProbe.h"

#include "FileScan.h"
#include "GrowingFile.h"
#include "Owners.h"
#include "ProcessorCount.h"
#include "SourceFile.h"
#include "StreamIndex.h"

#include <cstring>
#include <string>

namespace {

// About eight ranges a thread, so the threads that finish first take over the rest (on a busy
// machine the range that ends last decides); a MiB at least. Range starts of ranges of a MiB or
// more are multiples of 64 KiB, so each range's reads stay aligned in the file as the single
// pass's are.
constexpr LONGLONG RANGES_PER_THREAD = 8;
constexpr LONGLONG RANGE_BYTES_MIN = 1 << 20;
constexpr LONGLONG RANGE_ALIGN_BYTES = 64 * 1024;

// *pbFound when the sidecar exists, is exactly one record long and counts no fewer than 0
// frames; the record is then in *pInfo. A sidecar that cannot be opened (a device or pipe among
// them) counts as none, except when memory ran out opening it: then E_OUTOFMEMORY, since probing
// instead would silently give another description.
HRESULT ReadSidecar(const CSourceFile& source, SOURCE_STREAM_INFO* pInfo, bool* pbFound) {
  *pbFound = false;
  // The sidecar of the file that the path opens ("clip.ves." on Windows: clip.ves.sinfo).
  std::wstring sidecarPath(source.Path(), source.ResolvedLength());
  sidecarPath += L".sinfo";
  HANDLE hOpened = nullptr;
  const HRESULT hrOpen = OpenSourceFile(sidecarPath.c_str(), &hOpened);
  if (hrOpen == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY) ||
      hrOpen == HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY)) {
    return E_OUTOFMEMORY;
  }
  if (hrOpen != S_OK) return S_OK;
  const CScopedHandle hSidecar(hOpened);
  // One byte more than a record, to tell a longer file from an exact one.
  BYTE abRecord[sizeof(SOURCE_STREAM_INFO) + 1];
  if (ReadUpTo(hSidecar.Get(), abRecord, sizeof(abRecord)) != sizeof(SOURCE_STREAM_INFO))
    return S_OK;
  SOURCE_STREAM_INFO record;
  std::memcpy(&record, abRecord, sizeof(record));
  if (record.llFrameCount < 0) return S_OK;  // no stream has fewer than no frames
  *pInfo = record;
  *pbFound = true;
  return S_OK;
}

// The threads a video file of llSize bytes is probed with under the plan: 1 means one pass.
DWORD ThreadCount(LONGLONG llSize, const STREAM_PROBE_PLAN& plan) {
  const DWORD nUsable = plan.nThreads ? plan.nThreads : UsableProcessorCount();
  const LONGLONG llShares = llSize / plan.cbMinRange;
  DWORD nThreads =
      llShares < static_cast<LONGLONG>(nUsable) ? static_cast<DWORD>(llShares) : nUsable;
  if (nThreads > SCAN_THREADS_MAX) nThreads = SCAN_THREADS_MAX;
  return nThreads < 1 ? 1 : nThreads;
}

LONGLONG PerformanceCount() {
  LARGE_INTEGER li;
  li.QuadPart = 0;
  QueryPerformanceCounter(&li);
  return li.QuadPart;
}

// Whether cb bytes read in llTicks of the performance counter came at llBytesPerSecond or faster.
bool CameFastEnough(LONGLONG cb, LONGLONG llTicks, LONGLONG llBytesPerSecond) {
  LARGE_INTEGER liFrequency;
  liFrequency.QuadPart = 0;
  QueryPerformanceFrequency(&liFrequency);
  if (llTicks <= 0 || liFrequency.QuadPart <= 0) return true;
  return static_cast<double>(cb) * static_cast<double>(liFrequency.QuadPart) >=
         static_cast<double>(llBytesPerSecond) * static_cast<double>(llTicks);
}

// Probes the first llSize bytes of the opened file (at its start) into *pIndex: a large video
// file after its sample in ranges on threads, anything else in one pass. The ranges' index is
// appended to the sample's; when the ranges give up (a range not read whole, the file changed
// between reads), one pass over the whole file takes over (the sample's bytes may have changed
// too).
HRESULT ProbeFile(LPCWSTR mediaPath, HANDLE hFile, ESourceKind kind, LONGLONG llSize,
                  const STREAM_PROBE_PLAN& plan, CStreamIndex* pIndex) {
  HRESULT hr = pIndex->Start(kind, plan.eKernel, plan.cMaxPoints);
  CScanBuffer buffer;
  if (SUCCEEDED(hr)) hr = buffer.Allocate(plan.cbBlock);
  if (FAILED(hr)) return hr;
  const DWORD nThreads = kind == ESourceKind::Video ? ThreadCount(llSize, plan) : 1;
  if (nThreads < 2) return ScanFile(hFile, llSize, buffer, pIndex);

  const LONGLONG cbSample = plan.cbSample < llSize ? plan.cbSample : llSize;
  LONGLONG llRead = 0;
  const LONGLONG llStart = PerformanceCount();
  hr = ScanFile(hFile, cbSample, buffer, pIndex, &llRead);
  if (FAILED(hr) || llRead < cbSample) return hr;  // a short read ends the probe
  const LONGLONG llTicks = PerformanceCount() - llStart;
  if (llRead < llSize && CameFastEnough(cbSample, llTicks, plan.llParallelBytesPerSecond)) {
    LONGLONG cbRange = plan.cbRange;
    if (cbRange == 0) {
      cbRange = (llSize - cbSample) / (RANGES_PER_THREAD * nThreads);
      if (cbRange < RANGE_BYTES_MIN) cbRange = RANGE_BYTES_MIN;
    }
    SCAN_RANGES_PLAN ranges;
    ranges.nThreads = nThreads;
    ranges.cbRange = cbRange;
    ranges.cbAlign = cbRange >= RANGE_BYTES_MIN ? RANGE_ALIGN_BYTES : 1;
    ranges.cbBlock = plan.cbBlock;
    ranges.eKernel = plan.eKernel;
    ranges.cMaxPoints = plan.cMaxPoints;
    ranges.cRangePoints = plan.cRangePoints;
    ranges.pfnBeforeAgain = plan.pfnBeforeAgain;
    ranges.pAgainContext = plan.pAgainContext;
    hr = ScanVideoRanges(mediaPath, hFile, cbSample, llSize, ranges, pIndex);
    if (hr != S_FALSE) return hr;
    // One pass over the whole file: the index may hold some of the ranges.
    hr = pIndex->Start(kind, plan.eKernel, plan.cMaxPoints);
    if (FAILED(hr)) return hr;
    LARGE_INTEGER liStart;
    liStart.QuadPart = 0;
    SetFilePointerEx(hFile, liStart, nullptr, FILE_BEGIN);
    return ScanFile(hFile, llSize, buffer, pIndex);
  }
  return ScanFile(hFile, llSize - cbSample, buffer, pIndex);
}

}  // namespace

HRESULT ProbeStreamInfo(HANDLE hFile, ESourceKind kind, DWORD cbBlock, SOURCE_STREAM_INFO* pInfo) {
  if (!hFile || hFile == INVALID_HANDLE_VALUE || !pInfo) return E_POINTER;
  if (cbBlock == 0) return E_INVALIDARG;
  if (kind == ESourceKind::Other) return S_OK;
  CStreamIndex index;
  HRESULT hr = index.Start(kind);
  if (SUCCEEDED(hr)) hr = ScanFile(hFile, -1, cbBlock, &index);
  if (FAILED(hr)) return hr;
  index.Report(pInfo);
  return S_OK;
}

HRESULT LoadStreamInfo(LPCWSTR mediaPath, SOURCE_STREAM_INFO* pInfo) {
  return LoadStreamInfo(mediaPath, pInfo, nullptr, nullptr);
}

HRESULT LoadStreamInfo(LPCWSTR mediaPath, SOURCE_STREAM_INFO* pInfo, CStreamIndex* pIndex,
                       const STREAM_PROBE_PLAN* pPlan) {
  if (!mediaPath || !pInfo) return E_POINTER;
  CSourceFile source;
  const HRESULT hr = source.Resolve(mediaPath);
  if (FAILED(hr)) return hr;
  return LoadStreamInfo(&source, pInfo, pIndex, pPlan);
}

HRESULT LoadStreamInfo(CSourceFile* pSource, SOURCE_STREAM_INFO* pInfo, CStreamIndex* pIndex,
                       const STREAM_PROBE_PLAN* pPlan) {
  if (!pSource || !pSource->Path() || !pInfo) return E_POINTER;
  const STREAM_PROBE_PLAN plan = pPlan ? *pPlan : STREAM_PROBE_PLAN();
  if (plan.cbBlock == 0 || plan.cbMinRange < 1 || plan.cbRange < 0 || plan.cbSample < 0 ||
      !StartCodeScanner(plan.eKernel)) {
    return E_INVALIDARG;
  }
  std::memset(pInfo, 0, sizeof(*pInfo));
  if (pIndex) *pIndex = CStreamIndex();
  bool bSidecar = false;
  const HRESULT hrSidecar = ReadSidecar(*pSource, pInfo, &bSidecar);
  if (FAILED(hrSidecar)) return hrSidecar;
  if (bSidecar) return S_OK;

  if (!pSource->File()) {
    const HRESULT hr = pSource->Open();
    if (hr != S_OK) return hr;
  }
  const HANDLE hFile = pSource->File();
  const ESourceKind kind = pSource->Kind();
  if (kind == ESourceKind::Other) return S_OK;
  // Only the bytes there at this moment: a writer appending faster than the probe reads, or a
  // device that never ends, must not hold Load up. A size that cannot be had probes nothing.
  LARGE_INTEGER liSize;
  liSize.QuadPart = 0;
  if (!GetFileSizeEx(hFile, &liSize) || liSize.QuadPart < 0) liSize.QuadPart = 0;
  CStreamIndex index;
  const HRESULT hrProbe = ProbeFile(pSource->Path(), hFile, kind, liSize.QuadPart, plan, &index);
  if (FAILED(hrProbe)) return hrProbe;
  index.Report(pInfo);
  if (pIndex) {
    index.ShrinkToFit();
    *pIndex = std::move(index);
  }
  return S_OK;
}
