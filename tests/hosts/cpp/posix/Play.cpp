// A native host that plays MEDIAFILE through ZelPushSource into a sink filter of its own and
// checks that the bytes that arrive are the file's, in order, ending with EC_COMPLETE. The native
// platform has a filter graph, a memory allocator and a filter mapper but no renderer, so a
// native host writes its sink as this one does: a filter with one input pin that takes the
// samples in IMemInputPin::Receive and, at the end of the stream, tells the graph EC_COMPLETE as
// a renderer does. Usage: zelhost_play MEDIAFILE. Exit status 0 when all of that holds.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "ZelPushSource.h"

namespace {

// The sink filter and its one pin ("In"). One reference count for both: the pin's AddRef and
// Release are the filter's. It accepts any type and uses the upstream pin's allocator.
class CSink final : public IBaseFilter, public IAMFilterMiscFlags {
 public:
  // The bytes received so far, under Lock().
  std::vector<BYTE> m_bytes;
  std::mutex& Lock() { return m_lock; }
  IPin* InputPin() { return &m_pin; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter ||
        riid == IID_IBaseFilter) {
      *ppv = static_cast<IBaseFilter*>(this);
    } else if (riid == IID_IAMFilterMiscFlags) {
      *ppv = static_cast<IAMFilterMiscFlags*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG c = --m_cRef;
    if (c == 0) delete this;
    return c;
  }

  // IBaseFilter (the graph tells the state; the sink only keeps it)
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClsid) override {
    if (pClsid == nullptr) return E_POINTER;
    *pClsid = GUID{};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return SetState(State_Stopped); }
  HRESULT STDMETHODCALLTYPE Pause() override { return SetState(State_Paused); }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return SetState(State_Running); }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* pState) override {
    if (pState == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    *pState = m_state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** ppClock) override {
    if (ppClock == nullptr) return E_POINTER;
    *ppClock = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** ppPin) override {
    if (id == nullptr || ppPin == nullptr) return E_POINTER;
    *ppPin = nullptr;
    if (std::wcscmp(id, L"In") != 0) return VFW_E_NOT_FOUND;
    *ppPin = &m_pin;
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override {
    if (pInfo == nullptr) return E_POINTER;
    std::wcscpy(pInfo->achName, L"Sink");
    pInfo->pGraph = m_pGraph;
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR) override {
    m_pGraph = pGraph;  // not counted: the graph holds the filter
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  // IAMFilterMiscFlags: a renderer, so the graph waits for its EC_COMPLETE.
  ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

 private:
  class CPin final : public IPin, public IMemInputPin {
   public:
    explicit CPin(CSink* pSink) : m_pSink(pSink) {}
    IPin* m_pConnected = nullptr;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (ppv == nullptr) return E_POINTER;
      if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
      } else if (riid == IID_IMemInputPin) {
        *ppv = static_cast<IMemInputPin*>(this);
      } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_pSink->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return m_pSink->Release(); }

    // IPin: an input pin; the upstream pin proposes, this one accepts whatever it offers.
    HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override {
      return E_UNEXPECTED;  // only output pins connect
    }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector,
                                                const AM_MEDIA_TYPE* pmt) override {
      if (pConnector == nullptr || pmt == nullptr) return E_POINTER;
      if (m_pConnected) return VFW_E_ALREADY_CONNECTED;
      m_pConnected = pConnector;
      m_pConnected->AddRef();
      m_mt = *pmt;  // the format block is not kept: this sink needs only the bytes
      m_mt.pUnk = nullptr;
      m_mt.cbFormat = 0;
      m_mt.pbFormat = nullptr;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Disconnect() override {
      if (!m_pConnected) return S_FALSE;
      m_pConnected->Release();
      m_pConnected = nullptr;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** ppPin) override {
      if (ppPin == nullptr) return E_POINTER;
      *ppPin = m_pConnected;
      if (!m_pConnected) return VFW_E_NOT_CONNECTED;
      m_pConnected->AddRef();
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
      if (pmt == nullptr) return E_POINTER;
      if (!m_pConnected) return VFW_E_NOT_CONNECTED;
      *pmt = m_mt;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override {
      if (pInfo == nullptr) return E_POINTER;
      pInfo->pFilter = m_pSink;
      m_pSink->AddRef();
      pInfo->dir = PINDIR_INPUT;
      std::wcscpy(pInfo->achName, L"In");
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pDir) override {
      if (pDir == nullptr) return E_POINTER;
      *pDir = PINDIR_INPUT;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* pId) override {
      if (pId == nullptr) return E_POINTER;
      *pId = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(L"In")));
      if (*pId == nullptr) return E_OUTOFMEMORY;
      std::wcscpy(*pId, L"In");
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override {
      return E_NOTIMPL;
    }
    // The end of the stream: a renderer tells the graph, which completes once every renderer
    // (and the source, which reports itself one) has.
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return m_pSink->Notify(EC_COMPLETE); }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {
      return S_OK;
    }

    // IMemInputPin: no allocator of its own, so the upstream pin uses its own.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override {
      if (pSample == nullptr) return E_POINTER;
      BYTE* pData = nullptr;
      HRESULT hr = pSample->GetPointer(&pData);
      if (FAILED(hr)) return hr;
      std::lock_guard<std::mutex> hold(m_pSink->m_lock);
      m_pSink->m_bytes.insert(m_pSink->m_bytes.end(), pData,
                              pData + pSample->GetActualDataLength());
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** ppSamples, LONG cSamples,
                                              LONG* pcDone) override {
      if (ppSamples == nullptr || pcDone == nullptr) return E_POINTER;
      HRESULT hr = S_OK;
      for (*pcDone = 0; *pcDone < cSamples && hr == S_OK; ++*pcDone) {
        hr = Receive(ppSamples[*pcDone]);
      }
      return hr;
    }
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }

   private:
    CSink* const m_pSink;
    AM_MEDIA_TYPE m_mt{};
  };

  // An enumerator over the one pin.
  class CPinList final : public IEnumPins {
   public:
    CPinList(CSink* pSink, ULONG iNext) : m_pSink(pSink), m_iNext(iNext) { m_pSink->AddRef(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (ppv == nullptr) return E_POINTER;
      *ppv = nullptr;
      if (riid != IID_IUnknown && riid != IID_IEnumPins) return E_NOINTERFACE;
      *ppv = static_cast<IEnumPins*>(this);
      AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override {
      const ULONG c = --m_cRef;
      if (c == 0) {
        m_pSink->Release();
        delete this;
      }
      return c;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
      if (ppPins == nullptr) return E_POINTER;
      ULONG cGiven = 0;
      if (cPins > 0 && m_iNext == 0) {
        ppPins[0] = &m_pSink->m_pin;
        ppPins[0]->AddRef();
        m_iNext = cGiven = 1;
      }
      if (pcFetched) *pcFetched = cGiven;
      return cGiven == cPins ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) override {
      const bool bAll = m_iNext + cPins <= 1;
      m_iNext = bAll ? m_iNext + cPins : 1;
      return bAll ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
      m_iNext = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) override {
      if (ppEnum == nullptr) return E_POINTER;
      *ppEnum = new CPinList(m_pSink, m_iNext);
      return S_OK;
    }

   private:
    CSink* const m_pSink;
    ULONG m_iNext;
    std::atomic<ULONG> m_cRef{1};
  };

  HRESULT SetState(FILTER_STATE state) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_state = state;
    return S_OK;
  }
  // An event to the graph, as IMediaEventSink::Notify (param 2: this filter).
  HRESULT Notify(LONG code) {
    if (!m_pGraph) return E_UNEXPECTED;
    IMediaEventSink* pEvents = nullptr;
    HRESULT hr = m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pEvents));
    if (FAILED(hr)) return hr;
    hr = pEvents->Notify(code, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    pEvents->Release();
    return hr;
  }

  std::atomic<ULONG> m_cRef{1};
  std::mutex m_lock;
  FILTER_STATE m_state = State_Stopped;
  IFilterGraph* m_pGraph = nullptr;
  CPin m_pin{this};
};

HRESULT CSink::EnumPins(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new CPinList(this, 0);
  return S_OK;
}

// The filter's one output pin.
HRESULT OutputPin(IBaseFilter* pFilter, IPin** ppPin) {
  IEnumPins* pPins = nullptr;
  HRESULT hr = pFilter->EnumPins(&pPins);
  if (FAILED(hr)) return hr;
  hr = pPins->Next(1, ppPin, nullptr) == S_OK ? S_OK : VFW_E_NOT_FOUND;
  pPins->Release();
  return hr;
}

#define CHECK(what, call)                                                    \
  do {                                                                       \
    hr = (call);                                                             \
    if (FAILED(hr)) {                                                        \
      std::fprintf(stderr, "play: %s failed: 0x%08X\n", what, (unsigned)hr); \
      return hr;                                                             \
    }                                                                        \
  } while (0)

// Plays path into pSink through a graph of the native runtime.
HRESULT Play(const char* path, CSink* pSink) {
  HRESULT hr;
  IClassFactory* pFactory = nullptr;
  IBaseFilter* pSource = nullptr;
  CHECK("DllGetClassObject", DllGetClassObject(CLSID_ZelPushSource, IID_IClassFactory,
                                               reinterpret_cast<void**>(&pFactory)));
  hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&pSource));
  pFactory->Release();
  CHECK("CreateInstance", hr);
  IFileSourceFilter* pFile = nullptr;
  IZelSourceControl* pControl = nullptr;
  IGraphBuilder* pGraph = nullptr;
  IPin* pOut = nullptr;
  IMediaControl* pRun = nullptr;
  IMediaEvent* pEvents = nullptr;
  hr = pSource->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&pFile));
  // The native wide strings are wchar_t: a UTF-8 path widens byte by byte for an ASCII name.
  const std::wstring widePath(path, path + std::strlen(path));
  if (SUCCEEDED(hr)) hr = pFile->Load(widePath.c_str(), nullptr);
  if (SUCCEEDED(hr)) {
    hr = pSource->QueryInterface(IID_IZelSourceControl, reinterpret_cast<void**>(&pControl));
  }
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&pGraph));
  }
  if (SUCCEEDED(hr)) hr = pGraph->AddFilter(pSource, L"ZelPushSource");
  if (SUCCEEDED(hr)) hr = pGraph->AddFilter(pSink, L"Sink");
  if (SUCCEEDED(hr)) hr = OutputPin(pSource, &pOut);
  if (SUCCEEDED(hr)) hr = pGraph->ConnectDirect(pOut, pSink->InputPin(), nullptr);
  if (SUCCEEDED(hr)) {
    hr = pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&pRun));
  }
  if (SUCCEEDED(hr)) {
    hr = pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&pEvents));
  }
  if (SUCCEEDED(hr)) hr = pRun->Run();
  // The file is complete: the writer's side says so, and the stream ends at the file's end.
  if (SUCCEEDED(hr)) hr = pControl->SignalEndOfWriting();
  LONG code = 0;
  if (SUCCEEDED(hr)) hr = pEvents->WaitForCompletion(60000, &code);
  if (SUCCEEDED(hr) && code != EC_COMPLETE) hr = E_FAIL;
  if (pRun) pRun->Stop();
  for (IUnknown* p : std::initializer_list<IUnknown*>{pEvents, pRun, pOut, pControl, pFile}) {
    if (p) p->Release();
  }
  if (pGraph) {
    pGraph->RemoveFilter(pSink);
    pGraph->RemoveFilter(pSource);
    pGraph->Release();
  }
  pSource->Release();
  if (FAILED(hr)) std::fprintf(stderr, "play: %s: 0x%08X\n", path, static_cast<unsigned>(hr));
  return hr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelhost_play MEDIAFILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "play: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<BYTE> file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  CSink* pSink = new CSink;
  const HRESULT hr = Play(argv[1], pSink);
  bool bEqual;
  {
    std::lock_guard<std::mutex> hold(pSink->Lock());
    bEqual = pSink->m_bytes == file;
    std::printf("play: %s: %zu of %zu bytes, %s\n", argv[1], pSink->m_bytes.size(), file.size(),
                bEqual ? "equal to the file" : "NOT equal to the file");
  }
  pSink->Release();
  CoUninitialize();
  return SUCCEEDED(hr) && bEqual ? 0 : 1;
}
