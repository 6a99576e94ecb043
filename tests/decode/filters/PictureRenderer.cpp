/*
 * Paces decoded pictures against the graph's clock without drawing them. The pin's Receive lets
 * the base class check the sample, then blocks the upstream thread in the filter's Present until
 * the start time. Stop, Pause, Run and BeginFlush change the state under m_csFilter and set
 * m_evChange, upon which Present looks at the state again. m_bEnded carries an end of stream from
 * the pin to a later Run.
 */
#include "PictureRenderer.h"

#include "VideoDecoderFilter.h"

const CLSID CLSID_ZelTestPictureRenderer = {
    0x8c1e0f52, 0x7a3b, 0x4d6e, {0x9f, 0x20, 0x3b, 0x5c, 0x7d, 0x9e, 0x1a, 0x43}};

namespace {

const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Video, &SUBTYPE_I420}};
const AMOVIESETUP_PIN kPin = {nullptr, TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes};

}  // namespace

const AMOVIESETUP_FILTER g_pictureRendererSetup = {
    &CLSID_ZelTestPictureRenderer, L"Zel test picture renderer", MERIT_NORMAL, 1, &kPin};

CPictureRendererPin::CPictureRendererPin(CPictureRenderer* pRenderer, HRESULT* phr)
    : CPoolInputPin(TEXT("pictures in"), pRenderer, &pRenderer->m_csFilter, phr, L"In"),
      m_pRenderer(pRenderer) {}

HRESULT CPictureRendererPin::CheckMediaType(const CMediaType* pmt) {
  return IsEqualGUID(*pmt->Type(), MEDIATYPE_Video) && IsEqualGUID(*pmt->Subtype(), SUBTYPE_I420) &&
                 IsEqualGUID(pmt->formattype, FORMAT_VideoInfo) &&
                 pmt->FormatLength() >= sizeof(VIDEOINFOHEADER)
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPictureRendererPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE, the answer during a flush, is a success code, so the test is against S_OK: a refused
  // sample must not enter the wait.
  if (hr != S_OK) return hr;
  REFERENCE_TIME tStart = 0;
  REFERENCE_TIME tStop = 0;
  if (FAILED(pSample->GetTime(&tStart, &tStop))) return S_OK;  // no time: shown at once
  return m_pRenderer->Present(tStart);
}

HRESULT CPictureRendererPin::EndOfStream() {
  CAutoLock lock(&m_pRenderer->m_csFilter);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // Set under the lock that Run takes: either Run finds the flag or this call finds the filter
  // running, so an end of stream racing with Run is still reported.
  m_pRenderer->m_bEnded = true;
  if (m_pRenderer->m_State == State_Running) m_pRenderer->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

HRESULT CPictureRendererPin::BeginFlush() {
  CAutoLock lock(&m_pRenderer->m_csFilter);
  m_pRenderer->m_bEnded = false;
  const HRESULT hr = CBaseInputPin::BeginFlush();
  m_pRenderer->m_evChange.Set();
  return hr;
}

CPictureRenderer::CPictureRenderer(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(TEXT("picture renderer"), pUnk, &m_csFilter, CLSID_ZelTestPictureRenderer),
      m_pin(this, phr) {}

CUnknown* CALLBACK CPictureRenderer::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CPictureRenderer* pRenderer = new (std::nothrow) CPictureRenderer(pUnk, phr);
  if (pRenderer == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return pRenderer;
}

HRESULT CPictureRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (IsEqualIID(riid, IID_IAMFilterMiscFlags))
    return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CPictureRenderer::Stop() {
  CAutoLock lock(&m_csFilter);
  m_bEnded = false;
  const HRESULT hr = CBaseFilter::Stop();
  m_evChange.Set();
  return hr;
}

HRESULT CPictureRenderer::Pause() {
  CAutoLock lock(&m_csFilter);
  const HRESULT hr = CBaseFilter::Pause();
  m_evChange.Set();
  return hr;
}

HRESULT CPictureRenderer::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = CBaseFilter::Run(tStart);
  if (SUCCEEDED(hr) && m_bEnded) NotifyEvent(EC_COMPLETE, S_OK, 0);
  // A picture held while paused waits without a timeout, so it needs this wake-up to start
  // measuring its time against the clock.
  m_evChange.Set();
  return hr;
}

HRESULT CPictureRenderer::Present(REFERENCE_TIME tStart) {
  for (;;) {
    DWORD dwWait = INFINITE;
    {
      CAutoLock lock(&m_csFilter);
      if (m_State == State_Stopped) return VFW_E_WRONG_STATE;
      if (m_pin.Flushing()) return S_FALSE;
      CRefTime now;
      if (m_State == State_Running) {
        if (FAILED(StreamTime(now)) || now.m_time >= tStart) return S_OK;  // no clock: at once
        // Times are in 100 ns units and the wait is rounded up to whole milliseconds: 15001 units
        // left give 25000 / 10000 = 2 ms. Rounded down, a remainder under 1 ms would give 0 and
        // the loop would spin.
        dwWait = static_cast<DWORD>((tStart - now.m_time + 9999) / 10000);
      }
    }
    // A change made after the lock is released leaves the event set, so the wait returns at once
    // and the loop checks again.
    m_evChange.Wait(dwWait);
  }
}
