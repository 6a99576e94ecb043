// CFaultSink: a sink filter whose allocator and flush can be made to fail or stall, standing in
// for a downstream filter that misbehaves. Its input pin accepts MEDIATYPE_Stream, offers a
// scripted allocator (a real CLSID_MemoryAllocator behind a wrapper whose SetProperties and
// GetBuffer answer what the test says), records the bytes it receives, and can hold the n-th
// BeginFlush until the test opens a gate.
//
// Knobs may be changed at any time (they are atomics or taken under the sink's mutex); the
// allocator knobs take effect at the next call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "streams.h"

class CFaultSink;

// The wrapper: every call goes to the real allocator unless a knob says otherwise.
class CScriptedAllocator : public CUnknown, public IMemAllocator {
 public:
  explicit CScriptedAllocator(IMemAllocator* pInner);
  ~CScriptedAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  // SetProperties returns hr without asking the real allocator (S_OK: ask it).
  std::atomic<HRESULT> m_hrSetProperties{S_OK};
  // Grants at most this buffer size (0: as asked).
  std::atomic<long> m_cbGrantLimit{0};
  // GetBuffer returns hr with no sample while it is not S_OK.
  std::atomic<HRESULT> m_hrGetBuffer{S_OK};
  std::atomic<long> m_lGetBufferFailures{0};

 private:
  IMemAllocator* const m_pInner;
};

class CFaultSinkPin : public CBaseInputPin {
 public:
  CFaultSinkPin(CFaultSink* pSink, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndOfStream() override;

  IMemAllocator* NotifiedAllocator() { return m_pAllocator; }

 private:
  CFaultSink* const m_pSink;
};

class CFaultSink : public CBaseFilter {
 public:
  // A new sink with one reference held by the caller, or NULL.
  static CFaultSink* Create();

  DECLARE_IUNKNOWN

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
  CScriptedAllocator* Allocator() { return m_pAllocator; }
  // The allocator the upstream pin settled on is the scripted one.
  bool UsesScriptedAllocator();

  // GetAllocatorRequirements answers these (instead of E_NOTIMPL).
  void SetRequirements(const ALLOCATOR_PROPERTIES& props);
  // Each of the next n BeginFlush calls waits until it is released, in the order they came.
  void HoldBeginFlushes(int n);
  void ReleaseOneFlush();
  // Waits until k of the held calls have arrived.
  bool WaitUntilFlushesHeld(int k, DWORD dwMilliseconds);

  std::vector<BYTE> Bytes();
  size_t SampleCount();
  int EndOfStreamCount();

 private:
  friend class CFaultSinkPin;
  CFaultSink();
  ~CFaultSink() override;

  CCritSec m_csFilter;
  CFaultSinkPin m_pin;
  CScriptedAllocator* m_pAllocator;  // one reference; NULL if it could not be made

  std::mutex m_mutex;  // guards everything below
  std::condition_variable m_cv;
  bool m_bHaveRequirements = false;
  ALLOCATOR_PROPERTIES m_requirements = {};
  int m_nFlushesToHold = 0;
  int m_nFlushesHeld = 0;  // arrived so far
  int m_nFlushesReleased = 0;
  std::vector<BYTE> m_bytes;
  size_t m_nSamples = 0;
  int m_nEndOfStream = 0;
};
