// The output pin's payload output (ZEL_FOLLOW_PAYLOAD_OUTPUT): the types it proposes and accepts
// with the flag, the allocator's buffers, and the worker's payload samples (CPayloadDelivery).
// Which delivery a worker uses is decided when it starts: the payload delivery when the flag is
// set and the connection's type is the payload type, else the blocks, as without the flag.
#include "pin/VixMediaStream.h"

#include "pin/MediaTypePolicy.h"

namespace {

// Buffers for a connection before any unit was met: the stream type's sizes.
constexpr long PAYLOAD_BUFFER_COUNT = STREAM_BUFFER_COUNT;

}  // namespace

HRESULT CVixMediaStream::PayloadType(const CMediaType** ppmt) {
  if (!m_bPayloadTypeBuilt) {
    const HRESULT hr = CPayloadDelivery::BuildMediaType(m_Source, &m_mtPayload);
    if (hr != S_OK) return FAILED(hr) ? hr : VFW_S_NO_MORE_ITEMS;
    m_bPayloadTypeBuilt = true;
  }
  *ppmt = &m_mtPayload;
  return S_OK;
}

HRESULT CVixMediaStream::GetPayloadMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (!pmt) return E_POINTER;
  const CMediaType* pPayload = nullptr;
  const bool bPayload = PayloadType(&pPayload) == S_OK;
  if (bPayload && iPosition == 0) return pmt->Set(*pPayload);
  if (iPosition == (bPayload ? 1 : 0)) return GetStreamMediaType(0, m_mtStream, pmt);
  return VFW_S_NO_MORE_ITEMS;
}

HRESULT CVixMediaStream::CheckPayloadMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (!CPayloadDelivery::IsPayloadType(*pmt)) return CheckStreamMediaType(pmt);
  CAutoLock lock(&m_csPosition);
  const CMediaType* pPayload = nullptr;
  if (PayloadType(&pPayload) != S_OK) return E_FAIL;
  return *pmt == *pPayload ? S_OK : E_FAIL;
}

HRESULT CVixMediaStream::DecidePayloadBufferSize(IMemAllocator* pAlloc,
                                                 ALLOCATOR_PROPERTIES* pRequest) {
  if (!pAlloc || !pRequest) return E_POINTER;
  // The stream type's buffers, or the largest unit met so far when that is larger.
  long cbBuffer = m_Timeline.Kind() == ESourceKind::Video ? VIDEO_STREAM_BUFFER_BYTES
                                                          : OTHER_STREAM_BUFFER_BYTES;
  const DWORD cbLargest = m_PayloadDelivery.LargestUnit() > m_PayloadDelivery.GrowTo()
                              ? m_PayloadDelivery.LargestUnit()
                              : m_PayloadDelivery.GrowTo();
  if (cbLargest > static_cast<DWORD>(cbBuffer) && cbLargest < 0x7FFFFFFFu) {
    cbBuffer = static_cast<long>(cbLargest);
  }
  pRequest->cBuffers = PAYLOAD_BUFFER_COUNT;
  pRequest->cbBuffer = cbBuffer;
  ALLOCATOR_PROPERTIES actual = {};
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
}

ISampleDelivery* CVixMediaStream::ChooseDelivery() {
  m_bPayloadGrowFailed = false;
  if (!(m_dwFollowMode & ZEL_FOLLOW_PAYLOAD_OUTPUT) || !CPayloadDelivery::IsPayloadType(m_mt)) {
    return &m_BlockDelivery;
  }
  m_PayloadDelivery.SetStream(m_Timeline.Kind(), (m_dwFollowMode & ZEL_FOLLOW_TIMESHIFT) != 0);
  return &m_PayloadDelivery;
}

bool CVixMediaStream::ReadyToFill() {
  if (m_pDelivery != &m_PayloadDelivery) return true;
  const HRESULT hr = m_PayloadDelivery.GrowBuffers(m_pAllocator);
  if (hr == S_OK) return true;
  if (hr != VFW_E_BUFFERS_OUTSTANDING && !m_bPayloadGrowFailed) {
    // The allocator will not give buffers as large as the unit, which is never split: the
    // stream cannot go on.
    m_bPayloadGrowFailed = true;
    m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  Sleep(1);
  return false;
}
