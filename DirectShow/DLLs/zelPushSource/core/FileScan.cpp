// The read loops behind the probe: one pass, and ranges on threads.
#include "FileScan.h"

#include "GrowingFile.h"
#include "Owners.h"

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

// One range of ScanVideoRanges. Filled in by the thread that runs it.
struct RANGE_JOB {
  LPCWSTR pszPath;
  HANDLE hFile;  // the caller's handle for the first range, else NULL: the job opens its own
  LONGLONG llBegin;
  LONGLONG llEnd;
  const SCAN_RANGES_PLAN* pPlan;
  CStreamIndex index;
  HRESULT hr;  // S_OK; S_FALSE: no handle, or not read whole; E_OUTOFMEMORY
  bool bRun;   // the job ran (its thread started)
};

void RunRange(RANGE_JOB* pJob) {
  CScopedHandle own;
  HANDLE hFile = pJob->hFile;
  if (!hFile) {
    HANDLE hOpened = nullptr;
    if (OpenSourceFile(pJob->pszPath, &hOpened) != S_OK) {
      pJob->hr = S_FALSE;
      return;
    }
    own.Reset(hOpened);
    hFile = hOpened;
  }
  const LONGLONG llFrom = pJob->llBegin < 3 ? 0 : pJob->llBegin - 3;
  const DWORD cbBefore = static_cast<DWORD>(pJob->llBegin - llFrom);
  BYTE abBefore[3];
  if (!SeekTo(hFile, llFrom) || ReadUpTo(hFile, abBefore, cbBefore) != cbBefore) {
    pJob->hr = S_FALSE;
    return;
  }
  const SCAN_RANGES_PLAN& plan = *pJob->pPlan;
  HRESULT hr = pJob->index.Start(ESourceKind::Video, plan.eKernel, plan.cMaxPoints, pJob->llBegin,
                                 abBefore, cbBefore);
  LONGLONG llRead = 0;
  if (SUCCEEDED(hr))
    hr = ScanFile(hFile, pJob->llEnd - pJob->llBegin, plan.cbBlock, &pJob->index, &llRead);
  if (SUCCEEDED(hr) && llRead != pJob->llEnd - pJob->llBegin) hr = S_FALSE;
  pJob->hr = hr;
}

DWORD WINAPI RangeThread(LPVOID pParameter) {
  RunRange(static_cast<RANGE_JOB*>(pParameter));
  return 0;
}

// The start of range k of n over [llBegin, llEnd), a multiple of cbAlign (but not before
// llBegin).
LONGLONG RangeBegin(LONGLONG llBegin, LONGLONG llEnd, DWORD k, DWORD n, LONGLONG cbAlign) {
  if (k == 0) return llBegin;
  const LONGLONG llSize = llEnd - llBegin;
  const LONGLONG llAt = llBegin + llSize / n * k + (llSize % n < k ? llSize % n : k);
  const LONGLONG llAligned = llAt / cbAlign * cbAlign;
  return llAligned < llBegin ? llBegin : llAligned;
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

HRESULT ScanFile(HANDLE hFile, LONGLONG llLimit, DWORD cbBlock, CStreamIndex* pIndex,
                 LONGLONG* pllRead) {
  if (pllRead) *pllRead = 0;
  std::unique_ptr<BYTE[]> pStorage(new (std::nothrow) BYTE[cbBlock + PAGE_BYTES]);
  if (!pStorage) return E_OUTOFMEMORY;
  const uintptr_t uStorage = reinterpret_cast<uintptr_t>(pStorage.get());
  BYTE* const pData = pStorage.get() + (PAGE_BYTES - uStorage % PAGE_BYTES) % PAGE_BYTES;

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
    if (pIndex->Stopped() || cbRead < cbWant) break;
  }
  return S_OK;
}

HRESULT ScanVideoRanges(LPCWSTR mediaPath, HANDLE hFile, LONGLONG llBegin, LONGLONG llEnd,
                        const SCAN_RANGES_PLAN& plan, CStreamIndex* pIndex) {
  if (plan.nRanges < 2 || plan.nRanges > SCAN_RANGES_MAX || plan.cbAlign < 1 || llBegin < 0 ||
      llEnd < llBegin) {
    return E_INVALIDARG;
  }
  std::unique_ptr<RANGE_JOB[]> pJobs(new (std::nothrow) RANGE_JOB[plan.nRanges]);
  if (!pJobs) return E_OUTOFMEMORY;
  for (DWORD k = 0; k < plan.nRanges; ++k) {
    RANGE_JOB& job = pJobs[k];
    job.pszPath = mediaPath;
    job.hFile = k == 0 ? hFile : nullptr;
    job.llBegin = RangeBegin(llBegin, llEnd, k, plan.nRanges, plan.cbAlign);
    job.llEnd = k + 1 < plan.nRanges ? RangeBegin(llBegin, llEnd, k + 1, plan.nRanges, plan.cbAlign)
                                     : llEnd;
    job.pPlan = &plan;
    job.hr = S_FALSE;
    job.bRun = false;
  }

  // Threads for all ranges but the first, which the calling thread scans meanwhile.
  CScopedHandle ahThreads[SCAN_RANGES_MAX];
  for (DWORD k = 1; k < plan.nRanges; ++k) {
    ahThreads[k].Reset(CreateThread(nullptr, 0, RangeThread, &pJobs[k], 0, nullptr));
    pJobs[k].bRun = ahThreads[k].IsValid();
  }
  RunRange(&pJobs[0]);
  pJobs[0].bRun = true;
  for (DWORD k = 1; k < plan.nRanges; ++k) {
    if (ahThreads[k]) WaitForSingleObject(ahThreads[k].Get(), INFINITE);
  }

  // Any range that failed, for memory too, leaves it to the one pass.
  for (DWORD k = 0; k < plan.nRanges; ++k) {
    if (!pJobs[k].bRun || pJobs[k].hr != S_OK) return S_FALSE;
  }
  *pIndex = std::move(pJobs[0].index);
  for (DWORD k = 1; k < plan.nRanges; ++k) {
    const HRESULT hr = pIndex->Append(pJobs[k].index);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
