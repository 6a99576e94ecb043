// follow_latency: how soon appended data reaches the consumer, what waiting costs, and how soon
// the stream ends after the last writer's close. A writer appends chunks of 188 bytes to 64 KiB
// (log-uniform) 1 to 20 ms apart to an .aes file while a consumer follows it: the filter in a
// graph in the default mode, with every follow flag (live), live with the end at the writer's
// close (live+end), live with the notifier's events ignored so only the 100 ms safety poll finds
// growth (safety, the case of a network share whose notifications never fire), or a plain loop
// that reads and sleeps 1 ms when nothing came (the common method elsewhere).
// Reported per consumer: append-to-delivery latency of each chunk's last byte (median, 99th
// percentile, maximum), how many chunks arrived before the end-of-writing signal, and the
// process's CPU time per second of an idle wait (the writer paused with its handle open, the
// consumer caught up). The live modes and the poll loop run alternately for several rounds
// (latencies pooled, the median round's CPU reported), since a loaded machine makes single
// figures noisy; the default mode, whose wait is 30 s, runs once. The close rounds (--close-rounds)
// measure the time from the last writer's CloseHandle to EC_COMPLETE with live+end: the writer
// appends a few chunks, the reader catches up and waits, the writer closes.
//
// usage: follow_latency [--mode default|live|poll|close|all] [--seconds S] [--default-seconds S]
//                       [--idle-seconds S] [--rounds N] [--close-rounds N] [--seed N]
//                       [--mark-idle]
// --mark-idle prints "@idle-begin NAME" and "@idle-end NAME" around each idle time (and stays
// idle 300 ms more), so that a script can measure CPU time from outside (under wine,
// wineserver's share too).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CpuTime.h"
#include "BenchGraph.h"
#include "TestFiles.h"
#include "TestGraph.h"
#include "ZelPushSource.h"
#include "ZelSource.h"
#include "core/GrowthWatch.h"
#include "core/WriterCheck.h"

namespace {

double g_dTicksPerSecond = 1;
// How long the consumer stays idle after the @idle-end marker.
const DWORD kMarkGraceMilliseconds = 300;

LONGLONG Now() {
  LARGE_INTEGER li;
  QueryPerformanceCounter(&li);
  return li.QuadPart;
}

double Milliseconds(LONGLONG llTicks) {
  return static_cast<double>(llTicks) * 1000.0 / g_dTicksPerSecond;
}

// When the consumer held how many bytes in all.
struct Arrival {
  LONGLONG llBytes;
  LONGLONG llTime;
};

// The arrivals at the consumer (the host sink's observer, or the poll loop), guarded for the
// writer's thread that reads the total.
class CArrivals : public IHostSinkObserver {
 public:
  CArrivals() { m_arrivals.reserve(1 << 20); }
  void Add(LONGLONG cb) {
    const LONGLONG t = Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_llTotal += cb;
    m_arrivals.push_back({m_llTotal, t});
  }
  LONGLONG Total() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_llTotal;
  }
  std::vector<Arrival> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
  }

 private:
  void OnSampleArrived(const BYTE*, LONG cbSample) override { Add(cbSample); }

  std::mutex m_mutex;
  LONGLONG m_llTotal = 0;
  std::vector<Arrival> m_arrivals;
};

// One append: where the file ended after it, and when WriteFile was called (stamped just before
// the call: from then on the consumer may see the bytes, so no latency is below 0).
struct Append {
  LONGLONG llEnd;
  LONGLONG llTime;
};

struct Options {
  std::string mode = "all";
  double dSeconds = 6;
  double dDefaultSeconds = 32;  // the default mode's wait is 30 s: one must run out
  double dIdleSeconds = 4;
  int rounds = 3;
  int closeRounds = 100;
  unsigned seed = 188;
  bool bMarkIdle = false;
};

// One consumer's figures, over all its rounds.
struct Result {
  const char* name = "";
  size_t cChunks = 0;
  size_t cBeforeSignal = 0;
  bool bComplete = true;          // every chunk of every round was delivered
  std::vector<double> latencies;  // ms, all rounds
  std::vector<double> cpu;        // ms per second idle, one per round
};

// The close rounds' figures.
struct CloseResult {
  std::vector<double> latencies;  // ms from the last CloseHandle to EC_COMPLETE
  size_t cIncomplete = 0;         // rounds whose stream did not hold every byte
};

// The writer's side: appends for dSeconds, idles for dIdleSeconds (the CPU is measured over the
// idle time once the consumer has all bytes, or has had 200 ms to take them), then returns.
class CWriter {
 public:
  CWriter(const std::wstring& path, unsigned seed) : m_path(path), m_rng(seed) {}

  // pszMark: the consumer's name for the idle markers, or NULL for none.
  bool Run(double dSeconds, double dIdleSeconds, CArrivals* pArrivals, double* pCpuPerSecond,
           const char* pszMark) {
    CScopedHandle h(CreateFileW(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return false;
    std::vector<BYTE> chunk(65536);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<BYTE>(i * 7 + 1);
    std::uniform_real_distribution<double> logSize(std::log(188.0), std::log(65536.0));
    std::uniform_int_distribution<int> pause(1, 20);
    const LONGLONG llEnd = Now() + static_cast<LONGLONG>(dSeconds * g_dTicksPerSecond);
    LONGLONG llWritten = 0;
    bool ok = true;
    while (Now() < llEnd) {
      const DWORD cb = static_cast<DWORD>(std::lround(std::exp(logSize(m_rng))));
      DWORD done = 0;
      const LONGLONG llCalled = Now();
      if (!WriteFile(h.Get(), chunk.data(), cb, &done, nullptr) || done != cb) {
        ok = false;
        break;
      }
      llWritten += cb;
      m_appends.push_back({llWritten, llCalled});
      Sleep(static_cast<DWORD>(pause(m_rng)));
    }
    // Idle, the handle still open: give the consumer up to 200 ms to catch up (a live one needs
    // far less), then measure a quiet wait.
    const LONGLONG llSettle = Now() + static_cast<LONGLONG>(0.2 * g_dTicksPerSecond);
    while (pArrivals->Total() < llWritten && Now() < llSettle) Sleep(1);
    if (pszMark) {
      std::printf("@idle-begin %s\n", pszMark);
      std::fflush(stdout);
    }
    const double dCpu0 = ProcessCpuSeconds();
    const LONGLONG t0 = Now();
    Sleep(static_cast<DWORD>(dIdleSeconds * 1000));
    const double dWall = Milliseconds(Now() - t0) / 1000.0;
    *pCpuPerSecond = (ProcessCpuSeconds() - dCpu0) / dWall;
    if (pszMark) {
      // Still idle while the script takes its second snapshot.
      std::printf("@idle-end %s %.6f\n", pszMark, dWall);
      std::fflush(stdout);
      Sleep(kMarkGraceMilliseconds);
    }
    m_llSignal = Now();
    h.Reset();
    return ok;
  }

  const std::vector<Append>& Appends() const { return m_appends; }
  LONGLONG Total() const { return m_appends.empty() ? 0 : m_appends.back().llEnd; }
  LONGLONG SignalTime() const { return m_llSignal; }

 private:
  const std::wstring m_path;
  std::mt19937 m_rng;
  std::vector<Append> m_appends;
  LONGLONG m_llSignal = 0;
};

// Adds one round: each chunk's latency, from its append to the arrival of its last byte.
void Summarize(const CWriter& writer, const std::vector<Arrival>& arrivals, double dCpuPerSecond,
               Result* r) {
  size_t j = 0;
  size_t cDelivered = 0;
  for (const Append& a : writer.Appends()) {
    while (j < arrivals.size() && arrivals[j].llBytes < a.llEnd) ++j;
    if (j == arrivals.size()) break;
    r->latencies.push_back(Milliseconds(arrivals[j].llTime - a.llTime));
    if (arrivals[j].llTime < writer.SignalTime()) ++r->cBeforeSignal;
    ++cDelivered;
  }
  r->cChunks += writer.Appends().size();
  r->bComplete = r->bComplete && cDelivered == writer.Appends().size();
  r->cpu.push_back(dCpuPerSecond * 1000);
}

// The value at quantile q of sorted values (0 for none).
double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1,
                         static_cast<size_t>(q * static_cast<double>(sorted.size())))];
}

std::wstring MakeFile(const CTempFolder& dir, const wchar_t* name) {
  const std::wstring path = dir.File(name);
  WriteFileBytes(path, std::vector<BYTE>());
  WriteStreamInfoSidecar(path, 3, 0);
  return path;
}

// The filter in a graph, with the flags given. With ZEL_FOLLOW_END_ON_WRITER_CLOSE the writer's
// close ends the stream; otherwise the end-of-writing signal does.
bool RunGraph(const Options& o, DWORD dwFlags, double dSeconds, unsigned seed, Result* r) {
  CTempFolder dir;
  const std::wstring path = MakeFile(dir, L"follow.aes");
  CZelSourceControl* pSource = CreateSourceFilter();
  if (!pSource) return false;
  CArrivals arrivals;
  bool ok = false;
  {
    CHostGraph graph;
    std::string err =
        BuildBenchGraph(&graph, AsBaseFilter(pSource), path, BENCH_GRAPH(dwFlags, &arrivals));
    if (err.empty() && FAILED(graph.Run())) err = "cannot run the graph";
    if (err.empty()) {
      CWriter writer(path, seed);
      double dCpu = 0;
      ok = writer.Run(dSeconds, o.dIdleSeconds, &arrivals, &dCpu, o.bMarkIdle ? r->name : nullptr);
      if (!(dwFlags & ZEL_FOLLOW_END_ON_WRITER_CLOSE)) graph.SignalEndOfWriting();
      ok = graph.WaitForEnd(60000) == S_OK && ok;
      graph.Stop();
      Summarize(writer, arrivals.Take(), dCpu, r);
    } else {
      std::fprintf(stderr, "follow_latency: %s\n", err.c_str());
    }
  }
  pSource->NonDelegatingRelease();
  return ok;
}

// One close round: a live+end graph on a new file, a writer handle that appends ten 4 KiB chunks
// 2 ms apart, 30 to 126 ms of waiting once the consumer has them all (random, so the close falls
// at any point of a polled check's period), then the close; the time from CloseHandle's return
// to the EC_COMPLETE event.
bool RunClose(std::mt19937* pRng, CloseResult* r) {
  CTempFolder dir;
  const std::wstring path = MakeFile(dir, L"close.aes");
  CZelSourceControl* pSource = CreateSourceFilter();
  if (!pSource) return false;
  CArrivals arrivals;
  bool ok = false;
  {
    CHostGraph graph;
    const BENCH_GRAPH setup(ZEL_FOLLOW_ALL | ZEL_FOLLOW_END_ON_WRITER_CLOSE, &arrivals);
    std::string err = BuildBenchGraph(&graph, AsBaseFilter(pSource), path, setup);
    CScopedHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (err.empty() && !h) err = "cannot open the file for writing";
    if (err.empty() && FAILED(graph.Run())) err = "cannot run the graph";
    if (err.empty()) {
      std::vector<BYTE> chunk(4096, 0x5A);
      LONGLONG llWritten = 0;
      ok = true;
      for (int i = 0; i < 10 && ok; ++i) {
        DWORD done = 0;
        ok = WriteFile(h.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &done, nullptr) &&
             done == chunk.size();
        llWritten += done;
        Sleep(2);
      }
      const LONGLONG llSettle = Now() + static_cast<LONGLONG>(2 * g_dTicksPerSecond);
      while (arrivals.Total() < llWritten && Now() < llSettle) Sleep(1);
      Sleep(30 + static_cast<DWORD>((*pRng)() % 97));
      h.Reset();
      const LONGLONG llClosed = Now();
      LONG lCode = 0;
      bool bComplete = false;
      while (!bComplete && Now() - llClosed < static_cast<LONGLONG>(10 * g_dTicksPerSecond)) {
        bComplete = graph.NextEvent(1000, &lCode) == S_OK && lCode == EC_COMPLETE;
      }
      const LONGLONG llComplete = Now();
      ok = ok && bComplete;
      if (bComplete) r->latencies.push_back(Milliseconds(llComplete - llClosed));
      if (arrivals.Total() != llWritten) ++r->cIncomplete;
      graph.Stop();
    } else {
      std::fprintf(stderr, "follow_latency: %s\n", err.c_str());
    }
  }
  pSource->NonDelegatingRelease();
  return ok;
}

// The writer check's own cost, per call (ms, sorted): on a file that a handle of this process
// writes (bWriter: the scan stops at it, the probe is refused at once) or that nobody writes (the
// whole scan; the probe opens and closes a handle).
std::vector<double> TimeWriterCheck(bool bWriter, int calls) {
  std::vector<double> times;
  CTempFolder dir;
  const std::wstring path = MakeFile(dir, L"check.aes");
  const CScopedHandle hRead(CreateFileW(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  const CScopedHandle hWrite(bWriter ? CreateFileW(path.c_str(), GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                     : INVALID_HANDLE_VALUE);
  // The check goes before the handles it watches (declared after them).
  const std::unique_ptr<CWriterCheck> pCheck(CWriterCheck::Create(hRead.Get(), path.c_str()));
  for (int i = 0; pCheck && i < calls; ++i) {
    const LONGLONG t0 = Now();
    if (pCheck->HasWriter() != bWriter) {
      std::fprintf(stderr, "follow_latency: the writer check answered wrongly\n");
    }
    times.push_back(Milliseconds(Now() - t0));
  }
  std::sort(times.begin(), times.end());
  return times;
}

// The peer: read what is there, sleep 1 ms when nothing came.
bool RunPoll(const Options& o, unsigned seed, Result* r) {
  CTempFolder dir;
  const std::wstring path = MakeFile(dir, L"poll.aes");
  const CScopedHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return false;
  CArrivals arrivals;
  std::atomic<LONGLONG> llStopAt(-1);  // the total to stop at, once the writer is done
  std::thread reader([&] {
    std::vector<BYTE> buffer(65536);
    for (;;) {
      DWORD cb = 0;
      if (ReadFile(h.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &cb, nullptr) &&
          cb > 0) {
        arrivals.Add(cb);
        continue;
      }
      const LONGLONG llStop = llStopAt.load();
      if (llStop >= 0 && arrivals.Total() >= llStop) return;
      Sleep(1);
    }
  });
  CWriter writer(path, seed);
  double dCpu = 0;
  const bool ok =
      writer.Run(o.dSeconds, o.dIdleSeconds, &arrivals, &dCpu, o.bMarkIdle ? r->name : nullptr);
  llStopAt = writer.Total();
  reader.join();
  Summarize(writer, arrivals.Take(), dCpu, r);
  return ok;
}

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool bHasValue = i + 1 < argc;
    if (a == "--mode" && bHasValue) {
      o->mode = argv[++i];
    } else if (a == "--seconds" && bHasValue) {
      o->dSeconds = std::atof(argv[++i]);
    } else if (a == "--default-seconds" && bHasValue) {
      o->dDefaultSeconds = std::atof(argv[++i]);
    } else if (a == "--idle-seconds" && bHasValue) {
      o->dIdleSeconds = std::atof(argv[++i]);
    } else if (a == "--rounds" && bHasValue) {
      o->rounds = std::atoi(argv[++i]);
    } else if (a == "--close-rounds" && bHasValue) {
      o->closeRounds = std::atoi(argv[++i]);
    } else if (a == "--seed" && bHasValue) {
      o->seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--mark-idle") {
      o->bMarkIdle = true;
    } else {
      return false;
    }
  }
  return (o->mode == "all" || o->mode == "default" || o->mode == "live" || o->mode == "poll" ||
          o->mode == "close") &&
         o->dSeconds > 0 && o->dDefaultSeconds > 0 && o->dIdleSeconds > 0 && o->rounds > 0 &&
         o->closeRounds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: follow_latency [--mode default|live|poll|close|all] [--seconds S]\n"
                 "                      [--default-seconds S] [--idle-seconds S] [--rounds N]\n"
                 "                      [--close-rounds N] [--seed N] [--mark-idle]\n");
    return 2;
  }
  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  g_dTicksPerSecond = static_cast<double>(freq.QuadPart);
  CComInit com;

  Result resultDefault, resultLive, resultEnd, resultSafety, resultPoll;
  resultDefault.name = "default";
  resultLive.name = "live";
  resultEnd.name = "live+end";
  resultSafety.name = "safety";
  resultPoll.name = "poll-1ms";
  const bool bAll = o.mode == "all";
  bool ok = true;
  if (bAll || o.mode == "default") {
    ok = RunGraph(o, 0, o.dDefaultSeconds, o.seed, &resultDefault) && ok;
  }
  for (int round = 0; round < o.rounds; ++round) {
    const unsigned seed = o.seed + static_cast<unsigned>(round);
    if (bAll || o.mode == "live") {
      ok = RunGraph(o, ZEL_FOLLOW_ALL, o.dSeconds, seed, &resultLive) && ok;
      ok = RunGraph(o, ZEL_FOLLOW_ALL | ZEL_FOLLOW_END_ON_WRITER_CLOSE, o.dSeconds, seed,
                    &resultEnd) &&
           ok;
      CGrowthWatch::IgnoreNotificationsForTesting(true);
      ok = RunGraph(o, ZEL_FOLLOW_ALL, o.dSeconds, seed, &resultSafety) && ok;
      CGrowthWatch::IgnoreNotificationsForTesting(false);
    }
    if (bAll || o.mode == "poll") ok = RunPoll(o, seed, &resultPoll) && ok;
  }
  CloseResult resultClose;
  if (bAll || o.mode == "close") {
    std::mt19937 rng(o.seed);
    for (int round = 0; round < o.closeRounds; ++round) ok = RunClose(&rng, &resultClose) && ok;
  }

  std::printf(
      "follow latency: chunks of 188 B to 64 KiB, 1-20 ms apart, then %.0f s idle; "
      "default mode: %.0f s of appends, once; live and poll: %.0f s, %d rounds\n",
      o.dIdleSeconds, o.dDefaultSeconds, o.dSeconds, o.rounds);
  std::printf("%-9s %7s %14s %11s %11s %11s %16s\n", "consumer", "chunks", "before signal",
              "median ms", "p99 ms", "max ms", "CPU ms/s idle");
  for (Result* r : {&resultDefault, &resultLive, &resultEnd, &resultSafety, &resultPoll}) {
    if (r->cpu.empty()) continue;
    std::sort(r->latencies.begin(), r->latencies.end());
    std::sort(r->cpu.begin(), r->cpu.end());
    std::printf("%-9s %7zu %14zu %11.3f %11.3f %11.3f %16.3f%s\n", r->name, r->cChunks,
                r->cBeforeSignal, Quantile(r->latencies, 0.5), Quantile(r->latencies, 0.99),
                Quantile(r->latencies, 1.0), Quantile(r->cpu, 0.5),
                r->bComplete ? "" : "  (incomplete)");
  }
  if (bAll || o.mode == "close") {
    const std::vector<double> open = TimeWriterCheck(true, 50);
    const std::vector<double> none = TimeWriterCheck(false, 50);
    std::printf(
        "writer check, 50 calls each: a writer handle open: median %.3f ms, max %.3f ms; "
        "none: median %.3f ms, max %.3f ms\n",
        Quantile(open, 0.5), Quantile(open, 1.0), Quantile(none, 0.5), Quantile(none, 1.0));
  }
  if (!resultClose.latencies.empty()) {
    std::vector<double>& l = resultClose.latencies;
    std::sort(l.begin(), l.end());
    std::printf(
        "last writer's close to EC_COMPLETE (live+end), %zu rounds: median %.3f ms, p99 %.3f ms, "
        "max %.3f ms%s\n",
        l.size(), Quantile(l, 0.5), Quantile(l, 0.99), Quantile(l, 1.0),
        resultClose.cIncomplete ? "  (incomplete rounds)" : "");
  }
  return ok ? 0 : 1;
}
