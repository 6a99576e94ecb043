// follow_latency: how soon appended data reaches the consumer, what waiting costs, and how soon
// the stream ends after the last writer's close. A writer appends chunks of 188 bytes to 64 KiB
// (log-uniform) 1 to 20 ms apart to an .aes file while a consumer follows it: the filter in a
// graph in the default mode, with every follow flag (live), live with the end at the writer's
// close (live+end), live with the notifier's events ignored so only the 100 ms safety poll finds
// growth (safety, the case of a network share whose notifications never fire), or a plain loop
// that reads and sleeps 1 ms when nothing came (the common method elsewhere). The append rounds
// (--append-seconds) have a steady writer instead, 4 KiB every 20 ms, and measure the CPU while
// it appends: live, live+end and the poll loop, and 16 live filters in this one process, each on
// a file of its own that the writer appends to at the same pace; then, the writer's handles still
// open, an idle window of --idle-seconds (live, live+end and the 16 filters).
// Reported per consumer: append-to-delivery latency of each chunk's last byte (median, 99th
// percentile, maximum), how many chunks arrived before the end-of-writing signal, and the
// process's CPU time per second of an idle wait (the writer paused with its handle open, the
// consumer caught up). The live modes and the poll loop run alternately for several rounds
// (latencies pooled, the median round's CPU reported), since a loaded machine makes single
// figures noisy; the default mode, whose wait is 30 s, runs once. The close rounds (--close-rounds)
// measure the time from the last writer's CloseHandle to EC_COMPLETE with live+end: the writer
// appends a few chunks, the reader catches up and waits, then closes at once (30-126 ms after the
// reader has caught up, --close-rounds of them) or after each quiet time of --close-quiet
// (seconds, --close-quiet-rounds each).
//
// usage: follow_latency [--mode default|live|poll|append|close|all] [--seconds S]
//                       [--default-seconds S] [--idle-seconds S] [--rounds N]
//                       [--append-seconds S] [--close-rounds N] [--close-quiet S,S,...]
//                       [--close-quiet-rounds N] [--seed N] [--mark-cpu]
// --mark-cpu prints "@cpu-begin NAME" and "@cpu-end NAME" around each idle time and each
// appending time whose CPU is measured (and holds still 300 ms more), so that a script can
// measure CPU time from outside (under wine, wineserver's share too).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <memory>
#include <random>
#include <sstream>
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
// How long the consumer stays idle after the @cpu-end marker.
const DWORD kMarkGraceMilliseconds = 300;
// The steady writer of the append rounds: this many bytes to each file, this often; the CPU is
// measured from kSteadyWarmSeconds after the first append to the last.
const DWORD kSteadyChunk = 4096;
const DWORD kSteadyMilliseconds = 20;
const double kSteadyWarmSeconds = 0.5;
// The filters of the many-filters append round.
const int kManyFilters = 16;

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
  double dAppendSeconds = 5;
  int closeRounds = 100;
  std::vector<double> closeQuiet = {0, 0.5, 2, 10};  // seconds; 0: 30-126 ms, closeRounds times
  int closeQuietRounds = 5;
  unsigned seed = 188;
  bool bMarkCpu = false;
};

void Mark(const char* pszWhat, const char* pszName) {
  std::printf("@cpu-%s %s\n", pszWhat, pszName);
  std::fflush(stdout);
}

// One consumer's figures, over all its rounds.
struct Result {
  const char* name = "";
  size_t cChunks = 0;
  size_t cBeforeSignal = 0;
  bool bComplete = true;          // every chunk of every round was delivered
  std::vector<double> latencies;  // ms, all rounds
  std::vector<double> cpu;        // ms per second idle (append rounds: appending), one per round
};

// The close rounds' figures, for one quiet time.
struct CloseResult {
  double dQuietSeconds = 0;       // 0: the writer closes 30-126 ms after the reader caught up
  std::vector<double> latencies;  // ms from the last CloseHandle to EC_COMPLETE
  size_t cIncomplete = 0;         // rounds whose stream did not hold every byte
};

// The writer's side: appends for dSeconds, idles for dIdleSeconds (the CPU is measured over the
// idle time once the consumer has all bytes, or has had 200 ms to take them), then returns.
// The writer's handle is opened by the constructor, so a consumer that ends at the last writer's
// close, started after it, cannot find the file unwritten before the first append.
class CWriter {
 public:
  CWriter(const std::wstring& path, unsigned seed)
      : m_rng(seed),
        m_hFile(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}

  // pszMark: the consumer's name for the idle markers, or NULL for none. Closes the handle at
  // the end.
  bool Run(double dSeconds, double dIdleSeconds, CArrivals* pArrivals, double* pCpuPerSecond,
           const char* pszMark) {
    const HANDLE h = m_hFile.Get();
    if (!m_hFile) return false;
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
      if (!WriteFile(h, chunk.data(), cb, &done, nullptr) || done != cb) {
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
    if (pszMark) Mark("begin", pszMark);
    const double dCpu0 = ProcessCpuSeconds();
    const LONGLONG t0 = Now();
    Sleep(static_cast<DWORD>(dIdleSeconds * 1000));
    const double dWall = Milliseconds(Now() - t0) / 1000.0;
    *pCpuPerSecond = (ProcessCpuSeconds() - dCpu0) / dWall;
    if (pszMark) {
      // Still idle while the script takes its second snapshot.
      Mark("end", pszMark);
      Sleep(kMarkGraceMilliseconds);
    }
    m_llSignal = Now();
    m_hFile.Reset();
    return ok;
  }

  const std::vector<Append>& Appends() const { return m_appends; }
  LONGLONG Total() const { return m_appends.empty() ? 0 : m_appends.back().llEnd; }
  LONGLONG SignalTime() const { return m_llSignal; }

 private:
  std::mt19937 m_rng;
  CScopedHandle m_hFile;
  std::vector<Append> m_appends;
  LONGLONG m_llSignal = 0;
};

// Adds one consumer's chunks of a round: each chunk's latency, from its append to the arrival of
// its last byte, and whether it came before llSignal (the end of writing).
void AddLatencies(const std::vector<Append>& appends, LONGLONG llSignal,
                  const std::vector<Arrival>& arrivals, Result* r) {
  size_t j = 0;
  size_t cDelivered = 0;
  for (const Append& a : appends) {
    while (j < arrivals.size() && arrivals[j].llBytes < a.llEnd) ++j;
    if (j == arrivals.size()) break;
    r->latencies.push_back(Milliseconds(arrivals[j].llTime - a.llTime));
    if (arrivals[j].llTime < llSignal) ++r->cBeforeSignal;
    ++cDelivered;
  }
  r->cChunks += appends.size();
  r->bComplete = r->bComplete && cDelivered == appends.size();
}

// Adds one round.
void Summarize(const CWriter& writer, const std::vector<Arrival>& arrivals, double dCpuPerSecond,
               Result* r) {
  AddLatencies(writer.Appends(), writer.SignalTime(), arrivals, r);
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
    CWriter writer(path, seed);
    std::string err =
        BuildBenchGraph(&graph, AsBaseFilter(pSource), path, BENCH_GRAPH(dwFlags, &arrivals));
    if (err.empty() && FAILED(graph.Run())) err = "cannot run the graph";
    if (err.empty()) {
      double dCpu = 0;
      ok = writer.Run(dSeconds, o.dIdleSeconds, &arrivals, &dCpu, o.bMarkCpu ? r->name : nullptr);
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
// 2 ms apart, dQuietSeconds of waiting once the consumer has them all (0: 30 to 126 ms, random,
// so the close falls at any point of a polled check's period), then the close; the time from
// CloseHandle's return to the EC_COMPLETE event.
bool RunClose(std::mt19937* pRng, double dQuietSeconds, CloseResult* r) {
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
      Sleep(dQuietSeconds > 0 ? static_cast<DWORD>(dQuietSeconds * 1000)
                              : 30 + static_cast<DWORD>((*pRng)() % 97));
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

// The peer: a thread that reads what is there and sleeps 1 ms when nothing came, until it holds
// the total given to Finish.
class CPollReader {
 public:
  CPollReader(HANDLE hFile, CArrivals* pArrivals)
      : m_hFile(hFile), m_pArrivals(pArrivals), m_thread([this] { Run(); }) {}
  ~CPollReader() { Finish(0); }
  void Finish(LONGLONG llTotal) {
    if (!m_thread.joinable()) return;
    m_llStopAt = llTotal;
    m_thread.join();
  }

 private:
  void Run() {
    std::vector<BYTE> buffer(65536);
    for (;;) {
      DWORD cb = 0;
      if (ReadFile(m_hFile, buffer.data(), static_cast<DWORD>(buffer.size()), &cb, nullptr) &&
          cb > 0) {
        m_pArrivals->Add(cb);
        continue;
      }
      const LONGLONG llStop = m_llStopAt.load();
      if (llStop >= 0 && m_pArrivals->Total() >= llStop) return;
      Sleep(1);
    }
  }

  const HANDLE m_hFile;
  CArrivals* const m_pArrivals;
  std::atomic<LONGLONG> m_llStopAt{-1};  // the total to stop at, once the writer is done
  std::thread m_thread;
};

CScopedHandle OpenToRead(const std::wstring& path) {
  return CScopedHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

CScopedHandle OpenToAppend(const std::wstring& path) {
  CScopedHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h) SetFilePointer(h.Get(), 0, nullptr, FILE_END);
  return h;
}

bool RunPoll(const Options& o, unsigned seed, Result* r) {
  CTempFolder dir;
  const std::wstring path = MakeFile(dir, L"poll.aes");
  const CScopedHandle h = OpenToRead(path);
  if (!h) return false;
  CArrivals arrivals;
  CPollReader reader(h.Get(), &arrivals);
  CWriter writer(path, seed);
  double dCpu = 0;
  const bool ok =
      writer.Run(o.dSeconds, o.dIdleSeconds, &arrivals, &dCpu, o.bMarkCpu ? r->name : nullptr);
  reader.Finish(writer.Total());
  Summarize(writer, arrivals.Take(), dCpu, r);
  return ok;
}

// The steady writer of the append rounds: kSteadyChunk bytes to each of the files every
// kSteadyMilliseconds for dSeconds, through the handles given (the caller closes them). The CPU
// per second from kSteadyWarmSeconds in to one period after the last append into
// *pCpuPerSecond, marked with pszMark (may be NULL); each file's appends into *pAppends.
bool WriteSteadily(const std::vector<HANDLE>& files, double dSeconds, const char* pszMark,
                   double* pCpuPerSecond, std::vector<std::vector<Append>>* pAppends) {
  const std::vector<BYTE> chunk(kSteadyChunk, 0x5A);
  pAppends->assign(files.size(), std::vector<Append>());
  std::vector<LONGLONG> written(files.size(), 0);
  const int cTicks = static_cast<int>(dSeconds * 1000 / kSteadyMilliseconds);
  const int iWarm = static_cast<int>(kSteadyWarmSeconds * 1000 / kSteadyMilliseconds);
  const LONGLONG llStart = Now();
  double dCpu0 = ProcessCpuSeconds();
  LONGLONG llCpu0 = llStart;
  for (int tick = 0; tick < cTicks; ++tick) {
    const double dDue = static_cast<double>(tick) * kSteadyMilliseconds;
    const double dLeft = dDue - Milliseconds(Now() - llStart);
    if (dLeft >= 1) Sleep(static_cast<DWORD>(dLeft));
    if (tick == iWarm) {
      if (pszMark) Mark("begin", pszMark);
      dCpu0 = ProcessCpuSeconds();
      llCpu0 = Now();
    }
    for (size_t i = 0; i < files.size(); ++i) {
      DWORD done = 0;
      const LONGLONG llCalled = Now();
      if (!WriteFile(files[i], chunk.data(), kSteadyChunk, &done, nullptr) ||
          done != kSteadyChunk) {
        return false;
      }
      written[i] += done;
      (*pAppends)[i].push_back({written[i], llCalled});
    }
  }
  Sleep(kSteadyMilliseconds);
  *pCpuPerSecond = (ProcessCpuSeconds() - dCpu0) / (Milliseconds(Now() - llCpu0) / 1000.0);
  if (pszMark) {
    Mark("end", pszMark);
    Sleep(kMarkGraceMilliseconds);
  }
  return true;
}

// One graph of an append round, on a file of its own.
struct SteadyConsumer {
  std::wstring path;
  CArrivals arrivals;
  CZelSourceControl* pSource = nullptr;
  std::unique_ptr<CHostGraph> pGraph;
  CScopedHandle hWrite;
  ~SteadyConsumer() {
    pGraph.reset();
    if (pSource) pSource->NonDelegatingRelease();
  }
};

// True once every consumer holds the bytes its file was given, waiting up to 2 s.
bool CaughtUp(const std::vector<std::unique_ptr<SteadyConsumer>>& consumers,
              const std::vector<std::vector<Append>>& appends) {
  const LONGLONG llSettle = Now() + static_cast<LONGLONG>(2 * g_dTicksPerSecond);
  for (size_t i = 0; i < consumers.size(); ++i) {
    const LONGLONG llTotal = appends[i].empty() ? 0 : appends[i].back().llEnd;
    while (consumers[i]->arrivals.Total() < llTotal && Now() < llSettle) Sleep(1);
    if (consumers[i]->arrivals.Total() < llTotal) return false;
  }
  return true;
}

// An append round of cFilters graphs with the flags, in this process; the writer's handles are
// open before the graphs run and, with ZEL_FOLLOW_END_ON_WRITER_CLOSE, their close ends the
// streams (otherwise the end-of-writing signal does). pszIdle: the name of an idle window after
// the appends (the handles still open, the consumers caught up) whose CPU is marked too, or NULL.
bool RunSteadyGraphs(const Options& o, DWORD dwFlags, int cFilters, const char* pszIdle,
                     Result* r) {
  CTempFolder dir;
  std::vector<std::unique_ptr<SteadyConsumer>> consumers;
  std::vector<HANDLE> files;
  for (int i = 0; i < cFilters; ++i) {
    consumers.emplace_back(new SteadyConsumer);
    SteadyConsumer& c = *consumers.back();
    c.path = MakeFile(dir, (L"steady" + std::to_wstring(i) + L".aes").c_str());
    c.pSource = CreateSourceFilter();
    if (!c.pSource) return false;
    c.pGraph.reset(new CHostGraph);
    c.hWrite = OpenToAppend(c.path);
    std::string err = BuildBenchGraph(c.pGraph.get(), AsBaseFilter(c.pSource), c.path,
                                      BENCH_GRAPH(dwFlags, &c.arrivals));
    if (err.empty() && !c.hWrite) err = "cannot open the file to write";
    if (err.empty() && FAILED(c.pGraph->Run())) err = "cannot run the graph";
    if (!err.empty()) {
      std::fprintf(stderr, "follow_latency: %s\n", err.c_str());
      return false;
    }
    files.push_back(c.hWrite.Get());
  }
  double dCpu = 0;
  std::vector<std::vector<Append>> appends;
  bool ok = WriteSteadily(files, o.dAppendSeconds, o.bMarkCpu ? r->name : nullptr, &dCpu, &appends);
  ok = CaughtUp(consumers, appends) && ok;
  if (pszIdle && o.bMarkCpu) {
    Mark("begin", pszIdle);
    Sleep(static_cast<DWORD>(o.dIdleSeconds * 1000));
    Mark("end", pszIdle);
    Sleep(kMarkGraceMilliseconds);
  }
  const LONGLONG llSignal = Now();
  for (auto& c : consumers) {
    if (dwFlags & ZEL_FOLLOW_END_ON_WRITER_CLOSE) {
      c->hWrite.Reset();
    } else {
      c->pGraph->SignalEndOfWriting();
    }
  }
  for (size_t i = 0; i < consumers.size(); ++i) {
    ok = consumers[i]->pGraph->WaitForEnd(60000) == S_OK && ok;
    consumers[i]->pGraph->Stop();
    AddLatencies(appends[i], llSignal, consumers[i]->arrivals.Take(), r);
  }
  r->cpu.push_back(dCpu * 1000);
  return ok;
}

// An append round of the poll loop.
bool RunSteadyPoll(const Options& o, Result* r) {
  CTempFolder dir;
  const std::wstring path = MakeFile(dir, L"steady-poll.aes");
  const CScopedHandle hRead = OpenToRead(path);
  const CScopedHandle hWrite = OpenToAppend(path);
  bool ok = hRead && hWrite;
  if (ok) {
    CArrivals arrivals;
    CPollReader reader(hRead.Get(), &arrivals);
    double dCpu = 0;
    std::vector<std::vector<Append>> appends;
    ok = WriteSteadily({hWrite.Get()}, o.dAppendSeconds, o.bMarkCpu ? r->name : nullptr, &dCpu,
                       &appends);
    const LONGLONG llSignal = Now();
    reader.Finish(appends[0].empty() ? 0 : appends[0].back().llEnd);
    AddLatencies(appends[0], llSignal, arrivals.Take(), r);
    r->cpu.push_back(dCpu * 1000);
  }
  return ok;
}

// "0,0.5,2" as seconds; false when a value is not a number of seconds.
bool ParseSeconds(const std::string& list, std::vector<double>* pValues) {
  pValues->clear();
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    char* pEnd = nullptr;
    const double d = std::strtod(item.c_str(), &pEnd);
    if (item.empty() || *pEnd != '\0' || !(d >= 0)) return false;
    pValues->push_back(d);
  }
  return !pValues->empty();
}

void PrintResults(const char* pszTitle, const char* pszCpu, std::vector<Result*> results) {
  if (std::all_of(results.begin(), results.end(), [](Result* r) { return r->cpu.empty(); })) {
    return;
  }
  std::printf("%s\n", pszTitle);
  std::printf("%-14s %7s %14s %11s %11s %11s %16s\n", "consumer", "chunks", "before signal",
              "median ms", "p99 ms", "max ms", pszCpu);
  for (Result* r : results) {
    if (r->cpu.empty()) continue;
    std::sort(r->latencies.begin(), r->latencies.end());
    std::sort(r->cpu.begin(), r->cpu.end());
    std::printf("%-14s %7zu %14zu %11.3f %11.3f %11.3f %16.3f%s\n", r->name, r->cChunks,
                r->cBeforeSignal, Quantile(r->latencies, 0.5), Quantile(r->latencies, 0.99),
                Quantile(r->latencies, 1.0), Quantile(r->cpu, 0.5),
                r->bComplete ? "" : "  (incomplete)");
  }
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
    } else if (a == "--append-seconds" && bHasValue) {
      o->dAppendSeconds = std::atof(argv[++i]);
    } else if (a == "--close-rounds" && bHasValue) {
      o->closeRounds = std::atoi(argv[++i]);
    } else if (a == "--close-quiet" && bHasValue) {
      if (!ParseSeconds(argv[++i], &o->closeQuiet)) return false;
    } else if (a == "--close-quiet-rounds" && bHasValue) {
      o->closeQuietRounds = std::atoi(argv[++i]);
    } else if (a == "--seed" && bHasValue) {
      o->seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--mark-cpu") {
      o->bMarkCpu = true;
    } else {
      return false;
    }
  }
  return (o->mode == "all" || o->mode == "default" || o->mode == "live" || o->mode == "poll" ||
          o->mode == "append" || o->mode == "close") &&
         o->dSeconds > 0 && o->dDefaultSeconds > 0 && o->dIdleSeconds > 0 && o->rounds > 0 &&
         o->dAppendSeconds > 2 * kSteadyWarmSeconds && o->closeRounds > 0 &&
         o->closeQuietRounds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: follow_latency [--mode default|live|poll|append|close|all] [--seconds S]\n"
                 "                      [--default-seconds S] [--idle-seconds S] [--rounds N]\n"
                 "                      [--append-seconds S] [--close-rounds N]\n"
                 "                      [--close-quiet S,S,...] [--close-quiet-rounds N]\n"
                 "                      [--seed N] [--mark-cpu]\n");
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
  Result steadyLive, steadyEnd, steadyPoll, steadyMany, steadyManyEnd;
  steadyLive.name = "live@20ms";
  steadyEnd.name = "live+end@20ms";
  steadyPoll.name = "poll-1ms@20ms";
  steadyMany.name = "live-x16@20ms";
  steadyManyEnd.name = "end-x16@20ms";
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
    if (bAll || o.mode == "append") {
      ok = RunSteadyGraphs(o, ZEL_FOLLOW_ALL, 1, "live@idle", &steadyLive) && ok;
      ok = RunSteadyGraphs(o, ZEL_FOLLOW_ALL | ZEL_FOLLOW_END_ON_WRITER_CLOSE, 1, "live+end@idle",
                           &steadyEnd) &&
           ok;
      ok = RunSteadyPoll(o, &steadyPoll) && ok;
      ok = RunSteadyGraphs(o, ZEL_FOLLOW_ALL, kManyFilters, "live-x16@idle", &steadyMany) && ok;
      ok = RunSteadyGraphs(o, ZEL_FOLLOW_ALL | ZEL_FOLLOW_END_ON_WRITER_CLOSE, kManyFilters,
                           "end-x16@idle", &steadyManyEnd) &&
           ok;
    }
  }
  std::vector<CloseResult> closes;
  if (bAll || o.mode == "close") {
    std::mt19937 rng(o.seed);
    for (double dQuiet : o.closeQuiet) {
      closes.emplace_back();
      closes.back().dQuietSeconds = dQuiet;
      const int cRounds = dQuiet > 0 ? o.closeQuietRounds : o.closeRounds;
      for (int round = 0; round < cRounds; ++round) {
        ok = RunClose(&rng, dQuiet, &closes.back()) && ok;
      }
    }
  }

  char szTitle[256];
  std::snprintf(szTitle, sizeof szTitle,
                "follow latency: chunks of 188 B to 64 KiB, 1-20 ms apart, then %.0f s idle; "
                "default mode: %.0f s of appends, once; live and poll: %.0f s, %d rounds",
                o.dIdleSeconds, o.dDefaultSeconds, o.dSeconds, o.rounds);
  PrintResults(szTitle, "CPU ms/s idle",
               {&resultDefault, &resultLive, &resultEnd, &resultSafety, &resultPoll});
  if (!steadyLive.cpu.empty()) {
    std::snprintf(szTitle, sizeof szTitle,
                  "append rounds: %u B to each file every %u ms for %.0f s, %d rounds; x16: %d "
                  "filters in this process",
                  static_cast<unsigned>(kSteadyChunk), static_cast<unsigned>(kSteadyMilliseconds),
                  o.dAppendSeconds, o.rounds, kManyFilters);
    PrintResults(szTitle, "CPU ms/s",
                 {&steadyLive, &steadyEnd, &steadyPoll, &steadyMany, &steadyManyEnd});
  }
  if (bAll || o.mode == "close") {
    const std::vector<double> open = TimeWriterCheck(true, 50);
    const std::vector<double> none = TimeWriterCheck(false, 50);
    std::printf(
        "writer check, 50 calls each: a writer handle open: median %.3f ms, max %.3f ms; "
        "none: median %.3f ms, max %.3f ms\n",
        Quantile(open, 0.5), Quantile(open, 1.0), Quantile(none, 0.5), Quantile(none, 1.0));
  }
  for (CloseResult& c : closes) {
    std::vector<double>& l = c.latencies;
    std::sort(l.begin(), l.end());
    char szQuiet[64];
    if (c.dQuietSeconds > 0) {
      std::snprintf(szQuiet, sizeof szQuiet, "%g s quiet", c.dQuietSeconds);
    } else {
      std::snprintf(szQuiet, sizeof szQuiet, "30-126 ms quiet");
    }
    std::printf(
        "last writer's close to EC_COMPLETE (live+end) after %s, %zu rounds: median %.3f ms, "
        "p99 %.3f ms, max %.3f ms%s\n",
        szQuiet, l.size(), Quantile(l, 0.5), Quantile(l, 0.99), Quantile(l, 1.0),
        c.cIncomplete ? "  (incomplete rounds)" : "");
  }
  return ok ? 0 : 1;
}
