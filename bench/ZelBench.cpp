// zelbench: measures the filter as a host sees it. It loads the module at run time (the DLL under
// Wine, the .so natively), creates the filter through the module's class object, loads a file,
// connects a sink that discards, and drives the graph through IMediaControl and IMediaEventEx.
// One measurement per invocation, printed as one line of key=value pairs for scripts/bench:
//
//   zelbench play FILE [HOLD]  Load, SignalEndOfWriting, Run to EC_COMPLETE: every byte of the
//                           finished file must arrive; seconds from Run to EC_COMPLETE, and the
//                           peak resident memory while playing. HOLD (0 to 11): the sink keeps
//                           the newest HOLD samples, as a decoder with a queue would, so that
//                           many more of the allocator's buffers are in use at once
//   zelbench payload FILE   play with ZEL_FOLLOW_PAYLOAD_OUTPUT, the sink taking the payload type:
//                           one picture or whole audio frames per sample
//   zelbench load FILE      Load alone (without a sidecar: the stream-description probe), with
//                           the process's CPU time during it (CPUs busy: CPU time over wall)
//   zelbench read FILE BYTES the control: the file read in blocks of BYTES with the reader's own
//                           calls (one positioning and one ReadFile per block, into a
//                           page-aligned buffer as the allocators' are), no filter
//   zelbench map FILE BYTES  the control for a mapping: the file mapped in windows of BYTES (a
//                           multiple of 64 KiB), one byte of each page read, nothing scanned
//   zelbench end RUNS       SignalEndOfWriting to EC_COMPLETE while the reader waits for the writer
//   zelbench stop RUNS      IMediaControl::Stop while the reader waits for the writer
//   zelbench idle SECONDS   CPU time used while the reader waits that long for the writer
//
// "While the reader waits": a fresh .aes file of 4 whole blocks is played; once the sink has the
// 4 samples, the worker's next read comes back short and it waits for the end of writing. The
// program lets SETTLE_MS pass before it measures, so the worker is inside that wait.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchGraph.h"
#include "BenchPlatform.h"
#include "HostSupport.h"

namespace {

const DWORD kAudioBlock = 64 * 1024;
const LONGLONG kWaitBlocks = 4;
const DWORD SETTLE_MS = 100;
const DWORD kEventTimeoutMs = 60000;
// The filter asks for this many buffers; a sink holding them all would stall the source.
const long STREAM_BUFFERS = 12;

double Now() { return PerformanceSeconds(); }

int Fail(const std::string& message) {
  std::fprintf(stderr, "zelbench: %s\n", message.c_str());
  return 1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The filter, created from the module, in the graph as setup asks (BuildBenchGraph).
std::string BuildModuleGraph(const CZelModule& module, const std::wstring& path, CHostGraph* pGraph,
                             const BENCH_GRAPH& setup) {
  CInterfacePtr<IBaseFilter> pSource;
  const HRESULT hr = module.CreateFilter(pSource.Receive());
  if (FAILED(hr)) return "cannot create the filter: " + HResultText(hr);
  return BuildBenchGraph(pGraph, pSource.Get(), path, setup);
}

LONGLONG FileSize(const std::wstring& path) {
  const CScopedHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return -1;
  LARGE_INTEGER size;
  size.QuadPart = -1;
  GetFileSizeEx(h.Get(), &size);
  return size.QuadPart;
}

int Play(const CZelModule& module, const std::wstring& path, int nHold, bool bPayload = false) {
  const LONGLONG llSize = FileSize(path);
  if (llSize < 0) return Fail("cannot open " + Narrow(path));
  CHostGraph bench;
  double dLoad = 0;
  BENCH_GRAPH setup(bPayload ? ZEL_FOLLOW_PAYLOAD_OUTPUT : 0);
  setup.sink.nHold = nHold;
  setup.sink.bAnyType = bPayload;
  setup.pdLoadSeconds = &dLoad;
  const std::string err = BuildModuleGraph(module, path, &bench, setup);
  if (!err.empty()) return Fail(err);
  // The file is finished: the writer's side has declared it before playing starts.
  bench.SignalEndOfWriting();
  const bool bPeakReset = ResetPeakResident();
  const double t0 = Now();
  HRESULT hr = bench.Run();
  if (FAILED(hr)) return Fail("cannot run the graph: " + HResultText(hr));
  const bool bComplete = bench.WaitForEnd(24 * 3600 * 1000u) == S_OK;
  const double t1 = Now();
  const LONGLONG llPeak = PeakResidentKiB();
  const LONGLONG llBytes = bench.Sink()->Bytes();
  if (!bComplete) return Fail("no EC_COMPLETE");
  if (llBytes != llSize) {
    return Fail("delivered " + std::to_string(llBytes) + " of " + std::to_string(llSize) +
                " bytes");
  }
  std::printf(
      "mode=%s bytes=%lld samples=%lld load_s=%.6f play_s=%.6f mib_s=%.1f "
      "peak_rss_kib=%lld peak_window=%s hold=%d\n",
      bPayload ? "payload" : "play", static_cast<long long>(llBytes),
      static_cast<long long>(bench.Sink()->Samples()), dLoad, t1 - t0,
      static_cast<double>(llBytes) / (1 << 20) / (t1 - t0), static_cast<long long>(llPeak),
      bPeakReset ? "playing" : "process", nHold);
  return 0;
}

int ReadOnly(const std::wstring& path, DWORD cbBlock) {
  CScopedHandle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h) return Fail("cannot open " + Narrow(path));
  // Page-aligned, as the allocators' sample buffers are.
  std::vector<BYTE> storage(static_cast<size_t>(cbBlock) + 4096);
  BYTE* const pBuffer =
      storage.data() + (4096 - reinterpret_cast<uintptr_t>(storage.data()) % 4096) % 4096;
  LONGLONG llOffset = 0;
  LONGLONG llBlocks = 0;
  const double t0 = Now();
  for (;;) {
    LARGE_INTEGER li;
    li.QuadPart = llOffset;
    SetFilePointerEx(h.Get(), li, nullptr, FILE_BEGIN);
    DWORD cbRead = 0;
    if (!ReadFile(h.Get(), pBuffer, cbBlock, &cbRead, nullptr) || cbRead == 0) break;
    llOffset += cbRead;
    ++llBlocks;
  }
  const double t1 = Now();
  h.Reset();
  std::printf("mode=read bytes=%lld blocks=%lld read_s=%.6f mib_s=%.1f\n",
              static_cast<long long>(llOffset), static_cast<long long>(llBlocks), t1 - t0,
              static_cast<double>(llOffset) / (1 << 20) / (t1 - t0));
  return 0;
}

int MapOnly(const std::wstring& path, ULONGLONG cbWindow) {
  LONGLONG llBytes = 0;
  ULONGLONG ullSum = 0;
  const double t0 = Now();
  const bool ok = TouchFileMapped(path, cbWindow, &llBytes, &ullSum);
  const double t1 = Now();
  if (!ok) return Fail("cannot map " + Narrow(path));
  std::printf("mode=map bytes=%lld window=%llu map_s=%.6f sum=%llu\n",
              static_cast<long long>(llBytes), static_cast<unsigned long long>(cbWindow), t1 - t0,
              static_cast<unsigned long long>(ullSum));
  return 0;
}

int LoadOnly(const CZelModule& module, const std::wstring& path) {
  CHostGraph bench;
  double dLoad = 0;
  BENCH_GRAPH setup;
  setup.bConnect = false;
  setup.pdLoadSeconds = &dLoad;
  const LONGLONG llCpu0 = ProcessCpuNanoseconds();
  const std::string err = BuildModuleGraph(module, path, &bench, setup);
  const LONGLONG llCpu1 = ProcessCpuNanoseconds();
  if (!err.empty()) return Fail(err);
  const double dCpu = (llCpu1 - llCpu0) / 1e9;
  std::printf("mode=load load_s=%.6f cpu_s=%.6f cpus_busy=%.2f\n", dLoad, dCpu,
              dLoad > 0 ? dCpu / dLoad : 0.0);
  return 0;
}

// A fresh file of kWaitBlocks whole .aes blocks in the temporary folder.
std::wstring MakeWaitFile(int nRun) {
  WCHAR dir[MAX_PATH + 1] = {0};
  GetTempPathW(MAX_PATH + 1, dir);
  const std::wstring path = std::wstring(dir) + L"zelbench-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(nRun) +
                            L".aes";
  CScopedHandle h(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return std::wstring();
  std::vector<BYTE> block(kAudioBlock, 0x5A);
  bool ok = true;
  for (LONGLONG i = 0; i < kWaitBlocks && ok; ++i) {
    DWORD written = 0;
    ok = WriteFile(h.Get(), block.data(), kAudioBlock, &written, nullptr) && written == kAudioBlock;
  }
  h.Reset();  // closed before a failed file is deleted
  if (!ok) DeleteFileW(path.c_str());
  return ok ? path : std::wstring();
}

// Plays a fresh wait file until the reader waits for the writer.
std::string StartWaiting(const CZelModule& module, CHostGraph* pBench, const std::wstring& path) {
  const std::string err = BuildModuleGraph(module, path, pBench, BENCH_GRAPH());
  if (!err.empty()) return err;
  const HRESULT hr = pBench->Run();
  if (FAILED(hr)) return "cannot run the graph: " + HResultText(hr);
  if (!pBench->Sink()->WaitForSamples(kWaitBlocks, kEventTimeoutMs)) {
    return "the whole blocks did not arrive";
  }
  Sleep(SETTLE_MS);
  return std::string();
}

enum class ELatency { End, Stop };

int Latency(const CZelModule& module, ELatency what, int nRuns) {
  std::vector<double> ms;
  for (int i = 0; i < nRuns; ++i) {
    const std::wstring path = MakeWaitFile(i);
    if (path.empty()) return Fail("cannot write the wait file");
    double dt = 0;
    std::string err;
    {
      CHostGraph bench;
      err = StartWaiting(module, &bench, path);
      if (err.empty()) {
        if (what == ELatency::End) {
          const double t0 = Now();
          bench.SignalEndOfWriting();
          const bool bComplete = bench.WaitForEnd(kEventTimeoutMs) == S_OK;
          dt = Now() - t0;
          if (!bComplete) err = "no EC_COMPLETE after SignalEndOfWriting";
        } else {
          const double t0 = Now();
          const HRESULT hr = bench.Stop();
          dt = Now() - t0;
          if (FAILED(hr)) err = "Stop failed: " + HResultText(hr);
        }
      }
    }
    DeleteFileW(path.c_str());
    if (!err.empty()) return Fail(err);
    ms.push_back(dt * 1000);
  }
  std::string values;
  for (double v : ms) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%s%.3f", values.empty() ? "" : ",", v);
    values += buf;
  }
  std::printf("mode=%s runs=%d median_ms=%.3f min_ms=%.3f max_ms=%.3f values_ms=%s\n",
              what == ELatency::End ? "end" : "stop", nRuns, Median(ms),
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
              values.c_str());
  return 0;
}

int Idle(const CZelModule& module, DWORD dwSeconds) {
  const std::wstring path = MakeWaitFile(0);
  if (path.empty()) return Fail("cannot write the wait file");
  std::string err;
  double dProcessMs = 0, dMaxNewThreadMs = -1, dElapsed = 0;
  size_t cNewThreads = 0;
  {
    const std::vector<ThreadCpu> before = ThreadCpuTimes();
    CHostGraph bench;
    err = StartWaiting(module, &bench, path);
    if (err.empty()) {
      const std::vector<ThreadCpu> t0 = ThreadCpuTimes();
      const LONGLONG llCpu0 = ProcessCpuNanoseconds();
      const double w0 = Now();
      Sleep(dwSeconds * 1000);
      const LONGLONG llCpu1 = ProcessCpuNanoseconds();
      const std::vector<ThreadCpu> t1 = ThreadCpuTimes();
      dElapsed = Now() - w0;
      dProcessMs = (llCpu1 - llCpu0) / 1e6;
      // Threads that Run started (the worker among them): their CPU time across the window.
      for (const ThreadCpu& t : t1) {
        bool bOld = false;
        for (const ThreadCpu& b : before) bOld = bOld || b.llThreadId == t.llThreadId;
        if (bOld) continue;
        LONGLONG llStart = 0;
        for (const ThreadCpu& a : t0) {
          if (a.llThreadId == t.llThreadId) llStart = a.llCpuNanoseconds;
        }
        ++cNewThreads;
        dMaxNewThreadMs = std::max(dMaxNewThreadMs, (t.llCpuNanoseconds - llStart) / 1e6);
      }
      bench.SignalEndOfWriting();
      if (!bench.WaitForEnd(kEventTimeoutMs) == S_OK) err = "no EC_COMPLETE after the wait";
    }
  }
  DeleteFileW(path.c_str());
  if (!err.empty()) return Fail(err);
  std::printf(
      "mode=idle seconds=%.3f process_cpu_ms=%.3f new_threads=%zu "
      "max_new_thread_cpu_ms=%.3f\n",
      dElapsed, dProcessMs, cNewThreads, dMaxNewThreadMs);
  return 0;
}

const char kUsage[] =
    "usage: zelbench play FILE [HOLD] | payload FILE | load FILE | read FILE BYTES |\n"
    "                map FILE BYTES | end RUNS | stop RUNS | idle SECONDS\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::wstring> args = WideArguments(argc, argv);
  if (args.size() < 3 || args.size() > 4) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string mode = Narrow(args[1]);
  const long n = std::wcstol(args[2].c_str(), nullptr, 10);
  const long extra = args.size() == 4 ? std::wcstol(args[3].c_str(), nullptr, 10) : -1;
  const bool bCountMode = mode == "end" || mode == "stop" || mode == "idle";
  const bool bBadExtra =
      ((mode == "read" || mode == "map") && extra <= 0) ||
      (mode == "play" && args.size() == 4 && (extra < 0 || extra >= STREAM_BUFFERS)) ||
      (mode != "read" && mode != "map" && mode != "play" && args.size() == 4);
  if ((bCountMode && n <= 0) || bBadExtra) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (mode == "read") return ReadOnly(args[2], static_cast<DWORD>(extra));
  if (mode == "map") {
    if (extra % 65536 != 0) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    return MapOnly(args[2], static_cast<ULONGLONG>(extra));
  }

  // The module goes last: after every object it made and after CoUninitialize.
  CZelModule module;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int status = 2;
  const std::string err = module.Load(std::wstring());
  if (!err.empty()) {
    status = Fail(err);
  } else if (mode == "play") {
    status = Play(module, args[2], extra < 0 ? 0 : static_cast<int>(extra));
  } else if (mode == "payload") {
    status = Play(module, args[2], 0, true);
  } else if (mode == "load") {
    status = LoadOnly(module, args[2]);
  } else if (mode == "end") {
    status = Latency(module, ELatency::End, static_cast<int>(n));
  } else if (mode == "stop") {
    status = Latency(module, ELatency::Stop, static_cast<int>(n));
  } else if (mode == "idle") {
    status = Idle(module, static_cast<DWORD>(n));
  } else {
    std::fputs(kUsage, stderr);
  }
  CoUninitialize();
  return status;
}
