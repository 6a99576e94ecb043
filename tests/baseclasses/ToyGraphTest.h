// The fixture of the base-class tests that play the toy source into the test sink: COM for the
// test's thread, both filters made fresh for each test (one reference each), a graph to put them
// in, and the check that nothing built on the base classes is left alive afterwards.
#pragma once

#include <gtest/gtest.h>

#include "TestGraph.h"
#include "TestSink.h"
#include "ToySource.h"
#include "TestHResult.h"

class ToyGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(m_com.Result()));
    m_before = CBaseObject::ObjectsActive();
    m_pSource = CToySource::Create();
    m_pSink = CTestSink::Create();
    ASSERT_NE(m_pSource, nullptr);
    ASSERT_NE(m_pSink, nullptr);
  }
  void TearDown() override {
    // A test that failed half-way may have left a filter running outside the graph's control.
    if (m_pSource != nullptr) m_pSource->Filter()->Stop();
    if (m_pSink != nullptr) m_pSink->Filter()->Stop();
    m_graph.Release();
    if (m_pSource != nullptr) {
      EXPECT_EQ(m_pSource->Filter()->Release(), 0u);
    }
    if (m_pSink != nullptr) {
      EXPECT_EQ(m_pSink->Filter()->Release(), 0u);
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_before);
  }

  // The graph with both filters, not connected.
  void BuildGraph() {
    ASSERT_HR(S_OK, m_graph.Create());
    ASSERT_HR(S_OK, m_graph.Add(m_pSource->Filter(), L"Toy"));
    ASSERT_HR(S_OK, m_graph.Add(m_pSink->Filter(), L"Sink"));
  }

  CComInit m_com;
  CTestGraph m_graph;
  LONG m_before = 0;
  CToySource* m_pSource = nullptr;
  CTestSink* m_pSink = nullptr;
};
