// The three source types carry no format block, so assigning one needs no allocation.
#include "filter/SourceMediaType.h"

namespace {

AM_MEDIA_TYPE StreamType(const GUID& subtype, BOOL bFixedSizeSamples, BOOL bTemporalCompression,
                         ULONG lSampleSize) {
  // AM_MEDIA_TYPE has no constructor, so each field is set below; one left out would be
  // indeterminate.
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Stream;
  mt.subtype = subtype;
  mt.bFixedSizeSamples = bFixedSizeSamples;
  mt.bTemporalCompression = bTemporalCompression;
  mt.lSampleSize = lSampleSize;
  mt.formattype = GUID_NULL;
  // Assigning to a CMediaType follows pUnk and cbFormat, so null and 0 leave it nothing to AddRef
  // or copy.
  mt.pUnk = nullptr;
  mt.cbFormat = 0;
  mt.pbFormat = nullptr;
  return mt;
}

}  // namespace

HRESULT SelectMediaTypeByExtension(LPCWSTR path, CMediaType* pmt) {
  return SelectMediaTypeForKind(SourceKindFromPath(path), pmt);
}

HRESULT SelectMediaTypeForKind(ESourceKind kind, CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  switch (kind) {
    case ESourceKind::Video:
      *pmt = StreamType(MEDIASUBTYPE_MPEG1Video, FALSE, TRUE, 0);
      break;
    case ESourceKind::Audio:
      *pmt = StreamType(MEDIASUBTYPE_MPEG1Audio, TRUE, FALSE, AUDIO_STREAM_SAMPLE_SIZE);
      break;
    // Still S_OK: in Load, the caller's type or the default set beforehand then stands.
    case ESourceKind::Other:
      break;
  }
  return S_OK;
}

// Load calls this before SelectMediaTypeForKind; the other way round it would overwrite the video
// or audio type.
void SetDefaultSourceType(CMediaType* pmt) {
  if (pmt) *pmt = StreamType(GUID_NULL, TRUE, FALSE, 1);
}
