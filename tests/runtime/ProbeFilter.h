// A hand-written filter for the runtime tests, written straight on the COM interfaces (no base
// classes), so the same test drives our native filter graph and the platform's real one. It logs
// every state call and graph call it receives into a shared CallLog, and its pins connect by
// exchanging pointers, without media type negotiation or allocators.
#pragma once

#include "ZelPlatform.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace probe {

// Entries read "<filter>.<call>", e.g. "sink.Pause", in the order the calls arrived.
class CallLog {
 public:
  void Add(const std::string& entry);
  std::vector<std::string> Entries() const;
  // Index of the first entry equal to e, or -1.
  int IndexOf(const std::string& e) const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

class ProbeFilter;

class ProbePin final : public IPin {
 public:
  ProbePin(ProbeFilter* owner, PIN_DIRECTION dir, const std::wstring& name);
  virtual ~ProbePin();
  ProbePin(const ProbePin&) = delete;
  ProbePin& operator=(const ProbePin&) = delete;

  // The major type of the last media type Connect was given (GUID_NULL for none).
  GUID LastConnectMajorType() const;
  // Drops the peer without telling it (teardown of a graph that did not disconnect).
  void DropPeer();

  // IUnknown: counted on the owning filter.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IPin
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  ProbeFilter* const owner_;
  const PIN_DIRECTION dir_;
  const std::wstring name_;
  mutable std::mutex mu_;
  IPin* peer_ = nullptr;  // counted
  GUID lastConnectMajor_;
};

struct ProbeOptions {
  int inputs = 0;
  int outputs = 0;
  HRESULT pauseResult = S_OK;     // what Pause returns
  HRESULT getStateResult = S_OK;  // what GetState returns
  LONG miscFlags = -1;            // IAMFilterMiscFlags answer; -1: no such interface
};

class ProbeFilter final : public IBaseFilter, public IAMFilterMiscFlags {
 public:
  // Created with one reference, which the caller owns.
  ProbeFilter(const std::string& tag, CallLog* log, const ProbeOptions& options);
  virtual ~ProbeFilter();
  ProbeFilter(const ProbeFilter&) = delete;
  ProbeFilter& operator=(const ProbeFilter&) = delete;

  ProbePin* Input(int i) const { return pins_[static_cast<size_t>(i)].get(); }
  ProbePin* Output(int i) const { return pins_[static_cast<size_t>(options_.inputs + i)].get(); }
  const std::string& Tag() const { return tag_; }
  void Log(const char* call) { log_->Add(tag_ + "." + call); }

  // What JoinFilterGraph last gave the filter.
  IFilterGraph* Graph() const;
  std::wstring Name() const;
  // The clock SetSyncSource last gave, and the start time of the last Run.
  IReferenceClock* Clock() const;
  REFERENCE_TIME RunStart() const;
  ULONG RefCount() const { return refs_.load(); }
  // Drops every pin's peer without calling it, for leak-free teardown whatever a graph did.
  void DropPeers();

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClassID) override;
  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;
  // IAMFilterMiscFlags (exposed only when options.miscFlags >= 0)
  STDMETHODIMP_(ULONG) GetMiscFlags() override;

 private:
  const std::string tag_;
  CallLog* const log_;
  const ProbeOptions options_;
  std::atomic<ULONG> refs_{1};
  std::vector<std::unique_ptr<ProbePin>> pins_;
  mutable std::mutex mu_;  // guards the members below
  FILTER_STATE state_ = State_Stopped;
  IFilterGraph* graph_ = nullptr;  // not counted, as the published rule says
  std::wstring name_;
  IReferenceClock* clock_ = nullptr;  // counted
  REFERENCE_TIME runStart_ = 0;
};

// Owns one reference on a ProbeFilter and frees it at scope end.
struct ProbeDeleter {
  void operator()(ProbeFilter* f) const {
    f->DropPeers();
    f->Release();
  }
};
using ProbeRef = std::unique_ptr<ProbeFilter, ProbeDeleter>;

inline ProbeRef MakeProbe(const std::string& tag, CallLog* log, const ProbeOptions& options) {
  return ProbeRef(new ProbeFilter(tag, log, options));
}

}  // namespace probe
