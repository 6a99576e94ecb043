// The filter and pin base classes: CBaseFilter (IBaseFilter with its state machine), CBasePin
// (IPin: connection and media type negotiation), CBaseOutputPin (allocator negotiation and
// delivery), CBaseInputPin (IMemInputPin), and the pin and media type enumerators.
//
// Lock rules: a filter's state lock (m_pLock, supplied by the derived filter) guards its state,
// pin list and graph membership; its pins use the same lock for connection and activation. The
// streaming path (Receive, Deliver, GetDeliveryBuffer) takes no filter lock. Filter state and
// an input pin's flushing flags are atomics because streaming threads read them without a lock.
#pragma once

#include <atomic>

#include "ComBase.h"
#include "MType.h"
#include "RefTime.h"
#include "Setup.h"
#include "WxUtil.h"

class CBasePin;
class CEnumPins;
class CEnumMediaTypes;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
  friend class CBasePin;

 public:
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
  virtual ~CBaseFilter();

  DECLARE_IUNKNOWN
  // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup, then IUnknown.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClsID) override;

  // IMediaFilter. Pause activates every connected pin when leaving the stopped state (and
  // deactivates them again if one fails); Stop deactivates every connected pin; Run pauses
  // first when stopped, then runs every connected pin.
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

  // IBaseFilter. JoinFilterGraph keeps the graph and its event sink without references: the
  // graph owns the filter, and a reference back would make a cycle.
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

  // IAMovieSetup: registers or unregisters the filter described by GetSetupData with the filter
  // mapper (ZelRegisterFilterWithMapper); S_FALSE without setup data.
  HRESULT STDMETHODCALLTYPE Register() override;
  HRESULT STDMETHODCALLTYPE Unregister() override;

  // Pins, by index from 0; NULL past the end.
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;
  // Raised whenever the set of pins changes; enumerators compare it.
  virtual LONG GetPinVersion();
  void IncrementPinVersion();

  BOOL IsActive();
  BOOL IsStopped() const { return m_State == State_Stopped ? TRUE : FALSE; }

  // Current stream time (clock time minus the start time); VFW_E_NO_CLOCK without a clock.
  virtual HRESULT StreamTime(CRefTime& rtStream);

  // Sends an event to the graph's event sink; E_NOTIMPL outside a graph. For EC_COMPLETE the
  // second parameter is replaced by this filter's IBaseFilter.
  HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

  IFilterGraph* GetFilterGraph() { return m_pGraph; }

  virtual LPAMOVIESETUP_FILTER GetSetupData() { return nullptr; }

 protected:
  std::atomic<FILTER_STATE> m_State;
  IReferenceClock* m_pClock;  // one reference held
  CRefTime m_tStart;          // start time given to Run
  CLSID m_clsid;
  CCritSec* m_pLock;         // the filter's state lock (not owned)
  WCHAR* m_pName;            // name given by JoinFilterGraph, owned
  IFilterGraph* m_pGraph;    // no reference held
  IMediaEventSink* m_pSink;  // no reference held
  LONG m_PinVersion;
};

// Pin base. References taken on a pin are counted on its filter, so a pin lives as long as its
// filter does. m_pLock is the filter's state lock.
class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  virtual ~CBasePin();

  DECLARE_IUNKNOWN
  // IPin, IQualityControl, then IUnknown.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
  ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  // IPin. Connect accepts a full type (tried alone), a partial type (GUID_NULL fields are
  // wildcards) or none; it tries the peer's types first, then ours (m_bTryMyTypesFirst swaps).
  HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override = 0;
  HRESULT STDMETHODCALLTYPE EndFlush() override = 0;
  // Records the segment (m_tStart, m_tStop, m_dRate; CurrentStopTime).
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                       double dRate) override;

  // IQualityControl
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSender, Quality q) override;
  HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* piqc) override;

  // Media types: S_OK when acceptable; the type at a position, VFW_S_NO_MORE_ITEMS past the end.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual HRESULT SetMediaType(const CMediaType* pmt);

  // Connection hooks: CheckConnect vets the peer (directions must differ), CompleteConnect
  // finishes a connection, BreakConnect undoes what either did.
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* pReceivePin);

  // Called by the filter, for connected pins only, with its state lock held.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);

  BOOL IsConnected() const { return m_Connected != nullptr ? TRUE : FALSE; }
  BOOL IsStopped() const { return m_pFilter->IsStopped(); }
  IPin* GetConnected() { return m_Connected; }
  LPWSTR Name() { return m_pName; }
  REFERENCE_TIME CurrentStopTime() { return m_tStop; }
  virtual LONG GetMediaTypeVersion();

  // Releases the peer after BreakConnect; S_FALSE when not connected.
  HRESULT DisconnectInternal();

 protected:
  // Connection steps: a full type goes straight to AttemptConnection; otherwise the types of
  // each enumerator that match the partial type are tried in turn.
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);

  WCHAR* m_pName;
  IPin* m_Connected;  // one reference held while connected
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  std::atomic<bool> m_bRunTimeError;  // read on the streaming thread
  bool m_bTryMyTypesFirst;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink;  // no reference held
  LONG m_TypeVersion;
  CMediaType m_mt;  // the connection's media type
  CRefTime m_tStart;
  CRefTime m_tStop;
  double m_dRate;
};

// Enumerates a filter's pins; holds a reference on the filter. Out of sync (when the filter's
// pin version moves) until Reset.
class CEnumPins : public CCountedInterface<IEnumPins, IID_IEnumPins> {
 public:
  // Starts with one reference, the caller's.
  CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
  virtual ~CEnumPins();

  HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) override;

 private:
  BOOL AreWeOutOfSync() { return m_pFilter->GetPinVersion() != m_Version ? TRUE : FALSE; }

  CBaseFilter* m_pFilter;
  int m_Position;
  int m_PinCount;
  LONG m_Version;
};

// Enumerates a pin's media types (GetMediaType by position); holds a reference on the pin.
class CEnumMediaTypes : public CCountedInterface<IEnumMediaTypes, IID_IEnumMediaTypes> {
 public:
  // Starts with one reference, the caller's.
  CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
  virtual ~CEnumMediaTypes();

  // Types are handed out as CoTaskMemAlloc records that the caller deletes (DeleteMediaType).
  HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                 ULONG* pcFetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) override;

 private:
  BOOL AreWeOutOfSync() { return m_pPin->GetMediaTypeVersion() != m_Version ? TRUE : FALSE; }

  CBasePin* m_pPin;
  int m_Position;
  LONG m_Version;
};

// Output pin that delivers samples through the peer's IMemInputPin. The allocator is agreed in
// CompleteConnect (DecideAllocator), committed by Active and decommitted by Inactive.
class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                 LPCWSTR pName);
  virtual ~CBaseOutputPin();

  // An output pin only initiates connections: E_UNEXPECTED.
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;

  // The peer must offer IMemInputPin.
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  // Allocator negotiation: the peer's requirements, then the peer's allocator, else our own
  // (InitAllocator); DecideBufferSize sets the properties; NotifyAllocator tells the peer.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  // The steps of DecideAllocator. PeerRequirements: the request the peer's requirements seed
  // (its errors are ignored; the alignment is at least 1). OfferAllocator: sizes pAlloc
  // (DecideBufferSize, which may change *pRequest) and offers it to the peer (NotifyAllocator,
  // not read-only); S_OK once the peer took it, else the failure.
  static ALLOCATOR_PROPERTIES PeerRequirements(IMemInputPin* pPin);
  HRESULT OfferAllocator(IMemInputPin* pPin, IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc,
                                   ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  // A new CLSID_MemoryAllocator.
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
  // A DecideAllocator for a pin that streams through a sample pool of the module's own
  // (CreateSamplePool): the pool first, then the peer's allocator, then InitAllocator's, until the
  // peer takes one; a peer allocator of the peer's own making (not the stock memory allocator)
  // goes before the pool, as it may stand for memory the peer needs. The last refusal is returned.
  HRESULT DecideAllocatorWithPool(IMemInputPin* pPin, IMemAllocator** ppAlloc);
  // The connection streams through that pool.
  bool UsesOwnPool() const { return m_pAllocator != nullptr && m_bOwnPool; }
  // The peer pin's filter reports itself stopped.
  bool PeerFilterIsStopped();

  // An empty sample from the agreed allocator; E_NOINTERFACE without one.
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  // Downstream calls; VFW_E_NOT_CONNECTED when unconnected.
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // Commit / decommit the allocator; VFW_E_NO_ALLOCATOR without one.
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Not accepted by an output pin: E_UNEXPECTED.
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

 protected:
  IMemAllocator* m_pAllocator;  // one reference held while connected
  IMemInputPin* m_pInputPin;    // the peer's IMemInputPin, one reference held
  bool m_bOwnPool;              // the allocator DecideAllocatorWithPool agreed is the pool
};

// Input pin with IMemInputPin. Receive checks the streaming state (VFW_E_WRONG_STATE when
// stopped, S_FALSE while flushing, VFW_E_RUNTIME_ERROR after a run-time error) and records the
// sample's properties in m_SampleProps; derived classes call it first.
class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                LPCWSTR pName);
  virtual ~CBaseInputPin();

  DECLARE_IUNKNOWN
  // IMemInputPin, then CBasePin's.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin. GetAllocator creates a CLSID_MemoryAllocator the first time; the base has no
  // allocator requirements (E_NOTIMPL).
  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                            LONG* nSamplesProcessed) override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

  // Flushing flag: set by BeginFlush, cleared by EndFlush (which also clears a run-time error).
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSender, Quality q) override;

  HRESULT BreakConnect() override;
  // Decommits the allocator and clears the flushing and error flags.
  HRESULT Inactive() override;

  virtual HRESULT CheckStreaming();

 protected:
  IMemAllocator* m_pAllocator;  // one reference held
  BYTE m_bReadOnly;
  std::atomic<BOOL> m_bFlushing;
  AM_SAMPLE2_PROPERTIES m_SampleProps;
};

// A new CLSID_MemoryAllocator.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);
// A new sample pool of the module's own (CMemAllocator, MemAllocator.h), counted among the
// module's live objects, so the module stays loaded while a downstream filter holds it.
HRESULT CreateSamplePool(IMemAllocator** ppAllocator);
