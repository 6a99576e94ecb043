// Feeding a file's bytes to a CStreamIndex: one pass from a handle's position, and a video file
// split into ranges that threads of their own read and scan at the same time, joined into the
// index one pass gives.
#pragma once

#include "ZelPlatform.h"
#include "StreamIndex.h"

// At most this many ranges (threads) for one file.
constexpr DWORD SCAN_RANGES_MAX = 64;

// Reads up to cb bytes, as many reads as it takes; fewer only at the end of the file or on error.
DWORD ReadUpTo(HANDLE hFile, BYTE* pBuffer, DWORD cb);

// Reads hFile from its position in blocks of cbBlock bytes (into a page-aligned buffer) and
// consumes them into *pIndex, which Start has prepared: llLimit bytes at most (negative: to the
// end of the file). The first read that comes back short or fails ends the scan, as does an
// audio walk that stops. *pllRead (may be NULL): the bytes consumed. S_OK; E_OUTOFMEMORY.
HRESULT ScanFile(HANDLE hFile, LONGLONG llLimit, DWORD cbBlock, CStreamIndex* pIndex,
                 LONGLONG* pllRead = nullptr);

// How ScanVideoRanges divides the work.
struct SCAN_RANGES_PLAN {
  DWORD nRanges;     // 2 to SCAN_RANGES_MAX
  LONGLONG cbAlign;  // range starts are multiples of this (1: anywhere)
  DWORD cbBlock;     // bytes per read
  EScanKernel eKernel;
  size_t cMaxPoints;  // the index's cap per list (0: its default)
};

// Scans bytes [llBegin, llEnd) of the video file at mediaPath in plan.nRanges contiguous ranges,
// the first on the calling thread through hFile (repositioned), each other one on a thread of its
// own through a handle of its own opened by path; each range also reads the three bytes before
// it. *pIndex then holds the joined index of those bytes (started at llBegin). S_OK; S_FALSE when a
// handle, a thread or memory for a range could not be had or a range was not read whole (*pIndex is
// then to be rebuilt in one pass, which meets a read failure exactly where it always has);
// E_OUTOFMEMORY when joining the ranges runs out of memory.
HRESULT ScanVideoRanges(LPCWSTR mediaPath, HANDLE hFile, LONGLONG llBegin, LONGLONG llEnd,
                        const SCAN_RANGES_PLAN& plan, CStreamIndex* pIndex);
