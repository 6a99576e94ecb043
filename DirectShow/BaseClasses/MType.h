// CMediaType, an AM_MEDIA_TYPE that owns its format block and its pUnk reference, and the free
// functions that copy, free, create and delete plain AM_MEDIA_TYPE records. Format blocks are
// always CoTaskMemAlloc memory, so a record can be handed to (or taken from) a COM caller.
#pragma once

#include "ComBase.h"

class CMediaType : public AM_MEDIA_TYPE {
 public:
  // All fields zero except bFixedSizeSamples TRUE and lSampleSize 1.
  CMediaType();
  explicit CMediaType(const GUID* majortype);
  // Deep copies; *phr receives E_OUTOFMEMORY when the format block cannot be copied.
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
  ~CMediaType();

  // Deep copies; a format block that cannot be copied leaves the type without one.
  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  CMediaType& operator=(const CMediaType& rt);

  // Equal major type, subtype, format type and format bytes.
  bool operator==(const CMediaType& rt) const;
  bool operator!=(const CMediaType& rt) const;

  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);

  // A major type is set.
  BOOL IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  // 0 for variable-size samples.
  ULONG GetSampleSize() const;

  // A size of 0 means variable-size samples.
  void SetSampleSize(ULONG sz);
  void SetVariableSize();
  void SetTemporalCompression(BOOL bCompressed);

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
  // Copies the bytes into a format block of exactly cb bytes; FALSE when out of memory.
  BOOL SetFormat(BYTE* pFormat, ULONG cb);
  void ResetFormatBuffer();
  // A format block of exactly length bytes (contents undefined), or NULL when out of memory;
  // the old block is kept if it is large enough and the new one cannot be had.
  BYTE* AllocFormatBuffer(ULONG length);
  // As AllocFormatBuffer, keeping the leading bytes of the old block.
  BYTE* ReallocFormatBuffer(ULONG length);

  // Back to the default state, dropping (not freeing) any format block: for raw records.
  void InitMediaType();

  // Every GUID_NULL field of *ppartial is a wildcard; a set format type also requires equal
  // format bytes.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  // The major type or the format type is GUID_NULL.
  BOOL IsPartiallySpecified() const;

 private:
  // AllocFormatBuffer and, with bKeepContents, ReallocFormatBuffer.
  BYTE* ResizeFormatBuffer(ULONG length, bool bKeepContents);
};

// Frees the format block and releases pUnk; the record itself stays.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then CoTaskMemFree of the record. NULL is ignored.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// *pmtTarget = deep copy of *pmtSource (format block reallocated, pUnk AddRef'd). On
// E_OUTOFMEMORY the target has no format block.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
// A CoTaskMemAlloc record holding a deep copy of *pSrc, or NULL.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
