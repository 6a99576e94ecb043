// CSource's pin array and CSourceStream's worker: activation, the command loop and the default
// delivery loop.
#include "Source.h"

#include "Owners.h"

#include <new>
#include <wchar.h>

// --- CSource --------------------------------------------------------------------------------

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid, phr), m_iPins(0), m_paStreams(nullptr) {}

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid), m_iPins(0), m_paStreams(nullptr) {}

// Each pin's destructor removes it from the array, so the count falls with every delete.
CSource::~CSource() {
  while (m_iPins != 0) delete m_paStreams[m_iPins - 1];
  // RemovePin frees the array together with the last pin and leaves it null, so after the loop
  // this is normally a delete of null, which does nothing.
  delete[] m_paStreams;
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return m_iPins;
}

// The pin comes back without an added reference, unlike FindPin's; null for an index outside 0 to
// m_iPins - 1.
CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n >= 0 && n < m_iPins && m_paStreams != nullptr) return m_paStreams[n];
  return nullptr;
}

// The pins are copied before the old array is freed, so running out of memory leaves the array and
// count as they were. pStream is still being constructed here: only its address is stored, and no
// reference is added.
HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  CSourceStream** paStreams = new (std::nothrow) CSourceStream*[m_iPins + 1];
  if (paStreams == nullptr) return E_OUTOFMEMORY;
  for (int i = 0; i < m_iPins; i++) paStreams[i] = m_paStreams[i];
  paStreams[m_iPins] = pStream;
  delete[] m_paStreams;
  m_paStreams = paStreams;
  m_iPins++;
  IncrementPinVersion();
  return S_OK;
}

// Takes the pin out without deleting it. Later pins move down and keep their order: removing B
// from A, B, C puts C at index 1 and leaves a count of 2. S_FALSE when the pin is not listed, as
// after a failed AddPin.
HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; i++) {
    if (m_paStreams[i] != pStream) continue;
    if (m_iPins == 1) {
      delete[] m_paStreams;
      m_paStreams = nullptr;
    } else {
      for (int j = i + 1; j < m_iPins; j++) m_paStreams[j - 1] = m_paStreams[j];
    }
    m_iPins--;
    IncrementPinVersion();
    return S_OK;
  }
  return S_FALSE;
}

HRESULT STDMETHODCALLTYPE CSource::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  *ppPin = nullptr;
  CheckPointer(Id, E_POINTER);
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; i++) {
    // Frees this pin's identifier string at the end of each pass, on the continue and return paths
    // too.
    CTaskMem<WCHAR> pszId;
    if (FAILED(m_paStreams[i]->QueryId(pszId.Receive())) || !pszId) continue;
    if (wcscmp(pszId.Get(), Id) == 0) {
      *ppPin = m_paStreams[i];
      (*ppPin)->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// --- CSourceStream --------------------------------------------------------------------------

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* ps, LPCWSTR pPinName)
    : CAMThread(phr),
      CBaseOutputPin(pObjectName, ps, ps->pStateLock(), phr, pPinName),
      m_pFilter(ps) {
  // The pin stays listed even if a check below fails; the destructor takes it out again when the
  // creator deletes it.
  HRESULT hr = m_pFilter->AddPin(this);
  // A base part that could not be built (an event of the thread's handshake, the pin's name) is
  // reported too: *phr receives this result whatever it held, and a pin without its handshake
  // would fail its first activation.
  const bool bNameMissing = pPinName != nullptr && CBasePin::Name() == nullptr;
  if (SUCCEEDED(hr) && (!HasHandshake() || bNameMissing)) hr = E_OUTOFMEMORY;
  if (phr != nullptr) *phr = hr;
}

// Sends no command to the worker, so the worker has to be ended beforehand (Inactive or
// EndWorker): CAMThread's destructor only waits for the thread.
CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

HRESULT STDMETHODCALLTYPE CSourceStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT STDMETHODCALLTYPE CSourceStream::QueryId(LPWSTR* Id) { return CBaseOutputPin::QueryId(Id); }

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (m_pFilter->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (!Create()) {
    CBaseOutputPin::Inactive();
    return E_FAIL;
  }
  hr = Init();
  if (FAILED(hr)) {
    // The worker has already left after a failed OnThreadCreate.
    Close();
    CBaseOutputPin::Inactive();
    return hr;
  }
  // The worker replies before it enters the delivery loop, so S_OK means the command was accepted,
  // not that a sample was delivered.
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return S_OK;
  const HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  return EndWorker();
}

// CMD_STOP has to come first: a running delivery loop answers CMD_EXIT with E_UNEXPECTED and
// carries on, while CMD_STOP brings the worker back to ThreadProc, which accepts CMD_EXIT.
HRESULT CSourceStream::EndWorker() {
  if (!ThreadExists()) return S_OK;
  HRESULT hr = Stop();
  if (FAILED(hr)) return hr;
  hr = Exit();
  if (FAILED(hr)) return hr;
  Close();
  return S_OK;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType mt;
  if (FAILED(GetMediaType(&mt))) return E_FAIL;
  return mt == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(pMediaType);
}

// Without an override here or of the two-argument forms, CheckMediaType turns this error into
// E_FAIL and refuses every type.
HRESULT CSourceStream::GetMediaType(CMediaType*) { return E_UNEXPECTED; }

BOOL CSourceStream::CheckRequest(Command* pCom) {
  DWORD dw = 0;
  if (!CAMThread::CheckRequest(&dw)) return FALSE;
  if (pCom != nullptr) *pCom = static_cast<Command>(dw);
  return TRUE;
}

DWORD CSourceStream::ThreadProc() {
  Command com = CMD_INIT;
  do {
    com = GetRequest();
    if (com != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (com != CMD_INIT);

  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    // Cleans up before replying, so the sender that sees the failure finds the cleanup done.
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(static_cast<DWORD>(S_OK));

  do {
    com = GetRequest();
    switch (com) {
      case CMD_PAUSE:
      case CMD_RUN:
        // Replies before the loop, because the sender stays blocked in CallWorker until then, and
        // Active holds the filter's state lock meanwhile.
        Reply(static_cast<DWORD>(S_OK));
        // If the loop left for CMD_STOP, that command is still pending and the next GetRequest
        // returns it at once. After an end of stream the worker waits there, and a new CMD_RUN or
        // CMD_PAUSE enters the loop again.
        DoBufferProcessingLoop();
        break;
      case CMD_STOP:
      case CMD_EXIT:
        Reply(static_cast<DWORD>(S_OK));
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  } while (com != CMD_EXIT);

  hr = OnThreadDestroy();
  return FAILED(hr) ? 1 : 0;
}

HRESULT CSourceStream::AnswerPendingCommand() {
  Command com = CMD_INIT;
  if (!CheckRequest(&com)) return S_OK;
  // A Reply here would lower the pending flag, and release the sender while the worker is still
  // inside the loop.
  if (com == CMD_STOP) return S_FALSE;
  Reply(static_cast<DWORD>(com == CMD_RUN || com == CMD_PAUSE ? S_OK : E_UNEXPECTED));
  return S_OK;
}

CSourceStream::FillOutcome CSourceStream::OnFillFailed(HRESULT hr) {
  return hr == S_FALSE ? FillOutcome::EndOfStream : FillOutcome::Abort;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  for (;;) {
    if (LeaveLoop()) return S_OK;
    if (AnswerPendingCommand() == S_FALSE) return S_FALSE;
    if (!ReadyToFill()) continue;
    IMediaSample* pSample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr) || pSample == nullptr) {
      Sleep(1);
      continue;
    }
    hr = FillBuffer(pSample);
    if (hr == S_OK) {
      const HRESULT hrDeliver = Deliver(pSample);
      pSample->Release();
      if (hrDeliver != S_OK) {
        OnDeliveryFailed(hrDeliver);
        return S_OK;
      }
      OnSampleDelivered();
      continue;
    }
    pSample->Release();
    switch (OnFillFailed(hr)) {
      case FillOutcome::Retry:
        break;
      case FillOutcome::EndOfStream:
        OnEndOfStream();
        return S_OK;
      case FillOutcome::Abort:
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        DeliverEndOfStream();
        return hr;
    }
  }
}
