// Shared pieces of the libFuzzer targets: a check that aborts (so libFuzzer keeps the input), a
// sandbox folder for the files a target writes, the leak accounting each input must balance,
// decoders that turn fuzz bytes into GUIDs, 64-bit values, wide names and media types, and two
// COM fakes: an IUnknown that counts its references and an allocator whose SetProperties answers
// come from the input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "streams.h"

// Reports the failed condition with its place and aborts; libFuzzer saves the input as a crash.
[[noreturn]] void FuzzFail(const char* condition, const char* file, int line);
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : FuzzFail(#cond, __FILE__, __LINE__))

// Once per process: COM for the fuzzing thread and the sandbox folder.
void FuzzInitialize();
// The sandbox folder (trailing separator). Everything a target writes goes below it.
const std::wstring& FuzzSandbox();

bool FuzzWriteFile(const std::wstring& path, const void* pData, size_t cb);
void FuzzDeleteFile(const std::wstring& path);

// The objects and handles alive before an input; Check() after it (with the end-of-writing slot
// emptied) requires both counts to be back, so every input releases what it took.
class CFuzzLeakCheck {
 public:
  CFuzzLeakCheck();
  void Check() const;

 private:
  LONG m_lObjects;
  LONG m_lHandles;
};

// A GUID from a short table of the ones the module tells apart (and GUID_NULL), or 16 raw bytes.
GUID ConsumeGuid(FuzzedDataProvider& fdp);
// A 64-bit value from a table of edges (0, +-1, extremes, frame-period multiples) or raw.
LONGLONG ConsumeEdgyInt64(FuzzedDataProvider& fdp, LONGLONG llHint);
// A wide name: each byte below 0x80 is that ASCII character; a byte from 0x80 up takes four more
// bytes as one raw wchar_t (any value: surrogates, beyond U+10FFFF, NUL ends the name early).
std::wstring ConsumeWideName(FuzzedDataProvider& fdp, size_t cchMax);

// An IUnknown that counts its references and answers only IID_IUnknown.
class CCountingUnknown : public IUnknown {
 public:
  CCountingUnknown() : m_cRef(1) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  LONG Count() const { return m_cRef; }

 private:
  LONG m_cRef;
};

// A media type decoded from the input: GUIDs, flags, sample size, optionally the counting
// IUnknown as pUnk, and a format block (CoTaskMemAlloc, sometimes a length with no block).
// The record owns its block and one reference on pUnk; the destructor frees both.
class CFuzzMediaType {
 public:
  CFuzzMediaType(FuzzedDataProvider& fdp, CCountingUnknown* pUnk);
  ~CFuzzMediaType();
  CFuzzMediaType(const CFuzzMediaType&) = delete;
  CFuzzMediaType& operator=(const CFuzzMediaType&) = delete;

  AM_MEDIA_TYPE& Get() { return m_mt; }
  // The format bytes as the record describes them (empty when there is no block).
  std::vector<BYTE> FormatBytes() const;

 private:
  AM_MEDIA_TYPE m_mt;
};

// Deep equality of two plain records: every field, and the format bytes instead of the pointer.
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);

// An allocator for DecideBufferSize: SetProperties records the request and answers with the
// result and the granted properties it was given. Other methods are never expected.
class CScriptedAllocator : public IMemAllocator {
 public:
  CScriptedAllocator() : m_cRef(1) {}

  HRESULT m_hrSetProperties = S_OK;
  bool m_bFillActual = true;  // false: leave *pActual as the caller passed it
  ALLOCATOR_PROPERTIES m_actual = {};
  int m_nSetPropertiesCalls = 0;
  ALLOCATOR_PROPERTIES m_requested = {};

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                             ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                         REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;
  LONG Count() const { return m_cRef; }

 private:
  LONG m_cRef;
};
