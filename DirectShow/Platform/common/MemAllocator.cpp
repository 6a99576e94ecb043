// CMemAllocator and its samples. See MemAllocator.h.
#include "MemAllocator.h"

#include "Owners.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// QueryInterface of an object whose only interface besides IUnknown is I (iid).
template <class I>
HRESULT QueryOnly(I* pObject, REFIID iid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid)) {
    *ppv = pObject;
    pObject->AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

constexpr LONG kPageBytes = 4096;

// A deep copy in task memory, as IMediaSample::GetMediaType hands to its caller; empty when out of
// memory.
CMediaTypePtr TaskMemCopy(const AM_MEDIA_TYPE& src) {
  CMediaTypePtr copy(static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE))));
  if (!copy) return copy;
  *copy.Get() = src;
  copy->pUnk = nullptr;  // taken only once the copy is complete
  copy->pbFormat = nullptr;
  copy->cbFormat = 0;
  if (src.cbFormat != 0 && src.pbFormat) {
    copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src.cbFormat));
    if (!copy->pbFormat) return CMediaTypePtr();
    memcpy(copy->pbFormat, src.pbFormat, src.cbFormat);
    copy->cbFormat = src.cbFormat;
  }
  copy->pUnk = src.pUnk;
  if (copy->pUnk) copy->pUnk->AddRef();
  return copy;
}

}  // namespace

// One buffer of the allocator. Its fields belong to whoever holds the sample; the allocator
// touches them only while the sample is home (reference count zero). The last Release returns it.
class CMediaSample final : public IMediaSample {
 public:
  CMediaSample(CMemAllocator* owner, BYTE* buffer, LONG size)
      : m_pAllocator(owner), m_pbBuffer(buffer), m_lSize(size), m_lActual(size) {}
  virtual ~CMediaSample() = default;
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  // Called by the allocator under its lock: the state of a sample fresh from GetBuffer.
  void Recycle() {
    m_pType.Reset();
    m_lActual = m_lSize;
    m_bSyncPoint = m_bPreroll = m_bDiscontinuity = false;
    m_bTimeValid = m_bStopValid = m_bMediaTimeValid = false;
  }
  // Called by the allocator under its lock, with nobody holding the sample: the caller's
  // reference.
  void HandOut() { m_cRef.store(1, std::memory_order_relaxed); }

  // IUnknown: IMediaSample only.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return QueryOnly<IMediaSample>(this, IID_IMediaSample, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  // The last Release sends the sample home, where the allocator may destroy it.
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG cRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (cRef == 0) m_pAllocator->ReleaseBuffer(this);
    return cRef;
  }

  // IMediaSample
  STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = m_pbBuffer;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return m_lSize; }
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    if (!m_bTimeValid) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_rtStart;
    if (!m_bStopValid) {
      *pTimeEnd = m_rtStart + 1;
      return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_rtStop;
    return S_OK;
  }
  // A null start clears both times; a start without a stop leaves the stop unset.
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override {
    m_bTimeValid = pTimeStart != nullptr;
    m_bStopValid = m_bTimeValid && pTimeEnd != nullptr;
    if (m_bTimeValid) m_rtStart = *pTimeStart;
    if (m_bStopValid) m_rtStop = *pTimeEnd;
    return S_OK;
  }
  STDMETHODIMP IsSyncPoint() override { return m_bSyncPoint ? S_OK : S_FALSE; }
  STDMETHODIMP SetSyncPoint(BOOL b) override {
    m_bSyncPoint = b != FALSE;
    return S_OK;
  }
  STDMETHODIMP IsPreroll() override { return m_bPreroll ? S_OK : S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL b) override {
    m_bPreroll = b != FALSE;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return m_lActual; }
  STDMETHODIMP SetActualDataLength(LONG length) override {
    if (length < 0 || length > m_lSize) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
  }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override {
    if (!ppMediaType) return E_POINTER;
    *ppMediaType = nullptr;
    if (!m_pType) return S_FALSE;
    *ppMediaType = TaskMemCopy(*m_pType.Get()).Detach();
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
  }
  // A null type clears the sample's type.
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override {
    CMediaTypePtr copy;
    if (pMediaType) {
      copy = TaskMemCopy(*pMediaType);
      if (!copy) return E_OUTOFMEMORY;
    }
    m_pType = std::move(copy);
    return S_OK;
  }
  STDMETHODIMP IsDiscontinuity() override { return m_bDiscontinuity ? S_OK : S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL b) override {
    m_bDiscontinuity = b != FALSE;
    return S_OK;
  }
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = m_llMediaStart;
    *pTimeEnd = m_llMediaStop;
    return S_OK;
  }
  // A null start clears the media times; a start needs its stop.
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override {
    if (!pTimeStart) {
      m_bMediaTimeValid = false;
      return S_OK;
    }
    if (!pTimeEnd) return E_POINTER;
    m_llMediaStart = *pTimeStart;
    m_llMediaStop = *pTimeEnd;
    m_bMediaTimeValid = true;
    return S_OK;
  }

 private:
  CMemAllocator* const m_pAllocator;
  BYTE* const m_pbBuffer;
  const LONG m_lSize;
  std::atomic<ULONG> m_cRef{0};  // 0 while home
  LONG m_lActual;
  bool m_bSyncPoint = false;
  bool m_bPreroll = false;
  bool m_bDiscontinuity = false;
  bool m_bTimeValid = false;
  bool m_bStopValid = false;
  bool m_bMediaTimeValid = false;
  REFERENCE_TIME m_rtStart = 0;
  REFERENCE_TIME m_rtStop = 0;
  LONGLONG m_llMediaStart = 0;
  LONGLONG m_llMediaStop = 0;
  CMediaTypePtr m_pType;
};

// --- CMemAllocator ------------------------------------------------------------------------------

CMemAllocator::CMemAllocator() : m_cRef(1), m_props{0, 0, 0, 0}, m_bCommitted(false) {}

CMemAllocator::~CMemAllocator() = default;

STDMETHODIMP CMemAllocator::QueryInterface(REFIID riid, void** ppv) {
  return QueryOnly<IMemAllocator>(this, IID_IMemAllocator, riid, ppv);
}

STDMETHODIMP_(ULONG) CMemAllocator::AddRef() {
  return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1;
}

STDMETHODIMP_(ULONG) CMemAllocator::Release() {
  const ULONG cRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (cRef == 0) delete this;
  return cRef;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  const ALLOCATOR_PROPERTIES req = *pRequest;
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (Outstanding() != 0) return VFW_E_BUFFERS_OUTSTANDING;
  if (req.cbAlign <= 0 || (req.cbAlign & (req.cbAlign - 1)) != 0) return VFW_E_BADALIGN;
  if (req.cBuffers < 0 || req.cbBuffer < 0 || req.cbPrefix < 0) return E_INVALIDARG;
  const int64_t align = req.cbAlign;
  const int64_t stride = (int64_t{req.cbBuffer} + req.cbPrefix + align - 1) / align * align;
  if (stride - req.cbPrefix > INT32_MAX) return E_INVALIDARG;
  m_props = req;
  m_props.cbBuffer = static_cast<LONG>(stride - req.cbPrefix);
  *pActual = m_props;
  return S_OK;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_lock);
  *pProps = m_props;
  return S_OK;
}

STDMETHODIMP CMemAllocator::Commit() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_bCommitted) return S_OK;
  if (m_samples.empty()) {
    if (m_props.cBuffers <= 0 || m_props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    HRESULT hr = Allocate();
    if (FAILED(hr)) return hr;
  }
  m_bCommitted = true;
  return S_OK;
}

STDMETHODIMP CMemAllocator::Decommit() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    if (Outstanding() == 0) FreeMemory();
  }
  m_sampleHome.notify_all();
  return S_OK;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*,
                                      DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* s = nullptr;
  {
    std::unique_lock<std::mutex> lock(m_lock);
    if (!(dwFlags & AM_GBF_NOWAIT))
      m_sampleHome.wait(lock, [this] { return !m_bCommitted || !m_free.empty(); });
    if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
    if (m_free.empty()) return VFW_E_TIMEOUT;
    s = m_free.back();
    m_free.pop_back();
    s->HandOut();
  }
  AddRef();
  *ppBuffer = s;
  return S_OK;
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (!pBuffer) return E_POINTER;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    CMediaSample* s = Find(pBuffer);
    if (!s) return E_INVALIDARG;
    s->Recycle();
    m_free.push_back(s);
    if (!m_bCommitted && Outstanding() == 0) FreeMemory();
  }
  m_sampleHome.notify_one();
  Release();  // the reference GetBuffer took for this sample; may destroy the allocator
  return S_OK;
}

size_t CMemAllocator::Outstanding() const { return m_samples.size() - m_free.size(); }

CMediaSample* CMemAllocator::Find(IMediaSample* p) const {
  for (const auto& s : m_samples)
    if (static_cast<IMediaSample*>(s.get()) == p) {
      for (CMediaSample* f : m_free)
        if (f == s.get()) return nullptr;  // already home
      return s.get();
    }
  return nullptr;
}

HRESULT CMemAllocator::Allocate() {
  // The block starts on a page whatever cbAlign asks (a stronger alignment meets it), so
  // buffers of a whole number of pages each start on one: the kernel copies file data
  // into page-aligned buffers about a third faster than at malloc's 16-byte alignment.
  const size_t align = m_props.cbAlign > kPageBytes ? static_cast<size_t>(m_props.cbAlign)
                                                    : static_cast<size_t>(kPageBytes);
  const size_t stride = static_cast<size_t>(m_props.cbBuffer) + m_props.cbPrefix;
  const size_t count = static_cast<size_t>(m_props.cBuffers);
  if (stride != 0 && count > (SIZE_MAX - align) / stride) return E_OUTOFMEMORY;
  std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[count * stride + align]);
  if (!block) return E_OUTOFMEMORY;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(block.get());
  BYTE* base = block.get() + ((align - raw % align) % align);
  std::vector<std::unique_ptr<CMediaSample>> samples;
  std::vector<CMediaSample*> free;
  samples.reserve(count);
  free.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::unique_ptr<CMediaSample> s(new (std::nothrow) CMediaSample(
        this, base + i * stride + m_props.cbPrefix, m_props.cbBuffer));
    if (!s) return E_OUTOFMEMORY;
    free.push_back(s.get());
    samples.push_back(std::move(s));
  }
  m_pMemory = std::move(block);
  m_samples = std::move(samples);
  m_free = std::move(free);
  return S_OK;
}

void CMemAllocator::FreeMemory() {
  m_free.clear();
  m_samples.clear();
  m_pMemory.reset();
}

HRESULT NewMemAllocator(CMemAllocator* pNew, REFIID riid, void** ppv) {
  if (!ppv) {
    if (pNew) pNew->Release();
    return E_POINTER;
  }
  *ppv = nullptr;
  if (!pNew) return E_OUTOFMEMORY;
  const HRESULT hr = pNew->QueryInterface(riid, ppv);
  pNew->Release();
  return hr;
}
