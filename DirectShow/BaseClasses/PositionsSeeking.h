// CPositionsSeeking: IMediaSeeking for a pin whose positions a policy object answers, in frames
// (TIME_FORMAT_FRAME) or in 100-ns media time (TIME_FORMAT_MEDIA_TIME, the preferred format).
// Each method checks the caller's pointers, takes m_csPosition and asks the policy the pin's
// Positions() returns; the derived pin applies SetPositions (ChangePositions). TPositions has
// these members, with bFrames true when the frame format is selected:
//   DWORD Capabilities() const;  double Rate() const;
//   void Refresh();  brings the positions up to date, called holding no lock
//   LONGLONG Duration(bool bFrames) const;  LONGLONG CurrentPosition(bool bFrames) const;
//   HRESULT StopPosition(bool bFrames, LONGLONG* pStop) const;
//   void Available(bool bFrames, LONGLONG* pEarliest, LONGLONG* pLatest) const;
//   bool FrameToTime(LONGLONG, LONGLONG*) const;  bool TimeToFrame(LONGLONG, LONGLONG*) const;
//     false when the value has no 64-bit result
// SetRate and GetPreroll are not implemented.
#pragma once

#include "ZelPlatform.h"
#include "ComBase.h"
#include "WxUtil.h"

template <class TPositions>
class CPositionsSeeking : public IMediaSeeking {
 public:
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override {
    CheckPointer(pCapabilities, E_POINTER);
    *pCapabilities = Positions().Capabilities();
    return S_OK;
  }
  STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override {
    CheckPointer(pCapabilities, E_POINTER);
    const DWORD dwRequested = *pCapabilities;
    *pCapabilities = dwRequested & Positions().Capabilities();
    return *pCapabilities == dwRequested ? S_OK : S_FALSE;
  }
  STDMETHODIMP IsFormatSupported(const GUID* pFormat) override {
    CheckPointer(pFormat, E_POINTER);
    return IsSupportedFormat(*pFormat) ? S_OK : S_FALSE;
  }
  STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override {
    CheckPointer(pFormat, E_POINTER);
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP GetTimeFormat(GUID* pFormat) override {
    CheckPointer(pFormat, E_POINTER);
    CAutoLock lock(&m_csPosition);
    *pFormat = SelectedFormat();
    return S_OK;
  }
  STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override {
    CheckPointer(pFormat, E_POINTER);
    CAutoLock lock(&m_csPosition);
    return *pFormat == SelectedFormat() ? S_OK : S_FALSE;
  }
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override {
    CheckPointer(pFormat, E_POINTER);
    if (!IsSupportedFormat(*pFormat)) return E_INVALIDARG;
    CAutoLock lock(&m_csPosition);
    m_bFrameTimeFormat = *pFormat == TIME_FORMAT_FRAME ? TRUE : FALSE;
    return S_OK;
  }

  STDMETHODIMP GetDuration(LONGLONG* pDuration) override {
    CheckPointer(pDuration, E_POINTER);
    Positions().Refresh();
    CAutoLock lock(&m_csPosition);
    *pDuration = Positions().Duration(Frames());
    return S_OK;
  }
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override {
    CheckPointer(pStop, E_POINTER);
    Positions().Refresh();
    CAutoLock lock(&m_csPosition);
    return Positions().StopPosition(Frames(), pStop);
  }
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override {
    CheckPointer(pCurrent, E_POINTER);
    CAutoLock lock(&m_csPosition);
    *pCurrent = Positions().CurrentPosition(Frames());
    return S_OK;
  }
  // Equal formats copy the value, even unsupported ones; another pair that is not the two formats
  // leaves the target as it was. E_INVALIDARG when the converted value has no 64-bit value.
  STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                 const GUID* pSourceFormat) override {
    if (!pTargetFormat || !pSourceFormat || !pTarget) return E_POINTER;
    if (*pTargetFormat == *pSourceFormat) {
      *pTarget = Source;
      return S_OK;
    }
    Positions().Refresh();
    CAutoLock lock(&m_csPosition);
    LONGLONG llValue = 0;
    if (*pSourceFormat == TIME_FORMAT_FRAME && *pTargetFormat == TIME_FORMAT_MEDIA_TIME) {
      if (!Positions().FrameToTime(Source, &llValue)) return E_INVALIDARG;
      *pTarget = llValue;
    } else if (*pSourceFormat == TIME_FORMAT_MEDIA_TIME && *pTargetFormat == TIME_FORMAT_FRAME) {
      if (!Positions().TimeToFrame(Source, &llValue)) return E_INVALIDARG;
      *pTarget = llValue;
    }
    return S_OK;
  }
  // Null pointers that a request needs are refused before anything else.
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                            DWORD dwStopFlags) override {
    const DWORD dwCurrentBits = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD dwStopBits = dwStopFlags & AM_SEEKING_PositioningBitsMask;
    if (dwCurrentBits != AM_SEEKING_NoPositioning && !pCurrent) return E_POINTER;
    if (dwStopBits != AM_SEEKING_NoPositioning && !pStop) return E_POINTER;
    Positions().Refresh();
    return ChangePositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
  }
  STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override {
    if (!pCurrent || !pStop) return E_POINTER;
    Positions().Refresh();
    CAutoLock lock(&m_csPosition);
    *pCurrent = Positions().CurrentPosition(Frames());
    return Positions().StopPosition(Frames(), pStop);
  }
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override {
    if (!pEarliest || !pLatest) return E_POINTER;
    Positions().Refresh();
    CAutoLock lock(&m_csPosition);
    Positions().Available(Frames(), pEarliest, pLatest);
    return S_OK;
  }

  STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
  STDMETHODIMP GetRate(double* pdRate) override {
    CheckPointer(pdRate, E_POINTER);
    CAutoLock lock(&m_csPosition);
    *pdRate = Positions().Rate();
    return S_OK;
  }
  STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override {
    CheckPointer(pllPreroll, E_POINTER);
    return E_NOTIMPL;
  }

 protected:
  ~CPositionsSeeking() = default;

  // The policy that answers now. Called holding m_csPosition, or (Refresh) no lock.
  virtual TPositions& Positions() = 0;
  // SetPositions with its pointers checked and the positions refreshed, no lock held.
  virtual HRESULT ChangePositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                  DWORD dwStopFlags) = 0;
  bool Frames() const { return m_bFrameTimeFormat != FALSE; }  // caller holds m_csPosition
  const GUID& SelectedFormat() const {                         // caller holds m_csPosition
    return Frames() ? TIME_FORMAT_FRAME : TIME_FORMAT_MEDIA_TIME;
  }

  CCritSec m_csPosition;            // the positions and the time format
  BOOL m_bFrameTimeFormat = FALSE;  // TIME_FORMAT_FRAME selected (else media time)

 private:
  static bool IsSupportedFormat(const GUID& format) {
    return format == TIME_FORMAT_MEDIA_TIME || format == TIME_FORMAT_FRAME;
  }
};
