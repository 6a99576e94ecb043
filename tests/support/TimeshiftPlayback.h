// A source filter in the timeshift mode playing a file into the test sink in a graph, for the
// timeshift tests of both targets and the decoder's: the file loaded (probed at Load, or with a
// sidecar so that the mode indexes it from its start), the pin connected, the follow flags set,
// a hand-driven counter behind the seek stopwatch, seeks through the pin's IMediaSeeking, the
// bytes of the last pass of playback, and the graph's events. Everything is released by the
// destructor, the graph first.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "TestGraph.h"
#include "TestSink.h"
#include "ZelPushSource.h"
#include "ZelSource.h"

class CTimeshiftPlayback {
 public:
  CTimeshiftPlayback() = default;
  ~CTimeshiftPlayback() { Release(); }
  CTimeshiftPlayback(const CTimeshiftPlayback&) = delete;
  CTimeshiftPlayback& operator=(const CTimeshiftPlayback&) = delete;

  // Loads path (a sidecar of 250 frames at code 3 written first when bSidecar), builds the graph
  // with a new sink, sets dwFlags and the manual counter. "" or what failed.
  std::string Open(const std::wstring& path, DWORD dwFlags, bool bSidecar = false);
  void Release();

  CZelSourceControl* Source() const { return m_pSource; }
  CVixMediaStream* Pin() const { return m_pSource ? m_pSource->Stream() : nullptr; }
  IMediaSeeking* Seeking() const { return m_pSeeking; }
  CTestSink* Sink() const { return m_pSink; }
  CTestGraph& Graph() { return m_graph; }

  // The seek stopwatch's counter, in microseconds (read by the indexer's thread too).
  void AdvanceMs(LONGLONG llMilliseconds) { m_llNowUs += llMilliseconds * 1000; }
  // SetPositions of the current position only (flags AM_SEEKING_*, with ReturnTime), in the
  // selected format; *pllReturned (may be NULL) is the position it returned.
  HRESULT Seek(LONGLONG llValue, DWORD dwFlags, LONGLONG* pllReturned = nullptr);
  // Selects TIME_FORMAT_FRAME or TIME_FORMAT_MEDIA_TIME.
  HRESULT UseFrames(bool bFrames);

  // Waits until the sink has had n ends of stream since its records were last cleared.
  bool WaitForEnds(int n, DWORD dwMilliseconds);
  // Waits until the sink holds a discontinuity sample and at least cb bytes from it on.
  bool WaitForPassBytes(size_t cb, DWORD dwMilliseconds);
  // The bytes from the last sample marked as a discontinuity on (empty without one).
  std::vector<BYTE> LastPassBytes();
  // Takes the graph's events until `count` of the code have arrived in all (counted since Open),
  // or dwMilliseconds pass.
  bool AwaitEvent(LONG lCode, size_t count, DWORD dwMilliseconds);
  size_t EventCount(LONG lCode) const;
  // The codes taken so far, in the order they arrived.
  const std::vector<LONG>& Events() const { return m_events; }

 private:
  static LONGLONG ReadCounter(void* pContext);

  CTestGraph m_graph;
  CZelSourceControl* m_pSource = nullptr;  // one reference
  CTestSink* m_pSink = nullptr;            // one reference
  IMediaSeeking* m_pSeeking = nullptr;     // one reference
  std::atomic<LONGLONG> m_llNowUs{1000000};
  std::vector<LONG> m_events;
};
