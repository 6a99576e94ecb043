// CBenchSink: the benchmark's downstream filter. One input pin that accepts any format-less
// stream type and discards every sample after counting it (atomics, no lock per sample), so the
// cost measured is the source's. It can signal when a given number of samples has arrived, and
// it can keep the newest samples for a while, as a decoder with an input queue does.
#pragma once

#include <atomic>
#include <deque>

#include "streams.h"

class CBenchSink;

class CBenchSinkPin : public CBaseInputPin {
 public:
  CBenchSinkPin(CBenchSink* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  HRESULT Inactive() override;

 private:
  CBenchSink* m_pSink;
};

class CBenchSink : public CBaseFilter {
 public:
  explicit CBenchSink(HRESULT* phr);
  ~CBenchSink() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  IPin* InputPin() { return m_pPin; }

  LONGLONG Bytes() const { return m_llBytes.load(); }
  LONGLONG Samples() const { return m_llSamples.load(); }
  // Waits until at least n samples have arrived since the sink was made; false on time-out.
  bool WaitForSamples(LONGLONG n, DWORD dwMilliseconds);
  // Keep the newest n samples (0: release each at once). Set while stopped.
  void SetHold(int n) { m_nHold = n; }

 private:
  friend class CBenchSinkPin;
  void OnSample(IMediaSample* pSample);
  void ReleaseHeld();

  CCritSec m_csFilter;
  CBenchSinkPin* m_pPin;
  std::atomic<LONGLONG> m_llBytes;
  std::atomic<LONGLONG> m_llSamples;
  std::atomic<LONGLONG> m_llSignalAt;  // sample count that sets m_hReached
  HANDLE m_hReached;                   // manual reset
  int m_nHold;
  CCritSec m_csHeld;                 // guards m_held
  std::deque<IMediaSample*> m_held;  // one reference each
};
