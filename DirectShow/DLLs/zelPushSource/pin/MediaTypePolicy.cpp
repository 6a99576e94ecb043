// The pin's three media type rules.
#include "pin/MediaTypePolicy.h"

HRESULT CheckStreamMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  // The subtype is left out of the test, so a peer proposing MEDIASUBTYPE_NULL passes as well.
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
  // With 12 buffers the request comes to 12 MiB for MPEG-1 video and 768 KiB for any other
  // subtype.
  pRequest->cbBuffer = IsEqualGUID(own.subtype, MEDIASUBTYPE_MPEG1Video)
                           ? VIDEO_STREAM_BUFFER_BYTES
                           : OTHER_STREAM_BUFFER_BYTES;
  ALLOCATOR_PROPERTIES actual = {};
  // An allocator may succeed and still grant other values than asked, so the outcome is judged by
  // `actual`, not by the return code alone.
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cbBuffer < pRequest->cbBuffer) return E_FAIL;
  return S_OK;
}
