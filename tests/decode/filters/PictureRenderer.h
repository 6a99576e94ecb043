// CPictureRenderer: a renderer of the test decoder's pictures (SUBTYPE_I420, FORMAT_VideoInfo)
// that shows nothing but presents each picture at its time on the graph's clock: Receive holds a
// picture with a start time until the stream time reaches it while running (paused, until the
// graph runs), and lets go at once for a flush or a stop. What a graph needs at the end of the
// decoder's output for Render to succeed, and a renderer's end of playback: it calls itself a
// renderer (IAMFilterMiscFlags); an end of stream reached while it is not running is held until
// it runs, and while running, and at every later Run until a stop or a flush, it sends
// EC_COMPLETE, as the graph's completion rule expects of renderers.
//
// Lock rule: m_csFilter, the filter's state lock, guards the held end of stream too; EC_COMPLETE
// is sent with it held, which the graph allows (its event queue has a lock of its own). A
// presentation waits without the lock, on m_evChange, which every state change and flush sets.
#pragma once

#include "PoolInputPin.h"
#include "streams.h"

// {8C1E0F52-7A3B-4D6E-9F20-3B5C7D9E1A43}
extern const CLSID CLSID_ZelTestPictureRenderer;
// Its record in the filter mapper: MERIT_NORMAL, one rendered input of I420 video.
extern const AMOVIESETUP_FILTER g_pictureRendererSetup;

class CPictureRenderer;

class CPictureRendererPin : public CPoolInputPin {
 public:
  CPictureRendererPin(CPictureRenderer* pRenderer, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;

  bool Flushing() const { return m_bFlushing; }

 private:
  CPictureRenderer* const m_pRenderer;
};

class CPictureRenderer : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

 private:
  friend class CPictureRendererPin;
  explicit CPictureRenderer(LPUNKNOWN pUnk, HRESULT* phr);

  // Waits until the stream time reaches tStart while running: S_OK; S_FALSE for a flush,
  // VFW_E_WRONG_STATE for a stop.
  HRESULT Present(REFERENCE_TIME tStart);

  CCritSec m_csFilter;
  CPictureRendererPin m_pin;
  CAMEvent m_evChange;    // a state change or a flush (auto-reset)
  bool m_bEnded = false;  // an end of stream not yet forgotten
};
