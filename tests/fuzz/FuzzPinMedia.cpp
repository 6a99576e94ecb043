// Fuzz target: the pin's media type and allocator rules with arbitrary arguments. A pin loaded
// for a video, an audio or an other-extension file (the last with a caller's type of any subtype
// and format block) gets a sequence of CheckMediaType calls with arbitrary types, GetMediaType at
// any position, and DecideBufferSize against an allocator whose SetProperties result and granted
// properties come from the input (or left unwritten), with the request's alignment and prefix
// prefilled. Checked against the rules: which types are accepted, the one proposed type, the
// buffers asked for (count, size by the pin's own subtype, alignment and prefix untouched), the
// result for each answer, and that no reference on the allocator or on a pUnk is kept.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "ZelSource.h"
#include "pin/MediaTypePolicy.h"

namespace {

HRESULT ConsumeAllocatorResult(FuzzedDataProvider& fdp) {
  switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      return S_OK;
    case 1:
      return S_FALSE;
    case 2:
      return E_FAIL;
    case 3:
      return VFW_E_ALREADY_COMMITTED;
    case 4:
      return E_OUTOFMEMORY;
    default:
      return fdp.ConsumeIntegral<HRESULT>();
  }
}

LONG ConsumeSize(FuzzedDataProvider& fdp) {
  switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      return VIDEO_STREAM_BUFFER_BYTES;
    case 1:
      return OTHER_STREAM_BUFFER_BYTES;
    case 2:
      return VIDEO_STREAM_BUFFER_BYTES - 1;
    case 3:
      return OTHER_STREAM_BUFFER_BYTES - 1;
    default:
      return fdp.ConsumeIntegral<LONG>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzInitialize();
  for (const wchar_t* name : {L"pin.ves", L"pin.aes", L"pin.dat"}) {
    FUZZ_CHECK(FuzzWriteFile(FuzzSandbox() + name, "\x00\x00\x01\xB3", 4));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  CCountingUnknown unk;
  CScriptedAllocator alloc;
  const CFuzzLeakCheck leaks;
  {
    const int nFile = fdp.ConsumeIntegralInRange<int>(0, 2);
    const bool bCallerType = fdp.ConsumeBool();
    CFuzzMediaType loadType(fdp, &unk);
    const std::wstring path = FuzzSandbox() + (nFile == 0   ? L"pin.ves"
                                               : nFile == 1 ? L"pin.aes"
                                                            : L"pin.dat");
    HRESULT hr = E_FAIL;
    CZelSourceControl* pFilter =
        CreateLoadedSource(path, &hr, bCallerType ? &loadType.Get() : nullptr);
    FUZZ_CHECK(pFilter != nullptr && hr == S_OK);
    CVixMediaStream* pPin = pFilter->Stream();
    FUZZ_CHECK(pPin != nullptr);

    CMediaType own;
    FUZZ_CHECK(pPin->GetMediaType(0, &own) == S_OK);
    const bool bVideoBuffers = own.subtype == MEDIASUBTYPE_MPEG1Video;

    for (int nCall = 0; nCall < 32 && fdp.remaining_bytes() > 0; ++nCall) {
      switch (fdp.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: {
          if (fdp.ConsumeIntegralInRange<int>(0, 15) == 0) {
            FUZZ_CHECK(pPin->CheckMediaType(nullptr) == E_POINTER);
            break;
          }
          CFuzzMediaType offered(fdp, &unk);
          const CMediaType mt(offered.Get());
          const bool bAcceptable = mt.majortype == MEDIATYPE_Stream && mt.formattype == GUID_NULL;
          FUZZ_CHECK(pPin->CheckMediaType(&mt) == (bAcceptable ? S_OK : E_FAIL));
          break;
        }
        case 1: {
          const int iPosition = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int>(-1, 1)
                                                  : fdp.ConsumeIntegral<int>();
          const bool bNull = fdp.ConsumeIntegralInRange<int>(0, 15) == 0;
          CMediaType got;
          hr = pPin->GetMediaType(iPosition, bNull ? nullptr : &got);
          if (iPosition != 0) {
            FUZZ_CHECK(hr == E_INVALIDARG);
          } else if (bNull) {
            FUZZ_CHECK(hr == E_POINTER);
          } else {
            FUZZ_CHECK(hr == S_OK && SameMediaType(got, own));
          }
          break;
        }
        default: {
          alloc.m_hrSetProperties = ConsumeAllocatorResult(fdp);
          alloc.m_bFillActual = fdp.ConsumeIntegralInRange<int>(0, 7) != 0;
          alloc.m_actual.cBuffers = fdp.ConsumeIntegral<LONG>();
          alloc.m_actual.cbBuffer = ConsumeSize(fdp);
          alloc.m_actual.cbAlign = fdp.ConsumeIntegral<LONG>();
          alloc.m_actual.cbPrefix = fdp.ConsumeIntegral<LONG>();
          alloc.m_nSetPropertiesCalls = 0;
          ALLOCATOR_PROPERTIES request;
          request.cBuffers = fdp.ConsumeIntegral<LONG>();
          request.cbBuffer = fdp.ConsumeIntegral<LONG>();
          request.cbAlign = fdp.ConsumeIntegral<LONG>();
          request.cbPrefix = fdp.ConsumeIntegral<LONG>();
          const ALLOCATOR_PROPERTIES before = request;
          const int nNull = fdp.ConsumeIntegralInRange<int>(0, 15);
          IMemAllocator* pAlloc = nNull == 1 ? nullptr : &alloc;
          ALLOCATOR_PROPERTIES* pRequest = nNull == 2 ? nullptr : &request;
          hr = pPin->DecideBufferSize(pAlloc, pRequest);
          FUZZ_CHECK(alloc.Count() == 1);
          if (!pAlloc || !pRequest) {
            FUZZ_CHECK(hr == E_POINTER && alloc.m_nSetPropertiesCalls == 0);
            FUZZ_CHECK(std::memcmp(&request, &before, sizeof(request)) == 0);
            break;
          }
          const LONG cbWanted =
              bVideoBuffers ? VIDEO_STREAM_BUFFER_BYTES : OTHER_STREAM_BUFFER_BYTES;
          FUZZ_CHECK(alloc.m_nSetPropertiesCalls == 1);
          FUZZ_CHECK(alloc.m_requested.cBuffers == STREAM_BUFFER_COUNT &&
                     alloc.m_requested.cbBuffer == cbWanted &&
                     alloc.m_requested.cbAlign == before.cbAlign &&
                     alloc.m_requested.cbPrefix == before.cbPrefix);
          const LONG cbGranted = alloc.m_bFillActual ? alloc.m_actual.cbBuffer : 0;
          const HRESULT hrWanted = FAILED(alloc.m_hrSetProperties) ? alloc.m_hrSetProperties
                                   : cbGranted < cbWanted          ? E_FAIL
                                                                   : S_OK;
          FUZZ_CHECK(hr == hrWanted);
          break;
        }
      }
    }
    FUZZ_CHECK(pFilter->NonDelegatingRelease() == 0);
  }
  leaks.Check();
  FUZZ_CHECK(unk.Count() == 1 && alloc.Count() == 1);
  return 0;
}
