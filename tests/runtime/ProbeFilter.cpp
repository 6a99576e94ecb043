// The probe filter and its pins: just enough of IBaseFilter and IPin for a filter graph to add,
// connect, order, clock and change the state of the filter, with every call logged.
#include "ProbeFilter.h"

#include <algorithm>

namespace probe {

void CallLog::Add(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.push_back(entry);
}

std::vector<std::string> CallLog::Entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

int CallLog::IndexOf(const std::string& e) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find(entries_.begin(), entries_.end(), e);
  return it == entries_.end() ? -1 : static_cast<int>(it - entries_.begin());
}

void CallLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.clear();
}

// --- pins ---------------------------------------------------------------------------------------

namespace {

// IEnumPins over a fixed list of pins, each counted.
class PinEnumerator final : public IEnumPins {
 public:
  PinEnumerator(std::vector<IPin*> pins, size_t pos) : pins_(std::move(pins)), pos_(pos) {
    for (IPin* p : pins_) p->AddRef();
  }
  virtual ~PinEnumerator() {
    for (IPin* p : pins_) p->Release();
  }
  PinEnumerator(const PinEnumerator&) = delete;
  PinEnumerator& operator=(const PinEnumerator&) = delete;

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
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
    if (!ppPins) return E_POINTER;
    if (!pcFetched && cPins != 1) return E_INVALIDARG;
    ULONG n = 0;
    while (n < cPins && pos_ < pins_.size()) {
      ppPins[n] = pins_[pos_++];
      ppPins[n++]->AddRef();
    }
    if (pcFetched) *pcFetched = n;
    return n == cPins ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cPins) override {
    pos_ = std::min(pins_.size(), pos_ + cPins);
    return pos_ < pins_.size() || cPins == 0 ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumPins** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new PinEnumerator(pins_, pos_);
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::vector<IPin*> pins_;
  size_t pos_;
};

}  // namespace

ProbePin::ProbePin(ProbeFilter* owner, PIN_DIRECTION dir, const std::wstring& name)
    : owner_(owner), dir_(dir), name_(name), lastConnectMajor_(GUID_NULL) {}

ProbePin::~ProbePin() { DropPeer(); }

GUID ProbePin::LastConnectMajorType() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastConnectMajor_;
}

void ProbePin::DropPeer() {
  IPin* peer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::swap(peer, peer_);
  }
  if (peer) peer->Release();
}

STDMETHODIMP ProbePin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin)) {
    *ppv = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ProbePin::AddRef() { return owner_->AddRef(); }
STDMETHODIMP_(ULONG) ProbePin::Release() { return owner_->Release(); }

STDMETHODIMP ProbePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  if (dir_ != PINDIR_OUTPUT) return E_UNEXPECTED;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    lastConnectMajor_ = pmt ? pmt->majortype : GUID_NULL;
  }
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Stream;
  mt.subtype = MEDIASUBTYPE_NULL;
  mt.formattype = FORMAT_None;
  HRESULT hr = pReceivePin->ReceiveConnection(this, pmt ? pmt : &mt);
  if (FAILED(hr)) return hr;
  pReceivePin->AddRef();
  std::lock_guard<std::mutex> lock(mu_);
  peer_ = pReceivePin;
  return S_OK;
}

STDMETHODIMP ProbePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  if (dir_ != PINDIR_INPUT) return E_UNEXPECTED;
  std::lock_guard<std::mutex> lock(mu_);
  if (peer_) return VFW_E_ALREADY_CONNECTED;
  pConnector->AddRef();
  peer_ = pConnector;
  return S_OK;
}

STDMETHODIMP ProbePin::Disconnect() {
  IPin* peer = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::swap(peer, peer_);
  }
  if (!peer) return S_FALSE;
  peer->Release();
  return S_OK;
}

STDMETHODIMP ProbePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  std::lock_guard<std::mutex> lock(mu_);
  *pPin = peer_;
  if (!peer_) return VFW_E_NOT_CONNECTED;
  peer_->AddRef();
  return S_OK;
}

STDMETHODIMP ProbePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  *pmt = AM_MEDIA_TYPE{};
  std::lock_guard<std::mutex> lock(mu_);
  if (!peer_) return VFW_E_NOT_CONNECTED;
  pmt->majortype = MEDIATYPE_Stream;
  pmt->formattype = FORMAT_None;
  return S_OK;
}

STDMETHODIMP ProbePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = owner_;
  owner_->AddRef();
  pInfo->dir = dir_;
  size_t n = std::min(name_.size(), static_cast<size_t>(MAX_PIN_NAME - 1));
  std::copy(name_.begin(), name_.begin() + static_cast<std::ptrdiff_t>(n), pInfo->achName);
  pInfo->achName[n] = 0;
  return S_OK;
}

STDMETHODIMP ProbePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = dir_;
  return S_OK;
}

STDMETHODIMP ProbePin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(WCHAR)));
  if (!*Id) return E_OUTOFMEMORY;
  std::copy(name_.begin(), name_.end(), *Id);
  (*Id)[name_.size()] = 0;
  return S_OK;
}

STDMETHODIMP ProbePin::QueryAccept(const AM_MEDIA_TYPE*) { return S_OK; }

STDMETHODIMP ProbePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP ProbePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP ProbePin::EndOfStream() { return S_OK; }
STDMETHODIMP ProbePin::BeginFlush() { return S_OK; }
STDMETHODIMP ProbePin::EndFlush() { return S_OK; }
STDMETHODIMP ProbePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// --- filter -------------------------------------------------------------------------------------

ProbeFilter::ProbeFilter(const std::string& tag, CallLog* log, const ProbeOptions& options)
    : tag_(tag), log_(log), options_(options) {
  for (int i = 0; i < options.inputs; ++i)
    pins_.push_back(std::make_unique<ProbePin>(this, PINDIR_INPUT, L"In" + std::to_wstring(i)));
  for (int i = 0; i < options.outputs; ++i)
    pins_.push_back(std::make_unique<ProbePin>(this, PINDIR_OUTPUT, L"Out" + std::to_wstring(i)));
}

ProbeFilter::~ProbeFilter() {
  if (clock_) clock_->Release();
}

IFilterGraph* ProbeFilter::Graph() const {
  std::lock_guard<std::mutex> lock(mu_);
  return graph_;
}

std::wstring ProbeFilter::Name() const {
  std::lock_guard<std::mutex> lock(mu_);
  return name_;
}

IReferenceClock* ProbeFilter::Clock() const {
  std::lock_guard<std::mutex> lock(mu_);
  return clock_;
}

REFERENCE_TIME ProbeFilter::RunStart() const {
  std::lock_guard<std::mutex> lock(mu_);
  return runStart_;
}

void ProbeFilter::DropPeers() {
  for (auto& p : pins_) p->DropPeer();
}

STDMETHODIMP ProbeFilter::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPersist) ||
      IsEqualIID(riid, IID_IMediaFilter) || IsEqualIID(riid, IID_IBaseFilter)) {
    *ppv = static_cast<IBaseFilter*>(this);
  } else if (IsEqualIID(riid, IID_IAMFilterMiscFlags) && options_.miscFlags >= 0) {
    *ppv = static_cast<IAMFilterMiscFlags*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) ProbeFilter::AddRef() { return ++refs_; }

STDMETHODIMP_(ULONG) ProbeFilter::Release() {
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

STDMETHODIMP ProbeFilter::GetClassID(CLSID* pClassID) {
  if (!pClassID) return E_POINTER;
  *pClassID = CLSID_NULL;
  return S_OK;
}

STDMETHODIMP ProbeFilter::Stop() {
  Log("Stop");
  std::lock_guard<std::mutex> lock(mu_);
  state_ = State_Stopped;
  return S_OK;
}

STDMETHODIMP ProbeFilter::Pause() {
  Log("Pause");
  std::lock_guard<std::mutex> lock(mu_);
  state_ = State_Paused;
  return options_.pauseResult;
}

STDMETHODIMP ProbeFilter::Run(REFERENCE_TIME tStart) {
  Log("Run");
  std::lock_guard<std::mutex> lock(mu_);
  state_ = State_Running;
  runStart_ = tStart;
  return S_OK;
}

STDMETHODIMP ProbeFilter::GetState(DWORD, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  std::lock_guard<std::mutex> lock(mu_);
  *State = state_;
  return options_.getStateResult;
}

STDMETHODIMP ProbeFilter::SetSyncSource(IReferenceClock* pClock) {
  Log(pClock ? "SetSyncSource" : "SetSyncSource(null)");
  if (pClock) pClock->AddRef();
  IReferenceClock* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = clock_;
    clock_ = pClock;
  }
  if (old) old->Release();
  return S_OK;
}

STDMETHODIMP ProbeFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  std::lock_guard<std::mutex> lock(mu_);
  *pClock = clock_;
  if (clock_) clock_->AddRef();
  return S_OK;
}

STDMETHODIMP ProbeFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  std::vector<IPin*> pins;
  for (auto& p : pins_) pins.push_back(p.get());
  *ppEnum = new PinEnumerator(std::move(pins), 0);
  return S_OK;
}

STDMETHODIMP ProbeFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!Id || !ppPin) return E_POINTER;
  for (auto& p : pins_) {
    PIN_INFO info;
    p->QueryPinInfo(&info);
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

STDMETHODIMP ProbeFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = std::min(name_.size(), static_cast<size_t>(MAX_FILTER_NAME - 1));
  std::copy(name_.begin(), name_.begin() + static_cast<std::ptrdiff_t>(n), pInfo->achName);
  pInfo->achName[n] = 0;
  pInfo->pGraph = graph_;
  if (graph_) graph_->AddRef();
  return S_OK;
}

STDMETHODIMP ProbeFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  Log(pGraph ? "Join" : "Leave");
  std::lock_guard<std::mutex> lock(mu_);
  graph_ = pGraph;
  name_ = pName ? pName : L"";
  return S_OK;
}

STDMETHODIMP ProbeFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo) *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP_(ULONG) ProbeFilter::GetMiscFlags() { return static_cast<ULONG>(options_.miscFlags); }

}  // namespace probe
