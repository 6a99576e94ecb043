/*
 * Turns MPEG-1 payload samples into I420 pictures within a filter graph. The input pin's Receive
 * hands each accepted sample to DecodeLocked, which notes its times by byte offset and feeds
 * m_decoder; the frame callback set in the constructor runs DeliverPicture, which finds the times
 * again and copies the picture into an output sample. The output's single media type is built from
 * the size stored when the input connects, so the input has to connect first. RestartLocked is the
 * common reset of the streaming state. The last part makes the class known to COM and the filter
 * mapper.
 */
#include "VideoDecoderFilter.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

const CLSID CLSID_ZelTestVideoDecoder = {
    0x8c1e0f52, 0x7a3b, 0x4d6e, {0x9f, 0x20, 0x3b, 0x5c, 0x7d, 0x9e, 0x1a, 0x42}};
const GUID SUBTYPE_I420 = {
    0x30323449, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

namespace {

// Has to stay equal to the first field of SUBTYPE_I420: the subtype and biCompression name the
// same format.
constexpr DWORD kFourccI420 = 0x30323449;

// Bytes of one planar 4:2:0 picture without padding.
long PictureBytes(int nWidth, int nHeight) {
  // Chroma sides are halved rounding up, so odd sizes keep their last column and row: 5 x 3 gives
  // 3 * 2 = 6 bytes per chroma plane and 15 + 12 = 27 in all.
  const long chroma = static_cast<long>((nWidth + 1) / 2) * ((nHeight + 1) / 2);
  return static_cast<long>(nWidth) * nHeight + 2 * chroma;
}

}  // namespace

// --- input ---------------------------------------------------------------------------------------

CVideoDecoderInputPin::CVideoDecoderInputPin(CVideoDecoderFilter* pFilter, HRESULT* phr)
    : CPoolInputPin(TEXT("MPEG-1 video in"), pFilter, &pFilter->m_csFilter, phr, L"In"),
      m_pDecoder(pFilter) {}

HRESULT CVideoDecoderInputPin::CheckMediaType(const CMediaType* pmt) {
  // Only the VIDEOINFOHEADER that begins an MPEG1VIDEOINFO block is read here, so a block of that
  // size is enough.
  if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video) ||
      !IsEqualGUID(*pmt->Subtype(), MEDIASUBTYPE_MPEG1Payload) ||
      !IsEqualGUID(pmt->formattype, FORMAT_MPEGVideo) || pmt->Format() == nullptr ||
      pmt->FormatLength() < sizeof(VIDEOINFOHEADER)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const VIDEOINFOHEADER* pvih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
  // A negative height, which marks a top-down picture, is accepted; SetMediaType stores it as a
  // positive one.
  return pvih->bmiHeader.biWidth > 0 && pvih->bmiHeader.biHeight != 0 ? S_OK
                                                                      : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoDecoderInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  // The cast relies on CheckMediaType having accepted this type, which the base classes ask before
  // they set it.
  const VIDEOINFOHEADER* pvih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
  m_pDecoder->m_nWidth = pvih->bmiHeader.biWidth;
  m_pDecoder->m_nHeight =
      pvih->bmiHeader.biHeight < 0 ? -pvih->bmiHeader.biHeight : pvih->bmiHeader.biHeight;
  m_pDecoder->m_rtFrame = pvih->AvgTimePerFrame;
  return S_OK;
}

HRESULT CVideoDecoderInputPin::Receive(IMediaSample* pSample) {
  // Taken before the base class's check, so that no Stop or EndFlush can reset the decoder between
  // the check and the decoding.
  CAutoLock lock(&m_pDecoder->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_pDecoder->DecodeLocked(pSample);
}

HRESULT CVideoDecoderInputPin::EndOfStream() {
  CAutoLock lock(&m_pDecoder->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // Pictures still held (the last one, the decoder's delay) come out now; more may follow after
  // a seek, as a new stream.
  m_pDecoder->m_decoder.EndOfStream();
  // Cleared only after the drain, because the pictures it releases still look up their times here.
  m_pDecoder->m_times.clear();
  return m_pDecoder->m_output.DeliverEndOfStream();
}

HRESULT CVideoDecoderInputPin::BeginFlush() {
  // The streaming lock is not taken: a Receive may hold it while blocked in a delivery, and the
  // flush passed downstream is what ends that wait. The base class goes first, so that new samples
  // are already refused.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pDecoder->m_output.DeliverBeginFlush();
}

HRESULT CVideoDecoderInputPin::EndFlush() {
  {
    // Waits for a Receive still on its way out, then drops what the decoder holds from before the
    // flush.
    CAutoLock lock(&m_pDecoder->m_csReceive);
    m_pDecoder->RestartLocked();
  }
  HRESULT hr = m_pDecoder->m_output.DeliverEndFlush();
  // Comes last because it lets samples in again; by then the decoder is fresh and the downstream
  // pin has left its flush.
  CBaseInputPin::EndFlush();
  return hr;
}

HRESULT CVideoDecoderInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pDecoder->m_output.DeliverNewSegment(tStart, tStop, dRate);
}

// The output's type follows the input's: it goes with it.
HRESULT CVideoDecoderInputPin::BreakConnect() {
  if (m_pDecoder->m_output.IsConnected()) {
    // Disconnect breaks only the side it is called on, so both pins need it, and the peer goes
    // first because GetConnected no longer gives it once this pin has let go.
    m_pDecoder->m_output.GetConnected()->Disconnect();
    m_pDecoder->m_output.Disconnect();
  }
  // A width of 0 makes InputSize fail, so the output offers no type until the input connects
  // again.
  m_pDecoder->m_nWidth = 0;
  return CBaseInputPin::BreakConnect();
}

// --- output --------------------------------------------------------------------------------------

CVideoDecoderOutputPin::CVideoDecoderOutputPin(CVideoDecoderFilter* pFilter, HRESULT* phr)
    : CBaseOutputPin(TEXT("YUV out"), pFilter, &pFilter->m_csFilter, phr, L"Out"),
      m_pDecoder(pFilter) {}

HRESULT CVideoDecoderOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  int nWidth = 0;
  int nHeight = 0;
  REFERENCE_TIME rtFrame = 0;
  if (!m_pDecoder->InputSize(&nWidth, &nHeight, &rtFrame)) return E_UNEXPECTED;
  VIDEOINFOHEADER* pvih =
      reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (pvih == nullptr) return E_OUTOFMEMORY;
  // Fields not set below, such as the source and target rectangles, go out as zero.
  std::memset(pvih, 0, sizeof(*pvih));
  pvih->AvgTimePerFrame = rtFrame;
  pvih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  pvih->bmiHeader.biWidth = nWidth;
  pvih->bmiHeader.biHeight = nHeight;
  pvih->bmiHeader.biPlanes = 1;
  // 8 bits of luma plus two chroma planes at a quarter of the resolution average 12 bits per
  // pixel. The image size comes from PictureBytes instead, since odd sizes need more: 5 x 3 takes
  // 27 bytes, not 22.5.
  pvih->bmiHeader.biBitCount = 12;
  pvih->bmiHeader.biCompression = kFourccI420;
  pvih->bmiHeader.biSizeImage = static_cast<DWORD>(PictureBytes(nWidth, nHeight));
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&SUBTYPE_I420);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(pvih->bmiHeader.biSizeImage);
  return S_OK;
}

HRESULT CVideoDecoderOutputPin::CheckMediaType(const CMediaType* pmt) {
  CMediaType mine;
  HRESULT hr = GetMediaType(0, &mine);
  // GetMediaType gives E_UNEXPECTED when the input has no format, which to a connecting peer means
  // that the input is not connected yet.
  if (hr != S_OK) return hr == E_UNEXPECTED ? VFW_E_NOT_CONNECTED : hr;
  if (!IsEqualGUID(*pmt->Type(), MEDIATYPE_Video) || !IsEqualGUID(*pmt->Subtype(), SUBTYPE_I420) ||
      !IsEqualGUID(pmt->formattype, FORMAT_VideoInfo) || pmt->Format() == nullptr ||
      pmt->FormatLength() < sizeof(VIDEOINFOHEADER)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const VIDEOINFOHEADER* a = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
  const VIDEOINFOHEADER* b = reinterpret_cast<const VIDEOINFOHEADER*>(mine.Format());
  // Only the size has to match; a different frame duration or image size is let through. The
  // height offered is positive, so a negative one is refused.
  return a->bmiHeader.biWidth == b->bmiHeader.biWidth &&
                 a->bmiHeader.biHeight == b->bmiHeader.biHeight
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CVideoDecoderOutputPin::DecideBufferSize(IMemAllocator* pAlloc,
                                                 ALLOCATOR_PROPERTIES* pRequest) {
  int nWidth = 0;
  int nHeight = 0;
  REFERENCE_TIME rtFrame = 0;
  if (!m_pDecoder->InputSize(&nWidth, &nHeight, &rtFrame)) return E_UNEXPECTED;
  // The request is only ever raised, so larger wishes of the downstream pin are kept.
  if (pRequest->cBuffers < 2) pRequest->cBuffers = 2;
  if (pRequest->cbBuffer < PictureBytes(nWidth, nHeight))
    pRequest->cbBuffer = PictureBytes(nWidth, nHeight);
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than was asked, and DeliverPicture needs room for a whole picture
  // in one buffer.
  return actual.cbBuffer >= PictureBytes(nWidth, nHeight) ? S_OK : E_FAIL;
}

// --- filter --------------------------------------------------------------------------------------

CVideoDecoderFilter::CVideoDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(TEXT("MPEG-1 video decoder"), pUnk, &m_csFilter, CLSID_ZelTestVideoDecoder),
      m_input(this, phr),
      m_output(this, phr),
      m_decoder(EStreamKind::Video) {
  // Runs inside the decoder's calls and returns nothing, so a failed delivery is left in
  // m_hrDeliver, where DecodeLocked reads it after Feed.
  m_decoder.SetFrameCallback([this](const CDecodedFrame& frame) {
    const HRESULT hr = DeliverPicture(frame);
    if (FAILED(hr) && SUCCEEDED(m_hrDeliver)) m_hrDeliver = hr;
  });
}

CUnknown* CALLBACK CVideoDecoderFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CVideoDecoderFilter* pFilter = new (std::nothrow) CVideoDecoderFilter(pUnk, phr);
  if (pFilter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return pFilter;
}

CBasePin* CVideoDecoderFilter::GetPin(int n) {
  if (n == 0) return &m_input;
  if (n == 1) return &m_output;
  return nullptr;
}

HRESULT CVideoDecoderFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = CBaseFilter::Stop();  // decommits: a delivery waiting for a buffer ends
  if (m_onStopping) m_onStopping();
  // Once this lock is gained the last Receive has left, and later ones are refused because the
  // filter is stopped, so the restart meets no decoding in progress.
  CAutoLock streaming(&m_csReceive);
  RestartLocked();
  return hr;
}

bool CVideoDecoderFilter::InputSize(int* pnWidth, int* pnHeight, REFERENCE_TIME* prtFrame) {
  if (!m_input.IsConnected() || m_nWidth <= 0) return false;
  *pnWidth = m_nWidth;
  *pnHeight = m_nHeight;
  *prtFrame = m_rtFrame;
  return true;
}

void CVideoDecoderFilter::RestartLocked() {
  m_decoder.StartAgain();
  m_times.clear();
  m_bDiscontinuity = true;
  // DecodeLocked goes on reporting a failed delivery until this reset.
  m_hrDeliver = S_OK;
}

HRESULT CVideoDecoderFilter::DecodeLocked(IMediaSample* pSample) {
  // Restarts before the sample is noted below, as the restart would otherwise clear its times too.
  if (pSample->IsDiscontinuity() == S_OK) RestartLocked();
  BYTE* pData = nullptr;
  HRESULT hr = pSample->GetPointer(&pData);
  if (FAILED(hr)) return hr;
  const long cb = pSample->GetActualDataLength();
  SampleTimes times = {false, 0, 0};
  times.bTime = SUCCEEDED(pSample->GetTime(&times.tStart, &times.tStop));
  // Noted before Feed, since the picture may come out during that call. Starting from 0, samples
  // of 1000 and 500 bytes get the keys 0 and 1000, and the next one 1500. An empty sample does not
  // move m_llFed, so its entry is overwritten by the next.
  m_times[m_llFed] = times;
  m_llFed += cb;
  if (!m_decoder.Feed(pData, static_cast<size_t>(cb)).empty()) return E_FAIL;
  // S_FALSE asks the upstream pin to stop sending without reporting an error of its own.
  return FAILED(m_hrDeliver) ? S_FALSE : S_OK;
}

// Copies the picture into an output sample, rows without padding, and delivers it with the times
// of the input sample that held it (none when it is not known).
void CVideoDecoderFilter::SetSeams(std::function<void()> onDeliver,
                                   std::function<void()> onStopping) {
  // Both locks, in the filter's order: Stop reads m_onStopping under the first, DeliverPicture
  // reads m_onDeliver under the second.
  CAutoLock lock(&m_csFilter);
  CAutoLock streaming(&m_csReceive);
  m_onDeliver = std::move(onDeliver);
  m_onStopping = std::move(onStopping);
}

HRESULT CVideoDecoderFilter::DeliverPicture(const CDecodedFrame& frame) {
  if (m_onDeliver) m_onDeliver();
  const AVFrame& picture = *frame.pFrame;
  if (picture.format != AV_PIX_FMT_YUV420P) return S_OK;  // never from an MPEG-1 decoder
  const int nWidth = m_nWidth;
  const int nHeight = m_nHeight;
  if (picture.width != nWidth || picture.height != nHeight) return VFW_E_TYPE_NOT_ACCEPTED;
  IMediaSample* pOut = nullptr;
  // May block until downstream frees a buffer; it fails once Stop has decommitted the allocator.
  HRESULT hr = m_output.GetDeliveryBuffer(&pOut, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* pDest = nullptr;
  pOut->GetPointer(&pDest);
  const long cbPicture = PictureBytes(nWidth, nHeight);
  if (pOut->GetSize() < cbPicture) {
    pOut->Release();
    return E_FAIL;
  }
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? nHeight : (nHeight + 1) / 2;
    const int cbRow = plane == 0 ? nWidth : (nWidth + 1) / 2;
    for (int y = 0; y < rows; ++y) {
      // linesize can exceed the row's width, so source rows are found by stride while the output
      // is packed: at a width of 352 and a linesize of 384, 32 bytes are skipped per row.
      std::memcpy(pDest, picture.data[plane] + static_cast<ptrdiff_t>(y) * picture.linesize[plane],
                  static_cast<size_t>(cbRow));
      pDest += cbRow;
    }
  }
  pOut->SetActualDataLength(cbPicture);
  pOut->SetSyncPoint(TRUE);
  pOut->SetDiscontinuity(m_bDiscontinuity ? TRUE : FALSE);
  pOut->SetPreroll(FALSE);
  // The match is exact: a picture whose offset is not the beginning of a noted sample goes out
  // without a time.
  const auto at = m_times.find(frame.llOffset);
  if (at != m_times.end() && at->second.bTime) {
    pOut->SetTime(&at->second.tStart, &at->second.tStop);
  } else {
    pOut->SetTime(nullptr, nullptr);
  }
  // Each entry serves one picture; a second one with the same offset goes out untimed instead of
  // repeating the time.
  if (at != m_times.end()) m_times.erase(at);
  // Cleared only here, so a picture that failed before this point leaves the mark for the next
  // one.
  m_bDiscontinuity = false;
  hr = m_output.Deliver(pOut);
  pOut->Release();
  return hr;
}

// --- registration --------------------------------------------------------------------------------

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &SUBTYPE_I420}};
// In the same order as GetPin: the input, then the output, whose TRUE is bOutput.
const AMOVIESETUP_PIN kPins[] = {
    {nullptr, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {nullptr, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kOutputTypes},
};
const CFactoryTemplate kTemplate = {L"Zel test MPEG-1 video decoder", &CLSID_ZelTestVideoDecoder,
                                    &CVideoDecoderFilter::CreateInstance, nullptr,
                                    &g_videoDecoderSetup};

}  // namespace

const AMOVIESETUP_FILTER g_videoDecoderSetup = {
    &CLSID_ZelTestVideoDecoder, L"Zel test MPEG-1 video decoder", MERIT_NORMAL, 2, kPins};

HRESULT CVideoDecoderRegistration::Register() {
  CClassFactory* pFactory = new (std::nothrow) CClassFactory(&kTemplate);
  if (pFactory == nullptr) return E_OUTOFMEMORY;
  pFactory->AddRef();
  HRESULT hr = CoRegisterClassObject(CLSID_ZelTestVideoDecoder, pFactory, CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &m_dwCookie);
  // COM holds its own reference to a registered factory, so this one is needed only for the
  // duration of the call.
  pFactory->Release();
  if (FAILED(hr)) return hr;
  // If this fails, the class object stays registered under m_dwCookie until Unregister or the
  // destructor revokes it.
  hr = ZelRegisterFilterWithMapper(&g_videoDecoderSetup, TRUE);
  m_bMapped = SUCCEEDED(hr);
  return hr;
}

void CVideoDecoderRegistration::Unregister() {
  // Each step has its own mark, cleared afterwards, so a partial Register is undone correctly and
  // a second call, such as the destructor's, does nothing.
  if (m_bMapped) ZelRegisterFilterWithMapper(&g_videoDecoderSetup, FALSE);
  m_bMapped = false;
  if (m_dwCookie != 0) CoRevokeClassObject(m_dwCookie);
  m_dwCookie = 0;
}
