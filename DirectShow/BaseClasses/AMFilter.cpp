// CBaseFilter, CBasePin, CBaseOutputPin, CBaseInputPin and the pin and media type enumerators.
#include "AMFilter.h"

#include "DllSetup.h"
#include "MemAllocator.h"
#include "Owners.h"

#include <new>
#include <string.h>
#include <wchar.h>

namespace {

// Largest signed 64-bit value. CBasePin starts m_tStop with it, so a pin that has had no
// NewSegment call describes a segment with an open end.
const REFERENCE_TIME kMaxTime = 0x7FFFFFFFFFFFFFFFLL;

// A new[] copy of a wide string, or NULL (for a NULL source too).
WCHAR* CopyWide(LPCWSTR psz) {
  if (psz == nullptr) return nullptr;
  // The +1 counts the terminator, so the memcpy below brings it along and no separate write is
  // needed. The caller frees the copy with delete[].
  size_t n = wcslen(psz) + 1;
  WCHAR* p = new (std::nothrow) WCHAR[n];
  if (p != nullptr) memcpy(p, psz, n * sizeof(WCHAR));
  return p;
}

// Copies psz into a fixed buffer of cch characters, truncating, always terminated.
void CopyWideTruncated(WCHAR* pDest, size_t cch, LPCWSTR psz) {
  // With cch 4 and "Video", n goes from 5 to 3, "Vid" is copied and pDest[3] becomes the
  // terminator. A NULL psz gives an empty string. cch must be at least 1, because cch - 1 would
  // wrap at 0.
  size_t n = psz != nullptr ? wcslen(psz) : 0;
  if (n >= cch) n = cch - 1;
  if (n != 0) memcpy(pDest, psz, n * sizeof(WCHAR));
  pDest[n] = 0;
}

// Moves a CoTaskMemAlloc record's contents into *pDest and frees the record.
void AdoptMediaType(CMediaType* pDest, AM_MEDIA_TYPE* pSrc) {
  // The plain struct assignment below overwrites pbFormat and pUnk, so whatever pDest held before
  // must be freed first or it would leak.
  FreeMediaType(*pDest);
  *static_cast<AM_MEDIA_TYPE*>(pDest) = *pSrc;
  // Only the outer record is freed. Its format block and pUnk reference now belong to *pDest, so
  // DeleteMediaType here would leave *pDest with dangling pointers.
  CoTaskMemFree(pSrc);
}

// True when pAlloc is of the class CLSID_MemoryAllocator makes. By COM's binary layout an
// interface pointer points at the object's table of methods, which every object of one class
// shares; a class of the peer's own has a table of its own.
bool IsStockMemoryAllocator(IMemAllocator* pAlloc) {
  // A throwaway allocator is made just to read its table pointer. If none can be made the answer
  // is false, and DecideAllocatorWithPool then treats the peer's allocator as one of the peer's
  // own class.
  CInterfacePtr<IMemAllocator> stock;
  if (FAILED(CreateMemoryAllocator(stock.Receive())) || !stock) return false;
  return *reinterpret_cast<void* const*>(pAlloc) == *reinterpret_cast<void* const*>(stock.Get());
}

// The record an unconnected pin reports: the default CMediaType, no format block.
void SetDefaultMediaType(AM_MEDIA_TYPE* pmt) {
  memset(pmt, 0, sizeof(*pmt));
  pmt->bFixedSizeSamples = TRUE;
  pmt->lSampleSize = 1;
}

// The argument rule of an enumerator's Next: a null array is E_POINTER; without pcFetched only
// one item may be asked for. *pcFetched starts at 0.
HRESULT CheckNextArguments(const void* pItems, ULONG cItems, ULONG* pcFetched) {
  CheckPointer(pItems, E_POINTER);
  // Clearing the count here means a caller reads 0 even when Next goes on to fail with
  // VFW_E_ENUM_OUT_OF_SYNC.
  if (pcFetched != nullptr)
    *pcFetched = 0;
  else if (cItems > 1)
    return E_INVALIDARG;
  return S_OK;
}

// What Next reports after handing out cFetched of the cItems asked for.
HRESULT EndNext(ULONG cFetched, ULONG cItems, ULONG* pcFetched) {
  if (pcFetched != nullptr) *pcFetched = cFetched;
  // Five asked for and three handed out gives S_FALSE with a count of 3. Asking for 0 gives S_OK,
  // since 0 equals 0.
  return cFetched == cItems ? S_OK : S_FALSE;
}

// The pool of CreateSamplePool: the allocator, and a live object of the module while it lives.
class CSamplePool final : public CMemAllocator, private CBaseObject {
 public:
  CSamplePool() : CBaseObject(NAME("Sample pool")) {}
};

// Undoes Active on the first cPins pins after a later pin failed to activate.
void DeactivatePins(CBaseFilter* pFilter, int cPins) {
  // cPins is the index of the pin that failed, so that pin gets no Inactive call. An Active
  // override must therefore undo its own partial work before it returns a failure. Results of
  // Inactive are dropped because Pause reports the original error.
  for (int i = 0; i < cPins; i++) {
    CBasePin* pPin = pFilter->GetPin(i);
    if (pPin != nullptr && pPin->IsConnected()) pPin->Inactive();
  }
}

}  // namespace

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  // The allocator comes from the registered COM class, so the calling thread needs COM to be
  // initialized. The reference returned belongs to the caller.
  return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                          reinterpret_cast<void**>(ppAllocator));
}

HRESULT CreateSamplePool(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  // Unlike CreateMemoryAllocator, this builds the object directly with new and does not go through
  // COM activation.
  return NewMemAllocator(new (std::nothrow) CSamplePool, IID_IMemAllocator,
                         reinterpret_cast<void**>(ppAllocator));
}

// --- CBaseFilter ----------------------------------------------------------------------------

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk),
      m_State(State_Stopped),
      m_pClock(nullptr),
      m_clsid(clsid),
      m_pLock(pLock),
      m_pName(nullptr),
      m_pGraph(nullptr),
      m_pSink(nullptr),
      m_PinVersion(1) {}

// The HRESULT pointer is accepted but not written; whatever the caller preset there stays.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

// m_pGraph and m_pSink are not released because JoinFilterGraph stores them without a reference.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock != nullptr) m_pClock->Release();
}

HRESULT STDMETHODCALLTYPE CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IBaseFilter)) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (IsEqualIID(riid, IID_IMediaFilter))
    return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist*>(this), ppv);
  if (IsEqualIID(riid, IID_IAMovieSetup))
    return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetClassID(CLSID* pClsID) {
  CheckPointer(pClsID, E_POINTER);
  *pClsID = m_clsid;
  return S_OK;
}

// The timeout is ignored: the current state is reported at once, without waiting and without
// taking the lock. A filter that finishes a state change later, on another thread, has to override
// this.
HRESULT STDMETHODCALLTYPE CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  *State = m_State;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // AddRef comes before Release so that setting the same clock again cannot drop its last
  // reference in between.
  if (pClock != nullptr) pClock->AddRef();
  if (m_pClock != nullptr) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  CheckPointer(pClock, E_POINTER);
  CAutoLock lock(m_pLock);
  // With no clock set the call still succeeds and hands out NULL. Otherwise the caller owns the
  // added reference.
  if (m_pClock != nullptr) m_pClock->AddRef();
  *pClock = m_pClock;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hrReturn = S_OK;
  // Pins are shut down before m_State changes, all under the filter lock. A failing pin does not
  // end the loop: the remaining connected pins still get Inactive, the first error is kept for the
  // return value, and the filter ends up stopped either way.
  if (m_State != State_Stopped) {
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; c++) {
      CBasePin* pPin = GetPin(c);
      if (pPin == nullptr) break;
      if (pPin->IsConnected()) {
        HRESULT hr = pPin->Inactive();
        if (FAILED(hr) && SUCCEEDED(hrReturn)) hrReturn = hr;
      }
    }
  }
  m_State = State_Stopped;
  return hrReturn;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // Pins are activated only on the way up from Stopped. Coming from Running, just the state
  // changes, since the pins are already active.
  if (m_State == State_Stopped) {
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; c++) {
      CBasePin* pPin = GetPin(c);
      if (pPin == nullptr) break;
      if (pPin->IsConnected()) {
        HRESULT hr = pPin->Active();
        if (FAILED(hr)) {
          // Pins before c may already have committed their allocators, so they are rolled back.
          // m_State has not been touched yet and stays Stopped.
          DeactivatePins(this, c);
          return hr;
        }
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  // Stored before any pin runs, so a pin that calls StreamTime from its Run already gets times
  // relative to the new start.
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    // A stopped filter passes through Pause first, so its pins get Active before Run. Pause takes
    // m_pLock again on this thread, which works because a critical section can be re-entered by
    // its owner.
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; c++) {
      CBasePin* pPin = GetPin(c);
      if (pPin == nullptr) break;
      if (pPin->IsConnected()) {
        HRESULT hr = pPin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

// The enumerator starts with a count of 1, which is the caller's reference, so no AddRef is needed
// here.
HRESULT STDMETHODCALLTYPE CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = new (std::nothrow) CEnumPins(this, nullptr);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  *ppPin = nullptr;
  // *ppPin is cleared before Id is checked, so the caller finds NULL there on this failure too.
  CheckPointer(Id, E_POINTER);
  CAutoLock lock(m_pLock);
  int cPins = GetPinCount();
  for (int c = 0; c < cPins; c++) {
    CBasePin* pPin = GetPin(c);
    if (pPin == nullptr) break;
    // The id of a pin is its name, matching what QueryId hands out. The comparison is
    // case-sensitive, the first of several equal names wins, and a pin without a name cannot be
    // found.
    if (pPin->Name() != nullptr && wcscmp(pPin->Name(), Id) == 0) {
      *ppPin = pPin;
      pPin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  CAutoLock lock(m_pLock);
  // A filter that has not been named reports an empty string; a name too long for the field is
  // cut.
  CopyWideTruncated(pInfo->achName, sizeof(pInfo->achName) / sizeof(WCHAR), m_pName);
  pInfo->pGraph = m_pGraph;
  // The caller receives a counted graph pointer and must release it, although the filter itself
  // holds none.
  if (m_pGraph != nullptr) m_pGraph->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  // Kept without AddRef: the graph holds references on its filters, and a reference back would
  // form a cycle that keeps both alive. The graph has to call again with NULL when the filter
  // leaves, which clears both m_pGraph and m_pSink.
  m_pGraph = pGraph;
  m_pSink = nullptr;
  if (m_pGraph != nullptr) {
    IMediaEventSink* pSink = nullptr;
    if (SUCCEEDED(
            m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pSink))) &&
        pSink != nullptr) {
      m_pSink = pSink;
      // The reference from QueryInterface is given back at once for the same reason. The sink
      // pointer stays usable because the sink belongs to the graph, which outlives the filter's
      // membership.
      pSink->Release();
    }
  }
  delete[] m_pName;
  m_pName = CopyWide(pName);
  if (pName != nullptr && m_pName == nullptr) return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo != nullptr) *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Register() {
  LPAMOVIESETUP_FILTER pSetup = GetSetupData();
  // A filter without setup data has nothing to register, which is reported as S_FALSE and not as
  // an error. Unregister follows the same rule.
  if (pSetup == nullptr) return S_FALSE;
  return ZelRegisterFilterWithMapper(pSetup, TRUE);
}

HRESULT STDMETHODCALLTYPE CBaseFilter::Unregister() {
  LPAMOVIESETUP_FILTER pSetup = GetSetupData();
  if (pSetup == nullptr) return S_FALSE;
  return ZelRegisterFilterWithMapper(pSetup, FALSE);
}

// Comparing with 0 and exchanging with 0 leaves the value as it is in both cases, so this is just
// an atomic read.
LONG CBaseFilter::GetPinVersion() { return InterlockedCompareExchange(&m_PinVersion, 0, 0); }

// To be called when the filter's set of pins changes. Enumerators keep the number they saw in
// m_Version, and a new number is how they learn that their position and count are stale.
void CBaseFilter::IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

BOOL CBaseFilter::IsActive() {
  CAutoLock lock(m_pLock);
  return m_State != State_Stopped ? TRUE : FALSE;
}

HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
  CAutoLock lock(m_pLock);
  // Stream time is the clock's time minus the start passed to Run, in units of 100 ns. With a
  // start of 50,000,000 and a clock at 80,000,000 the result is 30,000,000, or 3 seconds. It is
  // negative while the start still lies ahead.
  if (m_pClock == nullptr) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  rtStream = now - m_tStart.m_time;
  return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  // Read once into a local, so the test and the call below use the same pointer. E_NOTIMPL means
  // the filter is in no graph or its graph offers no event sink.
  IMediaEventSink* pSink = m_pSink;
  if (pSink == nullptr) return E_NOTIMPL;
  // For EC_COMPLETE the second parameter is replaced by this filter's own pointer, whatever the
  // caller passed, so the graph can tell which filter has finished.
  if (EventCode == EC_COMPLETE)
    EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return pSink->Notify(EventCode, EventParam1, EventParam2);
}

// --- CEnumPins ------------------------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : CCountedInterface(1), m_pFilter(pFilter), m_Position(0), m_PinCount(0), m_Version(0) {
  // The reference keeps the filter, and with it the pins, alive for as long as a client holds the
  // enumerator.
  m_pFilter->AddRef();
  // A clone carries on from the source's position and keeps its recorded version, so it goes out
  // of sync exactly when the source would. A fresh enumerator records the filter's present count
  // and version.
  if (pEnumPins != nullptr) {
    m_Position = pEnumPins->m_Position;
    m_PinCount = pEnumPins->m_PinCount;
    m_Version = pEnumPins->m_Version;
  } else {
    m_PinCount = m_pFilter->GetPinCount();
    m_Version = m_pFilter->GetPinVersion();
  }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

HRESULT STDMETHODCALLTYPE CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  const HRESULT hr = CheckNextArguments(ppPins, cPins, pcFetched);
  if (FAILED(hr)) return hr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG cFetched = 0;
  while (cFetched < cPins && m_Position < m_PinCount) {
    CBasePin* pPin = m_pFilter->GetPin(m_Position);
    // GetPin may return NULL before m_PinCount is reached. The pins gathered so far are still
    // handed out, with S_FALSE.
    if (pPin == nullptr) break;
    m_Position++;
    ppPins[cFetched] = pPin;
    // This reference is the caller's. It is counted on the filter, because a pin forwards AddRef
    // and Release there.
    pPin->AddRef();
    cFetched++;
  }
  return EndNext(cFetched, cPins, pcFetched);
}

HRESULT STDMETHODCALLTYPE CEnumPins::Skip(ULONG cPins) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // At position 1 of 4 pins, cLeft is 3: Skip(3) moves to the end and returns S_OK, while Skip(4)
  // returns S_FALSE and leaves the position alone. The check also keeps the cast to int below in
  // range.
  ULONG cLeft = static_cast<ULONG>(m_PinCount - m_Position);
  if (cPins > cLeft) return S_FALSE;
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Reset() {
  // Taking the version and count anew is how a client recovers after VFW_E_ENUM_OUT_OF_SYNC.
  m_Version = m_pFilter->GetPinVersion();
  m_PinCount = m_pFilter->GetPinCount();
  m_Position = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumPins::Clone(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = nullptr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

// --- CEnumMediaTypes ------------------------------------------------------------------------

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : CCountedInterface(1), m_pPin(pPin), m_Position(0), m_Version(0) {
  // Counted on the pin's filter, so the pin stays valid while the enumerator exists.
  m_pPin->AddRef();
  if (pEnumMediaTypes != nullptr) {
    m_Position = pEnumMediaTypes->m_Position;
    m_Version = pEnumMediaTypes->m_Version;
  } else {
    m_Version = m_pPin->GetMediaTypeVersion();
  }
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                                ULONG* pcFetched) {
  const HRESULT hr = CheckNextArguments(ppMediaTypes, cMediaTypes, pcFetched);
  if (FAILED(hr)) return hr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG cFetched = 0;
  while (cFetched < cMediaTypes) {
    CMediaType cmt;
    // The number of types is not known in advance; the first result other than S_OK ends the list.
    // Errors end it too and show up as S_FALSE, so a pin that keeps the base GetMediaType simply
    // has an empty list.
    if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) break;
    AM_MEDIA_TYPE* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    // m_Position has not advanced yet, so the type that could not be allocated comes up again on
    // the next call.
    if (pmt == nullptr) break;
    // The record takes over cmt's format block and pUnk reference.
    *pmt = cmt;
    // Without this, cmt's destructor would free the block and release the pointer that the caller
    // now owns. The caller ends the record with DeleteMediaType.
    cmt.pbFormat = nullptr;
    cmt.cbFormat = 0;
    cmt.pUnk = nullptr;
    ppMediaTypes[cFetched++] = pmt;
    m_Position++;
  }
  return EndNext(cFetched, cMediaTypes, pcFetched);
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  // Handled first because at position 0 the probe below would otherwise ask for type -1.
  if (cMediaTypes == 0) return S_OK;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  int target = m_Position + static_cast<int>(cMediaTypes);
  CMediaType cmt;
  // With no count to check against, the last type to be skipped is probed. At position 2, Skip(3)
  // gives target 5 and asks for type 4: if it exists the position becomes 5, possibly the end of
  // the list, otherwise it stays 2.
  if (m_pPin->GetMediaType(target - 1, &cmt) != S_OK) return S_FALSE;
  m_Position = target;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Reset() {
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = nullptr;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

// --- CBasePin -------------------------------------------------------------------------------

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_pName(CopyWide(pName)),
      m_Connected(nullptr),
      m_dir(dir),
      m_pLock(pLock),
      m_bRunTimeError(false),
      m_bTryMyTypesFirst(false),
      m_pFilter(pFilter),
      m_pQSink(nullptr),
      m_TypeVersion(1),
      m_tStart(),
      m_tStop(kMaxTime),
      m_dRate(1.0) {
  // A constructor cannot return the failed name copy, so it goes through phr. Nothing is written
  // on success, so the caller must preset *phr to S_OK.
  if (pName != nullptr && m_pName == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
}

CBasePin::~CBasePin() {
  if (m_Connected != nullptr) m_Connected->Release();
  delete[] m_pName;
}

HRESULT STDMETHODCALLTYPE CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin*>(this), ppv);
  if (IsEqualIID(riid, IID_IQualityControl))
    return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Pin and filter share one lifetime: references on a pin are counted on the filter. Holding a pin
// therefore keeps the whole filter alive, and releasing a pin never deletes that pin alone. The
// pin object itself has to be deleted by its filter.
ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

ULONG STDMETHODCALLTYPE CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

HRESULT STDMETHODCALLTYPE CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pReceivePin, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  // Both this pin and, through ReceiveConnection, a peer built on this class refuse to connect
  // unless stopped. Without a type the two pins' lists are searched; a given type is copied first,
  // and a failed copy ends the attempt.
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (pmt == nullptr) return AgreeMediaType(pReceivePin, nullptr);
  HRESULT hr = S_OK;
  CMediaType mt(*pmt, &hr);
  if (FAILED(hr)) return hr;
  return AgreeMediaType(pReceivePin, &mt);
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  // A complete type gets a single attempt and no search. A partial one serves as a filter on the
  // enumerated types.
  if (pmt != nullptr && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; pass++) {
    // With m_bTryMyTypesFirst false, pass 0 gives true and uses the peer's types, and pass 1 gives
    // false and uses our own. With the flag true the two passes swap.
    bool bPeerTypes = (pass == 0) != m_bTryMyTypesFirst;
    IPin* pSource = bPeerTypes ? pReceivePin : static_cast<IPin*>(this);
    IEnumMediaTypes* pEnum = nullptr;
    HRESULT hr = pSource->EnumMediaTypes(&pEnum);
    // A side that cannot enumerate is passed over and does not fail the connection.
    if (FAILED(hr) || pEnum == nullptr) continue;
    hr = TryMediaTypes(pReceivePin, pmt, pEnum);
    pEnum->Release();
    if (SUCCEEDED(hr)) return S_OK;
    // The three general refusals say little, so they do not replace the default error. If both
    // passes end in a more specific one, the later is returned.
    if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) hrFailure = hr;
  }
  return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT hr = pEnum->Reset();
  if (FAILED(hr)) return hr;
  HRESULT hrFailure = S_OK;
  for (;;) {
    AM_MEDIA_TYPE* pNext = nullptr;
    ULONG cFetched = 0;
    hr = pEnum->Next(1, &pNext, &cFetched);
    if (hr != S_OK || cFetched != 1 || pNext == nullptr) break;
    CMediaType candidate;
    // The candidate takes ownership of the enumerated record, so it is freed at the end of this
    // round whether the type is skipped, refused or accepted.
    AdoptMediaType(&candidate, pNext);
    if (pmt != nullptr && !candidate.MatchesPartial(pmt)) continue;
    hr = AttemptConnection(pReceivePin, &candidate);
    if (SUCCEEDED(hr)) return hr;
    // The first specific failure is kept while the remaining types are still tried. General
    // refusals are not remembered, and without a specific failure the search ends in
    // VFW_E_NO_ACCEPTABLE_TYPES.
    if (SUCCEEDED(hrFailure) && hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED)
      hrFailure = hr;
  }
  return SUCCEEDED(hrFailure) ? VFW_E_NO_ACCEPTABLE_TYPES : hrFailure;
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    // An override of CheckConnect may already have taken something, as CBaseOutputPin does with
    // the peer's IMemInputPin. BreakConnect can thus run on a pin that was never connected and
    // must tolerate that.
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  // Only S_OK accepts the type; S_FALSE counts as a refusal.
  if (hr == S_OK) {
    // Set before SetMediaType, ReceiveConnection and CompleteConnect, so those steps and their
    // overrides can already use the peer.
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return S_OK;
        // By now the peer regards itself as connected, so it has to be undone as well. In the
        // earlier failures the peer has either not been asked or has refused and cleaned up
        // itself.
        pReceivePin->Disconnect();
      }
    }
  } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
    // General refusals are folded into one code, which the search in TryMediaTypes treats as a
    // reason to move on to the next type.
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Here BreakConnect runs while m_Connected is still set if the attempt got that far.
  // ReceiveConnection clears m_Connected first, so an override must not rely on the pointer.
  BreakConnect();
  if (m_Connected != nullptr) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  return hr;
}

// The other half of AttemptConnection, called by the connecting pin. It checks the same conditions
// from this side, and an output peer settles the allocator only after this has returned, so
// CompleteConnect cannot count on one here.
HRESULT STDMETHODCALLTYPE CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pConnector, E_POINTER);
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType mt;
  // A copy is taken because the record belongs to the connector. If the copy fails, its error
  // passes through the block below unchanged unless it is one of the general codes.
  hr = mt.Set(*pmt);
  if (SUCCEEDED(hr)) hr = CheckMediaType(&mt);
  if (hr != S_OK) {
    BreakConnect();
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) hr = VFW_E_TYPE_NOT_ACCEPTED;
    return hr;
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(&mt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // Only this side is taken down. The peer keeps its own m_Connected until Disconnect is called on
  // it too.
  return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
  if (m_Connected == nullptr) return S_FALSE;
  HRESULT hr = BreakConnect();
  // If an override of BreakConnect fails, the pin stays connected and keeps its reference.
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectedTo(IPin** pPin) {
  CheckPointer(pPin, E_POINTER);
  // No lock is taken; one read makes the stored result, the test and the AddRef refer to the same
  // pin.
  IPin* pConnected = m_Connected;
  *pPin = pConnected;
  if (pConnected == nullptr) return VFW_E_NOT_CONNECTED;
  pConnected->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected == nullptr) {
    // The output is filled in even on failure, so a caller that frees the record regardless finds
    // no stray pointers in it.
    SetDefaultMediaType(pmt);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  pInfo->pFilter = static_cast<IBaseFilter*>(m_pFilter);
  // The caller must release pFilter; PeerFilterIsStopped shows this by attaching it to a smart
  // pointer.
  if (m_pFilter != nullptr) m_pFilter->AddRef();
  CopyWideTruncated(pInfo->achName, sizeof(pInfo->achName) / sizeof(WCHAR), m_pName);
  pInfo->dir = m_dir;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  CheckPointer(pPinDir, E_POINTER);
  *pPinDir = m_dir;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryId(LPWSTR* Id) {
  CheckPointer(Id, E_POINTER);
  // A pin without a name reports an empty id. The caller frees the string with CoTaskMemFree.
  return AMGetWideString(m_pName != nullptr ? m_pName : L"", Id);
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  HRESULT hr = S_OK;
  CMediaType mt(*pmt, &hr);
  if (FAILED(hr)) return S_FALSE;
  hr = CheckMediaType(&mt);
  // A pin that cannot take the type answers S_FALSE, so failure codes from CheckMediaType, like a
  // failed copy above, are turned into that.
  return FAILED(hr) ? S_FALSE : hr;
}

HRESULT STDMETHODCALLTYPE CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CBasePin::EndOfStream() { return S_OK; }

HRESULT STDMETHODCALLTYPE CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                               double dRate) {
  // The segment is only recorded. Passing it on downstream is up to the derived filter, for
  // instance with DeliverNewSegment.
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  // Stored without a reference, so whoever sets the sink must keep it alive or set NULL before it
  // goes away.
  m_pQSink = piqc;
  return S_OK;
}

HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  // Starting from our own direction means that a peer which reports success without writing a
  // value is refused.
  PIN_DIRECTION pd = m_dir;
  HRESULT hr = pPin->QueryDirection(&pd);
  if (FAILED(hr)) return hr;
  return pd == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// These defaults do nothing, so a derived pin overrides just the steps it needs and the connection
// and state code can call them unconditionally.
HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() { return S_OK; }

HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

LONG CBasePin::GetMediaTypeVersion() { return InterlockedCompareExchange(&m_TypeVersion, 0, 0); }

// --- CBaseOutputPin -------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                               HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT),
      m_pAllocator(nullptr),
      m_pInputPin(nullptr),
      m_bOwnPool(false) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator != nullptr) m_pAllocator->Release();
  if (m_pInputPin != nullptr) m_pInputPin->Release();
}

HRESULT STDMETHODCALLTYPE CBaseOutputPin::ReceiveConnection(IPin* pConnector,
                                                            const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pConnector, E_POINTER);
  CheckPointer(pmt, E_POINTER);
  // Connections start from the output pin, so being asked to receive one is an error even with
  // valid arguments.
  return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  // CheckConnect runs again for each candidate type, so an interface left from an earlier call is
  // released before the pointer is overwritten.
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  // This reference is the route for samples and is held until BreakConnect. A peer without
  // IMemInputPin cannot be fed by this pin, so the connection is refused.
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr)) {
    m_pInputPin = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    // Decommit goes before Release because the peer may hold the allocator too: it makes threads
    // waiting in GetBuffer return, which dropping our reference alone would not do. Clearing the
    // pointers makes a second call harmless.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin != nullptr) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) {
  // m_pInputPin was set by CheckConnect earlier in the same attempt. A failure here makes
  // AttemptConnection undo the connection on both sides.
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

ALLOCATOR_PROPERTIES CBaseOutputPin::PeerRequirements(IMemInputPin* pPin) {
  ALLOCATOR_PROPERTIES prop;
  memset(&prop, 0, sizeof(prop));
  // The result is ignored on purpose: a peer without demands returns a failure, as CBaseInputPin
  // does, and the zeros stand for no demand. Alignment then becomes 1, meaning any address will
  // do.
  pPin->GetAllocatorRequirements(&prop);
  if (prop.cbAlign == 0) prop.cbAlign = 1;
  return prop;
}

HRESULT CBaseOutputPin::OfferAllocator(IMemInputPin* pPin, IMemAllocator* pAlloc,
                                       ALLOCATOR_PROPERTIES* pRequest) {
  // pRequest is shared between successive offers, so changes DecideBufferSize makes for one
  // allocator are still there for the next. The peer is told only after the sizes are settled.
  // FALSE means the samples are not read-only.
  HRESULT hr = DecideBufferSize(pAlloc, pRequest);
  if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(pAlloc, FALSE);
  // Other success codes become S_OK because the callers compare with exactly that.
  return SUCCEEDED(hr) ? S_OK : hr;
}

// The peer's allocator is tried first; if it is missing or refuses the properties, our own.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  CheckPointer(pPin, E_POINTER);
  CheckPointer(ppAlloc, E_POINTER);
  *ppAlloc = nullptr;
  ALLOCATOR_PROPERTIES prop = PeerRequirements(pPin);

  // The allocator that hrGot brought into *ppAlloc: S_OK once the peer took it; otherwise it is
  // released and the failure (VFW_E_NO_ALLOCATOR without one) returned.
  auto agree = [&](HRESULT hr) {
    if (SUCCEEDED(hr) && *ppAlloc != nullptr) {
      hr = OfferAllocator(pPin, *ppAlloc, &prop);
      if (hr == S_OK) return S_OK;
    }
    if (*ppAlloc != nullptr) {
      (*ppAlloc)->Release();
      *ppAlloc = nullptr;
    }
    return FAILED(hr) ? hr : VFW_E_NO_ALLOCATOR;
  };
  // The argument is evaluated first, so *ppAlloc is already filled when agree looks at it. A
  // failure of this first offer is dropped; the result of the second one is what the caller sees.
  if (agree(pPin->GetAllocator(ppAlloc)) == S_OK) return S_OK;
  return agree(InitAllocator(ppAlloc));
}

// Override point for a pin that wants to supply an allocator of its own as the fallback.
HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  return CreateMemoryAllocator(ppAlloc);
}

HRESULT CBaseOutputPin::DecideAllocatorWithPool(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  CheckPointer(pPin, E_POINTER);
  CheckPointer(ppAlloc, E_POINTER);
  *ppAlloc = nullptr;
  // Cleared first so that an answer from an earlier connection does not survive when another
  // allocator is chosen or all are refused.
  m_bOwnPool = false;
  ALLOCATOR_PROPERTIES prop = PeerRequirements(pPin);
  CInterfacePtr<IMemAllocator> peer;
  if (FAILED(pPin->GetAllocator(peer.Receive()))) peer.Reset();
  CInterfacePtr<IMemAllocator> pool;
  if (FAILED(CreateSamplePool(pool.Receive()))) pool.Reset();  // then the others only
  // A peer with its own class of allocator probably needs its samples from it, so it goes first
  // and our pool second. If the peer offers the stock class or nothing, the pool goes first and
  // the peer's allocator, if there is one, second.
  const bool bPeerFirst = peer && !IsStockMemoryAllocator(peer.Get());

  HRESULT hr = VFW_E_NO_ALLOCATOR;
  for (IMemAllocator* pAlloc :
       {bPeerFirst ? peer.Get() : pool.Get(), bPeerFirst ? pool.Get() : peer.Get()}) {
    if (!pAlloc) continue;
    hr = OfferAllocator(pPin, pAlloc, &prop);
    if (hr == S_OK) {
      m_bOwnPool = pAlloc == pool.Get();
      // peer and pool release their references on return, so the caller's pointer needs one of its
      // own.
      pAlloc->AddRef();
      *ppAlloc = pAlloc;
      return S_OK;
    }
  }
  // Last resort, once both candidates are missing or refused. If InitAllocator succeeds but yields
  // nothing, hr still holds the error of the last refused offer, or VFW_E_NO_ALLOCATOR if there
  // was none.
  CInterfacePtr<IMemAllocator> stock;
  const HRESULT hrInit = InitAllocator(stock.Receive());
  if (FAILED(hrInit)) return hrInit;
  if (!stock) return hr;
  hr = OfferAllocator(pPin, stock.Get(), &prop);
  // Detach hands the reference over to the caller. On a refusal the smart pointer releases the
  // allocator and *ppAlloc stays NULL.
  if (hr == S_OK) *ppAlloc = stock.Detach();
  return hr;
}

bool CBaseOutputPin::PeerFilterIsStopped() {
  PIN_INFO info;
  if (!m_Connected || FAILED(m_Connected->QueryPinInfo(&info)) || !info.pFilter) return false;
  CInterfacePtr<IBaseFilter> pPeerFilter;
  // Attach takes over the reference that QueryPinInfo added, so it is released on return.
  pPeerFilter.Attach(info.pFilter);
  // Starting from Running means the answer is true only if the peer positively reports Stopped;
  // unconnected pins and failed queries give false.
  FILTER_STATE fs = State_Running;
  return SUCCEEDED(pPeerFilter->GetState(0, &fs)) && fs == State_Stopped;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  CheckPointer(ppSample, E_POINTER);
  if (m_pAllocator == nullptr) {
    *ppSample = nullptr;
    return E_NOINTERFACE;
  }
  // This can wait until a sample is free, so do not call it with the filter lock held: Stop needs
  // that lock to reach Decommit, which ends the wait.
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  if (m_pInputPin == nullptr) return VFW_E_NOT_CONNECTED;
  // The peer's Receive runs on the calling thread. The caller keeps its own reference on the
  // sample and still has to release it.
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  // End of stream, flushes and segments travel through the peer's IPin, while samples go through
  // IMemInputPin.
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}

HRESULT CBaseOutputPin::Active() {
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  // Commit gets the buffers ready before data flows. A connected pin without an allocator makes
  // the filter's Pause fail.
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = false;
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  // A streaming thread blocked in GetDeliveryBuffer returns with an error after this, so it can
  // notice the stop and finish.
  return m_pAllocator->Decommit();
}

// Stream events run from output to input, so one arriving at an output pin, here and in the two
// methods below, is a caller's mistake.
HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

HRESULT STDMETHODCALLTYPE CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }

HRESULT STDMETHODCALLTYPE CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

// --- CBaseInputPin --------------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                             HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT),
      m_pAllocator(nullptr),
      m_bReadOnly(FALSE),
      m_bFlushing(FALSE) {
  memset(&m_SampleProps, 0, sizeof(m_SampleProps));
}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator != nullptr) m_pAllocator->Release();
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (IsEqualIID(riid, IID_IMemInputPin))
    return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  *ppAllocator = nullptr;
  // The allocator is made on first request and kept, so repeated calls return the same one. The
  // pin holds one reference and the caller gets another.
  if (m_pAllocator == nullptr) {
    HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
    if (FAILED(hr)) {
      m_pAllocator = nullptr;
      return hr;
    }
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator,
                                                         BOOL bReadOnly) {
  CheckPointer(pAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  // The peer often passes back the very allocator it got from GetAllocator, so AddRef must come
  // before the old pointer is released.
  pAllocator->AddRef();
  if (m_pAllocator != nullptr) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  // Reduced to 1 or 0 before the cast: a BOOL of 256 is true, but cut to a BYTE it would become 0.
  m_bReadOnly = static_cast<BYTE>(bReadOnly ? TRUE : FALSE);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::Receive(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  HRESULT hr = CheckStreaming();
  // S_FALSE during a flush and the error codes go back to the sender unchanged. A derived Receive
  // should call this one first and go on only with S_OK.
  if (hr != S_OK) return hr;

  // The sample's properties are gathered in a member so that a derived class can read them after
  // this call. They describe the latest sample only and are overwritten by the next.
  AM_SAMPLE2_PROPERTIES& props = m_SampleProps;
  memset(&props, 0, sizeof(props));
  props.cbData = sizeof(props);
  props.dwStreamId = AM_STREAM_MEDIA;
  if (pSample->IsDiscontinuity() == S_OK) props.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
  if (pSample->IsPreroll() == S_OK) props.dwSampleFlags |= AM_SAMPLE_PREROLL;
  if (pSample->IsSyncPoint() == S_OK) props.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
  // S_OK means both times are valid and sets both flags. A success such as VFW_S_NO_STOP_TIME sets
  // just AM_SAMPLE_TIMEVALID, and a failure, for a sample without times, sets neither.
  hr = pSample->GetTime(&props.tStart, &props.tStop);
  if (SUCCEEDED(hr)) {
    props.dwSampleFlags |= AM_SAMPLE_TIMEVALID;
    if (hr == S_OK) props.dwSampleFlags |= AM_SAMPLE_STOPVALID;
  }
  pSample->GetPointer(&props.pbBuffer);
  props.lActual = pSample->GetActualDataLength();
  props.cbBuffer = pSample->GetSize();

  AM_MEDIA_TYPE* pmt = nullptr;
  // S_OK comes only with a sample that carries a type change. The record is freed with mt, and
  // m_SampleProps gets the flag but not the type, so a derived class that needs it must ask the
  // sample again.
  if (pSample->GetMediaType(&pmt) == S_OK && pmt != nullptr) {
    props.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    CMediaType mt;
    AdoptMediaType(&mt, pmt);
    if (CheckMediaType(&mt) != S_OK) {
      // From here CheckStreaming refuses further samples until EndFlush or Inactive clears the
      // flag. End of stream is then signalled and the graph is told to abort, since the data can
      // no longer be interpreted.
      m_bRunTimeError = true;
      EndOfStream();
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                                         LONG* nSamplesProcessed) {
  CheckPointer(pSamples, E_POINTER);
  CheckPointer(nSamplesProcessed, E_POINTER);
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  while (*nSamplesProcessed < nSamples) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    // If the third of four samples returns S_FALSE, the count stays at 2 and S_FALSE is returned.
    // With nSamples 0 the result is S_OK.
    if (hr != S_OK) break;
    (*nSamplesProcessed)++;
  }
  return hr;
}

// S_OK when any connected output pin of the filter feeds a pin that can block, or when the
// filter has no connected output pin (it then handles samples itself).
HRESULT STDMETHODCALLTYPE CBaseInputPin::ReceiveCanBlock() {
  int cPins = m_pFilter->GetPinCount();
  int cOutputs = 0;
  for (int c = 0; c < cPins; c++) {
    CBasePin* pPin = m_pFilter->GetPin(c);
    if (pPin == nullptr) break;
    // Input is the default, so a pin whose direction cannot be read is skipped. pPeer is borrowed
    // from the pin and not released here.
    PIN_DIRECTION dir = PINDIR_INPUT;
    pPin->QueryDirection(&dir);
    IPin* pPeer = pPin->GetConnected();
    if (dir != PINDIR_OUTPUT || pPeer == nullptr) continue;
    cOutputs++;
    IMemInputPin* pInput = nullptr;
    if (SUCCEEDED(pPeer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInput)))) {
      HRESULT hr = pInput->ReceiveCanBlock();
      pInput->Release();
      // Anything but a clear S_FALSE, errors included, is taken as able to block; so is a peer
      // without IMemInputPin. Guessing wrong in this direction costs the caller at most a needless
      // thread.
      if (hr != S_FALSE) return S_OK;
    } else {
      return S_OK;
    }
  }
  return cOutputs == 0 ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  // While this is set, Receive returns S_FALSE. Nothing is passed on from here, so a filter with
  // outputs must override this and forward the flush itself.
  m_bFlushing = TRUE;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  // The data that caused a run-time error is discarded by the flush, so streaming may start
  // afresh.
  m_bRunTimeError = false;
  return S_OK;
}

// Quality messages are accepted and ignored, in contrast to the E_NOTIMPL of CBasePin.
HRESULT STDMETHODCALLTYPE CBaseInputPin::Notify(IBaseFilter*, Quality) { return S_OK; }

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    // Same order as in CBaseOutputPin: the output pin may still hold this allocator, and Decommit
    // ends any wait on it.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = false;
  if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
  m_bFlushing = FALSE;
  return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::CheckStreaming() {
  // The order decides which answer wins: a stopped filter reports an error even during a flush,
  // and a flush hides a run-time error behind S_FALSE.
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}
