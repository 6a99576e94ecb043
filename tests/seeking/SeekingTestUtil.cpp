// The seeking tests' fixture: a stream file with a sidecar description in a temporary folder, a
// loaded filter and its pin's IMediaSeeking, and the manual stopwatch counter.
#include "SeekingTestUtil.h"

#include "ZelSource.h"

CSeekingPin::CSeekingPin(const StreamSetup& setup) {
  m_mediaPath = m_folder.File(std::wstring(L"stream") + setup.extension);
  // The uninterpreted bytes of the record are carried, whatever they hold.
  if (!m_folder.IsValid() || !WriteFileBytes(m_mediaPath, setup.content) ||
      !WriteStreamInfoSidecar(m_mediaPath, setup.nFrameRateCode, setup.llFrameCount, 0xC3)) {
    m_error = "cannot write the temporary stream files";
    return;
  }
  HRESULT hr = E_FAIL;
  m_pFilter = CreateLoadedSource(m_mediaPath, &hr);
  if (!m_pFilter || hr != S_OK) {
    m_error = "Load failed";
    return;
  }
  m_pPin = m_pFilter->Stream();
  if (!m_pPin) {
    m_error = "no pin after Load";
    return;
  }
  void* pv = nullptr;
  hr = static_cast<IPin*>(m_pPin)->QueryInterface(IID_IMediaSeeking, &pv);
  if (hr != S_OK || !pv) {
    m_error = "the pin does not hand out IMediaSeeking";
    return;
  }
  m_pSeeking = static_cast<IMediaSeeking*>(pv);
}

CSeekingPin::~CSeekingPin() {
  if (m_pSeeking) m_pSeeking->Release();
  if (m_pFilter) m_pFilter->NonDelegatingRelease();
}

IBaseFilter* CSeekingPin::BaseFilter() const { return static_cast<IBaseFilter*>(m_pFilter); }

LONGLONG CSeekingPin::ReadManualClock(void* context) {
  return static_cast<const CSeekingPin*>(context)->m_llNowUs;
}

void CSeekingPin::UseManualClock() {
  if (m_pPin) m_pPin->SeekTimer().SetCounter(&CSeekingPin::ReadManualClock, this, 1000000);
}

bool CSeekingPin::FramePositions(LONGLONG* pCurrent, LONGLONG* pStop) const {
  GUID selected = GUID_NULL;
  if (m_pSeeking->GetTimeFormat(&selected) != S_OK) return false;
  if (m_pSeeking->SetTimeFormat(&TIME_FORMAT_FRAME) != S_OK) return false;
  const HRESULT hr = m_pSeeking->GetPositions(pCurrent, pStop);
  m_pSeeking->SetTimeFormat(&selected);
  return hr == S_OK;
}
