// payload_latency: the payload output in the live mode (ZEL_FOLLOW_PAYLOAD_OUTPUT with every
// follow flag), measured as a host sees it. A writer appends an .ves file's pictures one by one
// (each with the headers before it) to a growing file, PACE ms apart; a picture is complete in the
// file once the start code after it is there, so the append of picture k+1 (its first bytes are
// that start code) completes picture k. Reported: the time from the start of that write call to
// the arrival of picture k's sample at the sink (median, 99th percentile, maximum, in ms), over
// every picture of every round. The last picture is completed by the end of writing and is left
// out.
//
// With --pace COPIES it measures pacing instead: the file played COPIES times over (a longer
// stream of the same pictures or frames), finished, through the test sink presenting each sample
// when the graph's clock reaches its start time, as a renderer does. Reported: the stream's
// duration (the last stop time), the time from Run to the sink's end of stream, their relative
// difference, and how late samples were presented (median and maximum, ms).
//
// usage: payload_latency FILE.ves [ROUNDS] [PACE_MS] | payload_latency --pace COPIES FILE
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "HostGraph.h"
#include "HostSupport.h"
#include "TestFiles.h"
#include "TestGraph.h"
#include "TestSink.h"
#include "ZelPushSource.h"
#include "ZelSource.h"

namespace {

double NowMs() { return PerformanceSeconds() * 1000.0; }

// The units the framer cuts: each picture with the sequence and GOP headers before it.
std::vector<std::vector<BYTE>> Units(const std::vector<BYTE>& file) {
  std::vector<size_t> starts;
  bool bPicture = false;
  size_t iUnit = 0;
  for (size_t i = 0; i + 3 < file.size(); ++i) {
    if (file[i] != 0 || file[i + 1] != 0 || file[i + 2] != 1) continue;
    const BYTE code = file[i + 3];
    if (code != 0x00 && code != 0xB3 && code != 0xB8) continue;
    if (bPicture) {
      starts.push_back(iUnit);
      iUnit = i;
      bPicture = false;
    }
    if (code == 0x00) bPicture = true;
  }
  starts.push_back(iUnit);
  std::vector<std::vector<BYTE>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : file.size();
    units.emplace_back(file.begin() + static_cast<long>(starts[k]),
                       file.begin() + static_cast<long>(end));
  }
  return units;
}

class CArrivals : public IHostSinkObserver {
 public:
  void OnSampleArrived(const BYTE*, LONG) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_times.push_back(NowMs());
  }
  std::vector<double> Times() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_times;
  }

 private:
  std::mutex m_mutex;
  std::vector<double> m_times;
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[i];
}

int Pace(int copies, const std::string& source) {
  std::vector<BYTE> file;
  if (!ReadFileBytes(std::wstring(source.begin(), source.end()), &file) || file.empty()) {
    std::fprintf(stderr, "payload_latency: cannot read %s\n", source.c_str());
    return 1;
  }
  CTempFolder dir;
  const std::wstring path =
      dir.File(source.size() > 4 && source.substr(source.size() - 4) == ".aes" ? L"paced.aes"
                                                                               : L"paced.ves");
  std::vector<BYTE> all;
  for (int i = 0; i < copies; ++i) all.insert(all.end(), file.begin(), file.end());
  if (!WriteFileBytes(path, all)) return 1;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int status = 1;
  HRESULT hr = E_FAIL;
  CZelSourceControl* pSource = CreateLoadedSource(path, &hr);
  CTestSink* pSink = CTestSink::Create();
  if (pSource && pSink) {
    CTestGraph graph;
    pSink->AcceptAnyMediaType(true);
    pSink->PresentOnClock(true);
    pSource->SetFollowMode(ZEL_FOLLOW_PAYLOAD_OUTPUT);
    pSource->SignalEndOfWriting();
    if (graph.Create() == S_OK && graph.Add(AsBaseFilter(pSource), L"source") == S_OK &&
        graph.Add(pSink->Filter(), L"sink") == S_OK &&
        graph.ConnectFilters(AsBaseFilter(pSource), pSink->Filter()) == S_OK) {
      const double t0 = NowMs();
      if (graph.Run() == S_OK && pSink->WaitForEndOfStream(24 * 3600 * 1000u)) {
        const double t1 = NowMs();
        const std::vector<CTestSink::Sample> samples = pSink->Samples();
        std::vector<double> late;
        REFERENCE_TIME tEnd = 0;
        for (const CTestSink::Sample& smp : samples) {
          late.push_back(static_cast<double>(smp.tPresented - smp.tStart) / 10000.0);
          tEnd = std::max(tEnd, smp.tStop);
        }
        const double dDuration = static_cast<double>(tEnd) / 10000.0;
        std::printf(
            "mode=payload_pace samples=%zu duration_ms=%.1f run_to_end_ms=%.1f "
            "error_pct=%.3f late_median_ms=%.3f late_max_ms=%.3f\n",
            samples.size(), dDuration, t1 - t0, (t1 - t0 - dDuration) * 100.0 / dDuration,
            Percentile(late, 0.5), *std::max_element(late.begin(), late.end()));
        status = 0;
      }
      graph.Stop();
    }
  }
  if (pSink) pSink->Release();
  if (pSource) pSource->NonDelegatingRelease();
  CoUninitialize();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--pace") return Pace(std::atoi(argv[2]), argv[3]);
  if (argc < 2) {
    std::fputs("usage: payload_latency FILE.ves [ROUNDS] [PACE_MS]\n", stderr);
    return 2;
  }
  const std::string source = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const DWORD dwPace = argc > 3 ? static_cast<DWORD>(std::atoi(argv[3])) : 10;
  std::vector<BYTE> file;
  if (!ReadFileBytes(std::wstring(source.begin(), source.end()), &file) || file.empty()) {
    std::fprintf(stderr, "payload_latency: cannot read %s\n", source.c_str());
    return 1;
  }
  const std::vector<std::vector<BYTE>> units = Units(file);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::vector<double> latencies;
  bool ok = units.size() > 2;
  for (int round = 0; round < rounds && ok; ++round) {
    CTempFolder dir;
    const std::wstring path = dir.File(L"growing.ves");
    ok = WriteFileBytes(path, units[0]);
    CZelSourceControl* pSource = ok ? CreateSourceFilter() : nullptr;
    if (!pSource) break;
    CArrivals arrivals;
    {
      CHostGraph graph;
      CHostSink::Options options;
      options.pObserver = &arrivals;
      options.bAnyType = true;
      std::string err = graph.SetSource(AsBaseFilter(pSource));
      if (err.empty()) err = graph.Load(path);
      if (err.empty()) err = graph.SetFollowMode(ZEL_FOLLOW_PAYLOAD_OUTPUT | ZEL_FOLLOW_ALL);
      if (err.empty()) err = graph.Connect(options);
      if (err.empty() && FAILED(graph.Run())) err = "cannot run the graph";
      if (!err.empty()) {
        std::fprintf(stderr, "payload_latency: %s\n", err.c_str());
        ok = false;
      } else {
        std::vector<double> written;  // when the append completing picture k began
        for (size_t k = 1; k < units.size(); ++k) {
          Sleep(dwPace);
          written.push_back(NowMs());
          ok = ok && AppendFileBytes(path, units[k]);
        }
        graph.SignalEndOfWriting();
        ok = graph.WaitForEnd(60000) == S_OK && ok;
        graph.Stop();
        const std::vector<double> arrived = arrivals.Times();
        ok = ok && arrived.size() == units.size();
        for (size_t k = 0; ok && k < written.size(); ++k) {
          latencies.push_back(arrived[k] - written[k]);
        }
      }
    }
    pSource->NonDelegatingRelease();
  }
  CoUninitialize();
  if (!ok || latencies.empty()) {
    std::fputs("payload_latency: not every picture arrived\n", stderr);
    return 1;
  }
  std::printf(
      "mode=payload_live pictures=%zu rounds=%d pace_ms=%lu median_ms=%.3f p99_ms=%.3f "
      "max_ms=%.3f\n",
      latencies.size(), rounds, static_cast<unsigned long>(dwPace), Percentile(latencies, 0.5),
      Percentile(latencies, 0.99), *std::max_element(latencies.begin(), latencies.end()));
  return 0;
}
