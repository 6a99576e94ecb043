// CMediaType and the AM_MEDIA_TYPE helpers.
#include "MType.h"

#include <string.h>

// Both pointers are nulled once given up, so a second call on the same record does nothing more.
// The GUIDs, flags and sample size keep their values.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
  if (mt.pbFormat != nullptr) CoTaskMemFree(mt.pbFormat);
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  if (mt.pUnk != nullptr) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return;
  FreeMediaType(*pmt);
  CoTaskMemFree(pmt);
}

// The target's old contents are overwritten, not freed, so a target that already owns a format
// block or a pUnk must go through FreeMediaType first.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
  CheckPointer(pmtTarget, E_POINTER);
  CheckPointer(pmtSource, E_POINTER);
  *pmtTarget = *pmtSource;
  if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
    pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
    if (pmtTarget->pbFormat == nullptr) {
      pmtTarget->cbFormat = 0;
      // The structure assignment has already copied pUnk, so its reference is taken even on
      // failure; the caller can then pass the target to FreeMediaType with the counts balanced.
      if (pmtTarget->pUnk != nullptr) pmtTarget->pUnk->AddRef();
      return E_OUTOFMEMORY;
    }
    memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
  } else {
    // A length without a pointer, or a pointer without a length, becomes no format block at all,
    // so the target never shares the source's pointer.
    pmtTarget->cbFormat = 0;
    pmtTarget->pbFormat = nullptr;
  }
  if (pmtTarget->pUnk != nullptr) pmtTarget->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
  if (pSrc == nullptr) return nullptr;
  AM_MEDIA_TYPE* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (pmt == nullptr) return nullptr;
  if (FAILED(CopyMediaType(pmt, pSrc))) {
    // The failed copy may still hold a pUnk reference, which has to be released before the
    // record's memory goes.
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
    return nullptr;
  }
  return pmt;
}

CMediaType::CMediaType() { InitMediaType(); }

CMediaType::CMediaType(const GUID* ptype) {
  InitMediaType();
  majortype = *ptype;
}

// *phr is written only on failure, so the caller must set it to a success code beforehand.
CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
  HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr) : AM_MEDIA_TYPE() {
  HRESULT hr = CopyMediaType(this, &rt);
  if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CMediaType::~CMediaType() { FreeMediaType(*this); }

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
  Set(rt);
  return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& rt) {
  Set(rt);
  return *this;
}

HRESULT CMediaType::Set(const CMediaType& rt) { return Set(static_cast<const AM_MEDIA_TYPE&>(rt)); }

// Copies into a temporary first, so assigning a type to itself (or to a record that shares its
// pUnk) never frees what is about to be copied.
HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
  // Without this shortcut, a failed allocation during self-assignment would cost the type its own
  // format block.
  if (&rt == static_cast<AM_MEDIA_TYPE*>(this)) return S_OK;
  AM_MEDIA_TYPE copy;
  HRESULT hr = CopyMediaType(&copy, &rt);
  // The old contents go even when the copy failed. The plain assignment that follows moves
  // ownership of the block and the pUnk reference out of the temporary, which has no destructor to
  // free them again.
  FreeMediaType(*this);
  *static_cast<AM_MEDIA_TYPE*>(this) = copy;
  return FAILED(hr) ? E_OUTOFMEMORY : S_OK;
}

// Sample size, the fixed-size and compression flags and pUnk take no part in the comparison.
bool CMediaType::operator==(const CMediaType& rt) const {
  if (!IsEqualGUID(majortype, rt.majortype) || !IsEqualGUID(subtype, rt.subtype) ||
      !IsEqualGUID(formattype, rt.formattype) || cbFormat != rt.cbFormat)
    return false;
  if (cbFormat == 0) return true;
  return pbFormat != nullptr && rt.pbFormat != nullptr &&
         memcmp(pbFormat, rt.pbFormat, cbFormat) == 0;
}

bool CMediaType::operator!=(const CMediaType& rt) const { return !(*this == rt); }

BOOL CMediaType::IsValid() const { return IsEqualGUID(majortype, GUID_NULL) ? FALSE : TRUE; }

ULONG CMediaType::GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

void CMediaType::SetSampleSize(ULONG sz) {
  if (sz == 0) {
    SetVariableSize();
  } else {
    bFixedSizeSamples = TRUE;
    lSampleSize = sz;
  }
}

// lSampleSize keeps its old value; GetSampleSize hides it by testing the flag.
void CMediaType::SetVariableSize() { bFixedSizeSamples = FALSE; }

void CMediaType::SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

BOOL CMediaType::SetFormat(BYTE* pFormat, ULONG cb) {
  if (cb != 0 && pFormat == nullptr) return FALSE;
  BYTE* p = AllocFormatBuffer(cb);
  // NULL is also the normal result for a length of 0, where the old block has been dropped and the
  // call succeeds.
  if (p == nullptr && cb != 0) return FALSE;
  if (cb != 0) memcpy(p, pFormat, cb);
  return TRUE;
}

void CMediaType::ResetFormatBuffer() {
  if (pbFormat != nullptr) CoTaskMemFree(pbFormat);
  cbFormat = 0;
  pbFormat = nullptr;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) { return ResizeFormatBuffer(length, false); }

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) { return ResizeFormatBuffer(length, true); }

BYTE* CMediaType::ResizeFormatBuffer(ULONG length, bool bKeepContents) {
  if (length == 0) {
    ResetFormatBuffer();
    return nullptr;
  }
  // A block of the right length is reused with its old bytes, whether or not the caller asked to
  // keep them.
  if (cbFormat == length && pbFormat != nullptr) return pbFormat;
  BYTE* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (pNew == nullptr) {
    // With a 100-byte block and no memory, a request for 60 keeps the block and sets cbFormat to
    // 60, while a request for 200 returns NULL and leaves block and length unchanged.
    if (pbFormat != nullptr && length <= cbFormat) {
      cbFormat = length;
      return pbFormat;
    }
    return nullptr;
  }
  if (bKeepContents && pbFormat != nullptr) {
    // Growing from 40 to 100 bytes copies 40 and leaves the other 60 uninitialised; shrinking from
    // 100 to 40 copies just the first 40.
    memcpy(pNew, pbFormat, cbFormat < length ? cbFormat : length);
  }
  // The old block must outlive the copy above, and the new fields are set afterwards because this
  // call zeroes both.
  ResetFormatBuffer();
  cbFormat = length;
  pbFormat = pNew;
  return pbFormat;
}

// pUnk is dropped too, without a Release, so a type that owns anything needs FreeMediaType first.
void CMediaType::InitMediaType() {
  memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
  lSampleSize = 1;
  bFixedSizeSamples = TRUE;
}

// Wildcards count on the ppartial side only: a GUID_NULL field here fails against a set one there.
// When ppartial has no format type, its format bytes are ignored.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
  if (!IsEqualGUID(ppartial->majortype, GUID_NULL) && !IsEqualGUID(majortype, ppartial->majortype))
    return FALSE;
  if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype))
    return FALSE;
  if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
    if (!IsEqualGUID(formattype, ppartial->formattype)) return FALSE;
    if (cbFormat != ppartial->cbFormat) return FALSE;
    if (cbFormat != 0 && (pbFormat == nullptr || ppartial->pbFormat == nullptr ||
                          memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0))
      return FALSE;
  }
  return TRUE;
}

// A GUID_NULL subtype alone does not make the type partial.
BOOL CMediaType::IsPartiallySpecified() const {
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL) ? TRUE : FALSE;
}
