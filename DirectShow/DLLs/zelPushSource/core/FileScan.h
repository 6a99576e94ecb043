// Feeding a file's bytes to a CStreamIndex: one pass from a handle's position, and a video file
// split into ranges that several threads take in turn, read and scan, joined into the index one
// pass gives.
#pragma once

#include "ZelPlatform.h"
#include "StreamIndex.h"

#include <memory>

// At most this many threads, and this many ranges, for one file.
constexpr DWORD SCAN_THREADS_MAX = 64;
constexpr DWORD SCAN_RANGES_MAX = 4096;

// Reads up to cb bytes, as many reads as it takes; fewer only at the end of the file or on error.
DWORD ReadUpTo(HANDLE hFile, BYTE* pBuffer, DWORD cb);

// Reads hFile from its position in blocks of cbBlock bytes (into a page-aligned buffer) and
// consumes them into *pIndex, which Start has prepared: llLimit bytes at most (negative: to the
// end of the file). The first read that comes back short or fails ends the scan. *pllRead (may be
// NULL): the bytes consumed. S_OK; E_OUTOFMEMORY.
HRESULT ScanFile(HANDLE hFile, LONGLONG llLimit, DWORD cbBlock, CStreamIndex* pIndex,
                 LONGLONG* pllRead = nullptr);

// A page-aligned read buffer for ScanFile's loop, owned by its user.
class CScanBuffer {
 public:
  // E_OUTOFMEMORY when the room for cbBlock bytes cannot be had.
  HRESULT Allocate(DWORD cbBlock);
  BYTE* Data() const { return m_pData; }
  DWORD Size() const { return m_cbBlock; }

 private:
  std::unique_ptr<BYTE[]> m_pStorage;
  BYTE* m_pData = nullptr;
  DWORD m_cbBlock = 0;
};

// ScanFile through a buffer the caller holds.
HRESULT ScanFile(HANDLE hFile, LONGLONG llLimit, const CScanBuffer& buffer, CStreamIndex* pIndex,
                 LONGLONG* pllRead = nullptr);

// How ScanVideoRanges divides the work.
struct SCAN_RANGES_PLAN {
  DWORD nThreads;    // the calling thread and nThreads - 1 more, 1 to SCAN_THREADS_MAX
  LONGLONG cbRange;  // bytes per range (more when that would make over SCAN_RANGES_MAX)
  LONGLONG cbAlign;  // range starts are multiples of this (1: anywhere)
  DWORD cbBlock;     // bytes per read
  EScanKernel eKernel;
  size_t cMaxPoints;        // the joined index's cap per list (0: its default)
  size_t cRangePoints = 0;  // each range's cap per list (0: twice its share, 1024 at least)
  // Test seam: called with pAgainContext once the first scan is done and before ranges are
  // scanned again.
  void (*pfnBeforeAgain)(void* pContext) = nullptr;
  void* pAgainContext = nullptr;
};

// Scans bytes [llBegin, llEnd) of the video file at mediaPath in contiguous ranges that the
// threads take one after another as each finishes one (so a thread the system holds back delays
// no other): the calling thread reads through hFile (repositioned), each other thread through a
// handle of its own opened by path; each range also reads the three bytes before it. The ranges'
// index is appended to *pIndex, a video index of plan.cMaxPoints's cap that ends at llBegin (of
// the bytes before, or just started there): it then holds what one pass gives, whatever the
// number of entry points. Each range keeps a bounded list (cRangePoints a list), so the ranges
// hold about two indexes' worth together; the censuses of all the ranges' points then tell the
// windows the joined lists settle at, and a range whose lists were thinned wider (it held more
// than its share of the file's points) is scanned again, on the threads, at those windows.
//
// S_OK; S_FALSE when a range could not be read whole, when a range scanned again met other
// points, when the bytes before a range were not those the range before it read, when no handle
// could be opened for a thread, or memory for the ranges ran out (*pIndex, which may then hold
// some of the ranges, is to be rebuilt in one pass, which meets a read failure exactly where it
// always has); E_OUTOFMEMORY when joining the ranges runs out of memory; E_INVALIDARG for a plan
// or range out of bounds, or *pIndex not such an index. Threads that cannot be started leave
// their share to the others.
HRESULT ScanVideoRanges(LPCWSTR mediaPath, HANDLE hFile, LONGLONG llBegin, LONGLONG llEnd,
                        const SCAN_RANGES_PLAN& plan, CStreamIndex* pIndex);
