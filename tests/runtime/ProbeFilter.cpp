// The probe filter and its pins: just enough of IBaseFilter and IPin for a filter graph to add,
// connect, order, clock and change the state of the filter, with every call logged.
#include "ProbeFilter.h"

#include <algorithm>

namespace probe {

// Stands in for real DirectShow filters: it builds a filter with named input and output pins,
// answers a graph's calls with results set in its options, and writes the filter's state, clock
// and join calls to a log. A graph reaches pins through EnumPins or FindPin; Connect on an output
// pin calls ReceiveConnection on the input pin, and each side then holds the other as its peer.
// Pins have no count of their own but share the filter's, so a connected pair keeps both filters
// alive until the peers are dropped. Locks guard the mutable state and are released before calls
// into other objects' connection, release or event code.
void CCallLog::Add(const std::string& entry) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_entries.push_back(entry);
}

// Returns a copy made under the lock, so a caller can walk it while filters go on adding entries.
std::vector<std::string> CCallLog::Entries() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_entries;
}

// Gives the position of the first match, or -1 if there is none. With entries "Join", "Pause",
// "Pause", looking up "Pause" gives 1, so comparing two positions shows which call came first.
int CCallLog::IndexOf(const std::string& e) const {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = std::find(m_entries.begin(), m_entries.end(), e);
  return it == m_entries.end() ? -1 : static_cast<int>(it - m_entries.begin());
}

void CCallLog::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_entries.clear();
}

// --- pins ---------------------------------------------------------------------------------------

namespace {

// IEnumPins over a fixed list of pins, each counted.
class CProbePinEnumerator final : public IEnumPins {
 public:
  CProbePinEnumerator(std::vector<IPin*> pins, size_t pos)
      : m_pins(std::move(pins)), m_position(pos) {
    // A pin's AddRef counts on its filter, so an open enumerator keeps the filter, and with it the
    // raw pointers in this list, alive.
    for (IPin* p : m_pins) p->AddRef();
  }
  virtual ~CProbePinEnumerator() {
    for (IPin* p : m_pins) p->Release();
  }
  CProbePinEnumerator(const CProbePinEnumerator&) = delete;
  CProbePinEnumerator& operator=(const CProbePinEnumerator&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumPins)) {
      *ppv = static_cast<IEnumPins*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the object, and m_cRef with it, may be gone after the
    // delete.
    ULONG n = --m_cRef;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
    if (!ppPins) return E_POINTER;
    // Without pcFetched the caller could not learn of a short result, so a null is accepted only
    // when exactly one pin is asked for.
    if (!pcFetched && cPins != 1) return E_INVALIDARG;
    ULONG n = 0;
    // Hands out pins until the request or the list runs out. With two pins, position 1 and cPins
    // 2, one pin is returned, n is 1 and the result is S_FALSE. Each returned pin carries a
    // reference the caller must release.
    while (n < cPins && m_position < m_pins.size()) {
      ppPins[n] = m_pins[m_position++];
      ppPins[n++]->AddRef();
    }
    if (pcFetched) *pcFetched = n;
    return n == cPins ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cPins) override {
    m_position = std::min<size_t>(m_pins.size(), m_position + cPins);
    return m_position < m_pins.size() || cPins == 0 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_position = 0;
    return S_OK;
  }
  // The copy starts at the current position, not at the beginning, and its constructor takes its
  // own references on the pins.
  STDMETHODIMP Clone(IEnumPins** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new CProbePinEnumerator(m_pins, m_position);
    return S_OK;
  }

 private:
  std::atomic<ULONG> m_cRef{1};
  std::vector<IPin*> m_pins;
  size_t m_position;
};

}  // namespace

// The owner is stored without a reference: the filter holds its pins in m_pins, so counting it
// here would keep it from ever reaching zero.
CProbePin::CProbePin(CProbeFilter* owner, PIN_DIRECTION dir, const std::wstring& name,
                     HRESULT receiveResult)
    : m_pOwner(owner),
      m_dir(dir),
      m_name(name),
      m_receiveResult(receiveResult),
      m_lastConnectMajor(GUID_NULL) {}

CProbePin::~CProbePin() { DropPeer(); }

GUID CProbePin::LastConnectMajorType() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_lastConnectMajor;
}

// Takes the peer out under the lock and releases it afterwards. That release can destroy the
// peer's filter, whose pins then drop their own peers, and this must not happen while m_lock is
// held. A second call finds null and does nothing.
void CProbePin::DropPeer() {
  IPin* peer = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    std::swap(peer, m_pPeer);
  }
  if (peer) peer->Release();
}

STDMETHODIMP CProbePin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
    *ppv = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// Counts go to the owning filter, so a reference to a pin keeps the whole filter alive.
STDMETHODIMP_(ULONG) CProbePin::AddRef() { return m_pOwner->AddRef(); }
STDMETHODIMP_(ULONG) CProbePin::Release() { return m_pOwner->Release(); }

// Only an output pin can start a connection. The other pin is asked first, and the peer is stored
// only once it has accepted, so a refusal leaves this pin unconnected.
STDMETHODIMP CProbePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  if (m_dir != PINDIR_OUTPUT) return E_UNEXPECTED;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pPeer) return VFW_E_ALREADY_CONNECTED;
    // Recorded before the attempt, so the type of a refused connection can be read too. GUID_NULL
    // means the caller gave no type, even though the other pin is then offered MEDIATYPE_Stream.
    m_lastConnectMajor = pmt ? pmt->majortype : GUID_NULL;
  }
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Stream;
  mt.subtype = MEDIASUBTYPE_NULL;
  mt.formattype = FORMAT_None;
  // Called without m_lock, since the mutex is not recursive and the receiver may call back into
  // this pin.
  HRESULT hr = pReceivePin->ReceiveConnection(this, pmt ? pmt : &mt);
  if (FAILED(hr)) return hr;
  pReceivePin->AddRef();
  std::lock_guard<std::mutex> lock(m_lock);
  m_pPeer = pReceivePin;
  return S_OK;
}

STDMETHODIMP CProbePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  if (m_dir != PINDIR_INPUT) return E_UNEXPECTED;
  // Lets a test make this pin refuse with a chosen code. Only failure codes count; a success code
  // such as S_FALSE falls through to the normal path and ends in S_OK.
  if (FAILED(m_receiveResult)) return m_receiveResult;
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_pPeer) return VFW_E_ALREADY_CONNECTED;
  pConnector->AddRef();
  m_pPeer = pConnector;
  return S_OK;
}

// Clears this end only; the other pin keeps its peer until it is disconnected as well. S_FALSE
// reports that there was nothing to disconnect.
STDMETHODIMP CProbePin::Disconnect() {
  IPin* peer = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    std::swap(peer, m_pPeer);
  }
  if (!peer) return S_FALSE;
  peer->Release();
  return S_OK;
}

STDMETHODIMP CProbePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_lock);
  *pPin = m_pPeer;
  if (!m_pPeer) return VFW_E_NOT_CONNECTED;
  // The reference is taken while the lock is held, so a Disconnect on another thread cannot
  // release the peer in between.
  m_pPeer->AddRef();
  return S_OK;
}

STDMETHODIMP CProbePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  *pmt = AM_MEDIA_TYPE{};
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_pPeer) return VFW_E_NOT_CONNECTED;
  pmt->majortype = MEDIATYPE_Stream;
  pmt->formattype = FORMAT_None;
  return S_OK;
}

STDMETHODIMP CProbePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = m_pOwner;
  // The caller owns this reference and must release pFilter, as FindPin does below.
  m_pOwner->AddRef();
  pInfo->dir = m_dir;
  // Cuts a long name so that the terminator still fits. "Out0" gives n = 4, with the zero written
  // at index 4.
  size_t n = std::min(m_name.size(), static_cast<size_t>(MAX_PIN_NAME - 1));
  std::copy(m_name.begin(), m_name.begin() + static_cast<std::ptrdiff_t>(n), pInfo->achName);
  pInfo->achName[n] = 0;
  return S_OK;
}

STDMETHODIMP CProbePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CProbePin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(WCHAR)));
  if (!*Id) return E_OUTOFMEMORY;
  std::copy(m_name.begin(), m_name.end(), *Id);
  (*Id)[m_name.size()] = 0;
  return S_OK;
}

STDMETHODIMP CProbePin::QueryAccept(const AM_MEDIA_TYPE*) { return S_OK; }

STDMETHODIMP CProbePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CProbePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP CProbePin::EndOfStream() { return S_OK; }
STDMETHODIMP CProbePin::BeginFlush() { return S_OK; }
STDMETHODIMP CProbePin::EndFlush() { return S_OK; }
STDMETHODIMP CProbePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// --- filter -------------------------------------------------------------------------------------

CProbeFilter::CProbeFilter(const std::string& tag, CCallLog* log, const ProbeOptions& options)
    : m_tag(tag), m_pLog(log), m_options(options) {
  // Inputs come first, and the enumerator keeps this order: two inputs and one output give In0,
  // In1, Out0.
  for (int i = 0; i < options.inputs; ++i)
    m_pins.push_back(std::make_unique<CProbePin>(this, PINDIR_INPUT, L"In" + std::to_wstring(i),
                                                 options.receiveResult));
  for (int i = 0; i < options.outputs; ++i)
    m_pins.push_back(std::make_unique<CProbePin>(this, PINDIR_OUTPUT, L"Out" + std::to_wstring(i)));
}

// Only the clock is released here, as the graph pointer was never counted. The pins are destroyed
// after this body and drop their peers themselves.
CProbeFilter::~CProbeFilter() {
  if (m_pClock) m_pClock->Release();
}

// The pointer is returned without a reference, so the caller must not release it.
IFilterGraph* CProbeFilter::Graph() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pGraph;
}

std::wstring CProbeFilter::Name() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_name;
}

IReferenceClock* CProbeFilter::Clock() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_pClock;
}

REFERENCE_TIME CProbeFilter::RunStart() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_rtRunStart;
}

// Breaks the cycle in which two connected filters hold each other. The caller needs its own
// reference on this filter, because a peer destroyed during the loop gives back the one it held.
void CProbeFilter::DropPeers() {
  for (auto& p : m_pins) p->DropPeer();
}

STDMETHODIMP CProbeFilter::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IAMFilterMiscFlags is offered only when miscFlags is not negative; with -1 the filter looks
  // like one that does not support the interface.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPersist) ||
      IsEqualIID(riid, IID_IMediaFilter) || IsEqualIID(riid, IID_IBaseFilter)) {
    *ppv = static_cast<IBaseFilter*>(this);
  } else if (IsEqualIID(riid, IID_IAMFilterMiscFlags) && m_options.miscFlags >= 0) {
    *ppv = static_cast<IAMFilterMiscFlags*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CProbeFilter::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CProbeFilter::Release() {
  ULONG n = --m_cRef;
  if (n == 0) delete this;
  return n;
}

STDMETHODIMP CProbeFilter::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = m_options.clsid;
  return S_OK;
}

STDMETHODIMP CProbeFilter::Stop() {
  Log("Stop");
  std::lock_guard<std::mutex> lock(m_lock);
  m_state = State_Stopped;
  return S_OK;
}

STDMETHODIMP CProbeFilter::Pause() {
  Log("Pause");
  bool bFromStopped = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // Remembers whether this call leaves the stopped state, so that pausing again, or pausing from
    // running, does not send a second completion.
    bFromStopped = m_state == State_Stopped;
    m_state = State_Paused;
  }
  // Runs after the lock is gone, since NotifyComplete calls Graph, which takes the same mutex.
  if (bFromStopped && m_options.completeFrom && std::string(m_options.completeFrom) == "Pause")
    NotifyComplete();
  // The state is already State_Paused here, even if the configured result is a failure.
  return m_options.pauseResult;
}

STDMETHODIMP CProbeFilter::Run(REFERENCE_TIME tStart) {
  Log("Run");
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_state = State_Running;
    m_rtRunStart = tStart;
  }
  if (m_options.completeFrom && std::string(m_options.completeFrom) == "Run") NotifyComplete();
  return S_OK;
}

// Sends EC_COMPLETE with this filter as the second parameter, through the event sink of the graph
// it has joined. Outside a graph it returns E_UNEXPECTED. The sink is held only for the length of
// the call.
HRESULT CProbeFilter::NotifyComplete(LONG_PTR p1) {
  IFilterGraph* pGraph = Graph();
  if (!pGraph) return E_UNEXPECTED;
  IMediaEventSink* pSink = nullptr;
  HRESULT hr = pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pSink));
  if (FAILED(hr)) return hr;
  hr = pSink->Notify(EC_COMPLETE, p1, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  pSink->Release();
  return hr;
}

STDMETHODIMP CProbeFilter::GetState(DWORD, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_lock);
  *State = m_state;
  return m_options.getStateResult;
}

STDMETHODIMP CProbeFilter::SetSyncSource(IReferenceClock* pClock) {
  Log(pClock ? "SetSyncSource" : "SetSyncSource(null)");
  // The new clock is counted before the old one is released, so setting the same clock again
  // cannot drop its last reference.
  if (pClock) pClock->AddRef();
  IReferenceClock* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    old = m_pClock;
    m_pClock = pClock;
  }
  if (old) old->Release();
  return S_OK;
}

STDMETHODIMP CProbeFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_lock);
  *pClock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

STDMETHODIMP CProbeFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::vector<IPin*> pins;
  for (auto& p : m_pins) pins.push_back(p.get());
  *ppEnum = new CProbePinEnumerator(std::move(pins), 0);
  return S_OK;
}

STDMETHODIMP CProbeFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!Id || !ppPin) return E_POINTER;
  for (auto& p : m_pins) {
    PIN_INFO info;
    p->QueryPinInfo(&info);
    // QueryPinInfo added a reference to this filter for each pin looked at; without this release
    // the filter would never be destroyed.
    info.pFilter->Release();
    if (std::wstring(info.achName) == Id) {
      *ppPin = p.get();
      p->AddRef();
      return S_OK;
    }
  }
  *ppPin = nullptr;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CProbeFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_lock);
  size_t n = std::min(m_name.size(), static_cast<size_t>(MAX_FILTER_NAME - 1));
  std::copy(m_name.begin(), m_name.begin() + static_cast<std::ptrdiff_t>(n), pInfo->achName);
  pInfo->achName[n] = 0;
  pInfo->pGraph = m_pGraph;
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

STDMETHODIMP CProbeFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  Log(pGraph ? "Join" : "Leave");
  std::lock_guard<std::mutex> lock(m_lock);
  // Stored without a reference: the graph holds its filters, and counting it in return would form
  // a cycle. Leaving passes null, which clears the pointer.
  m_pGraph = pGraph;
  m_name = pName ? pName : L"";
  return S_OK;
}

STDMETHODIMP CProbeFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo) *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP_(ULONG) CProbeFilter::GetMiscFlags() {
  return static_cast<ULONG>(m_options.miscFlags);
}

}  // namespace probe
