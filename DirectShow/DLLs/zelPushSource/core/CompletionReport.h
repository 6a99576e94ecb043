// CCompletionReport: when a source filter that the graph counts as a renderer reports the end of
// its stream (EC_COMPLETE), the way renderers report theirs: when the stream ends while the
// filter runs, else at its next Run, and again at every later Run until a stop or a reposition.
// An unconnected pin has nothing to play, so its stream is over at every Run (the graph would
// otherwise wait for it for ever). The report's lock is held while the sink is told, so that each
// Run reports once; nothing but the sink is called under it.
#pragma once

#include <mutex>

#include "ZelPlatform.h"

class ICompletionSink {
 public:
  // Hands EC_COMPLETE to the graph.
  virtual void OnComplete() = 0;

 protected:
  ~ICompletionSink() = default;
};

class CCompletionReport {
 public:
  explicit CCompletionReport(ICompletionSink* pSink) : m_pSink(pSink) {}

  // The filter's state changes, called under its state lock: it leaves running (to pause or
  // stop; nothing is reported until the next Run); it has stopped (the stream is no longer at its
  // end); it has gone from paused to running, bConnected telling whether its pin is connected.
  void OnLeavingRun();
  void OnStopped();
  void OnRun(bool bConnected);
  // The worker delivered end of stream.
  void OnEnded();
  // A reposition ended the pass: the flushed renderers no longer hold its end of stream.
  void OnRepositioned();

 private:
  ICompletionSink* m_pSink;
  std::mutex m_lock;
  bool m_bRunning = false;  // the filter runs
  bool m_bEnded = false;    // end of stream delivered since the last stop or reposition
};
