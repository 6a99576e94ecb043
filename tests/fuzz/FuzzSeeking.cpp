// Fuzz target: IMediaSeeking on a loaded, stopped pin, called through the interface in any order
// with arbitrary arguments (null pointers, any GUID, any 64-bit value and flags, NaN rates). The
// stream description (frame-rate code and frame count, extremes included) comes from the input
// through a sidecar record, and the seek throttle's clock is the input's too, so a sequence is
// replayed exactly. Checked: every result is one the interface documents; E_POINTER exactly for
// a missing out-pointer; the selected time format is the last one set; an accepted absolute
// request in frames sets the current and stop positions (clamped to the last frame); a frame to
// media time conversion is exact; nothing is leaked.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZelSource.h"

namespace {

LONGLONG g_llNowMs = 0;  // the throttle's clock: milliseconds, advanced by the input

LONGLONG FakeCounter(void*) { return g_llNowMs; }

bool IsDocumentedResult(HRESULT hr) {
  return hr == S_OK || hr == S_FALSE || hr == E_POINTER || hr == E_INVALIDARG || hr == E_FAIL ||
         hr == E_NOTIMPL;
}

// A GUID argument: NULL, or one from ConsumeGuid.
struct GuidArg {
  GUID value;
  bool bNull;
  const GUID* Ptr() const { return bNull ? nullptr : &value; }
};

GuidArg ConsumeGuidArg(FuzzedDataProvider& fdp) {
  GuidArg g;
  g.bNull = fdp.ConsumeIntegralInRange<int>(0, 7) == 0;
  g.value = ConsumeGuid(fdp);
  return g;
}

bool ConsumeNull(FuzzedDataProvider& fdp) { return fdp.ConsumeIntegralInRange<int>(0, 9) == 0; }

DWORD ConsumeSeekFlags(FuzzedDataProvider& fdp) {
  if (fdp.ConsumeBool()) return fdp.ConsumeIntegral<DWORD>();
  // A positioning kind (0 to 3) and the modifier bits that exist.
  return fdp.ConsumeIntegralInRange<DWORD>(0, 3) | (fdp.ConsumeIntegralInRange<DWORD>(0, 15) << 2);
}

bool IsTimeFormat(const GuidArg& g) {
  return !g.bNull && (g.value == TIME_FORMAT_FRAME || g.value == TIME_FORMAT_MEDIA_TIME);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzInitialize();
  FUZZ_CHECK(FuzzWriteFile(FuzzSandbox() + L"seek.ves", "\x00\x00\x01\xB3", 4));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int32_t nRateCode = fdp.ConsumeBool() ? 3 : fdp.ConsumeIntegral<int32_t>();
  const LONGLONG llSidecarFrames = ConsumeEdgyInt64(fdp, 250);
  const std::wstring path = FuzzSandbox() + L"seek.ves";
  FUZZ_CHECK(WriteStreamInfoSidecar(path, nRateCode, llSidecarFrames,
                                    fdp.ConsumeIntegral<unsigned char>()));
  // A sidecar that counts fewer than no frames is ignored; the probe finds none in seek.ves.
  const LONGLONG llFrameCount = llSidecarFrames < 0 ? 0 : llSidecarFrames;

  const CFuzzLeakCheck leaks;
  HRESULT hr = E_FAIL;
  CZelSourceControl* pFilter = CreateLoadedSource(path, &hr);
  FUZZ_CHECK(pFilter != nullptr && hr == S_OK);
  g_llNowMs = 0;
  pFilter->Stream()->SeekTimer().SetCounter(FakeCounter, nullptr, 1000);
  IMediaSeeking* pSeeking = PinSeeking(pFilter);
  FUZZ_CHECK(pSeeking != nullptr);

  bool bFrames = false;  // the time format the pin must be using
  for (int nCall = 0; nCall < 64 && fdp.remaining_bytes() > 0; ++nCall) {
    LONGLONG a = 0x5EED5EED;
    LONGLONG b = 0x5EED5EED;
    DWORD dw = 0;
    double d = 0;
    GUID g = GUID_NULL;
    const bool bNull = ConsumeNull(fdp);
    switch (fdp.ConsumeIntegralInRange<int>(0, 17)) {
      case 0:
        hr = pSeeking->GetCapabilities(bNull ? nullptr : &dw);
        FUZZ_CHECK(hr == (bNull ? E_POINTER : S_OK));
        break;
      case 1:
        dw = fdp.ConsumeIntegral<DWORD>();
        hr = pSeeking->CheckCapabilities(bNull ? nullptr : &dw);
        FUZZ_CHECK(bNull ? hr == E_POINTER : (hr == S_OK || hr == S_FALSE));
        break;
      case 2: {
        const GuidArg f = ConsumeGuidArg(fdp);
        hr = pSeeking->IsFormatSupported(f.Ptr());
        FUZZ_CHECK(hr == (f.bNull ? E_POINTER : IsTimeFormat(f) ? S_OK : S_FALSE));
        break;
      }
      case 3:
        hr = pSeeking->QueryPreferredFormat(bNull ? nullptr : &g);
        FUZZ_CHECK(hr == (bNull ? E_POINTER : S_OK));
        break;
      case 4:
        hr = pSeeking->GetTimeFormat(bNull ? nullptr : &g);
        FUZZ_CHECK(hr == (bNull ? E_POINTER : S_OK));
        if (!bNull) FUZZ_CHECK(g == (bFrames ? TIME_FORMAT_FRAME : TIME_FORMAT_MEDIA_TIME));
        break;
      case 5: {
        const GuidArg f = ConsumeGuidArg(fdp);
        hr = pSeeking->IsUsingTimeFormat(f.Ptr());
        const bool bSame =
            !f.bNull && f.value == (bFrames ? TIME_FORMAT_FRAME : TIME_FORMAT_MEDIA_TIME);
        FUZZ_CHECK(hr == (f.bNull ? E_POINTER : bSame ? S_OK : S_FALSE));
        break;
      }
      case 6: {
        const GuidArg f = ConsumeGuidArg(fdp);
        hr = pSeeking->SetTimeFormat(f.Ptr());
        FUZZ_CHECK(hr == (f.bNull ? E_POINTER : IsTimeFormat(f) ? S_OK : E_INVALIDARG));
        if (hr == S_OK) bFrames = f.value == TIME_FORMAT_FRAME;
        break;
      }
      case 7:
        hr = pSeeking->GetDuration(bNull ? nullptr : &a);
        FUZZ_CHECK(hr == (bNull ? E_POINTER : S_OK));
        break;
      case 8:
        hr = pSeeking->GetStopPosition(bNull ? nullptr : &a);
        FUZZ_CHECK(hr == (bNull ? E_POINTER : S_OK));
        break;
      case 9:
        hr = pSeeking->GetCurrentPosition(bNull ? nullptr : &a);
        FUZZ_CHECK(hr == (bNull ? E_POINTER : S_OK));
        break;
      case 10: {
        const GuidArg target = ConsumeGuidArg(fdp);
        const GuidArg source = ConsumeGuidArg(fdp);
        const LONGLONG llSource = ConsumeEdgyInt64(fdp, llFrameCount);
        hr =
            pSeeking->ConvertTimeFormat(bNull ? nullptr : &a, target.Ptr(), llSource, source.Ptr());
        FUZZ_CHECK(IsDocumentedResult(hr));
        FUZZ_CHECK((hr == E_POINTER) == (bNull || target.bNull || source.bNull));
        if (hr == S_OK && target.value == source.value) FUZZ_CHECK(a == llSource);
        if (hr == S_OK && source.value == TIME_FORMAT_FRAME &&
            target.value == TIME_FORMAT_MEDIA_TIME) {
          FUZZ_CHECK(llSource <= std::numeric_limits<LONGLONG>::max() / 400000 &&
                     llSource >= std::numeric_limits<LONGLONG>::min() / 400000 &&
                     a == llSource * 400000);
        }
        break;
      }
      case 11: {
        const bool bNullStop = ConsumeNull(fdp);
        a = ConsumeEdgyInt64(fdp, llFrameCount);
        const DWORD dwCurrentFlags = ConsumeSeekFlags(fdp);
        b = ConsumeEdgyInt64(fdp, llFrameCount);
        const DWORD dwStopFlags = ConsumeSeekFlags(fdp);
        const LONGLONG llAsked = a;
        const LONGLONG llAskedStop = b;
        hr = pSeeking->SetPositions(bNull ? nullptr : &a, dwCurrentFlags, bNullStop ? nullptr : &b,
                                    dwStopFlags);
        FUZZ_CHECK(IsDocumentedResult(hr) && hr != S_FALSE && hr != E_NOTIMPL);
        // An accepted absolute request in frames: positions past the stream are the last frame,
        // kept as the low 32 bits.
        const LONGLONG llLast = static_cast<LONGLONG>(static_cast<ULONGLONG>(llFrameCount) - 1u);
        if (hr == S_OK && bFrames &&
            (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) {
          LONGLONG llNow = -1;
          FUZZ_CHECK(pSeeking->GetCurrentPosition(&llNow) == S_OK);
          FUZZ_CHECK(llAsked >= 0);
          FUZZ_CHECK(llNow == ((llAsked < llFrameCount ? llAsked : llLast) & 0xFFFFFFFFLL));
        }
        if (hr == S_OK && bFrames &&
            (dwStopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning) {
          LONGLONG llStopNow = -1;
          FUZZ_CHECK(pSeeking->GetStopPosition(&llStopNow) == S_OK);
          FUZZ_CHECK(llAskedStop >= 0);
          FUZZ_CHECK(llStopNow ==
                     ((llAskedStop < llFrameCount ? llAskedStop : llLast) & 0xFFFFFFFFLL));
        }
        break;
      }
      case 12:
        hr = pSeeking->GetPositions(bNull ? nullptr : &a, fdp.ConsumeBool() ? nullptr : &b);
        FUZZ_CHECK(IsDocumentedResult(hr));
        break;
      case 13:
        hr = pSeeking->GetAvailable(fdp.ConsumeBool() ? nullptr : &a, bNull ? nullptr : &b);
        FUZZ_CHECK(IsDocumentedResult(hr));
        if (hr == S_OK) FUZZ_CHECK(b >= a);  // never a range that ends before it starts
        break;
      case 14: {
        const uint64_t bits = fdp.ConsumeIntegral<uint64_t>();
        std::memcpy(&d, &bits, sizeof(d));
        FUZZ_CHECK(pSeeking->SetRate(d) == E_NOTIMPL);
        break;
      }
      case 15:
        hr = pSeeking->GetRate(bNull ? nullptr : &d);
        FUZZ_CHECK(hr == (bNull ? E_POINTER : S_OK));
        break;
      case 16:
        hr = pSeeking->GetPreroll(bNull ? nullptr : &a);
        FUZZ_CHECK(hr == (bNull ? E_POINTER : E_NOTIMPL));
        break;
      default:
        // Time passes: mostly around the 40 ms frame period, sometimes a long way.
        g_llNowMs += fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<LONGLONG>(0, 80)
                                       : fdp.ConsumeIntegralInRange<LONGLONG>(0, 1LL << 40);
        break;
    }
  }

  pSeeking->Release();
  FUZZ_CHECK(pFilter->NonDelegatingRelease() == 0);
  leaks.Check();
  return 0;
}
