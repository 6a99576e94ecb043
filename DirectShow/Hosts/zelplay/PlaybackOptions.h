// PlaybackOptions: what zelplay plays and how, as its command line gives it (see its usage text).
// The playback (Playback.h) and its simulated writer (SimulatedWriter.h) read it.
#pragma once

#include <string>
#include <vector>

#include "ZelPlatform.h"

// What to play and how (zelplay's command line, see its usage text).
struct PlaybackOptions {
  static constexpr double kDefaultRate = 4.0 * 1024 * 1024;
  static constexpr DWORD kDefaultChunk = 64 * 1024;
  static constexpr DWORD kMaxChunk = 64 * 1024 * 1024;

  std::wstring media;   // the file to play
  std::wstring out;     // where the delivered bytes go: a file, "-" for standard output;
                        // empty: count only
  std::wstring follow;  // the writer grows the media file from this; empty: no writer
  std::wstring module;  // the module to load; empty: the registered class, else the one beside
                        // the program
  std::wstring trace;   // the trace file (CTraceLog); empty: none
  double dRate = kDefaultRate;    // writer speed, bytes per second (above 0)
  DWORD cbChunk = kDefaultChunk;  // writer chunk size, 1 to kMaxChunk
  DWORD dwHoldMs = 0;             // how long the writer may hold back the end-of-writing signal
  bool bLive = false;             // the live follow mode (every IZelFollowControl flag)
  bool bWatch = false;            // another process writes the file: live, ending at the last
                                  // writer's close
  DWORD dwIdleEndSeconds = 0;     // watching, end after this long without growth (0: never)
  DWORD dwPid = 0;                // watching, end when this process has exited (0: none)
  bool bTimeshift = false;        // the timeshift mode (ZEL_FOLLOW_TIMESHIFT)
  // --seek: the times to seek to in turn (100-ns units); kSeekEnd for the live edge.
  static constexpr LONGLONG kSeekEnd = -1;
  std::vector<LONGLONG> seeks;
  bool bQuiet = false;    // nothing but errors, the events of -v and the summary
  bool bVerbose = false;  // the graph's events on stderr as they come
};
