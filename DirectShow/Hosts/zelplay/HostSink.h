// CHostSink: the downstream filter of the host programs (zelplay, zelbench, follow_latency),
// standing in for the parser or decoder a real player connects. One input pin ("In") that
// accepts a format-less MEDIATYPE_Stream type (or, as its options say, any type). Per sample it
// counts bytes and samples (atomics, no lock, so a benchmark measures the source), and as its
// options say: appends the bytes to a file, keeps the newest samples for a while as a decoder with
// an input queue does (letting them go at a flush), and tells an observer, which takes the time of
// arrival if it wants one, and of each discontinuity (or first sample after a flush) and end of
// stream. It counts flushes and notes an end of stream since the last one.
//
// Options are fixed at creation. The counts and WaitForSamples may be used from any thread.
#pragma once

#include <atomic>
#include <deque>

#include "Owners.h"
#include "streams.h"

// Told of each sample on the streaming thread, after it was counted (and written), and of the
// stream's breaks there too; an observer that has no use for the breaks leaves them.
class IHostSinkObserver {
 public:
  // pData: the sample's bytes, valid during the call (NULL when the sample gave none).
  virtual void OnSampleArrived(const BYTE* pData, LONG cbSample) = 0;
  // Right before OnSampleArrived of a sample that starts the stream anew: one marked as a
  // discontinuity, or the first after a flush.
  virtual void OnDiscontinuity() {}
  // An end of stream arrived (more may follow after a flush).
  virtual void OnEndOfStream() {}

 protected:
  ~IHostSinkObserver() = default;
};

class CHostSink;

class CHostSinkPin : public CBaseInputPin {
 public:
  CHostSinkPin(CHostSink* pSink, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  HRESULT Inactive() override;

 private:
  CHostSink* const m_pSink;
};

class CHostSink : public CBaseFilter {
 public:
  struct Options {
    // The file the bytes are written to (not owned); NULL: count only.
    HANDLE hOut = nullptr;
    // How many of the newest samples are kept (0: each is released at once).
    int nHold = 0;
    // Told of each sample (not owned); may be NULL.
    IHostSinkObserver* pObserver = nullptr;
    // Accept every media type, as a decoder of the filter's payload output would, instead of
    // the stream type alone.
    bool bAnyType = false;
  };

  // A new sink with one reference held by the caller; NULL when it cannot be made (*phr says).
  static CHostSink* Create(const Options& options, HRESULT* phr);

  bool AcceptsAnyType() const { return m_options.bAnyType; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IPin* InputPin() { return &m_pin; }

  LONGLONG Bytes() const { return m_llBytes.load(); }
  LONGLONG Samples() const { return m_llSamples.load(); }
  // The first failure to write the output file; S_OK while every write succeeded.
  HRESULT WriteError() const { return m_hrWrite.load(); }
  // Flushes so far (a reposition upstream flushes), and whether an end of stream has arrived
  // since the last one.
  LONGLONG Flushes() const { return m_llFlushes.load(); }
  bool AtEnd() const { return m_bAtEnd.load(); }
  // Waits until at least n samples have arrived since the sink was made; false on time-out.
  bool WaitForSamples(LONGLONG n, DWORD dwMilliseconds);

 private:
  friend class CHostSinkPin;
  CHostSink(const Options& options, HRESULT* phr);
  ~CHostSink() override;

  void OnSample(IMediaSample* pSample);
  void Hold(IMediaSample* pSample);
  void ReleaseHeld();

  const Options m_options;
  CCritSec m_csFilter;
  CHostSinkPin m_pin;
  std::atomic<LONGLONG> m_llBytes{0};
  std::atomic<LONGLONG> m_llSamples{0};
  std::atomic<HRESULT> m_hrWrite{S_OK};
  std::atomic<LONGLONG> m_llFlushes{0};
  std::atomic<bool> m_bAtEnd{false};
  std::atomic<bool> m_bFlushedSinceSample{false};  // set by BeginFlush, taken by the next sample
  std::atomic<LONGLONG> m_llSignalAt{-1};          // sample count that sets m_hReached
  CScopedHandle m_hReached;                        // manual reset
  CCritSec m_csHeld;                               // guards m_held
  std::deque<IMediaSample*> m_held;                // one reference each
};
