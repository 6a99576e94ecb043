// The source filter: construction, the interface query, Load and the control and follow
// interfaces.
#include "filter/ZelSourceControl.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

#include "core/SourceFile.h"
#include "core/StreamIndex.h"
#include "core/StreamInfoProbe.h"
#include "core/StreamStatus.h"
#include "core/WriteDoneEvent.h"
#include "filter/SourceMediaType.h"
#include "pin/VixMediaStream.h"

CUnknown* WINAPI CZelSourceControl::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CZelSourceControl* pFilter = new (std::nothrow) CZelSourceControl(pUnk, phr);
  if (!pFilter && phr) *phr = E_OUTOFMEMORY;
  return pFilter;
}

CZelSourceControl::CZelSourceControl(LPUNKNOWN pUnk, HRESULT* phr)
    : CSource(nullptr, pUnk, CLSID_ZelPushSource), m_nControlValue(0), m_dwFollowMode(0) {
  std::memset(&m_StreamInfo, 0, sizeof(m_StreamInfo));
  if (phr) *phr = S_OK;
  g_hWriteDoneEvent.Clear();
}

// The CSource base deletes the pin, which releases its file and its hold on the event.
CZelSourceControl::~CZelSourceControl() = default;

STDMETHODIMP CZelSourceControl::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IZelSourceControl) {
    return GetInterface(static_cast<IZelSourceControl*>(this), ppv);
  }
  if (riid == IID_IZelFollowControl) {
    return GetInterface(static_cast<IZelFollowControl*>(this), ppv);
  }
  if (riid == IID_IFileSourceFilter) {
    return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  }
  if (riid == IID_IAMFilterMiscFlags) {
    return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  }
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CZelSourceControl::Stop() {
  CAutoLock lock(&m_cStateLock);
  CVixMediaStream* pPin = Stream();
  if (pPin) pPin->Completion().OnLeavingRun();
  const HRESULT hr = CSource::Stop();
  if (pPin) pPin->Completion().OnStopped();
  return hr;
}

STDMETHODIMP CZelSourceControl::Pause() {
  CAutoLock lock(&m_cStateLock);
  if (CVixMediaStream* pPin = Stream()) pPin->Completion().OnLeavingRun();
  return CSource::Pause();
}

// From stopped the base pauses first, through Pause above.
STDMETHODIMP CZelSourceControl::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_cStateLock);
  const HRESULT hr = CSource::Run(tStart);
  if (SUCCEEDED(hr)) {
    if (CVixMediaStream* pPin = Stream()) pPin->Completion().OnRun(pPin->IsConnected() != FALSE);
  }
  return hr;
}

STDMETHODIMP_(ULONG) CZelSourceControl::GetMiscFlags() {
  return static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER);
}

CVixMediaStream* CZelSourceControl::Stream() const {
  return m_iPins > 0 ? static_cast<CVixMediaStream*>(m_paStreams[0]) : nullptr;
}

// Load keeps the filter as it was on every failure, so a later Load may succeed. Order: the
// source decided (path copied, kind taken from it), media type, open, stream description,
// end-of-writing event, pin. The source record owns the path and the file until the pin takes
// it; the event is cleared again when the pin cannot be created.
STDMETHODIMP CZelSourceControl::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  if (!pszFileName) return E_POINTER;
  CAutoLock lock(&m_cStateLock);
  if (m_iPins > 0) return E_UNEXPECTED;  // one file per filter

  CSourceFile source;
  HRESULT hr = source.Resolve(pszFileName);
  if (FAILED(hr)) return hr;

  CMediaType mt;
  if (pmt) {
    mt = *pmt;
  } else {
    SetDefaultSourceType(&mt);
  }
  SelectMediaTypeForKind(source.Kind(), &mt);

  hr = source.Open();
  if (FAILED(hr)) return hr;

  SOURCE_STREAM_INFO info;
  CStreamIndex index;
  CWriteDoneHold writeDone;
  hr = LoadStreamInfo(&source, &info, &index);
  if (SUCCEEDED(hr)) hr = g_hWriteDoneEvent.Create(&writeDone);
  if (FAILED(hr)) return hr;

  hr = CreateOutputStreams(&info, std::move(source), mt, writeDone.Share());
  if (FAILED(hr)) {
    g_hWriteDoneEvent.Clear();
    return E_SOURCE_FAILED;
  }
  Stream()->AdoptStreamIndex(std::move(index));

  m_WriteDoneHold = std::move(writeDone);
  m_StreamInfo = info;
  m_mtSource = mt;
  return S_OK;
}

HRESULT CZelSourceControl::CreateOutputStreams(const SOURCE_STREAM_INFO* pInfo,
                                               CSourceFile&& source, const CMediaType& mt,
                                               CWriteDoneHold writeDone) {
  WCHAR szName[32];
  std::swprintf(szName, sizeof(szName) / sizeof(szName[0]), L"Output Stream %d", 0);

  HRESULT hr = S_OK;
  CVixMediaStream* pPin = new (std::nothrow) CVixMediaStream(&hr, this, szName);
  if (!pPin) return E_OUTOFMEMORY;
  if (hr != S_OK) {
    delete pPin;  // its destructor takes it out of the pin list again
    return E_FAIL;
  }
  pPin->InitStream(*pInfo, std::move(source), mt, std::move(writeDone));
  pPin->SetFollowMode(m_dwFollowMode);
  return S_OK;
}

// The path is the pin's source record's: there is a pin exactly when a Load succeeded.
STDMETHODIMP CZelSourceControl::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (!ppszFileName) return E_POINTER;
  *ppszFileName = nullptr;
  if (const CVixMediaStream* pPin = Stream()) {
    const LPCWSTR pszPath = pPin->Source().Path();
    const size_t cb = (std::wcslen(pszPath) + 1) * sizeof(WCHAR);
    *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(cb));
    if (*ppszFileName) std::memcpy(*ppszFileName, pszPath, cb);
  }
  if (pmt) CopyMediaType(pmt, &m_mtSource);
  return S_OK;
}

STDMETHODIMP CZelSourceControl::SetControlValue(int value) {
  m_nControlValue = value;
  return S_OK;
}

// The slot's event releases every waiting reader of the process; this filter's own event ends
// its reader also after another filter's construction or Load has moved the slot on.
STDMETHODIMP CZelSourceControl::SignalEndOfWriting() {
  g_hWriteDoneEvent.Signal();
  CAutoLock lock(&m_cStateLock);
  m_WriteDoneHold.Set();
  return S_OK;
}

STDMETHODIMP CZelSourceControl::SetFollowMode(DWORD flags) {
  if ((flags & ~(ZEL_FOLLOW_ALL | ZEL_FOLLOW_TIMESHIFT | ZEL_FOLLOW_END_ON_WRITER_CLOSE |
                 ZEL_FOLLOW_PAYLOAD_OUTPUT)) != 0) {
    return E_INVALIDARG;
  }
  // Partial blocks are cut only when growth wakes a wait.
  if ((flags & ZEL_FOLLOW_PARTIAL_BLOCKS) && !(flags & ZEL_FOLLOW_WAKE_ON_GROWTH)) {
    return E_INVALIDARG;
  }
  CAutoLock lock(&m_cStateLock);
  if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
  CVixMediaStream* pPin = Stream();
  // The flag changes the types the pin proposes and accepts: not under a connection made with
  // the others.
  if (((flags ^ m_dwFollowMode) & ZEL_FOLLOW_PAYLOAD_OUTPUT) && pPin && pPin->IsConnected()) {
    return VFW_E_ALREADY_CONNECTED;
  }
  m_dwFollowMode = flags;
  if (pPin) pPin->SetFollowMode(flags);
  return S_OK;
}

STDMETHODIMP CZelSourceControl::GetFollowMode(DWORD* flags) {
  if (!flags) return E_POINTER;
  CAutoLock lock(&m_cStateLock);
  *flags = m_dwFollowMode;
  return S_OK;
}
