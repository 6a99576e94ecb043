// CZelSourceControl: the source filter. It loads one elementary-stream file, creates the one
// output pin that streams it, gives the writer's side IZelSourceControl to declare the end of
// writing, and gives players IZelFollowControl to opt into following a growing file live. It
// sends EC_COMPLETE of its own at the end of its stream and says so through IAMFilterMiscFlags
// (it counts as a renderer), so that a graph with default handling waits for the real renderers
// too.
#pragma once

#include "streams.h"
#include "ZelPushSource.h"
#include "core/SourceFile.h"
#include "core/StreamInfo.h"
#include "core/WriteDoneEvent.h"

class CVixMediaStream;

class CZelSourceControl : public CSource,
                          public IZelSourceControl,
                          public IZelFollowControl,
                          public IFileSourceFilter,
                          public IAMFilterMiscFlags {
 public:
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  ~CZelSourceControl() override;

  DECLARE_IUNKNOWN

  // INonDelegatingUnknown
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaFilter: the base's state changes, told to the pin (see CVixMediaStream).
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // IAMFilterMiscFlags: AM_FILTER_MISC_FLAGS_IS_RENDERER.
  STDMETHODIMP_(ULONG) GetMiscFlags() override;

  // IFileSourceFilter
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  // IZelSourceControl
  STDMETHODIMP SetControlValue(int value) override;
  STDMETHODIMP SignalEndOfWriting() override;

  // IZelFollowControl; both take the filter's state lock.
  STDMETHODIMP SetFollowMode(DWORD flags) override;
  STDMETHODIMP GetFollowMode(DWORD* flags) override;

  // The pin, once a file is loaded (tests and the host's diagnostics).
  CVixMediaStream* Stream() const;

 private:
  CZelSourceControl(LPUNKNOWN pUnk, HRESULT* phr);

  // Creates the output pin for the opened source; the pin takes the source on success (it is
  // left as it was otherwise) and is given the follow flags and a hold on the end-of-writing
  // event this Load created.
  HRESULT CreateOutputStreams(const SOURCE_STREAM_INFO* pInfo, CSourceFile&& source,
                              const CMediaType& mt, CWriteDoneHold writeDone);

  SOURCE_STREAM_INFO m_StreamInfo;  // stream description, fixed at Load
  CMediaType m_mtSource;            // media type decided at Load
  int m_nControlValue;              // last value given to SetControlValue
  DWORD m_dwFollowMode;             // ZEL_FOLLOW_* flags; guarded by m_cStateLock
  CWriteDoneHold m_WriteDoneHold;   // the event this filter's Load created; m_cStateLock
};
