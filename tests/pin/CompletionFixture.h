// The fixture of the end-of-stream tests: one graph, and chains of a loaded source on a finished
// file (end of writing signalled) connected to a test sink that is a plain sink or a renderer
// presenting for a while after its end of stream.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestGraph.h"
#include "TestHResult.h"
#include "TestSink.h"
#include "ZelSource.h"
#include "core/StreamStatus.h"

namespace completion {

constexpr size_t kAudioBlock = 64 * 1024;    // an .aes file is read in 64 KiB blocks
constexpr DWORD kGenerous = 20000;           // bound for what should happen promptly
constexpr DWORD kQuietMs = 300;              // "nothing more comes" is shown by this wait
constexpr DWORD kPlain = 0xFFFFFFFFu;        // AddChain: a plain sink, not a renderer
constexpr DWORD kUnconnected = 0xFFFFFFFEu;  // AddChain: no sink, the source's pin unconnected

using Clock = std::chrono::steady_clock;

inline double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

class CompletionTest : public ::testing::Test {
 protected:
  struct Chain {
    CZelSourceControl* pSource = nullptr;
    CTestSink* pSink = nullptr;
    std::vector<BYTE> content;
    IBaseFilter* Source() const { return AsBaseFilter(pSource); }
  };

  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(m_com.Result()));
    ASSERT_TRUE(m_dir.IsValid());
    m_lObjectsAtStart = CBaseObject::ObjectsActive();
    ASSERT_HR(S_OK, m_graph.Create());
  }
  void TearDown() override {
    ReleaseAll();
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_lObjectsAtStart);
  }

  // Releases the graph and every chain, then creates a new graph.
  void Reset() {
    ReleaseAll();
    ASSERT_HR(S_OK, m_graph.Create());
  }

  // A finished file of three audio blocks and a tail, loaded (with dwFollow set) and signalled,
  // connected to a new sink: a renderer that presents for dwPresentMs, or kPlain; or, with
  // kUnconnected, the source alone in the graph with its pin left unconnected.
  Chain* AddChain(DWORD dwPresentMs, DWORD dwFollow = 0) {
    auto chain = std::make_unique<Chain>();
    const std::wstring path = m_dir.File(L"chain" + std::to_wstring(m_nFiles++) + L".aes");
    chain->content = NumberedBytes(3 * kAudioBlock + 1000);
    if (!WriteFileBytes(path, chain->content) || !WriteStreamInfoSidecar(path, 3, 250)) {
      ADD_FAILURE() << "cannot write the file";
      return nullptr;
    }
    HRESULT hr = E_FAIL;
    chain->pSource = CreateLoadedSource(path, &hr);
    if (dwPresentMs != kUnconnected) chain->pSink = CTestSink::Create();
    if (!chain->pSource || (dwPresentMs != kUnconnected && !chain->pSink)) {
      ADD_FAILURE() << "Load: " << hr;
      return nullptr;
    }
    EXPECT_HR(S_OK, chain->pSource->SetFollowMode(dwFollow));
    EXPECT_HR(S_OK, chain->pSource->SignalEndOfWriting());
    const std::wstring n = std::to_wstring(m_chains.size());
    EXPECT_HR(S_OK, m_graph.Add(chain->Source(), (L"source " + n).c_str()));
    if (chain->pSink) {
      if (dwPresentMs != kPlain) chain->pSink->ActAsRenderer(dwPresentMs);
      EXPECT_HR(S_OK, m_graph.Add(chain->pSink->Filter(), (L"sink " + n).c_str()));
      EXPECT_HR(S_OK, m_graph.ConnectFilters(chain->Source(), chain->pSink->Filter()));
    }
    m_chains.push_back(std::move(chain));
    return m_chains.back().get();
  }

  void CancelDefaultHandling() { ASSERT_HR(S_OK, m_graph.CancelDefaultHandling(EC_COMPLETE)); }

  // The next EC_COMPLETE (other events are skipped) comes within ms and carries p1 and from
  // (the graph's own: from NULL).
  void ExpectComplete(LONG_PTR p1, IBaseFilter* from, DWORD ms = kGenerous) {
    LONG_PTR lp1 = -1;
    LONG_PTR lp2 = -1;
    ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, ms, &lp1, &lp2)) << "no EC_COMPLETE";
    EXPECT_EQ(lp1, p1);
    EXPECT_EQ(lp2, reinterpret_cast<LONG_PTR>(from));
  }
  void ExpectSourceComplete(const Chain* chain) {
    ExpectComplete(static_cast<LONG_PTR>(READ_END_OF_STREAM), chain->Source());
  }
  void ExpectSinkComplete(const Chain* chain) { ExpectComplete(S_OK, chain->pSink->Filter()); }
  void ExpectNoMoreComplete() {
    EXPECT_FALSE(m_graph.WaitForEvent(EC_COMPLETE, kQuietMs)) << "one EC_COMPLETE too many";
  }

  CComInit m_com;
  CTempFolder m_dir;
  CTestGraph m_graph;
  std::vector<std::unique_ptr<Chain>> m_chains;

 private:
  void ReleaseAll() {
    m_graph.Release();
    for (auto& chain : m_chains) {
      if (chain->pSink) chain->pSink->Release();
      if (chain->pSource) {
        EXPECT_EQ(chain->pSource->NonDelegatingRelease(), 0u);
      }
    }
    m_chains.clear();
  }

  LONG m_lObjectsAtStart = 0;
  int m_nFiles = 0;
};

}  // namespace completion
