// The benchmarks' graph builder.
#include "BenchGraph.h"

#include <chrono>

// Runs the setup steps in order, each only while err is still empty, and returns the first
// failure's text or an empty string.
std::string BuildBenchGraph(CHostGraph* pGraph, IBaseFilter* pSource, const std::wstring& path,
                            const BENCH_GRAPH& setup) {
  std::string err = pGraph->SetSource(pSource);
  if (!err.empty()) return err;
  const auto t0 = std::chrono::steady_clock::now();
  err = pGraph->Load(path);
  // Written even when Load failed, but left untouched when SetSource did.
  if (setup.pdLoadSeconds) {
    *setup.pdLoadSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (err.empty() && setup.dwFollowFlags != 0) err = pGraph->SetFollowMode(setup.dwFollowFlags);
  if (err.empty() && setup.bConnect) err = pGraph->Connect(setup.sink);
  if (err.empty() && setup.bSeeking && !pGraph->Seeking()) err = "no IMediaSeeking";
  return err;
}
