// CMemAllocator: a memory allocator with its samples, on in-process locks. It hands out
// IMediaSample objects over one page-aligned block with the published rules: properties change
// only while decommitted and with every sample home, Commit allocates, Decommit refuses new
// requests, wakes blocked callers and frees the memory once the last sample is back, GetBuffer
// blocks while every sample is out, and a sample goes home on its last Release, fresh for the
// next caller (full length, no flags, times or media type).
//
// One implementation with two users: natively it is the runtime's CLSID_MemoryAllocator (the
// runtime's built-in classes, below the base classes); on both targets it is the output pins' own
// sample pool (CreateSamplePool in AMFilter.h). So it lives in the platform's common part, beside
// Owners.h, and uses nothing else but ZelPlatform.h. Neither a request nor a release makes a kernel
// call unless a caller must block, where the platform's allocator under Wine pays a server round
// trip for each (a semaphore).
//
// Lock rule: one mutex guards the allocator's state; a sample's fields belong to whoever holds
// the sample, and the allocator touches them only while the sample is home. Each sample that is
// out holds a reference on the allocator, so the allocator outlives its samples.
#pragma once

#include "ZelPlatform.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class CMediaSample;

class CMemAllocator : public IMemAllocator {
 public:
  // The count starts at 1, the creator's reference (see NewMemAllocator).
  CMemAllocator();
  virtual ~CMemAllocator();
  CMemAllocator(const CMemAllocator&) = delete;
  CMemAllocator& operator=(const CMemAllocator&) = delete;

  // IUnknown: IMemAllocator only.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IMemAllocator. The granted buffer is the request rounded up so that prefix plus buffer is a
  // multiple of the alignment (a power of two); each prefix starts on an aligned address, and
  // buffers of whole pages each start on a page. Committing again while samples from before a
  // Decommit are still out reuses their memory. GetBuffer ignores the times.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

 private:
  size_t Outstanding() const;
  CMediaSample* Find(IMediaSample* p) const;
  HRESULT Allocate();
  void FreeMemory();

  std::atomic<ULONG> m_cRef;
  std::mutex m_lock;
  std::condition_variable m_sampleHome;  // a sample came home, or the allocator was decommitted
  ALLOCATOR_PROPERTIES m_props;
  bool m_bCommitted;
  std::unique_ptr<BYTE[]> m_pMemory;
  std::vector<std::unique_ptr<CMediaSample>> m_samples;
  std::vector<CMediaSample*> m_free;
};

// Hands the new allocator pNew (NULL when it could not be made: E_OUTOFMEMORY) out as riid with
// one reference, and drops the creator's: an allocator that is not handed out is destroyed.
HRESULT NewMemAllocator(CMemAllocator* pNew, REFIID riid, void** ppv);
