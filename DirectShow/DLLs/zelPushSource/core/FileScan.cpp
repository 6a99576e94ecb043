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

// Each range keeps at least this many points a list (never more than the joined index's cap).
constexpr size_t RANGE_POINTS_MIN = 1024;

struct RANGE {
  LONGLONG llBegin;
  LONGLONG llEnd;
  size_t cMaxPoints;       // the range's cap per list
  unsigned nSequenceLog2;  // the windows its lists start at
  unsigned nGroupLog2;
  CStreamIndex index;
};

// What the threads of one round of ScanVideoRanges share. The threads take the round's ranges by
// nNext; each range is written only by the thread that took it, and read after every thread of
// the round has ended.
struct RANGE_WORK {
  LPCWSTR pszPath;
  const SCAN_RANGES_PLAN* pPlan;
  RANGE** ppRanges;  // the round's ranges
  DWORD cRanges;
  std::atomic<DWORD> nNext;
  std::atomic<bool> bGaveUp;  // a range failed: the others are not worth scanning
};

// S_OK when the range was read whole; S_FALSE otherwise.
HRESULT ScanRange(HANDLE hFile, const CScanBuffer& buffer, const RANGE_WORK& work, RANGE* pRange) {
  const LONGLONG llFrom = pRange->llBegin < 3 ? 0 : pRange->llBegin - 3;
  const DWORD cbBefore = static_cast<DWORD>(pRange->llBegin - llFrom);
  BYTE abBefore[3];
  if (!SeekTo(hFile, llFrom) || ReadUpTo(hFile, abBefore, cbBefore) != cbBefore) return S_FALSE;
  const SCAN_RANGES_PLAN& plan = *work.pPlan;
  HRESULT hr = pRange->index.Start(ESourceKind::Video, plan.eKernel, pRange->cMaxPoints,
                                   pRange->llBegin, abBefore, cbBefore);
  LONGLONG llRead = 0;
  if (SUCCEEDED(hr)) {
    pRange->index.ThinVideoTo(pRange->nSequenceLog2, pRange->nGroupLog2);
    hr = ScanFile(hFile, pRange->llEnd - pRange->llBegin, buffer, &pRange->index, &llRead);
  }
  return hr == S_OK && llRead == pRange->llEnd - pRange->llBegin ? S_OK : S_FALSE;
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
    if (ScanRange(hFile, buffer, *pWork, pWork->ppRanges[k]) != S_OK) pWork->bGaveUp = true;
  }
}

DWORD WINAPI WorkThread(LPVOID pParameter) {
  Work(static_cast<RANGE_WORK*>(pParameter), nullptr);
  return 0;
}

// One round: the ranges of ppRanges on the calling thread (through hFile) and up to
// plan.nThreads - 1 more. false when a range failed or a thread could not open the file.
bool ScanRound(LPCWSTR mediaPath, HANDLE hFile, const SCAN_RANGES_PLAN& plan, RANGE** ppRanges,
               DWORD cRanges) {
  RANGE_WORK work;
  work.pszPath = mediaPath;
  work.pPlan = &plan;
  work.ppRanges = ppRanges;
  work.cRanges = cRanges;
  work.nNext = 0;
  work.bGaveUp = false;
  CScopedHandle ahThreads[SCAN_THREADS_MAX];
  // Created suspended and then let go together: a thread that already runs (faulting its pages
  // in) slows the creation of the next ones down severalfold. A thread that cannot be resumed
  // (not expected of a handle just created) never touches the work and is not waited for.
  for (DWORD t = 1; t < plan.nThreads && t < cRanges; ++t) {
    ahThreads[t].Reset(CreateThread(nullptr, 0, WorkThread, &work, CREATE_SUSPENDED, nullptr));
  }
  for (DWORD t = 1; t < plan.nThreads && t < cRanges; ++t) {
    if (ahThreads[t] && ResumeThread(ahThreads[t].Get()) == static_cast<DWORD>(-1)) {
      ahThreads[t].Reset();
    }
  }
  Work(&work, hFile);
  for (DWORD t = 1; t < plan.nThreads; ++t) {
    if (ahThreads[t]) WaitForSingleObject(ahThreads[t].Get(), INFINITE);
  }
  return !work.bGaveUp;
}

// A range to be scanned again: what its first scan met.
struct RESCAN {
  CWindowCensus sequences;
  CWindowCensus groups;
  LONGLONG llPictures;
};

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
  const size_t cMax = plan.cMaxPoints ? plan.cMaxPoints : CStreamIndex::CAP_VIDEO_POINTS;
  if (plan.nThreads < 1 || plan.nThreads > SCAN_THREADS_MAX || plan.cbRange < 1 ||
      plan.cbAlign < 1 || llBegin < 0 || llEnd < llBegin || pIndex->Kind() != ESourceKind::Video ||
      pIndex->EndOffset() != llBegin || pIndex->GroupHeaders().Cap() != cMax) {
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

  size_t cPerRange = plan.cRangePoints;
  if (cPerRange == 0) {
    cPerRange = cMax / cRanges * 2 > RANGE_POINTS_MIN ? cMax / cRanges * 2 : RANGE_POINTS_MIN;
    if (cPerRange > cMax) cPerRange = cMax;
  }
  std::unique_ptr<RANGE*[]> ppTodo(new (std::nothrow) RANGE*[cRanges]);
  if (!ppTodo) return S_FALSE;
  for (DWORD k = 0; k < cRanges; ++k) {
    pRanges[k].cMaxPoints = cPerRange;
    pRanges[k].nSequenceLog2 = pRanges[k].nGroupLog2 = 0;
    ppTodo[k] = &pRanges[k];
  }
  if (!ScanRound(mediaPath, hFile, plan, ppTodo.get(), cRanges)) return S_FALSE;

  // The windows the joined lists settle at, from every point the ranges met. A range whose list
  // is thinned wider than that (it held more than its share) is scanned again at those windows
  // with the whole cap, which it then cannot exceed: the ranges scanned again hold no more than
  // one cap's worth together, and one point more per range.
  CWindowCensus sequences;
  CWindowCensus groups;
  for (DWORD k = 0; k < cRanges; ++k) {
    sequences.Append(pRanges[k].index.SequenceHeaders().Census());
    groups.Append(pRanges[k].index.GroupHeaders().Census());
  }
  const unsigned nSequenceLog2 = sequences.LeastFitting(cMax);
  const unsigned nGroupLog2 = groups.LeastFitting(cMax);
  DWORD cAgain = 0;
  for (DWORD k = 0; k < cRanges; ++k) {
    if (pRanges[k].index.SequenceHeaders().WindowLog2() > nSequenceLog2 ||
        pRanges[k].index.GroupHeaders().WindowLog2() > nGroupLog2) {
      ppTodo[cAgain++] = &pRanges[k];
    }
  }
  if (cAgain > 0) {
    // What the first scan met, to tell a range that changed in between.
    std::unique_ptr<RESCAN[]> pFirst(new (std::nothrow) RESCAN[cAgain]);
    if (!pFirst) return S_FALSE;
    for (DWORD i = 0; i < cAgain; ++i) {
      RANGE& range = *ppTodo[i];
      pFirst[i].sequences = range.index.SequenceHeaders().Census();
      pFirst[i].groups = range.index.GroupHeaders().Census();
      pFirst[i].llPictures = range.index.Count();
      range.cMaxPoints = cMax;
      range.nSequenceLog2 = nSequenceLog2;
      range.nGroupLog2 = nGroupLog2;
    }
    if (plan.pfnBeforeAgain) plan.pfnBeforeAgain(plan.pAgainContext);
    if (!ScanRound(mediaPath, hFile, plan, ppTodo.get(), cAgain)) return S_FALSE;
    for (DWORD i = 0; i < cAgain; ++i) {
      const CStreamIndex& index = ppTodo[i]->index;
      if (index.SequenceHeaders().Census() != pFirst[i].sequences ||
          index.GroupHeaders().Census() != pFirst[i].groups ||
          index.Count() != pFirst[i].llPictures) {
        return S_FALSE;
      }
    }
  }

  // Each range thinned to the joined windows first, the join copies the points it keeps, none to
  // be thinned away again. A range whose bytes before it are not those the range before read saw
  // another file, or a changed one.
  size_t cSequences = 0;
  size_t cGroups = 0;
  for (DWORD k = 0; k < cRanges; ++k) {
    pRanges[k].index.ThinVideoTo(nSequenceLog2, nGroupLog2);
    cSequences += pRanges[k].index.SequenceHeaders().Count();
    cGroups += pRanges[k].index.GroupHeaders().Count();
  }
  HRESULT hr = pIndex->ReserveVideo(cSequences, cGroups);
  for (DWORD k = 0; k < cRanges && SUCCEEDED(hr); ++k) hr = pIndex->Append(pRanges[k].index);
  return hr == E_INVALIDARG ? S_FALSE : hr;
}
