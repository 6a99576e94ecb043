// timeshift_bench: the timeshift mode's figures, one measurement per invocation, printed as one
// line of key=value pairs for scripts/bench:
//
//   timeshift_bench seek RUNS   SetPositions to the first sample of the new pass, on a finished
//                               .ves of 48 MiB (clip25.ves over and over) playing into a sink
//                               that discards: RUNS seeks to random times, 60 ms apart so that
//                               none waits for the throttle; median, p99 and maximum, in ms
//   timeshift_bench lag RUNS    bytes written to GetDuration reflecting them, in the live mode
//                               (every follow flag with the timeshift one) while a graph plays
//                               the growing file: RUNS appends of one GOP of clip25.ves, 5 to 25
//                               ms apart, GetDuration polled after each; median, p99, maximum
//   timeshift_bench memory HOURS the index of HOURS hours of 25 fps video (clip25.ves repeated:
//                               a sequence header and a GOP header every 12 pictures), bytes per
//                               hour
//   timeshift_bench cpu SECONDS the indexer alone on a file a writer (this thread) grows at
//                               10 MB/s in 64 KiB chunks: CPU of the process's other threads
//                               (the indexer's and its growth watch's) per second of writing, in
//                               percent of one core
//
// The module is linked in (as follow_latency does); the host sink and graph come from zel_host.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BenchPlatform.h"
#include "BenchGraph.h"
#include "TestFiles.h"
#include "ZelPushSource.h"
#include "ZelSource.h"
#include "core/SourceFile.h"
#include "core/TimelineIndexer.h"

namespace {

double g_dTicksPerSecond = 1;

LONGLONG Now() {
  LARGE_INTEGER li;
  QueryPerformanceCounter(&li);
  return li.QuadPart;
}

double Ms(LONGLONG llTicks) { return static_cast<double>(llTicks) * 1000.0 / g_dTicksPerSecond; }

int Fail(const std::string& message) {
  std::fprintf(stderr, "timeshift_bench: %s\n", message.c_str());
  return 1;
}

// "median_ms=... p99_ms=... max_ms=..." of the values.
std::string Spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return "median_ms=0 p99_ms=0 max_ms=0";
  const double median =
      v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  const size_t i99 = std::min(v.size() - 1, (v.size() * 99 + 99) / 100 - 1);
  char sz[128];
  std::snprintf(sz, sizeof(sz), "median_ms=%.3f p99_ms=%.3f max_ms=%.3f", median, v[i99], v.back());
  return sz;
}

// When the first sample after each flush arrived: the sink's flush count is read as each sample
// comes, and the first sample of a new count is timed.
class CFirstSamples : public IHostSinkObserver {
 public:
  void Watch(const CHostSink* pSink) { m_pSink = pSink; }
  void OnSampleArrived(const BYTE*, LONG) override {
    const LONGLONG llFlushes = m_pSink ? m_pSink->Flushes() : 0;
    if (llFlushes != m_llSeen.load()) {
      m_llFirst = Now();
      m_llSeen = llFlushes;
    }
  }
  // The time of the first sample after flush number n, or 0 while there is none.
  LONGLONG FirstAfter(LONGLONG n) const { return m_llSeen.load() == n ? m_llFirst.load() : 0; }

 private:
  const CHostSink* m_pSink = nullptr;
  std::atomic<LONGLONG> m_llSeen{0};
  std::atomic<LONGLONG> m_llFirst{0};
};

int Seek(int nRuns) {
  const std::vector<BYTE> clip = TestDataBytes(L"clip25.ves");
  if (clip.empty()) return Fail("no clip25.ves");
  CTempFolder dir;
  const std::wstring path = dir.File(L"seek.ves");
  const size_t cCopies = (48u << 20) / clip.size() + 1;
  if (!WriteFileBytes(path, RepeatedBytes(clip, cCopies))) return Fail("cannot write the file");
  CZelSourceControl* pSource = CreateSourceFilter();
  if (!pSource) return Fail("no filter");
  CFirstSamples first;
  std::vector<double> latencies;
  std::string err;
  {
    CHostGraph graph;
    BENCH_GRAPH setup(ZEL_FOLLOW_TIMESHIFT, &first);
    setup.bSeeking = true;
    err = BuildBenchGraph(&graph, AsBaseFilter(pSource), path, setup);
    first.Watch(graph.Sink());
    if (err.empty()) graph.SignalEndOfWriting();
    if (err.empty() && FAILED(graph.Run())) err = "cannot run the graph";
    LONGLONG llDuration = 0;
    if (err.empty()) graph.Seeking()->GetDuration(&llDuration);
    std::mt19937_64 rng(16);
    for (int i = 0; err.empty() && i < nRuns; ++i) {
      Sleep(60);
      LONGLONG llTarget = static_cast<LONGLONG>(rng() % static_cast<ULONGLONG>(llDuration));
      const LONGLONG llFlushes = graph.Sink()->Flushes() + 1;
      const LONGLONG t0 = Now();
      const HRESULT hr = graph.Seeking()->SetPositions(&llTarget, AM_SEEKING_AbsolutePositioning,
                                                       nullptr, AM_SEEKING_NoPositioning);
      if (FAILED(hr)) err = "SetPositions failed";
      const LONGLONG llGiveUp = t0 + static_cast<LONGLONG>(10 * g_dTicksPerSecond);
      // The observer takes the arrival's time on the streaming thread; this one only waits.
      while (err.empty() && first.FirstAfter(llFlushes) == 0) {
        if (Now() > llGiveUp) err = "no sample after a seek";
        Sleep(1);
      }
      if (err.empty()) latencies.push_back(Ms(first.FirstAfter(llFlushes) - t0));
    }
    graph.Stop();
  }
  pSource->NonDelegatingRelease();
  if (!err.empty()) return Fail(err);
  std::printf("mode=seek runs=%d %s\n", nRuns, Spread(latencies).c_str());
  return 0;
}

int Lag(int nRuns) {
  const std::vector<BYTE> clip = TestDataBytes(L"clip25.ves");
  CStreamIndex index;
  if (clip.empty() || FAILED(index.Start(ESourceKind::Video)) ||
      FAILED(index.Consume(clip.data(), clip.size()))) {
    return Fail("no clip25.ves");
  }
  // clip25.ves's GOPs: each from its sequence header to the next, with its pictures.
  struct GOP {
    size_t from, to;
    LONGLONG llPictures;
  };
  std::vector<GOP> gops;
  const CIndexPoints<STREAM_INDEX_POINT>& seq = index.SequenceHeaders();
  for (size_t i = 0; i < seq.Count(); ++i) {
    const bool bLast = i + 1 == seq.Count();
    gops.push_back({static_cast<size_t>(seq[i].llOffset),
                    bLast ? clip.size() : static_cast<size_t>(seq[i + 1].llOffset),
                    (bLast ? index.Count() : seq[i + 1].llPictures) - seq[i].llPictures});
  }
  CTempFolder dir;
  const std::wstring path = dir.File(L"lag.ves");
  if (!WriteFileBytes(path, clip.data(), gops[0].to)) return Fail("cannot write the file");
  CZelSourceControl* pSource = CreateSourceFilter();
  if (!pSource) return Fail("no filter");
  std::vector<double> lags;
  std::string err;
  {
    CHostGraph graph;
    BENCH_GRAPH setup(ZEL_FOLLOW_ALL | ZEL_FOLLOW_TIMESHIFT);
    setup.bSeeking = true;
    err = BuildBenchGraph(&graph, AsBaseFilter(pSource), path, setup);
    if (err.empty() && FAILED(graph.Run())) err = "cannot run the graph";
    CScopedHandle h(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (err.empty() && !h) err = "cannot open the file for writing";
    LONGLONG llPictures = gops[0].llPictures;
    std::mt19937 rng(25);
    for (int i = 0; err.empty() && i < nRuns; ++i) {
      Sleep(5 + rng() % 21);
      const GOP& g = gops[1 + static_cast<size_t>(i) % (gops.size() - 1)];
      DWORD done = 0;
      if (!WriteFile(h.Get(), clip.data() + g.from, static_cast<DWORD>(g.to - g.from), &done,
                     nullptr)) {
        err = "cannot append";
        break;
      }
      const LONGLONG t0 = Now();
      llPictures += g.llPictures;
      const LONGLONG llWant = llPictures * 400000;
      LONGLONG llDuration = 0;
      while (graph.Seeking()->GetDuration(&llDuration) == S_OK && llDuration < llWant) {
        if (Ms(Now() - t0) > 10000) {
          err = "the duration did not follow";
          break;
        }
        Sleep(0);
      }
      lags.push_back(Ms(Now() - t0));
    }
    h.Reset();  // the writer closes before the graph stops
    graph.Stop();
  }
  pSource->NonDelegatingRelease();
  if (!err.empty()) return Fail(err);
  std::printf("mode=lag runs=%d %s\n", nRuns, Spread(lags).c_str());
  return 0;
}

int Memory(int nHours) {
  const std::vector<BYTE> clip = TestDataBytes(L"clip25.ves");  // 10 s
  if (clip.empty()) return Fail("no clip25.ves");
  CStreamTimeline timeline;
  timeline.Adopt(CStreamIndex(), ESourceKind::Video);
  for (int i = 0; i < nHours * 360; ++i) {
    if (FAILED(timeline.Consume(clip.data(), clip.size()))) return Fail("out of memory");
  }
  std::printf(
      "mode=memory hours=%d duration_s=%.0f sequence_points=%zu gop_points=%zu bytes=%zu "
      "bytes_per_hour=%zu\n",
      nHours, timeline.Duration() / 1e7, timeline.Index().SequenceHeaders().Count(),
      timeline.Index().GroupHeaders().Count(), timeline.MemoryBytes(),
      timeline.MemoryBytes() / static_cast<size_t>(nHours));
  return 0;
}

class CSilent : public ITimelineObserver {
  void OnTimelineLength(bool) override {}
};

int Cpu(int nSeconds) {
  const std::vector<BYTE> clip = TestDataBytes(L"clip25.ves");
  if (clip.empty()) return Fail("no clip25.ves");
  CTempFolder dir;
  const std::wstring path = dir.File(L"cpu.ves");
  if (!WriteFileBytes(path, std::vector<BYTE>())) return Fail("cannot write the file");
  const CScopedHandle h(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return Fail("cannot open the file for writing");
  CSourceFile source;
  if (FAILED(source.Resolve(path.c_str()))) return Fail("out of memory");
  CStreamTimeline timeline;
  timeline.Adopt(CStreamIndex(), ESourceKind::Video);
  CTimelineIndexer indexer;
  indexer.Attach(&timeline, &source);
  CSilent silent;
  const double dRate = 10e6;
  const DWORD cbChunk = 65536;
  const LONGLONG llProcess0 = ProcessCpuNanoseconds();
  const LONGLONG llThread0 = ThisThreadCpuNanoseconds();
  if (FAILED(indexer.Start(&silent))) return Fail("cannot start the indexer");
  const LONGLONG t0 = Now();
  LONGLONG llWritten = 0;
  size_t at = 0;
  std::string err;
  while (err.empty() && Ms(Now() - t0) < nSeconds * 1000.0) {
    const DWORD cb = static_cast<DWORD>(std::min<size_t>(cbChunk, clip.size() - at));
    DWORD done = 0;
    if (!WriteFile(h.Get(), clip.data() + at, cb, &done, nullptr)) err = "cannot append";
    at = (at + cb) % clip.size();
    llWritten += done;
    const double dDue = Ms(Now() - t0) / 1000.0 * dRate;
    if (static_cast<double>(llWritten) > dDue) {
      Sleep(static_cast<DWORD>((static_cast<double>(llWritten) - dDue) * 1000.0 / dRate));
    }
  }
  const double dSeconds = Ms(Now() - t0) / 1000.0;
  // Until the index has caught up with every byte written.
  while (timeline.IndexedEnd() < llWritten && Ms(Now() - t0) < (nSeconds + 10) * 1000.0) Sleep(1);
  const bool bCaughtUp = timeline.IndexedEnd() >= llWritten;
  const LONGLONG llOthers =
      ProcessCpuNanoseconds() - llProcess0 - (ThisThreadCpuNanoseconds() - llThread0);
  indexer.Stop();
  if (!err.empty()) return Fail(err);
  if (!bCaughtUp) return Fail("the index did not catch up");
  std::printf("mode=cpu seconds=%.3f mb_per_s=%.2f indexer_cpu_ms=%.1f percent_of_core=%.3f\n",
              dSeconds, llWritten / dSeconds / 1e6, llOthers / 1e6, llOthers / 1e7 / dSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  g_dTicksPerSecond = static_cast<double>(f.QuadPart);
  if (argc != 3) {
    std::fprintf(stderr, "usage: timeshift_bench seek|lag RUNS | memory HOURS | cpu SECONDS\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int n = std::atoi(argv[2]);
  if (n < 1) return Fail("the count must be 1 or more");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int status = 2;
  if (mode == "seek") status = Seek(n);
  if (mode == "lag") status = Lag(n);
  if (mode == "memory") status = Memory(n);
  if (mode == "cpu") status = Cpu(n);
  CoUninitialize();
  return status;
}
