// The benchmarks' one graph builder: the filter on a file in a CHostGraph, with the follow flags,
// connected to a sink that discards. zelbench, follow_latency and timeshift_bench each build
// their graphs with it.
#pragma once

#include <string>

#include "HostGraph.h"

struct BENCH_GRAPH {
  explicit BENCH_GRAPH(DWORD dwFlags = 0, IHostSinkObserver* pObserver = nullptr)
      : dwFollowFlags(dwFlags) {
    sink.pObserver = pObserver;
  }

  DWORD dwFollowFlags;              // set after Load, when not 0 (the filter's default)
  CHostSink::Options sink;          // samples held, observer
  bool bConnect = true;             // false: the source loaded only, no graph
  bool bSeeking = false;            // fail when the connected pin has no IMediaSeeking
  double* pdLoadSeconds = nullptr;  // the Load call alone, in seconds (may be NULL)
};

// Gives pGraph the source pSource, loads path into it and, as setup asks, sets the follow flags
// and connects the sink; "" or what failed. Not yet running.
std::string BuildBenchGraph(CHostGraph* pGraph, IBaseFilter* pSource, const std::wstring& path,
                            const BENCH_GRAPH& setup);
