// The seeking tests' fixture: a stream file with a sidecar description in a temporary folder, a
// loaded filter and its pin's IMediaSeeking, and the manual stopwatch counter.
#include "SeekingTestUtil.h"

#include "filter/ZelSourceControl.h"
#include "pin/VixMediaStream.h"

std::vector<BYTE> StreamInfoRecord(int32_t nFrameRateCode, int64_t llFrameCount) {
  std::vector<BYTE> record(176, 0xC3);  // the uninterpreted bytes are carried, whatever they hold
  const uint32_t code = static_cast<uint32_t>(nFrameRateCode);
  for (int i = 0; i < 4; ++i) record[44 + i] = static_cast<BYTE>(code >> (8 * i));
  const uint64_t count = static_cast<uint64_t>(llFrameCount);
  for (int i = 0; i < 8; ++i) record[96 + i] = static_cast<BYTE>(count >> (8 * i));
  return record;
}

CSeekingPin::CSeekingPin(const StreamSetup& setup) {
  const std::wstring name = std::wstring(L"stream") + setup.extension;
  m_mediaPath = m_folder.File(name);
  if (!m_folder.IsValid() || !WriteFileBytes(m_mediaPath, setup.content) ||
      !WriteFileBytes(m_folder.File(name + L".sinfo"),
                      StreamInfoRecord(setup.nFrameRateCode, setup.llFrameCount))) {
    m_error = "cannot write the temporary stream files";
    return;
  }

  HRESULT hr = E_FAIL;
  m_pUnknown = CZelSourceControl::CreateInstance(nullptr, &hr);
  if (!m_pUnknown || FAILED(hr)) {
    m_error = "CreateInstance failed";
    return;
  }
  m_pUnknown->NonDelegatingAddRef();
  m_pFilter = static_cast<CZelSourceControl*>(m_pUnknown);

  hr = m_pFilter->Load(m_mediaPath.c_str(), nullptr);
  if (hr != S_OK) {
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
  if (m_pUnknown) m_pUnknown->NonDelegatingRelease();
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
