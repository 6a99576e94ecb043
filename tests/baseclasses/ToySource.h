// A toy push source on CSource/CSourceStream for the base-class tests: one output pin ("Out")
// that offers one MEDIATYPE_Stream type and delivers numbered buffers (each filled with its
// index), then end of stream and EC_COMPLETE. Counters record the worker's hooks.
#pragma once

#include <atomic>

#include "streams.h"

// {3E5F7A91-2B4C-4D6E-8F10-A2B3C4D5E6F7}
extern const CLSID CLSID_ZelToySource;
// {0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9}: the subtype the toy offers.
extern const GUID MEDIASUBTYPE_ZelToy;

class CToySource;

class CToyStream : public CSourceStream {
 public:
  CToyStream(HRESULT* phr, CToySource* pFilter);

  HRESULT GetMediaType(CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT STDMETHODCALLTYPE Notify(IBaseFilter*, Quality) override { return S_OK; }

  // Buffers per run; 0 for an endless stream. Each buffer's first 4 bytes hold its index.
  void SetBufferCount(unsigned n) { m_nBuffers = n; }
  // What DecideBufferSize asks the allocator for.
  void SetRequest(long cBuffers, long cbBuffer) {
    m_cBuffersAsked = cBuffers;
    m_cbBufferAsked = cbBuffer;
  }
  // OnThreadCreate fails with this result when set.
  void FailThreadCreate(HRESULT hr) { m_hrThreadCreate = hr; }
  // Stamp buffer i with the times [i * 1000, (i + 1) * 1000).
  void StampTimes(bool bStamp) { m_bStampTimes = bStamp; }
  // Call the worker directly, as a pin that repositions does.
  DWORD SendCommand(Command com) { return CallWorker(com); }
  // End the worker directly, as a pin destroyed while it runs does.
  using CSourceStream::EndWorker;

  // What DecideBufferSize got from the allocator.
  ALLOCATOR_PROPERTIES Granted() const { return m_granted; }
  // The request that DecideBufferSize received (the peer's requirements).
  ALLOCATOR_PROPERTIES Requested() const { return m_requested; }

  std::atomic<int> m_threadCreates{0};
  std::atomic<int> m_threadDestroys{0};
  std::atomic<int> m_startPlays{0};
  std::atomic<unsigned> m_filled{0};

 protected:
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT OnThreadStartPlay() override;
  HRESULT DoBufferProcessingLoop() override;

 private:
  std::atomic<unsigned> m_nBuffers{4};
  long m_cBuffersAsked = 4;
  long m_cbBufferAsked = 4096;
  std::atomic<HRESULT> m_hrThreadCreate{S_OK};
  std::atomic<bool> m_bStampTimes{false};
  unsigned m_next = 0;    // worker thread only
  bool m_bEnded = false;  // worker thread only
  ALLOCATOR_PROPERTIES m_granted = {};
  ALLOCATOR_PROPERTIES m_requested = {};
};

class CToySource : public CSource {
 public:
  // A new source with one pin and one reference held by the caller; NULL on failure.
  static CToySource* Create(LPUNKNOWN pUnkOuter = nullptr, HRESULT* phr = nullptr);

  DECLARE_IUNKNOWN
  CToyStream* Stream() { return m_pStream; }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
  CCritSec* StateLock() { return &m_cStateLock; }
  // Registration record that GetSetupData reports (none by default).
  void SetSetupData(const AMOVIESETUP_FILTER* pSetup) { m_pSetup = pSetup; }
  LPAMOVIESETUP_FILTER GetSetupData() override {
    return const_cast<LPAMOVIESETUP_FILTER>(m_pSetup);
  }

  // Constructor for aggregation tests and the factory table; the object starts with no
  // reference.
  CToySource(LPUNKNOWN pUnk, HRESULT* phr);

 private:
  CToyStream* m_pStream;
  const AMOVIESETUP_FILTER* m_pSetup = nullptr;
};

// Factory function of the toy's class (for CFactoryTemplate tables).
CUnknown* CALLBACK CreateToySource(LPUNKNOWN pUnk, HRESULT* phr);
