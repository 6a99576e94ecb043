// The native CLSID_FilterGraph: the graph-building, state-control and event interfaces a host
// and the tests use (IFilterGraph/IGraphBuilder, IMediaControl, IMediaEventEx) and the
// IMediaEventSink that filters reach through the graph pointer JoinFilterGraph gives them.
//
// State changes reach every filter downstream first (renderers before sources); a graph that is
// stopped pauses before it runs, and one that runs pauses before it stops. Run hands each filter
// a start time from the graph's system clock, which every filter gets as its sync source when the
// graph leaves the stopped state.
//
// Completion follows the platform's graph as Wine runs it. When the graph leaves the stopped state,
// and again each time it goes to running, it counts its renderers, the filters that say so
// through IAMFilterMiscFlags (no other filter counts), and restarts the count of EC_COMPLETE
// notifications; the first time, it also queues EC_CLOCK_CHANGED for the clock it hands out.
// Going to running (from paused, or from stopped once every filter is paused) it does this before
// it calls any filter's Run, and it also deletes every EC_COMPLETE still queued that the
// application has not taken, keeping the other events in their order: an EC_COMPLETE sent while
// the graph was paused, or while Run was still pausing it, is lost, and one sent from inside a
// filter's Run is kept. That is why renderers hold an end of stream reached while paused and send
// EC_COMPLETE when they run, again at every later Run. Once as many EC_COMPLETE have arrived as
// there are renderers (whoever sent them, paused or running), the playback is complete: with
// default handling the graph then queues one EC_COMPLETE carrying the first failure status
// received (else S_OK) and no filter; with default handling cancelled every EC_COMPLETE is queued
// as sent. A graph without renderers never completes. WaitForCompletion returns on completion, or
// on an EC_ERRORABORT or EC_USERABORT received since the graph left the stopped state (the
// published rule; the platform under Wine waits for completion only); a completion stays known
// until the graph leaves the stopped state again, and WaitForCompletion leaves the event queue as
// it is, as the platform does.
//
// Render builds the graph in the published order of intelligent connect: it connects the output
// pin to a filter already in the graph that has a free input pin, else to a filter of the
// mapper's (merit above MERIT_DO_NOT_USE, best merit first) whose input takes one of the pin's
// media types; a filter it adds is removed again when nothing downstream of it renders. A filter's
// free output pins are then rendered in turn (those named "~..." are left alone); a filter without
// any is a renderer. Some of several outputs rendered make VFW_S_PARTIAL_RENDER, none
// VFW_E_CANNOT_RENDER. A chain never holds the same class twice and is at most kMaxChain filters
// long. Connect connects two pins directly only.
#include "FilterMapper.h"
#include "RuntimeUtil.h"

#include <atomic>
#include <deque>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace ZelRuntime {
namespace {

// A lead on the clock's present time for the stream start, so every filter is running before the
// first sample is due.
constexpr REFERENCE_TIME kRunLead = 100000;  // 10 ms
constexpr int kMaxNameSuffix = 9999;
constexpr size_t kMaxChain = 8;  // intermediate filters between a pin and its renderer

DWORD ToWaitMs(LONG ms) { return ms < 0 ? INFINITE : static_cast<DWORD>(ms); }

CInterfacePtr<IUnknown> Identity(IUnknown* p) { return QueryAs<IUnknown>(p, IID_IUnknown); }

void ForEachPin(IBaseFilter* f, const std::function<void(IPin*)>& fn) {
  CInterfacePtr<IEnumPins> pins;
  if (FAILED(f->EnumPins(pins.Receive())) || !pins) return;
  for (;;) {
    IPin* p = nullptr;
    ULONG got = 0;
    if (pins->Next(1, &p, &got) != S_OK || got != 1 || !p) break;
    CInterfacePtr<IPin> pin;
    pin.Attach(p);
    fn(pin.Get());
  }
}

CInterfacePtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info{};
  CInterfacePtr<IBaseFilter> owner;
  if (SUCCEEDED(pin->QueryPinInfo(&info))) owner.Attach(info.pFilter);
  return owner;
}

void DisconnectAllPins(IBaseFilter* f) {
  ForEachPin(f, [](IPin* pin) {
    CInterfacePtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(peer.Receive())) && peer) {
      peer->Disconnect();
      pin->Disconnect();
    }
  });
}

bool IsConnected(IPin* pin) {
  CInterfacePtr<IPin> peer;
  return SUCCEEDED(pin->ConnectedTo(peer.Receive())) && peer;
}

// The unconnected pins of the direction, in the filter's order; with bSkipTilde, not those whose
// name begins with '~' (pins a graph builder leaves alone).
std::vector<CInterfacePtr<IPin>> FreePins(IBaseFilter* f, PIN_DIRECTION want, bool bSkipTilde) {
  std::vector<CInterfacePtr<IPin>> pins;
  ForEachPin(f, [&](IPin* pin) {
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != want || IsConnected(pin)) return;
    if (bSkipTilde) {
      PIN_INFO info{};
      if (SUCCEEDED(pin->QueryPinInfo(&info))) {
        if (info.pFilter) info.pFilter->Release();
        if (info.achName[0] == L'~') return;
      }
    }
    pins.emplace_back(pin);
  });
  return pins;
}

// The major type and subtype of each media type the pin proposes, once each, for
// EnumMatchingFilters.
std::vector<GUID> ProposedTypes(IPin* pin) {
  std::vector<GUID> types;
  CInterfacePtr<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(e.Receive())) || !e) return types;
  for (;;) {
    AM_MEDIA_TYPE* next = nullptr;
    ULONG got = 0;
    if (e->Next(1, &next, &got) != S_OK || got != 1 || !next) break;
    const CMediaTypePtr pmt(next);
    bool seen = false;
    for (size_t i = 0; i + 1 < types.size(); i += 2)
      seen = seen || (types[i] == pmt->majortype && types[i + 1] == pmt->subtype);
    if (!seen) {
      types.push_back(pmt->majortype);
      types.push_back(pmt->subtype);
    }
  }
  return types;
}

// The mapper's filters whose input takes one of the types, best merit first, with their names and
// classes.
struct Candidate {
  CInterfacePtr<IMoniker> moniker;
  std::wstring name;
  CLSID clsid;
};
std::vector<Candidate> RegisteredCandidates(const std::vector<GUID>& types) {
  std::vector<Candidate> out;
  CInterfacePtr<IFilterMapper2> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper2, reinterpret_cast<void**>(mapper.Receive())))) {
    return out;
  }
  CInterfacePtr<IEnumMoniker> e;
  if (FAILED(mapper->EnumMatchingFilters(e.Receive(), 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE,
                                         static_cast<DWORD>(types.size() / 2),
                                         types.empty() ? nullptr : types.data(), nullptr, nullptr,
                                         FALSE, FALSE, 0, nullptr, nullptr, nullptr)) ||
      !e) {
    return out;
  }
  for (;;) {
    IMoniker* m = nullptr;
    ULONG got = 0;
    if (e->Next(1, &m, &got) != S_OK || got != 1 || !m) break;
    Candidate c;
    c.moniker.Attach(m);
    if (RegisteredFilterRecord(m, &c.name, &c.clsid)) out.push_back(std::move(c));
  }
  return out;
}

bool IsRenderer(IBaseFilter* f) {
  auto flags = QueryAs<IAMFilterMiscFlags>(f, IID_IAMFilterMiscFlags);
  return flags && (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
}

// The filters ordered so that each comes after every filter its output pins feed.
std::vector<CInterfacePtr<IBaseFilter>> DownstreamFirst(
    const std::vector<CInterfacePtr<IBaseFilter>>& filters) {
  const size_t n = filters.size();
  std::vector<CInterfacePtr<IUnknown>> ids;
  for (const auto& f : filters) ids.push_back(Identity(f.Get()));
  auto indexOf = [&](IBaseFilter* f) -> size_t {
    CInterfacePtr<IUnknown> id = Identity(f);
    for (size_t i = 0; i < n; ++i)
      if (id && ids[i].Get() == id.Get()) return i;
    return n;
  };
  std::vector<std::vector<size_t>> feeds(n);
  for (size_t i = 0; i < n; ++i) {
    ForEachPin(filters[i].Get(), [&](IPin* pin) {
      PIN_DIRECTION dir;
      if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) return;
      CInterfacePtr<IPin> peer;
      if (FAILED(pin->ConnectedTo(peer.Receive())) || !peer) return;
      CInterfacePtr<IBaseFilter> owner = OwnerOf(peer.Get());
      if (!owner) return;
      size_t j = indexOf(owner.Get());
      if (j < n && j != i) feeds[i].push_back(j);
    });
  }
  std::vector<CInterfacePtr<IBaseFilter>> order;
  std::vector<char> seen(n, 0);
  // Iterative post-order walk; a cycle (never valid in a graph) cannot loop for ever.
  for (size_t root = 0; root < n; ++root) {
    if (seen[root]) continue;
    std::vector<std::pair<size_t, size_t>> stack{{root, 0}};
    seen[root] = 1;
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      if (next < feeds[node].size()) {
        size_t d = feeds[node][next++];
        if (!seen[d]) {
          seen[d] = 1;
          stack.push_back({d, 0});
        }
        continue;
      }
      order.push_back(filters[node]);
      stack.pop_back();
    }
  }
  return order;
}

class CFilterGraph;

// IEnumFilters over a snapshot of the graph; VFW_E_ENUM_OUT_OF_SYNC once the graph has changed,
// until Reset takes a new snapshot.
class CFilterEnumerator final : public CSingleInterfaceObject<IEnumFilters, IID_IEnumFilters> {
 public:
  CFilterEnumerator(CFilterGraph* graph, std::vector<CInterfacePtr<IBaseFilter>> filters,
                    uint64_t version, size_t pos);
  virtual ~CFilterEnumerator();
  CFilterEnumerator(const CFilterEnumerator&) = delete;
  CFilterEnumerator& operator=(const CFilterEnumerator&) = delete;

  STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cFilters) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumFilters** ppEnum) override;

 private:
  bool OutOfSync() const;

  CFilterGraph* const m_pGraph;  // counted
  std::mutex m_lock;             // guards the members below
  std::vector<CInterfacePtr<IBaseFilter>> m_filters;
  uint64_t m_version;
  size_t m_position;
};

// Lock rules. m_stateLock serialises state changes and is held across the filter calls one makes
// (clock, pin walks, Pause/Run/Stop), so a filter must not change the graph's state from inside
// those calls. m_filtersLock guards m_filters and m_version; m_eventsLock guards the event queue
// and the completion state. Neither is held while a filter is called (beyond AddRef), so a filter
// may notify, and the application may query, from any thread at any time.
class CFilterGraph final : public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IMediaEventSink {
 public:
  CFilterGraph() = default;
  virtual ~CFilterGraph() {
    Stop();
    std::vector<Entry> filters;
    {
      std::lock_guard<std::mutex> lock(m_filtersLock);
      filters.swap(m_filters);
    }
    for (auto& e : filters) DisconnectAllPins(e.filter.Get());
    for (auto& e : filters) e.filter->JoinFilterGraph(nullptr, nullptr);
    filters.clear();
    if (m_hEvent) CloseHandle(m_hEvent);
  }
  CFilterGraph(const CFilterGraph&) = delete;
  CFilterGraph& operator=(const CFilterGraph&) = delete;

  HRESULT Init() {
    m_hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m_hEvent) return E_OUTOFMEMORY;
    return CreateSystemClock(IID_IReferenceClock, reinterpret_cast<void**>(m_pClock.Receive()));
  }

  std::vector<CInterfacePtr<IBaseFilter>> Snapshot(uint64_t* version) {
    std::lock_guard<std::mutex> lock(m_filtersLock);
    if (version) *version = m_version;
    std::vector<CInterfacePtr<IBaseFilter>> out;
    for (const auto& e : m_filters) out.push_back(e.filter);
    return out;
  }
  uint64_t Version() {
    std::lock_guard<std::mutex> lock(m_filtersLock);
    return m_version;
  }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IFilterGraph || riid == IID_IGraphBuilder)
      *ppv = static_cast<IGraphBuilder*>(this);
    else if (riid == IID_IMediaControl || riid == IID_IDispatch)
      *ppv = static_cast<IMediaControl*>(this);
    else if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
      *ppv = static_cast<IMediaEventEx*>(this);
    else if (riid == IID_IMediaEventSink)
      *ppv = static_cast<IMediaEventSink*>(this);
    else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return m_cRef.AddRef(); }
  STDMETHODIMP_(ULONG) Release() override {
    return m_cRef.Release([this] { delete this; });
  }

  // IFilterGraph
  // A taken name gets a " 0001".." 9999" suffix (VFW_S_DUPLICATE_NAME); a null name is
  // generated from the suffix alone.
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override {
    if (!pFilter) return E_POINTER;
    CInterfacePtr<IUnknown> id = Identity(pFilter);
    std::wstring name;
    HRESULT result = S_OK;
    {
      std::lock_guard<std::mutex> lock(m_filtersLock);
      for (const auto& e : m_filters)
        if (e.id.Get() == id.Get()) return E_INVALIDARG;
      if (pName && !NameTaken(pName)) {
        name = pName;
      } else {
        std::wstring base = pName ? std::wstring(pName) + L" " : std::wstring();
        if (base.size() > MAX_FILTER_NAME - 5) base.resize(MAX_FILTER_NAME - 5);
        for (int i = 1; i <= kMaxNameSuffix && name.empty(); ++i) {
          std::wstring digits = std::to_wstring(i);
          std::wstring candidate = base + std::wstring(4 - digits.size(), L'0') + digits;
          if (!NameTaken(candidate.c_str())) name = candidate;
        }
        if (name.empty()) return VFW_E_DUPLICATE_NAME;
        if (pName) result = VFW_S_DUPLICATE_NAME;
      }
      m_filters.push_back(Entry{CInterfacePtr<IBaseFilter>(pFilter), id, name});
      ++m_version;
    }
    HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
    if (FAILED(hr)) {
      Forget(id.Get());
      return hr;
    }
    return result;
  }
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override {
    if (!pFilter) return E_POINTER;
    CInterfacePtr<IBaseFilter> removed = Forget(Identity(pFilter).Get());
    if (!removed) return E_FAIL;
    DisconnectAllPins(removed.Get());
    removed->JoinFilterGraph(nullptr, nullptr);
    return S_OK;
  }
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    uint64_t version = 0;
    auto filters = Snapshot(&version);
    *ppEnum = new (std::nothrow) CFilterEnumerator(this, std::move(filters), version, 0);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override {
    if (!pName || !ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    std::lock_guard<std::mutex> lock(m_filtersLock);
    for (const auto& e : m_filters)
      if (e.name == pName) {
        *ppFilter = e.filter.Get();
        (*ppFilter)->AddRef();
        return S_OK;
      }
    return VFW_E_NOT_FOUND;
  }
  // Both pins must belong to filters of this graph; the output pin makes the connection.
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override {
    if (!ppinOut || !ppinIn) return E_POINTER;
    if (!InGraph(ppinOut) || !InGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
    return ppinOut->Connect(ppinIn, pmt);
  }
  // Breaks the pin's connection and makes it again from the output pin, which negotiates the
  // media type afresh (the platform's graph passes no type either).
  STDMETHODIMP Reconnect(IPin* ppin) override {
    if (!ppin) return E_POINTER;
    CInterfacePtr<IPin> peer;
    if (FAILED(ppin->ConnectedTo(peer.Receive())) || !peer) return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION dir;
    HRESULT hr = ppin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    CInterfacePtr<IPin> out(dir == PINDIR_OUTPUT ? ppin : peer.Get());
    CInterfacePtr<IPin> in(dir == PINDIR_OUTPUT ? peer.Get() : ppin);
    out->Disconnect();
    in->Disconnect();
    return out->Connect(in.Get(), nullptr);
  }
  // Disconnects this one pin only, as published; the caller disconnects its peer too.
  STDMETHODIMP Disconnect(IPin* ppin) override {
    if (!ppin) return E_POINTER;
    return ppin->Disconnect();
  }
  STDMETHODIMP SetDefaultSyncSource() override {
    for (const auto& f : Snapshot(nullptr)) f->SetSyncSource(m_pClock.Get());
    return S_OK;
  }

  // IGraphBuilder: Render (see the file comment); Connect connects the pins directly only, and
  // there are no file sources.
  STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override {
    return ConnectDirect(ppinOut, ppinIn, nullptr);
  }
  STDMETHODIMP Render(IPin* ppinOut) override {
    if (!ppinOut) return E_POINTER;
    if (!InGraph(ppinOut)) return VFW_E_NOT_IN_GRAPH;
    PIN_DIRECTION dir;
    HRESULT hr = ppinOut->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    if (dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (IsConnected(ppinOut)) return VFW_E_ALREADY_CONNECTED;
    std::vector<CLSID> chain;
    return RenderPin(ppinOut, &chain);
  }
  STDMETHODIMP RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** ppFilter) override {
    if (ppFilter) *ppFilter = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP SetLogFile(DWORD_PTR) override { return S_OK; }
  STDMETHODIMP Abort() override { return S_OK; }
  STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

  // IDispatch (shared by IMediaControl and IMediaEvent): no type information.
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    return E_NOTIMPL;
  }

  // IMediaControl
  STDMETHODIMP Run() override {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (State() == State_Running) return S_OK;
    std::vector<CInterfacePtr<IBaseFilter>> order;
    HRESULT paused = S_OK;
    if (State() == State_Stopped) {
      paused = PauseLocked(&order);
      if (FAILED(paused)) return paused;
    } else {
      order = DownstreamFirst(Snapshot(nullptr));
    }
    RestartCompletionCount(order, true);
    REFERENCE_TIME now = 0;
    m_pClock->GetTime(&now);
    if (!m_bStarted) {
      m_rtRunStart = now + kRunLead;
      m_bStarted = true;
    } else {
      m_rtRunStart += now - m_rtPausedAt;
    }
    HRESULT result = paused;
    for (const auto& f : order) {
      HRESULT hr = f->Run(m_rtRunStart);
      if (FAILED(hr)) {
        StopAll(order);
        return hr;
      }
      if (hr != S_OK) result = S_FALSE;
    }
    SetState(State_Running);
    return result;
  }
  STDMETHODIMP Pause() override {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (State() == State_Paused) return S_OK;
    std::vector<CInterfacePtr<IBaseFilter>> order;
    return PauseLocked(&order);
  }
  STDMETHODIMP Stop() override {
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (State() == State_Stopped) return S_OK;
    auto order = DownstreamFirst(Snapshot(nullptr));
    if (State() == State_Running)
      for (const auto& f : order) f->Pause();
    return StopAll(order);
  }
  // The graph's state, with the filters' own answers: a failure, else VFW_S_STATE_INTERMEDIATE
  // while any filter is still changing state, else VFW_S_CANT_CUE. The time-out bounds the
  // whole call.
  STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override {
    if (!pfs) return E_POINTER;
    *pfs = State();
    CDeadline deadline(ToWaitMs(msTimeout));
    HRESULT result = S_OK;
    for (const auto& f : Snapshot(nullptr)) {
      FILTER_STATE fs = State_Stopped;
      HRESULT hr = f->GetState(deadline.Remaining(), &fs);
      if (FAILED(hr)) return hr;
      if (hr == VFW_S_STATE_INTERMEDIATE)
        result = hr;
      else if (hr == VFW_S_CANT_CUE && result == S_OK)
        result = hr;
    }
    return result;
  }
  STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP AddSourceFilter(BSTR, IDispatch** ppUnk) override {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP get_FilterCollection(IDispatch** ppUnk) override {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP get_RegFilterCollection(IDispatch** ppUnk) override {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  // Pauses so that filters can cue data, then stops without waiting for the pause to complete;
  // S_FALSE when some filter was still on its way to paused.
  STDMETHODIMP StopWhenReady() override {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
    OAFilterState fs;
    HRESULT cue = GetState(0, &fs);
    hr = Stop();
    if (FAILED(hr)) return hr;
    return cue == VFW_S_STATE_INTERMEDIATE ? S_FALSE : S_OK;
  }

  // IMediaEvent
  // A manual-reset event, set while the queue holds events.
  STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override {
    if (!hEvent) return E_POINTER;
    *hEvent = reinterpret_cast<OAEVENT>(m_hEvent);
    return S_OK;
  }
  STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                        LONG msTimeout) override {
    if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
    *lEventCode = 0;
    *lParam1 = *lParam2 = 0;
    std::unique_lock<std::mutex> lock(m_eventsLock);
    if (!CDeadline(ToWaitMs(msTimeout)).Wait(m_queued, lock, [this] { return !m_queue.empty(); }))
      return E_ABORT;
    Event e = PopLocked();
    *lEventCode = e.code;
    *lParam1 = e.p1;
    *lParam2 = e.p2;
    return S_OK;
  }
  // Waits for the end of playback (see the file comment); the queue is left untouched.
  STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override {
    if (!pEvCode) return E_POINTER;
    *pEvCode = 0;
    if (State() != State_Running) return VFW_E_WRONG_STATE;
    std::unique_lock<std::mutex> lock(m_eventsLock);
    if (!CDeadline(ToWaitMs(msTimeout)).Wait(m_queued, lock, [this] { return m_lEndCode != 0; }))
      return E_ABORT;
    *pEvCode = m_lEndCode;
    return S_OK;
  }
  // Only EC_COMPLETE has a default handling here; for any other code there is nothing to change.
  STDMETHODIMP CancelDefaultHandling(LONG lEvCode) override {
    if (lEvCode != EC_COMPLETE) return S_FALSE;
    std::lock_guard<std::mutex> lock(m_eventsLock);
    m_bDefaultComplete = false;
    return S_OK;
  }
  STDMETHODIMP RestoreDefaultHandling(LONG lEvCode) override {
    if (lEvCode != EC_COMPLETE) return S_FALSE;
    std::lock_guard<std::mutex> lock(m_eventsLock);
    m_bDefaultComplete = true;
    return S_OK;
  }
  // No event this runtime queues carries allocated parameters.
  STDMETHODIMP FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

  // IMediaEventEx: there are no windows to post to natively, so only "no window" is accepted.
  STDMETHODIMP SetNotifyWindow(OAHWND hwnd, LONG, LONG_PTR) override {
    return hwnd == 0 ? S_OK : E_NOTIMPL;
  }
  // With AM_MEDIAEVENT_NONOTIFY the queue is emptied and stays empty.
  STDMETHODIMP SetNotifyFlags(LONG lNoNotifyFlags) override {
    if (lNoNotifyFlags != 0 && lNoNotifyFlags != AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_eventsLock);
    m_lNotifyFlags = lNoNotifyFlags;
    if (m_lNotifyFlags & AM_MEDIAEVENT_NONOTIFY) {
      m_queue.clear();
      ResetEvent(m_hEvent);
    }
    return S_OK;
  }
  STDMETHODIMP GetNotifyFlags(LONG* lplNoNotifyFlags) override {
    if (!lplNoNotifyFlags) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_eventsLock);
    *lplNoNotifyFlags = m_lNotifyFlags;
    return S_OK;
  }

  // IMediaEventSink
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override {
    std::lock_guard<std::mutex> lock(m_eventsLock);
    if (EventCode == EC_COMPLETE) {
      if (FAILED(static_cast<HRESULT>(EventParam1)) && SUCCEEDED(m_hrCompleteStatus))
        m_hrCompleteStatus = static_cast<HRESULT>(EventParam1);
      const bool complete = ++m_lCompletesReceived == m_lCompletesExpected;
      if (complete) EndLocked(EC_COMPLETE);
      if (!m_bDefaultComplete)
        QueueLocked(Event{EventCode, EventParam1, EventParam2});
      else if (complete)
        QueueLocked(Event{EC_COMPLETE, m_hrCompleteStatus, 0});
      return S_OK;
    }
    if (EventCode == EC_ERRORABORT || EventCode == EC_USERABORT) EndLocked(EventCode);
    QueueLocked(Event{EventCode, EventParam1, EventParam2});
    return S_OK;
  }

 private:
  struct Entry {
    CInterfacePtr<IBaseFilter> filter;
    CInterfacePtr<IUnknown> id;  // COM identity, for comparisons
    std::wstring name;
  };
  struct Event {
    LONG code;
    LONG_PTR p1;
    LONG_PTR p2;
  };

  FILTER_STATE State() const { return static_cast<FILTER_STATE>(m_state.load()); }
  void SetState(FILTER_STATE s) { m_state.store(s); }

  // Caller holds m_filtersLock.
  bool NameTaken(const wchar_t* name) const {
    for (const auto& e : m_filters)
      if (e.name == name) return true;
    return false;
  }

  CInterfacePtr<IBaseFilter> Forget(IUnknown* id) {
    std::lock_guard<std::mutex> lock(m_filtersLock);
    for (auto it = m_filters.begin(); it != m_filters.end(); ++it)
      if (id && it->id.Get() == id) {
        CInterfacePtr<IBaseFilter> f = it->filter;
        m_filters.erase(it);
        ++m_version;
        return f;
      }
    return CInterfacePtr<IBaseFilter>();
  }

  bool InGraph(IPin* pin) {
    CInterfacePtr<IBaseFilter> owner = OwnerOf(pin);
    if (!owner) return false;
    CInterfacePtr<IUnknown> id = Identity(owner.Get());
    std::lock_guard<std::mutex> lock(m_filtersLock);
    for (const auto& e : m_filters)
      if (e.id.Get() == id.Get()) return true;
    return false;
  }

  // Graph building. No graph lock is held while filters are called; filters are added and
  // removed through AddFilter and RemoveFilter, as a host would, so a filter may use the graph
  // from inside its pins' connection calls.

  // Renders pOut: S_OK, VFW_S_PARTIAL_RENDER, or a failure that leaves the graph as it was.
  // *pChain holds the classes of the filters added upstream of pOut in this attempt.
  HRESULT RenderPin(IPin* pOut, std::vector<CLSID>* pChain) {
    // First the filters already in the graph with a free input pin.
    CInterfacePtr<IBaseFilter> owner = OwnerOf(pOut);
    CInterfacePtr<IUnknown> ownerId = owner ? Identity(owner.Get()) : CInterfacePtr<IUnknown>();
    for (const auto& f : Snapshot(nullptr)) {
      if (Identity(f.Get()).Get() == ownerId.Get()) continue;
      for (const auto& in : FreePins(f.Get(), PINDIR_INPUT, false)) {
        const HRESULT hr = ConnectAndRender(pOut, in.Get(), f.Get(), pChain);
        if (SUCCEEDED(hr)) return hr;
      }
    }
    // Then the mapper's filters for the pin's types, each added, connected and rendered from, and
    // removed again when that fails.
    if (pChain->size() >= kMaxChain) return VFW_E_CANNOT_RENDER;
    for (const Candidate& c : RegisteredCandidates(ProposedTypes(pOut))) {
      bool inChain = false;
      for (const CLSID& k : *pChain) inChain = inChain || k == c.clsid;
      CInterfacePtr<IBaseFilter> f;
      if (inChain ||
          FAILED(c.moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                         reinterpret_cast<void**>(f.Receive()))) ||
          !f || FAILED(AddFilter(f.Get(), c.name.c_str()))) {
        continue;
      }
      pChain->push_back(c.clsid);
      HRESULT hr = VFW_E_CANNOT_RENDER;
      for (const auto& in : FreePins(f.Get(), PINDIR_INPUT, false)) {
        hr = ConnectAndRender(pOut, in.Get(), f.Get(), pChain);
        if (SUCCEEDED(hr)) break;
      }
      pChain->pop_back();
      if (SUCCEEDED(hr)) return hr;
      RemoveFilter(f.Get());
    }
    return VFW_E_CANNOT_RENDER;
  }

  // Connects pOut to pIn of f, then renders each of f's free output pins (a filter without any
  // renders what it takes). Undoes the connection when none of them renders.
  HRESULT ConnectAndRender(IPin* pOut, IPin* pIn, IBaseFilter* f, std::vector<CLSID>* pChain) {
    if (FAILED(ConnectDirect(pOut, pIn, nullptr))) return VFW_E_CANNOT_RENDER;
    const auto outputs = FreePins(f, PINDIR_OUTPUT, true);
    HRESULT result = S_OK;
    size_t rendered = 0;
    for (const auto& out : outputs) {
      const HRESULT hr = RenderPin(out.Get(), pChain);
      if (FAILED(hr)) continue;
      ++rendered;
      if (hr == VFW_S_PARTIAL_RENDER) result = hr;
    }
    if (rendered < outputs.size())
      result = rendered == 0 ? VFW_E_CANNOT_RENDER : VFW_S_PARTIAL_RENDER;
    if (FAILED(result)) {
      pOut->Disconnect();
      pIn->Disconnect();
    }
    return result;
  }

  // Caller holds m_stateLock. From stopped, first hands out the clock and restarts the completion
  // count. Fills *order with the filters downstream first.
  HRESULT PauseLocked(std::vector<CInterfacePtr<IBaseFilter>>* order) {
    *order = DownstreamFirst(Snapshot(nullptr));
    const FILTER_STATE from = State();
    if (from == State_Stopped) {
      for (const auto& f : *order) f->SetSyncSource(m_pClock.Get());
      RestartCompletionCount(*order, false);
      std::lock_guard<std::mutex> lock(m_eventsLock);
      m_lEndCode = 0;
      if (!m_bClockAnnounced) {
        m_bClockAnnounced = true;
        QueueLocked(Event{EC_CLOCK_CHANGED, 0, 0});
      }
    }
    HRESULT result = S_OK;
    for (const auto& f : *order) {
      HRESULT hr = f->Pause();
      if (FAILED(hr)) {
        StopAll(*order);
        return hr;
      }
      if (hr != S_OK) result = S_FALSE;
    }
    if (from == State_Running) m_pClock->GetTime(&m_rtPausedAt);
    SetState(State_Paused);
    return result;
  }

  // Caller holds m_stateLock. Counts the renderers among the filters and restarts the count of
  // EC_COMPLETE received; going to running (bRunning), also deletes the queued EC_COMPLETE.
  void RestartCompletionCount(const std::vector<CInterfacePtr<IBaseFilter>>& filters,
                              bool bRunning) {
    LONG renderers = 0;
    for (const auto& f : filters)
      if (IsRenderer(f.Get())) ++renderers;
    std::lock_guard<std::mutex> lock(m_eventsLock);
    m_lCompletesExpected = renderers;
    m_lCompletesReceived = 0;
    m_hrCompleteStatus = S_OK;
    if (!bRunning) return;
    for (auto it = m_queue.begin(); it != m_queue.end();)
      it = it->code == EC_COMPLETE ? m_queue.erase(it) : it + 1;
    if (m_queue.empty()) ResetEvent(m_hEvent);
  }

  // Caller holds m_stateLock. Stops every filter even when one fails; returns the first failure.
  HRESULT StopAll(const std::vector<CInterfacePtr<IBaseFilter>>& order) {
    HRESULT result = S_OK;
    for (const auto& f : order) {
      HRESULT hr = f->Stop();
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    m_bStarted = false;
    SetState(State_Stopped);
    return result;
  }

  // Caller holds m_eventsLock. The first end of playback since the graph left the stopped state.
  void EndLocked(LONG code) {
    if (m_lEndCode != 0) return;
    m_lEndCode = code;
    m_queued.notify_all();
  }
  // Caller holds m_eventsLock.
  void QueueLocked(const Event& e) {
    if (m_lNotifyFlags & AM_MEDIAEVENT_NONOTIFY) return;
    m_queue.push_back(e);
    SetEvent(m_hEvent);
    m_queued.notify_all();
  }
  Event PopLocked() {
    Event e = m_queue.front();
    m_queue.pop_front();
    if (m_queue.empty()) ResetEvent(m_hEvent);
    return e;
  }

  CRefCount m_cRef{1};
  CInterfacePtr<IReferenceClock> m_pClock;
  HANDLE m_hEvent = nullptr;

  std::mutex m_stateLock;
  std::atomic<int> m_state{State_Stopped};  // written under m_stateLock, read anywhere
  bool m_bStarted = false;                  // m_rtRunStart is valid (ran since the last stop)
  REFERENCE_TIME m_rtRunStart = 0;
  REFERENCE_TIME m_rtPausedAt = 0;

  std::mutex m_filtersLock;
  std::vector<Entry> m_filters;
  uint64_t m_version = 0;  // changes with every add and remove

  std::mutex m_eventsLock;
  std::condition_variable m_queued;  // an event was queued, or playback ended
  std::deque<Event> m_queue;
  bool m_bDefaultComplete = true;
  bool m_bClockAnnounced = false;
  LONG m_lNotifyFlags = 0;
  LONG m_lCompletesExpected = 0;
  LONG m_lCompletesReceived = 0;
  HRESULT m_hrCompleteStatus = S_OK;
  LONG m_lEndCode = 0;  // EC_COMPLETE, EC_ERRORABORT or EC_USERABORT; 0 while playback goes on
};

CFilterEnumerator::CFilterEnumerator(CFilterGraph* graph,
                                     std::vector<CInterfacePtr<IBaseFilter>> filters,
                                     uint64_t version, size_t pos)
    : m_pGraph(graph), m_filters(std::move(filters)), m_version(version), m_position(pos) {
  static_cast<IGraphBuilder*>(m_pGraph)->AddRef();
}

CFilterEnumerator::~CFilterEnumerator() { static_cast<IGraphBuilder*>(m_pGraph)->Release(); }

bool CFilterEnumerator::OutOfSync() const { return m_pGraph->Version() != m_version; }

STDMETHODIMP CFilterEnumerator::Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) {
  if (!ppFilter) return E_POINTER;
  if (!pcFetched && cFilters != 1) return E_INVALIDARG;
  if (pcFetched) *pcFetched = 0;
  std::lock_guard<std::mutex> lock(m_lock);
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG n = 0;
  while (n < cFilters && m_position < m_filters.size()) {
    ppFilter[n] = m_filters[m_position++].Get();
    ppFilter[n++]->AddRef();
  }
  if (pcFetched) *pcFetched = n;
  return n == cFilters ? S_OK : S_FALSE;
}

STDMETHODIMP CFilterEnumerator::Skip(ULONG cFilters) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  const size_t left = m_filters.size() - m_position;
  if (cFilters > left) {
    m_position = m_filters.size();
    return S_FALSE;
  }
  m_position += cFilters;
  return S_OK;
}

STDMETHODIMP CFilterEnumerator::Reset() {
  uint64_t version = 0;
  auto filters = m_pGraph->Snapshot(&version);
  std::lock_guard<std::mutex> lock(m_lock);
  m_filters = std::move(filters);
  m_version = version;
  m_position = 0;
  return S_OK;
}

STDMETHODIMP CFilterEnumerator::Clone(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_lock);
  *ppEnum = new (std::nothrow) CFilterEnumerator(m_pGraph, m_filters, m_version, m_position);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

HRESULT CreateFilterGraph(REFIID iid, void** ppv) { return CreateObject<CFilterGraph>(iid, ppv); }

}  // namespace ZelRuntime
