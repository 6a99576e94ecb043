// The process measurements of the benchmark that each platform takes its own way: CPU time of
// the process and of each of its threads, the peak resident memory, and a file reached through a
// mapping.
#pragma once

#include <string>
#include <vector>

#include "ZelPlatform.h"

struct ThreadCpu {
  LONGLONG llThreadId;
  LONGLONG llCpuNanoseconds;
};

// CPU time (user and system) used so far by the whole process, in nanoseconds.
LONGLONG ProcessCpuNanoseconds();
// CPU time (user and system) used so far by the calling thread, in nanoseconds.
LONGLONG ThisThreadCpuNanoseconds();
// CPU time of every live thread of the process; empty where the platform cannot say.
std::vector<ThreadCpu> ThreadCpuTimes();
// Starts a new peak-resident-memory window; false where the peak cannot be reset (the peak is
// then the process's since it started).
bool ResetPeakResident();
// Peak resident memory in KiB (since the reset, if it worked); -1 when unknown.
LONGLONG PeakResidentKiB();
// Maps the file at path in windows of cbWindow bytes (a multiple of 64 KiB), one after another,
// and reads one byte of every 4 KiB page of each, as a scan of the mapping would fault them in,
// without scanning: what reaching the page cache through a mapping costs. *pllBytes: the file's
// size; *pullSum: the bytes read, summed, so that the reads are not left out. false when the
// file cannot be opened or mapped.
bool TouchFileMapped(const std::wstring& path, ULONGLONG cbWindow, LONGLONG* pllBytes,
                     ULONGLONG* pullSum);
