// CTestSink: a sink filter on our base classes that stands in for the downstream parser, well
// behaved or not. One input pin ("In") with IMemInputPin accepting MEDIATYPE_Stream; it records
// every sample (its bytes appended to one buffer, length, sync point, discontinuity, times),
// every new segment, flushes and end of stream, and has knobs for the allocator it proposes (its
// own, a scripted one that grants less, refuses the properties or gives no buffers, or none),
// whether it refuses any other allocator, the requirements it states, refusing or blocking
// deliveries, holding flushes, acting as a renderer that presents for a while after end of
// stream, and passing seeking upstream.
//
// Knobs are set while the graph is stopped, except the scripted allocator's and the flush holds,
// which may change at any time and take effect at the next call. Records are read at any time
// (each accessor takes the record lock and returns a copy). Receive blocks, when asked to,
// without holding any lock other than a condition wait, and wakes on BeginFlush, on Stop and
// when the block is lifted; a held BeginFlush waits the same way for ReleaseOneFlush. A renderer
// sink's EC_COMPLETE is sent by a presenting thread of its own, without any lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "streams.h"

// {6A1B2C3D-0E1F-4A5B-8C7D-9E0F1A2B3C4D}: class identifier reported by the sink.
extern const CLSID CLSID_ZelTestSink;

class CTestSink;

// The scripted allocator the sink can offer: a real CLSID_MemoryAllocator behind a wrapper whose
// knobs clamp what SetProperties grants, make SetProperties refuse without asking it, or make
// GetBuffer fail. Everything else is delegated, so samples belong to (and return to) the real
// allocator.
class CTestSinkAllocator : public CUnknown, public IMemAllocator {
 public:
  explicit CTestSinkAllocator(IMemAllocator* pInner);
  ~CTestSinkAllocator() override;

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) override;
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT STDMETHODCALLTYPE Commit() override;
  HRESULT STDMETHODCALLTYPE Decommit() override;
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) override;

  // Grants at most this many buffers / this buffer size (0: as asked).
  std::atomic<long> m_cGrantLimit{0};
  std::atomic<long> m_cbGrantLimit{0};
  // SetProperties returns hr without asking the real allocator (S_OK: ask it).
  std::atomic<HRESULT> m_hrSetProperties{S_OK};
  // GetBuffer returns hr with no sample while it is not S_OK; each such call is counted.
  std::atomic<HRESULT> m_hrGetBuffer{S_OK};
  std::atomic<long> m_lGetBufferFailures{0};

 private:
  IMemAllocator* const m_pInner;
};

class CTestSinkPin : public CBaseInputPin {
 public:
  CTestSinkPin(CTestSink* pSink, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;

  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                       double dRate) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  IMemAllocator* NotifiedAllocator() { return m_pAllocator; }

 private:
  CTestSink* const m_pSink;
};

class CTestSink : public CBaseFilter, public IAMFilterMiscFlags, public IMediaSeeking {
 public:
  // What GetAllocator offers.
  enum class AllocatorOffer {
    Own,       // a CLSID_MemoryAllocator created by the pin (the base behaviour)
    Scripted,  // the scripted allocator, Allocator()
    None,      // VFW_E_NO_ALLOCATOR: the upstream pin brings its own
  };

  struct Sample {
    size_t offset;  // of its bytes in Bytes()
    long lActual;
    long cbBuffer;
    bool bSyncPoint;
    bool bDiscontinuity;
    bool bPreroll;
    bool bTimeSet;  // a start time was set
    bool bStopSet;  // a stop time was set too
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    REFERENCE_TIME tPresented;  // the stream time it was taken at (PresentOnClock), else -1
  };
  struct Segment {
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    double dRate;
  };

  // A new sink with one reference held by the caller.
  static CTestSink* Create();

  DECLARE_IUNKNOWN
  // Adds IAMFilterMiscFlags, and IMediaSeeking while PassSeekingUpstream is on.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A renderer while NotifyCompleteOnEndOfStream or ActAsRenderer is on (the graph then waits
  // for its EC_COMPLETE), otherwise no flags.
  ULONG STDMETHODCALLTYPE GetMiscFlags() override;

  // IMediaFilter: the base's, plus what a renderer does at each change.
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

  // IMediaSeeking: every call goes to the connected upstream pin (E_NOTIMPL unconnected).
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) override;
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) override;
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                              LONGLONG Source, const GUID* pSourceFormat) override;
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                         DWORD dwStopFlags) override;
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT STDMETHODCALLTYPE SetRate(double dRate) override;
  HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) override;
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  CTestSinkPin* InputPin() { return &m_pin; }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }

  // --- knobs ---
  void SetAllocatorOffer(AllocatorOffer offer);
  // The scripted allocator (made at the first call, kept with the sink); NULL when it cannot
  // be made.
  CTestSinkAllocator* Allocator();
  // NotifyAllocator refuses (E_FAIL) every allocator but the one GetAllocator handed out, as a
  // filter that needs its own memory does.
  void InsistOnOfferedAllocator(bool bInsist);
  // The scripted allocator grants at most these; 0 leaves that property as asked.
  void SetGrantLimits(long cBuffers, long cbBuffer);
  // GetAllocatorRequirements answers these instead of E_NOTIMPL.
  void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props);
  // Receive returns hr (S_FALSE or an error) for every sample after the first `after` accepted.
  void RefuseSamples(HRESULT hr, size_t after = 0);
  // Receive waits (holding the sample) until a flush, a stop or BlockInReceive(false).
  void BlockInReceive(bool bBlock);
  // The same for every sample once n have been recorded, until a flush, a stop or a higher n.
  void BlockAfterSamples(size_t n);
  // The pin accepts every media type, not only MEDIATYPE_Stream, as a decoder of the type
  // offered would.
  void AcceptAnyMediaType(bool bAccept);
  // The type the pin accepts without AcceptAnyMediaType (MEDIATYPE_Stream with any subtype by
  // default; GUID_NULL for any subtype): a sink that only a decoder's output can reach.
  void AcceptType(const GUID& majortype, const GUID& subtype);
  // Receive holds a sample with a start time until the graph's clock reaches it in stream time,
  // as a renderer presents (only while running; a flush or a stop ends the wait).
  void PresentOnClock(bool bPresent);
  // Media types the pin offers in its enumerator (none by default).
  void OfferMediaTypes(const std::vector<CMediaType>& types);
  // Raise EC_COMPLETE on end of stream and call itself a renderer, as a renderer does. Set
  // before the graph runs: the graph counts its renderers then.
  void NotifyCompleteOnEndOfStream(bool bNotify);
  // Act as a renderer that presents for dwPresentMs after its end of stream: it calls itself a
  // renderer; an end of stream that comes while it is not running is held until it runs; running
  // with an end of stream it sends EC_COMPLETE (S_OK, the sink) once dwPresentMs have passed (a
  // pause starts the presentation over at the next Run), and again at every later Run once it
  // has sent it; a stop or a flush forgets the end of stream. Set before the graph runs.
  void ActAsRenderer(DWORD dwPresentMs);
  // Expose IMediaSeeking on the filter and pass every call upstream, as renderers do.
  void PassSeekingUpstream(bool bPass);
  // Each of the next n BeginFlush calls waits, before it flushes, until it is released, in the
  // order they came.
  void HoldBeginFlushes(int n);
  void ReleaseOneFlush();
  // Waits until k of the held calls have arrived.
  bool WaitUntilFlushesHeld(int k, DWORD dwMilliseconds);

  // --- records ---
  std::vector<Sample> Samples();
  std::vector<BYTE> Bytes();
  std::vector<Segment> Segments();
  size_t SampleCount();
  size_t RefusedCount();   // deliveries refused by the knob
  size_t RejectedCount();  // deliveries the base refused (stopped, flushing)
  int BeginFlushCount();
  int EndFlushCount();
  int EndOfStreamCount();
  int CompletesSent();  // EC_COMPLETE sent as a renderer (ActAsRenderer)
  // Manual-reset event set by the first end of stream.
  HANDLE EndOfStreamEvent() { return m_evEndOfStream; }
  // Waits until at least n samples were recorded / an end of stream arrived / Receive blocks.
  bool WaitForSamples(size_t n, DWORD dwMilliseconds);
  bool WaitForEndOfStream(DWORD dwMilliseconds);
  bool WaitUntilBlocked(DWORD dwMilliseconds);
  // Forgets all records (not the knobs) and resets the end-of-stream event.
  void ClearRecords();
  // The allocator the upstream pin settled on, and its properties.
  HRESULT NegotiatedProperties(ALLOCATOR_PROPERTIES* pProps);
  // TRUE when that allocator is the one this sink offered.
  bool UsesOfferedAllocator();
  // How many allocators NotifyAllocator refused (InsistOnOfferedAllocator).
  int RefusedAllocatorCount();

 private:
  friend class CTestSinkPin;
  CTestSink();
  ~CTestSink() override;

  using SteadyClock = std::chrono::steady_clock;
  // Renderer steps, m_mutex held: the end of stream arrived / a flush or stop forgets it.
  void RendererEndOfStreamLocked();
  void RendererForgetLocked();
  // The presenting thread: sends each due EC_COMPLETE.
  void Present();
  // The upstream pin's IMediaSeeking with one reference, or NULL.
  IMediaSeeking* UpstreamSeeking();
  template <class Call>
  HRESULT PassUpstream(Call call);

  CCritSec m_csFilter;  // the filter's state lock
  CTestSinkPin m_pin;
  CAMEvent m_evEndOfStream;

  std::mutex m_mutex;  // guards everything below
  std::condition_variable m_cv;
  AllocatorOffer m_offer;
  CTestSinkAllocator* m_pScripted;  // one reference; made by Allocator()
  bool m_bInsist;
  int m_nForeignRefused;  // allocators NotifyAllocator refused
  bool m_bHaveRequirements;
  ALLOCATOR_PROPERTIES m_requirements;
  HRESULT m_hrRefuse;
  size_t m_refuseAfter;
  bool m_bBlock;
  size_t m_blockAfter;  // samples recorded before Receive blocks (SIZE_MAX: never)
  bool m_bBlocked;
  std::vector<CMediaType> m_offered;
  bool m_bAcceptAny;
  GUID m_acceptMajor;
  GUID m_acceptSubtype;
  bool m_bPresentOnClock;
  bool m_bNotifyComplete;
  bool m_bPassSeeking;
  // Renderer (ActAsRenderer):
  bool m_bRenderer;
  DWORD m_dwPresentMs;
  bool m_bRunning;    // between Run and the next Pause or Stop
  bool m_bHeldEnd;    // an end of stream not yet forgotten
  bool m_bPresented;  // its EC_COMPLETE was sent at least once
  bool m_bDue;        // an EC_COMPLETE is due at m_tDue
  bool m_bSending;    // the presenting thread is in NotifyEvent
  bool m_bQuit;       // the presenting thread ends
  SteadyClock::time_point m_tDue;
  int m_completesSent;
  std::thread m_presenter;  // started by ActAsRenderer, joined by the destructor
  int m_nFlushesToHold;
  int m_nFlushesHeld;  // arrived so far
  int m_nFlushesReleased;
  IMemAllocator* m_pOffered;  // the allocator GetAllocator handed out, one reference

  std::vector<Sample> m_samples;
  std::vector<BYTE> m_bytes;
  std::vector<Segment> m_segments;
  size_t m_refused;
  size_t m_rejected;
  int m_beginFlush;
  int m_endFlush;
  int m_endOfStream;
  bool m_bFlushing;  // mirrors the pin's flag for waking a blocked Receive
  bool m_bInactive;  // stopped, or stopping (set before the pin's allocator is decommitted)
};
