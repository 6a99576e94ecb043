// A hand-written filter for the runtime tests, written straight on the COM interfaces (no base
// classes), so the same test drives our native filter graph and the platform's real one. It logs
// every state call and graph call it receives into a shared CCallLog, and its pins connect by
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
class CCallLog {
 public:
  void Add(const std::string& entry);
  std::vector<std::string> Entries() const;
  // Index of the first entry equal to e, or -1.
  int IndexOf(const std::string& e) const;
  void Clear();

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_entries;
};

class CProbeFilter;

class CProbePin final : public IPin {
 public:
  CProbePin(CProbeFilter* owner, PIN_DIRECTION dir, const std::wstring& name,
            HRESULT receiveResult = S_OK);
  virtual ~CProbePin();
  CProbePin(const CProbePin&) = delete;
  CProbePin& operator=(const CProbePin&) = delete;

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
  CProbeFilter* const m_pOwner;
  const PIN_DIRECTION m_dir;
  const std::wstring m_name;
  const HRESULT m_receiveResult;
  mutable std::mutex m_lock;
  IPin* m_pPeer = nullptr;  // counted
  GUID m_lastConnectMajor;
};

struct ProbeOptions {
  int inputs = 0;
  int outputs = 0;
  HRESULT pauseResult = S_OK;     // what Pause returns
  HRESULT getStateResult = S_OK;  // what GetState returns
  LONG miscFlags = -1;            // IAMFilterMiscFlags answer; -1: no such interface
  // The call from inside which the filter notifies EC_COMPLETE (38, itself) through the graph:
  // "Pause" (a Pause from stopped), "Run", or NULL for none.
  const char* completeFrom = nullptr;
  HRESULT receiveResult = S_OK;  // what the input pins' ReceiveConnection returns when it fails
  CLSID clsid = CLSID_NULL;      // what GetClassID answers
};

class CProbeFilter final : public IBaseFilter, public IAMFilterMiscFlags {
 public:
  // Created with one reference, which the caller owns.
  CProbeFilter(const std::string& tag, CCallLog* log, const ProbeOptions& options);
  virtual ~CProbeFilter();
  CProbeFilter(const CProbeFilter&) = delete;
  CProbeFilter& operator=(const CProbeFilter&) = delete;

  CProbePin* Input(int i) const { return m_pins[static_cast<size_t>(i)].get(); }
  CProbePin* Output(int i) const { return m_pins[static_cast<size_t>(m_options.inputs + i)].get(); }
  const std::string& Tag() const { return m_tag; }
  void Log(const char* call) { m_pLog->Add(m_tag + "." + call); }

  // What JoinFilterGraph last gave the filter.
  IFilterGraph* Graph() const;
  std::wstring Name() const;
  // The clock SetSyncSource last gave, and the start time of the last Run.
  IReferenceClock* Clock() const;
  REFERENCE_TIME RunStart() const;
  ULONG RefCount() const { return m_cRef.load(); }
  // Drops every pin's peer without calling it, for leak-free teardown whatever a graph did.
  void DropPeers();
  // Notifies EC_COMPLETE (p1, this filter) to the event sink of the graph it joined.
  HRESULT NotifyComplete(LONG_PTR p1 = 38);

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
  const std::string m_tag;
  CCallLog* const m_pLog;
  const ProbeOptions m_options;
  std::atomic<ULONG> m_cRef{1};
  std::vector<std::unique_ptr<CProbePin>> m_pins;
  mutable std::mutex m_lock;  // guards the members below
  FILTER_STATE m_state = State_Stopped;
  IFilterGraph* m_pGraph = nullptr;  // not counted, as the published rule says
  std::wstring m_name;
  IReferenceClock* m_pClock = nullptr;  // counted
  REFERENCE_TIME m_rtRunStart = 0;
};

// Owns one reference on a CProbeFilter and frees it at scope end.
struct CProbeDeleter {
  void operator()(CProbeFilter* f) const {
    f->DropPeers();
    f->Release();
  }
};
using ProbeRef = std::unique_ptr<CProbeFilter, CProbeDeleter>;

inline ProbeRef MakeProbe(const std::string& tag, CCallLog* log, const ProbeOptions& options) {
  return ProbeRef(new CProbeFilter(tag, log, options));
}

}  // namespace probe
