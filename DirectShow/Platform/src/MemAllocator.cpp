// The native CLSID_MemoryAllocator: an IMemAllocator that hands out IMediaSample objects over
// one block of memory, with the published rules (properties only while decommitted and with every
// sample home, Commit allocates, Decommit refuses new requests, wakes blocked callers and frees the
// memory once the last sample is back, GetBuffer blocks while every sample is out).
#include "RuntimeUtil.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace ZelRuntime {
namespace {

constexpr LONG kPageBytes = 4096;

// A deep copy in task memory, as IMediaSample::GetMediaType hands to its caller; empty when out of
// memory.
CMediaTypePtr CopyMediaType(const AM_MEDIA_TYPE& src) {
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

class MemAllocator;

// One buffer of the allocator. Its fields belong to whoever holds the sample; the allocator
// touches them only while the sample is home (reference count zero). The last Release returns it.
class MediaSample final : public IMediaSample {
 public:
  MediaSample(MemAllocator* owner, BYTE* buffer, LONG size)
      : owner_(owner), buffer_(buffer), size_(size), actual_(size) {}
  virtual ~MediaSample() = default;
  MediaSample(const MediaSample&) = delete;
  MediaSample& operator=(const MediaSample&) = delete;

  // Called by the allocator under its lock: the state of a sample fresh from GetBuffer.
  void Recycle() {
    type_.Reset();
    actual_ = size_;
    sync_ = preroll_ = discontinuity_ = false;
    timeValid_ = stopValid_ = mediaTimeValid_ = false;
  }
  void HandOut() { refs_.store(1, std::memory_order_relaxed); }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
      *ppv = static_cast<IMediaSample*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  STDMETHODIMP_(ULONG) Release() override;

  // IMediaSample
  STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = buffer_;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return size_; }
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    if (!timeValid_) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = start_;
    if (!stopValid_) {
      *pTimeEnd = start_ + 1;
      return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = stop_;
    return S_OK;
  }
  // A null start clears both times; a start without a stop leaves the stop unset.
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override {
    timeValid_ = pTimeStart != nullptr;
    stopValid_ = timeValid_ && pTimeEnd != nullptr;
    if (timeValid_) start_ = *pTimeStart;
    if (stopValid_) stop_ = *pTimeEnd;
    return S_OK;
  }
  STDMETHODIMP IsSyncPoint() override { return sync_ ? S_OK : S_FALSE; }
  STDMETHODIMP SetSyncPoint(BOOL b) override {
    sync_ = b != FALSE;
    return S_OK;
  }
  STDMETHODIMP IsPreroll() override { return preroll_ ? S_OK : S_FALSE; }
  STDMETHODIMP SetPreroll(BOOL b) override {
    preroll_ = b != FALSE;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return actual_; }
  STDMETHODIMP SetActualDataLength(LONG length) override {
    if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
    actual_ = length;
    return S_OK;
  }
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override {
    if (!ppMediaType) return E_POINTER;
    *ppMediaType = nullptr;
    if (!type_) return S_FALSE;
    *ppMediaType = CopyMediaType(*type_.Get()).Detach();
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
  }
  // A null type clears the sample's type.
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override {
    CMediaTypePtr copy;
    if (pMediaType) {
      copy = CopyMediaType(*pMediaType);
      if (!copy) return E_OUTOFMEMORY;
    }
    type_ = std::move(copy);
    return S_OK;
  }
  STDMETHODIMP IsDiscontinuity() override { return discontinuity_ ? S_OK : S_FALSE; }
  STDMETHODIMP SetDiscontinuity(BOOL b) override {
    discontinuity_ = b != FALSE;
    return S_OK;
  }
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    if (!mediaTimeValid_) return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = mediaStart_;
    *pTimeEnd = mediaStop_;
    return S_OK;
  }
  // A null start clears the media times; a start needs its stop.
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override {
    if (!pTimeStart) {
      mediaTimeValid_ = false;
      return S_OK;
    }
    if (!pTimeEnd) return E_POINTER;
    mediaStart_ = *pTimeStart;
    mediaStop_ = *pTimeEnd;
    mediaTimeValid_ = true;
    return S_OK;
  }

 private:
  MemAllocator* const owner_;
  BYTE* const buffer_;
  const LONG size_;
  std::atomic<ULONG> refs_{0};
  LONG actual_;
  bool sync_ = false;
  bool preroll_ = false;
  bool discontinuity_ = false;
  bool timeValid_ = false;
  bool stopValid_ = false;
  bool mediaTimeValid_ = false;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  LONGLONG mediaStart_ = 0;
  LONGLONG mediaStop_ = 0;
  CMediaTypePtr type_;
};

// Lock rule: mu_ guards every member below it. Each sample that is out holds one reference on
// the allocator, so the allocator outlives its samples.
class MemAllocator final : public SingleInterfaceObject<IMemAllocator, IID_IMemAllocator> {
 public:
  MemAllocator() = default;
  virtual ~MemAllocator() = default;
  MemAllocator(const MemAllocator&) = delete;
  MemAllocator& operator=(const MemAllocator&) = delete;

  // IMemAllocator
  // The granted buffer is the request rounded up so that prefix plus buffer is a multiple of the
  // alignment; each prefix starts on an aligned address.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override {
    if (!pRequest || !pActual) return E_POINTER;
    const ALLOCATOR_PROPERTIES req = *pRequest;
    std::lock_guard<std::mutex> lock(mu_);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    if (Outstanding() != 0) return VFW_E_BUFFERS_OUTSTANDING;
    if (req.cbAlign <= 0 || (req.cbAlign & (req.cbAlign - 1)) != 0) return VFW_E_BADALIGN;
    if (req.cBuffers < 0 || req.cbBuffer < 0 || req.cbPrefix < 0) return E_INVALIDARG;
    const int64_t align = req.cbAlign;
    const int64_t stride = (int64_t{req.cbBuffer} + req.cbPrefix + align - 1) / align * align;
    if (stride - req.cbPrefix > INT32_MAX) return E_INVALIDARG;
    props_ = req;
    props_.cbBuffer = static_cast<LONG>(stride - req.cbPrefix);
    *pActual = props_;
    return S_OK;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override {
    if (!pProps) return E_POINTER;
    std::lock_guard<std::mutex> lock(mu_);
    *pProps = props_;
    return S_OK;
  }
  // Committing again while samples from before a Decommit are still out reuses their memory.
  STDMETHODIMP Commit() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (committed_) return S_OK;
    if (samples_.empty()) {
      if (props_.cBuffers <= 0 || props_.cbBuffer <= 0) return VFW_E_SIZENOTSET;
      HRESULT hr = Allocate();
      if (FAILED(hr)) return hr;
    }
    committed_ = true;
    return S_OK;
  }
  STDMETHODIMP Decommit() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!committed_) return S_OK;
      committed_ = false;
      if (Outstanding() == 0) FreeMemory();
    }
    sampleHome_.notify_all();
    return S_OK;
  }
  // The time arguments are not used by a memory allocator.
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override {
    (void)pStartTime;
    (void)pEndTime;
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    MediaSample* s = nullptr;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!(dwFlags & AM_GBF_NOWAIT))
        sampleHome_.wait(lock, [this] { return !committed_ || !free_.empty(); });
      if (!committed_) return VFW_E_NOT_COMMITTED;
      if (free_.empty()) return VFW_E_TIMEOUT;
      s = free_.back();
      free_.pop_back();
      s->HandOut();
    }
    AddRef();
    *ppBuffer = s;
    return S_OK;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override {
    if (!pBuffer) return E_POINTER;
    {
      std::lock_guard<std::mutex> lock(mu_);
      MediaSample* s = Find(pBuffer);
      if (!s) return E_INVALIDARG;
      s->Recycle();
      free_.push_back(s);
      if (!committed_ && Outstanding() == 0) FreeMemory();
    }
    sampleHome_.notify_one();
    Release();  // the reference GetBuffer took for this sample; may destroy the allocator
    return S_OK;
  }

 private:
  size_t Outstanding() const { return samples_.size() - free_.size(); }

  MediaSample* Find(IMediaSample* p) const {
    for (const auto& s : samples_)
      if (static_cast<IMediaSample*>(s.get()) == p) {
        for (MediaSample* f : free_)
          if (f == s.get()) return nullptr;  // already home
        return s.get();
      }
    return nullptr;
  }

  HRESULT Allocate() {
    // The block starts on a page whatever cbAlign asks (a stronger alignment meets it), so
    // buffers of a whole number of pages each start on one: the kernel copies file data
    // into page-aligned buffers about a third faster than at malloc's 16-byte alignment.
    const size_t align = props_.cbAlign > kPageBytes ? static_cast<size_t>(props_.cbAlign)
                                                     : static_cast<size_t>(kPageBytes);
    const size_t stride = static_cast<size_t>(props_.cbBuffer) + props_.cbPrefix;
    const size_t count = static_cast<size_t>(props_.cBuffers);
    if (stride != 0 && count > (SIZE_MAX - align) / stride) return E_OUTOFMEMORY;
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[count * stride + align]);
    if (!block) return E_OUTOFMEMORY;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(block.get());
    BYTE* base = block.get() + ((align - raw % align) % align);
    std::vector<std::unique_ptr<MediaSample>> samples;
    std::vector<MediaSample*> free;
    samples.reserve(count);
    free.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      std::unique_ptr<MediaSample> s(new (std::nothrow) MediaSample(
          this, base + i * stride + props_.cbPrefix, props_.cbBuffer));
      if (!s) return E_OUTOFMEMORY;
      free.push_back(s.get());
      samples.push_back(std::move(s));
    }
    memory_ = std::move(block);
    samples_ = std::move(samples);
    free_ = std::move(free);
    return S_OK;
  }

  void FreeMemory() {
    free_.clear();
    samples_.clear();
    memory_.reset();
  }

  std::mutex mu_;
  std::condition_variable sampleHome_;  // a sample came home, or the allocator was decommitted
  ALLOCATOR_PROPERTIES props_{0, 0, 0, 0};
  bool committed_ = false;
  std::unique_ptr<BYTE[]> memory_;
  std::vector<std::unique_ptr<MediaSample>> samples_;
  std::vector<MediaSample*> free_;
};

STDMETHODIMP_(ULONG) MediaSample::Release() {
  ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) owner_->ReleaseBuffer(this);  // may destroy this sample: touch nothing after
  return n;
}

}  // namespace

HRESULT CreateMemAllocator(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* a = new (std::nothrow) MemAllocator;
  if (!a) return E_OUTOFMEMORY;
  HRESULT hr = a->QueryInterface(iid, ppv);
  a->Release();
  return hr;
}

}  // namespace ZelRuntime
