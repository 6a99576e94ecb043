// The read loops behind the probe: one pass, and ranges on threads.
#include "FileScan.h"

#include "GrowingFile.h"
#include "Owners.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

// The bytes are read to a page boundary: the system copies into an aligned buffer markedly faster
// than into one a few bytes off.
constexpr size_t PAGE_BYTES = 4096;

bool SeekTo(HANDLE hFile, LONGLONG llOffset) {
  LARGE_INTEGER li;
  li.QuadPart = llOffset;
  return SetFilePointerEx(hFile, li, nullptr, FILE_BEGIN) != FALSE;
}

// Each range keeps at least this many points a list before it gives up.
constexpr size_t RANGE_POINTS_MIN = 1024;

struct RANGE {
  LONGLONG llBegin;
  LONGLONG llEnd;
  CStreamIndex index;
};

// What the threads of one ScanVideoRanges share. The threads take ranges by nNext; each range
// is written only by the thread that took it, and read after every thread has ended.
struct RANGE_WORK {
  LPCWSTR pszPath;
  const SCAN_RANGES_PLAN* pPlan;
  size_t cMaxPerRange;
  RANGE* pRanges;
  DWORD cRanges;
  std::atomic<DWORD> nNext;
  std::atomic<bool> bGaveUp;  // a range failed: the others are not worth scanning
};

// S_OK when the range was read whole and kept its points unthinned; S_FALSE otherwise.
HRESULT ScanRange(HANDLE hFile, const CScanBuffer& buffer, const RANGE_WORK& work, RANGE* pRange) {
  const LONGLONG llFrom = pRange->llBegin < 3 ? 0 : pRange->llBegin - 3;
  const DWORD cbBefore = static_cast<DWORD>(pRange->llBegin - llFrom);
  BYTE abBefore[3];
  if (!SeekTo(hFile, llFrom) || ReadUpTo(hFile, abBefore, cbBefore) != cbBefore) return S_FALSE;
  const SCAN_RANGES_PLAN& plan = *work.pPlan;
  HRESULT hr = pRange->index.Start(ESourceKind::Video, plan.eKernel, work.cMaxPerRange,
                                   pRange->llBegin, abBefore, cbBefore);
  LONGLONG llRead = 0;
  if (SUCCEEDED(hr)) {
    hr = ScanFile(hFile, pRange->llEnd - pRange->llBegin, buffer, &pRange->index, &llRead);
  }
  if (hr != S_OK || llRead != pRange->llEnd - pRange->llBegin ||
      pRange->index.SequenceHeaders().WindowLog2() != 0 ||
      pRange->index.GroupHeaders().WindowLog2() != 0) {
    return S_FALSE;
  }
  return S_OK;
}

// One thread's part: ranges until none is left or one has failed. hFile NULL: a handle of its own.
void Work(RANGE_WORK* pWork, HANDLE hFile) {
  CScopedHandle own;
  if (!hFile) {
    if (OpenSourceFile(pWork->pszPath, &hFile) != S_OK) {
      pWork->bGaveUp = true;
      return;
    }
    own.Reset(hFile);
  }
  CScanBuffer buffer;
  if (FAILED(buffer.Allocate(pWork->pPlan->cbBlock))) {
    pWork->bGaveUp = true;
    return;
  }
  while (!pWork->bGaveUp) {
    const DWORD k = pWork->nNext++;
    if (k >= pWork->cRanges) return;
    if (ScanRange(hFile, buffer, *pWork, &pWork->pRanges[k]) != S_OK) pWork->bGaveUp = true;
  }
}

DWORD WINAPI WorkThread(LPVOID pParameter) {
  Work(static_cast<RANGE_WORK*>(pParameter), nullptr);
  return 0;
}

}  // namespace

DWORD ReadUpTo(HANDLE hFile, BYTE* pBuffer, DWORD cb) {
  DWORD cbTotal = 0;
  while (cbTotal < cb) {
    DWORD cbRead = 0;
    if (!ReadFile(hFile, pBuffer + cbTotal, cb - cbTotal, &cbRead, nullptr) || cbRead == 0) break;
    cbTotal += cbRead;
  }
  return cbTotal;
}

HRESULT CScanBuffer::Allocate(DWORD cbBlock) {
  m_pStorage.reset(new (std::nothrow) BYTE[cbBlock + PAGE_BYTES]);
  if (!m_pStorage) return E_OUTOFMEMORY;
  const uintptr_t uStorage = reinterpret_cast<uintptr_t>(m_pStorage.get());
  m_pData = m_pStorage.get() + (PAGE_BYTES - uStorage % PAGE_BYTES) % PAGE_BYTES;
  m_cbBlock = cbBlock;
  return S_OK;
}

HRESULT ScanFile(HANDLE hFile, LONGLONG llLimit, DWORD cbBlock, CStreamIndex* pIndex,
                 LONGLONG* pllRead) {
  if (pllRead) *pllRead = 0;
  CScanBuffer buffer;
  const HRESULT hr = buffer.Allocate(cbBlock);
  if (FAILED(hr)) return hr;
  return ScanFile(hFile, llLimit, buffer, pIndex, pllRead);
}

HRESULT ScanFile(HANDLE hFile, LONGLONG llLimit, const CScanBuffer& buffer, CStreamIndex* pIndex,
                 LONGLONG* pllRead) {
  if (pllRead) *pllRead = 0;
  BYTE* const pData = buffer.Data();
  const DWORD cbBlock = buffer.Size();
  LONGLONG llLeft = llLimit;
  while (llLimit < 0 || llLeft > 0) {
    const bool bLastPiece = llLimit >= 0 && llLeft < static_cast<LONGLONG>(cbBlock);
    const DWORD cbWant = bLastPiece ? static_cast<DWORD>(llLeft) : cbBlock;
    const DWORD cbRead = ReadUpTo(hFile, pData, cbWant);
    if (cbRead == 0) break;
    llLeft -= cbRead;
    if (pllRead) *pllRead += cbRead;
    const HRESULT hr = pIndex->Consume(pData, cbRead);
    if (FAILED(hr)) return hr;
    if (cbRead < cbWant) break;
  }
  return S_OK;
}

HRESULT ScanVideoRanges(LPCWSTR mediaPath, HANDLE hFile, LONGLONG llBegin, LONGLONG llEnd,
                        const SCAN_RANGES_PLAN& plan, CStreamIndex* pIndex) {
  if (plan.nThreads < 1 || plan.nThreads > SCAN_THREADS_MAX || plan.cbRange < 1 ||
      plan.cbAlign < 1 || llBegin < 0 || llEnd < llBegin) {
    return E_INVALIDARG;
  }
  const LONGLONG llSize = llEnd - llBegin;
  const LONGLONG cbFewest = (llSize + SCAN_RANGES_MAX - 1) / SCAN_RANGES_MAX;
  const LONGLONG cbRange = plan.cbRange > cbFewest ? plan.cbRange : cbFewest;
  const DWORD cRanges = llSize == 0 ? 1 : static_cast<DWORD>((llSize + cbRange - 1) / cbRange);
  std::unique_ptr<RANGE[]> pRanges(new (std::nothrow) RANGE[cRanges]);
  if (!pRanges) return S_FALSE;
  for (DWORD k = 0; k < cRanges; ++k) {
    const LONGLONG llAt = llBegin + cbRange * k;
    const LONGLONG llAligned = llAt / plan.cbAlign * plan.cbAlign;
    pRanges[k].llBegin = k == 0 || llAligned <= pRanges[k - 1].llBegin ? llAt : llAligned;
    if (k > 0) pRanges[k - 1].llEnd = pRanges[k].llBegin;
  }
  pRanges[cRanges - 1].llEnd = llEnd;

  const size_t cMax = plan.cMaxPoints ? plan.cMaxPoints : CStreamIndex::CAP_VIDEO_POINTS;
  RANGE_WORK work;
  work.pszPath = mediaPath;
  work.pPlan = &plan;
  work.cMaxPerRange = cMax / cRanges > RANGE_POINTS_MIN ? cMax / cRanges : RANGE_POINTS_MIN;
  work.pRanges = pRanges.get();
  work.cRanges = cRanges;
  work.nNext = 0;
  work.bGaveUp = false;

  CScopedHandle ahThreads[SCAN_THREADS_MAX];
  for (DWORD t = 1; t < plan.nThreads && t < cRanges; ++t) {
    ahThreads[t].Reset(CreateThread(nullptr, 0, WorkThread, &work, 0, nullptr));
  }
  Work(&work, hFile);
  for (DWORD t = 1; t < plan.nThreads; ++t) {
    if (ahThreads[t]) WaitForSingleObject(ahThreads[t].Get(), INFINITE);
  }
  if (work.bGaveUp) return S_FALSE;

  // The joined index has the whole cap, which the ranges' shares do not. A range whose bytes
  // before it are not those the range before read saw another file, or a changed one.
  HRESULT hr = pIndex->Start(ESourceKind::Video, plan.eKernel, plan.cMaxPoints, llBegin);
  for (DWORD k = 0; k < cRanges && SUCCEEDED(hr); ++k) hr = pIndex->Append(pRanges[k].index);
  return hr == E_INVALIDARG ? S_FALSE : hr;
}
