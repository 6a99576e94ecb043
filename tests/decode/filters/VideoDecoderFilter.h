// CVideoDecoderFilter: an MPEG-1 video decoder filter over CStreamDecoder, for the tests that let
// the graph build itself (IGraphBuilder::Render). Its input takes what the source's payload output
// delivers (MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo with an MPEG1VIDEOINFO
// block); its output puts out each decoded picture as planar 4:2:0 YUV (SUBTYPE_I420,
// FORMAT_VideoInfo, the Y plane then U then V, rows without padding), in display order, with the
// start and stop time of the input sample that held the picture. A flush, a stop or a
// discontinuity starts the decoder afresh, as a new stream; an end of stream drains it.
//
// CVideoDecoderRegistration makes the class creatable in this process (CoRegisterClassObject) and
// records it with the filter mapper, so that Render finds it.
//
// Lock order: the filter's state lock (m_csFilter), then the streaming lock (m_csReceive).
// Receive, EndOfStream and EndFlush take only the streaming lock and never the state lock (the
// picture size they need was taken when the input connected), so a stop, which decommits the
// output's allocator under the state lock and then takes the streaming lock, ends a delivery
// waiting for a buffer and never waits for one that waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "PoolInputPin.h"
#include "StreamDecoder.h"
#include "streams.h"

// {8C1E0F52-7A3B-4D6E-9F20-3B5C7D9E1A42}
extern const CLSID CLSID_ZelTestVideoDecoder;
// The FOURCC subtype of planar 4:2:0 YUV, 'I420'.
extern const GUID SUBTYPE_I420;
// Its record in the filter mapper: MERIT_NORMAL, an input of MPEG1Payload video, an output of
// I420 video.
extern const AMOVIESETUP_FILTER g_videoDecoderSetup;

class CVideoDecoderFilter;

class CVideoDecoderInputPin : public CPoolInputPin {
 public:
  CVideoDecoderInputPin(CVideoDecoderFilter* pFilter, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                       double dRate) override;
  HRESULT BreakConnect() override;

 private:
  CVideoDecoderFilter* const m_pDecoder;
};

class CVideoDecoderOutputPin : public CBaseOutputPin {
 public:
  CVideoDecoderOutputPin(CVideoDecoderFilter* pFilter, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  // A sample pool of the module's own (see CPoolInputPin).
  HRESULT InitAllocator(IMemAllocator** ppAlloc) override { return CreateSamplePool(ppAlloc); }

 private:
  CVideoDecoderFilter* const m_pDecoder;
};

class CVideoDecoderFilter : public CBaseFilter {
 public:
  // For the class factory.
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  HRESULT STDMETHODCALLTYPE Stop() override;

  // Test seams, set while stopped: onDeliver runs at the start of each picture's delivery (the
  // streaming lock held), onStopping in Stop once the filter has stopped (the state lock held),
  // before Stop takes the streaming lock. Empty: nothing runs.
  void SetSeams(std::function<void()> onDeliver, std::function<void()> onStopping);

 private:
  friend class CVideoDecoderInputPin;
  friend class CVideoDecoderOutputPin;
  struct SampleTimes {
    bool bTime;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
  };

  explicit CVideoDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr);

  // The picture size and frame duration of the input's format block; false while the input is
  // not connected.
  bool InputSize(int* pnWidth, int* pnHeight, REFERENCE_TIME* prtFrame);
  // Streaming steps, m_csReceive held.
  HRESULT DecodeLocked(IMediaSample* pSample);
  HRESULT DeliverPicture(const CDecodedFrame& frame);
  void RestartLocked();

  CCritSec m_csFilter;
  CCritSec m_csReceive;  // guards the streaming state, from m_decoder on
  CVideoDecoderInputPin m_input;
  CVideoDecoderOutputPin m_output;
  // The input's format: set while the input connects (stopped), read while streaming.
  int m_nWidth = 0;  // 0: none
  int m_nHeight = 0;
  REFERENCE_TIME m_rtFrame = 0;
  CStreamDecoder m_decoder;
  std::map<int64_t, SampleTimes> m_times;  // by where each input sample begins in the fed bytes
  int64_t m_llFed = 0;
  std::function<void()> m_onDeliver;
  std::function<void()> m_onStopping;
  bool m_bDiscontinuity = true;  // the next picture delivered is one
  HRESULT m_hrDeliver = S_OK;    // the first failed delivery since the last start
};

// Makes the filter's class creatable in this process and registers it with the filter mapper
// (merit MERIT_NORMAL, input MPEG1Payload video, output video); Unregister undoes both.
class CVideoDecoderRegistration {
 public:
  CVideoDecoderRegistration() = default;
  ~CVideoDecoderRegistration() { Unregister(); }
  CVideoDecoderRegistration(const CVideoDecoderRegistration&) = delete;
  CVideoDecoderRegistration& operator=(const CVideoDecoderRegistration&) = delete;

  HRESULT Register();
  void Unregister();

 private:
  DWORD m_dwCookie = 0;
  bool m_bMapped = false;
};
