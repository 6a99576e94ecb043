// Push-source base classes: CSource, a filter that owns an array of output pins, and
// CSourceStream, an output pin with a worker thread that fills and delivers samples.
//
// The worker takes CMD_INIT (OnThreadCreate, reply its result), then CMD_PAUSE or CMD_RUN (reply
// S_OK, then DoBufferProcessingLoop until it returns), CMD_STOP (reply S_OK) and CMD_EXIT (reply
// S_OK and end). Active starts the thread and sends CMD_INIT then CMD_PAUSE; Inactive decommits
// the allocator first (so a worker waiting for a buffer wakes up), then ends the worker
// (EndWorker: CMD_STOP and CMD_EXIT, then waits for the thread). Both act only on connected pins
// and hold the filter's state lock. Nobody should hold a lock the worker needs while sending it a
// command.
#pragma once

#include "AMFilter.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid);
  // Deletes the remaining pins from the last to the first.
  virtual ~CSource();

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  CCritSec* pStateLock() { return &m_cStateLock; }

  // Called by CSourceStream's constructor and destructor, under m_cStateLock. AddPin replaces
  // the pin array by one holding the pins plus pStream; RemovePin frees it with the last pin.
  HRESULT AddPin(CSourceStream* pStream);
  HRESULT RemovePin(CSourceStream* pStream);

  // Pins are found by their QueryId.
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;

 protected:
  int m_iPins;
  CSourceStream** m_paStreams;  // new[] array of m_iPins pins
  CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  // *phr receives AddPin's result, or E_OUTOFMEMORY when a base part could not be built.
  CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  virtual ~CSourceStream();

  enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }
  using CBaseOutputPin::Run;

  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;

  // Start and end the worker; see the file comment.
  HRESULT Active() override;
  HRESULT Inactive() override;

  // One media type: position 0 is GetMediaType(CMediaType*), anything after it
  // VFW_S_NO_MORE_ITEMS, a negative position E_INVALIDARG. CheckMediaType accepts exactly that
  // type. Pins that offer several types override the two-argument forms.
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  virtual HRESULT GetMediaType(CMediaType* pMediaType);

 protected:
  // Worker side.
  DWORD ThreadProc() override;
  // Fill a sample. S_OK delivers it; any other result is OnFillFailed's to judge.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  // First thing each time the delivery loop is entered.
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  // Delivers samples until CMD_STOP is pending (S_FALSE; see AnswerPendingCommand), LeaveLoop
  // says so (S_OK, a command pending left pending), a delivery fails, or a fill ends the stream.
  virtual HRESULT DoBufferProcessingLoop();

  // The delivery loop's hooks, all on the worker thread.
  enum class FillOutcome {
    Retry,        // nothing to deliver now: answer commands and fill again
    EndOfStream,  // OnEndOfStream, and the loop returns S_OK
    Abort,        // EC_ERRORABORT and end of stream, and the loop returns the fill's result
  };
  // What a fill that did not return S_OK means: S_FALSE the end of the stream, an error an
  // abort.
  virtual FillOutcome OnFillFailed(HRESULT hr);
  // Before each sample: true leaves the loop at once (S_OK).
  virtual bool LeaveLoop() { return false; }
  // Before each sample, once commands are answered: false takes no sample now and goes round
  // again (commands are answered meanwhile), as while the allocator's buffers are being changed.
  virtual bool ReadyToFill() { return true; }
  // A sample was delivered.
  virtual void OnSampleDelivered() {}
  // A delivery failed with hr (the loop leaves): a delivery cut short by a stop or a reposition
  // may be made again by the next loop.
  virtual void OnDeliveryFailed(HRESULT) {}
  // The end of the stream: delivers end of stream downstream.
  virtual void OnEndOfStream() { DeliverEndOfStream(); }
  // Worker side, between two samples of a delivery loop: answers a pending CMD_PAUSE or CMD_RUN
  // with S_OK and any other command but CMD_STOP with E_UNEXPECTED, then returns S_OK (also when
  // nothing is pending). S_FALSE when CMD_STOP is pending: it is left for ThreadProc to answer,
  // and the loop returns S_FALSE.
  HRESULT AnswerPendingCommand();

  // Client side: ends the worker if one runs (CMD_STOP, CMD_EXIT, then waits for the thread and
  // closes it). A failing command ends the sequence and is returned. The caller holds no lock the
  // worker needs, and wakes anything the worker may be waiting on first.
  HRESULT EndWorker();

  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* pCom);

  CSource* m_pFilter;
};
