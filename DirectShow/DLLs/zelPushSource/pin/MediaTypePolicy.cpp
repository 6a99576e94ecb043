// The five media type rules. The three source types carry no format block, so assigning one
// needs no allocation.
#include "pin/MediaTypePolicy.h"

namespace {

AM_MEDIA_TYPE StreamType(const GUID& subtype, BOOL bFixedSizeSamples, BOOL bTemporalCompression,
                         ULONG lSampleSize) {
  AM_MEDIA_TYPE mt;
  mt.majortype = MEDIATYPE_Stream;
  mt.subtype = subtype;
  mt.bFixedSizeSamples = bFixedSizeSamples;
  mt.bTemporalCompression = bTemporalCompression;
  mt.lSampleSize = lSampleSize;
  mt.formattype = GUID_NULL;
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
    case ESourceKind::Other:
      break;
  }
  return S_OK;
}

void SetDefaultSourceType(CMediaType* pmt) {
  if (pmt) *pmt = StreamType(GUID_NULL, TRUE, FALSE, 1);
}

HRESULT CheckStreamMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (IsEqualGUID(pmt->majortype, MEDIATYPE_Stream) && IsEqualGUID(pmt->formattype, GUID_NULL)) {
    return S_OK;
  }
  return E_FAIL;
}

HRESULT GetStreamMediaType(int iPosition, const CMediaType& own, CMediaType* pmt) {
  if (iPosition != 0) return E_INVALIDARG;
  if (!pmt) return E_POINTER;
  pmt->Set(own);  // a lost format block is not reported (see the header)
  return S_OK;
}

HRESULT DecideStreamBufferSize(const CMediaType& own, IMemAllocator* pAlloc,
                               ALLOCATOR_PROPERTIES* pRequest) {
  if (!pAlloc || !pRequest) return E_POINTER;
  pRequest->cBuffers = STREAM_BUFFER_COUNT;
  pRequest->cbBuffer = IsEqualGUID(own.subtype, MEDIASUBTYPE_MPEG1Video)
                           ? VIDEO_STREAM_BUFFER_BYTES
                           : OTHER_STREAM_BUFFER_BYTES;
  ALLOCATOR_PROPERTIES actual = {};
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cbBuffer < pRequest->cbBuffer) return E_FAIL;
  return S_OK;
}
