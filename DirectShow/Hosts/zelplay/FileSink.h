// CFileSink: the host's downstream filter. One input pin that accepts any format-less stream
// type, appends every delivered sample to an output file (or only counts it), and signals when
// the end of the stream arrives. Stands in for the parser or decoder a real player connects.
#pragma once

#include "streams.h"

class CFileSink;

class CFileSinkPin : public CBaseInputPin {
 public:
  CFileSinkPin(CFileSink* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;

 private:
  CFileSink* m_pSink;
};

class CFileSink : public CBaseFilter {
 public:
  // hOut: file the bytes go to, or NULL to count only (not owned).
  CFileSink(HANDLE hOut, HRESULT* phr);
  ~CFileSink() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  IPin* InputPin() { return m_pPin; }

  LONGLONG Bytes() const;
  LONGLONG Samples() const;
  DWORD MillisecondsSinceLastSample() const;
  // The performance counter when the last sample arrived (0 before the first).
  LONGLONG LastSampleCounter() const;
  bool Ended() const;
  HRESULT WriteError() const;

 private:
  friend class CFileSinkPin;
  void OnSample(const BYTE* p, LONG cb);
  void OnEnd();

  CCritSec m_csFilter;
  mutable CCritSec m_csStats;
  CFileSinkPin* m_pPin;
  HANDLE m_hOut;
  LONGLONG m_llBytes;
  LONGLONG m_llSamples;
  ULONGLONG m_ullLastSampleTick;
  LONGLONG m_llLastSampleCounter;
  bool m_bEnded;
  HRESULT m_hrWrite;
};
