// Shared pieces of the fault tests: the fixture (COM, a temporary folder, and the check that a
// test leaves no object, handle or descriptor behind) and a source connected to a sink in a
// graph; the watchdog comes from the test support.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "OpenResources.h"
#include "TestFiles.h"
#include "TestGraph.h"
#include "TestSink.h"
#include "TestWatchdog.h"
#include "ZelSource.h"

// Whether this target's memory allocator refuses a non-power-of-two alignment already in
// SetProperties (else it refuses only to commit).
extern const bool kAllocatorRefusesBadAlignmentAtSetProperties;

constexpr size_t kAudioBlock = 64 * 1024;  // an .aes file is read in 64 KiB blocks
constexpr DWORD kGenerous = 20000;         // bound for what should happen promptly
constexpr double kPromptSeconds = 5.0;     // a call that waited for the writer takes 30 s

double SecondsSince(ULONGLONG ullStartTicks);

// The last available position the pin reports in media time: (frame count - 1) * 400000 (0 with
// no frames), so it shows which stream description Load settled on; -1 without a pin.
LONGLONG LatestAvailable(CZelSourceControl* pFilter);
// The subtype of the media type the filter chose at Load (its file's extension decides it).
GUID LoadedSubtype(CZelSourceControl* pFilter);

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A file of NumberedBytes(cb) in the test's folder.
  std::wstring MakeFile(const std::wstring& name, size_t cb);

  CComInit m_com;
  CTempFolder m_dir;
  LONG m_lObjectsAtStart = 0;
  OpenResources m_resourcesAtStart = {-1, -1};
};

// A source playing into the recording test sink; both are released before the fixture's checks.
class PlaybackFaultTest : public FaultTest {
 protected:
  void TearDown() override;

  // Loads path and connects it to a new CTestSink.
  void Play(const std::wstring& path, bool bSidecar = true);
  // Waits until n samples have arrived and then lets the reader settle into its wait.
  void WaitForSamplesThenWait(size_t n);
  // Releases the graph, the sink and the source now; the source's last reference must go.
  void ReleaseAll();

  CTestGraph m_graph;
  CZelSourceControl* m_pSource = nullptr;
  CTestSink* m_pSink = nullptr;
};
