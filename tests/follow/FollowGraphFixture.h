// The follow tests' graph fixture: a source filter loaded on a file of the test's folder,
// connected to the test sink, with its IZelFollowControl; the graph's follow events and
// EC_COMPLETE collected in order.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "FollowSupport.h"
#include "TestFiles.h"
#include "TestGraph.h"
#include "TestHResult.h"
#include "TestSink.h"
#include "ZelPushSource.h"
#include "ZelSource.h"

struct Event {
  LONG code;
  LONG_PTR param1;
  bool operator==(const Event& other) const { return code == other.code && param1 == other.param1; }
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  const char* name = e.code == EC_ZEL_WAITING        ? "WAITING"
                     : e.code == EC_ZEL_DATA_RESUMED ? "RESUMED"
                     : e.code == EC_COMPLETE         ? "COMPLETE"
                                                     : "other";
  return os << name << "(" << static_cast<long long>(e.param1) << ")";
}

inline Event Waiting(size_t offset) { return {EC_ZEL_WAITING, static_cast<LONG_PTR>(offset)}; }
inline Event Resumed(size_t offset) { return {EC_ZEL_DATA_RESUMED, static_cast<LONG_PTR>(offset)}; }

inline IZelFollowControl* FollowControlOf(CZelSourceControl* pFilter) {
  IZelFollowControl* pFollow = nullptr;
  if (AsBaseFilter(pFilter)->QueryInterface(IID_IZelFollowControl,
                                            reinterpret_cast<void**>(&pFollow)) != S_OK) {
    return nullptr;
  }
  return pFollow;
}

class FollowGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.IsValid());
    m_lObjectsAtStart = CBaseObject::ObjectsActive();
  }
  void TearDown() override {
    if (m_pFollow) m_pFollow->Release();
    m_graph.Release();
    if (m_pSink) m_pSink->Release();
    if (m_pSource) {
      EXPECT_EQ(m_pSource->NonDelegatingRelease(), 0u);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_lObjectsAtStart);
  }

  // Loads `bytes` as an .aes file, connects the pin to a sink and sets the follow flags.
  void Build(const std::vector<BYTE>& bytes, DWORD dwFlags) {
    m_path = m_dir.File(L"live.aes");
    ASSERT_TRUE(WriteFileBytes(m_path, bytes));
    m_pSink = CTestSink::Create();
    ASSERT_NE(m_pSink, nullptr);
    ASSERT_EQ(BuildPlayback(m_path, m_pSink->Filter(), &m_graph, &m_pSource), "");
    m_pFollow = FollowControlOf(m_pSource);
    ASSERT_NE(m_pFollow, nullptr);
    ASSERT_HR(S_OK, m_pFollow->SetFollowMode(dwFlags));
  }

  bool Append(const std::vector<BYTE>& source, size_t from, size_t to) {
    return AppendFileBytes(m_path, source.data() + from, to - from);
  }

  // Takes the graph's events into m_events until `count` events of the code have arrived in
  // all, or msTimeout passes. Only our events and EC_COMPLETE are kept.
  bool AwaitEvent(LONG code, size_t count, DWORD msTimeout = kPrompt) {
    const ULONGLONG ullEnd = GetTickCount64() + msTimeout;
    for (;;) {
      if (Count(code) >= count) return true;
      const ULONGLONG ullNow = GetTickCount64();
      if (ullNow >= ullEnd) return false;
      const LONG slice = static_cast<LONG>(ullEnd - ullNow < 100 ? ullEnd - ullNow : 100);
      LONG lCode = 0;
      LONG_PTR p1 = 0, p2 = 0;
      const HRESULT hr = m_graph.Events()->GetEvent(&lCode, &p1, &p2, slice);
      if (hr != S_OK) continue;  // time-out of the slice, or E_ABORT
      m_graph.Events()->FreeEventParams(lCode, p1, p2);
      if (lCode == EC_ZEL_WAITING || lCode == EC_ZEL_DATA_RESUMED || lCode == EC_COMPLETE) {
        m_events.push_back({lCode, lCode == EC_COMPLETE ? 0 : p1});
      }
    }
  }

  size_t Count(LONG code) const {
    size_t n = 0;
    for (const Event& e : m_events) n += e.code == code ? 1 : 0;
    return n;
  }

  std::vector<long> SampleSizes() {
    std::vector<long> sizes;
    for (const CTestSink::Sample& s : m_pSink->Samples()) sizes.push_back(s.lActual);
    return sizes;
  }

  CComInit m_com;
  CTempFolder m_dir;
  CTestGraph m_graph;
  CZelSourceControl* m_pSource = nullptr;
  IZelFollowControl* m_pFollow = nullptr;
  CTestSink* m_pSink = nullptr;
  std::wstring m_path;
  std::vector<Event> m_events;
  LONG m_lObjectsAtStart = 0;
};
