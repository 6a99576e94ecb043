// A Windows host written in C against the installed ZelPushSource.h: it creates the registered
// filter with CoCreateInstance, loads MEDIAFILE, plays it through the system's sample grabber
// into its null renderer, and checks that the bytes delivered are the file's, in order, ending
// with EC_COMPLETE. Usage: zelhost_c MEDIAFILE. Exit status 0 when all of that holds.
#define COBJMACROS
#include <windows.h>
#include <dshow.h>
#include <qedit.h>
#include <stdio.h>
#include <stdlib.h>

#include "../HostSource.h"

// In strmiids; qedit.h declares only the interfaces.
extern const CLSID CLSID_SampleGrabber;
extern const CLSID CLSID_NullRenderer;

// --- the grabber's callback: an FNV-1a hash and a count of the bytes delivered ----------------
typedef struct {
  // Must stay the first member: the callbacks receive a pointer to this interface and cast it back
  // to Counter.
  ISampleGrabberCB iface;
  unsigned long long cbBytes;
  unsigned long long hash;
  unsigned long cSamples;
} Counter;

// Hands out the same pointer for both IIDs without counting a reference, which fits the constant
// answers of AddRef and Release.
static HRESULT STDMETHODCALLTYPE CounterQueryInterface(ISampleGrabberCB* This, REFIID riid,
                                                       void** ppv) {
  if (IsEqualIID(riid, &IID_IUnknown) || IsEqualIID(riid, &IID_ISampleGrabberCB)) {
    *ppv = This;
    return S_OK;
  }
  *ppv = NULL;
  return E_NOINTERFACE;
}
// The counter lives on main's stack for the whole graph's life: no reference counting.
static ULONG STDMETHODCALLTYPE CounterAddRef(ISampleGrabberCB* This) {
  (void)This;
  return 2;
}
static ULONG STDMETHODCALLTYPE CounterRelease(ISampleGrabberCB* This) {
  (void)This;
  return 1;
}
// Fills its slot in the vtable only. SetCallback is given 1, which selects BufferCB.
static HRESULT STDMETHODCALLTYPE CounterSampleCB(ISampleGrabberCB* This, double t,
                                                 IMediaSample* pSample) {
  (void)This, (void)t, (void)pSample;
  return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE CounterBufferCB(ISampleGrabberCB* This, double t, BYTE* pBuffer,
                                                 LONG cb) {
  // Valid because iface is at offset 0 of Counter, and g_counterVtbl is installed only in a
  // Counter.
  Counter* pCounter = (Counter*)This;
  (void)t;
  // The hash carries over from one buffer to the next, so the result depends on the order of the
  // bytes but not on how they are split into samples. The product wraps modulo 2^64, as FNV-1a
  // needs.
  for (LONG i = 0; i < cb; ++i) pCounter->hash = (pCounter->hash ^ pBuffer[i]) * 0x100000001B3ull;
  pCounter->cbBytes += (unsigned long long)cb;
  pCounter->cSamples++;
  return S_OK;
}
// The initializers are positional and must follow the order of the interface's methods: the three
// of IUnknown, then SampleCB, then BufferCB.
static ISampleGrabberCBVtbl g_counterVtbl = {CounterQueryInterface, CounterAddRef, CounterRelease,
                                             CounterSampleCB, CounterBufferCB};

// Uses the same start value and multiplier as the counter, so equal bytes give equal hashes.
// Returns 0 with the outputs untouched when the file cannot be opened; an empty file succeeds with
// count 0 and the start value as its hash.
static int HashFile(const wchar_t* pPath, unsigned long long* pcb, unsigned long long* pHash) {
  FILE* f = _wfopen(pPath, L"rb");
  if (!f) return 0;
  *pcb = 0;
  *pHash = 0xCBF29CE484222325ull;
  // An int, not a char, so that a 0xFF byte in the file is not taken for EOF.
  int c;
  while ((c = fgetc(f)) != EOF) {
    *pHash = (*pHash ^ (unsigned char)c) * 0x100000001B3ull;
    ++*pcb;
  }
  fclose(f);
  return 1;
}

// --- the graph ----------------------------------------------------------------------------------
static HRESULT FindPin(IBaseFilter* pFilter, PIN_DIRECTION dir, IPin** ppPin) {
  IEnumPins* pEnum = NULL;
  IPin* pPin = NULL;
  HRESULT hr = IBaseFilter_EnumPins(pFilter, &pEnum);
  if (FAILED(hr)) return hr;
  *ppPin = NULL;
  // Stops at the first pin of the wanted direction, connected or not. That pin's reference passes
  // to the caller, while each pin passed over is released at once.
  while (!*ppPin && IEnumPins_Next(pEnum, 1, &pPin, NULL) == S_OK) {
    PIN_DIRECTION pinDir;
    if (SUCCEEDED(IPin_QueryDirection(pPin, &pinDir)) && pinDir == dir) {
      *ppPin = pPin;
    } else {
      IPin_Release(pPin);
    }
  }
  IEnumPins_Release(pEnum);
  return *ppPin ? S_OK : VFW_E_NOT_FOUND;
}

// ConnectDirect adds no intermediate filters, so the bytes reach the grabber as the source sent
// them. The NULL media type leaves the choice of type to the two pins.
static HRESULT ConnectFilters(IGraphBuilder* pGraph, IBaseFilter* pFrom, IBaseFilter* pTo) {
  IPin* pOut = NULL;
  IPin* pIn = NULL;
  HRESULT hr = FindPin(pFrom, PINDIR_OUTPUT, &pOut);
  if (SUCCEEDED(hr)) hr = FindPin(pTo, PINDIR_INPUT, &pIn);
  if (SUCCEEDED(hr)) hr = IGraphBuilder_ConnectDirect(pGraph, pOut, pIn, NULL);
  // pIn is still NULL when the output pin was not found, because the second search is then
  // skipped. The caller's filters are not affected by these releases.
  if (pIn) IPin_Release(pIn);
  if (pOut) IPin_Release(pOut);
  return hr;
}

// Needs a local hr and a done label in the function that uses it. Only failure codes jump; other
// success codes such as S_FALSE pass. The do/while makes the macro a single statement.
#define CHECK(what, call)                                                       \
  do {                                                                          \
    hr = (call);                                                                \
    if (FAILED(hr)) {                                                           \
      fprintf(stderr, "c host: %s failed: 0x%08lX\n", what, (unsigned long)hr); \
      goto done;                                                                \
    }                                                                           \
  } while (0)

int wmain(int argc, wchar_t** argv) {
  IGraphBuilder* pGraph = NULL;
  IBaseFilter* pSource = NULL;
  IBaseFilter* pGrabberFilter = NULL;
  IBaseFilter* pRenderer = NULL;
  IFileSourceFilter* pFile = NULL;
  ISampleGrabber* pGrabber = NULL;
  IMediaControl* pControl = NULL;
  IMediaEvent* pEvent = NULL;
  // The hash must start from the same value as in HashFile, or equal data would compare as
  // different.
  Counter counter = {{&g_counterVtbl}, 0, 0xCBF29CE484222325ull, 0};
  AM_MEDIA_TYPE mt;
  long lCode = 0;
  unsigned long long cbFile = 0, fileHash = 0;
  // Stays 0 until the final comparison, so every jump to done gives exit status 1.
  int ok = 0;
  HRESULT hr;

  if (argc != 2) {
    fprintf(stderr, "usage: zelhost_c MEDIAFILE\n");
    return 2;
  }
  // Runs before COM is initialized and before any interface is held, so a plain return is enough
  // here.
  if (!HashFile(argv[1], &cbFile, &fileHash)) {
    fprintf(stderr, "c host: cannot read %ls\n", argv[1]);
    return 1;
  }
  CHECK("CoInitializeEx", CoInitializeEx(NULL, COINIT_MULTITHREADED));
  CHECK("CoCreateInstance(CLSID_ZelPushSource)",
        CoCreateInstance(&CLSID_ZelPushSource, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter,
                         (void**)&pSource));
  CHECK("IZelFollowControl", CheckFollowControl((IUnknown*)pSource));
  CHECK("QueryInterface(IID_IFileSourceFilter)",
        IBaseFilter_QueryInterface(pSource, &IID_IFileSourceFilter, (void**)&pFile));
  CHECK("Load", IFileSourceFilter_Load(pFile, argv[1], NULL));
  // The file is complete: the reader ends the stream at its end instead of waiting for more.
  CHECK("IZelSourceControl", EndWriting((IUnknown*)pSource));

  CHECK("CoCreateInstance(CLSID_FilterGraph)",
        CoCreateInstance(&CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, &IID_IGraphBuilder,
                         (void**)&pGraph));
  CHECK("CoCreateInstance(CLSID_SampleGrabber)",
        CoCreateInstance(&CLSID_SampleGrabber, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter,
                         (void**)&pGrabberFilter));
  CHECK("CoCreateInstance(CLSID_NullRenderer)",
        CoCreateInstance(&CLSID_NullRenderer, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter,
                         (void**)&pRenderer));
  CHECK("QueryInterface(IID_ISampleGrabber)",
        IBaseFilter_QueryInterface(pGrabberFilter, &IID_ISampleGrabber, (void**)&pGrabber));
  ZeroMemory(&mt, sizeof(mt));
  // Only the major type is set. The subtype stays GUID_NULL, which lets the grabber accept any
  // byte stream whatever subtype the source chose for the file.
  mt.majortype = MEDIATYPE_Stream;
  CHECK("SetMediaType", ISampleGrabber_SetMediaType(pGrabber, &mt));
  // The 1 selects BufferCB. The counter is set before the graph runs, so the first sample is
  // already counted.
  CHECK("SetCallback", ISampleGrabber_SetCallback(pGrabber, &counter.iface, 1));
  CHECK("AddFilter(source)", IGraphBuilder_AddFilter(pGraph, pSource, L"ZelPushSource"));
  CHECK("AddFilter(grabber)", IGraphBuilder_AddFilter(pGraph, pGrabberFilter, L"Grabber"));
  CHECK("AddFilter(renderer)", IGraphBuilder_AddFilter(pGraph, pRenderer, L"Renderer"));
  // Connected from the source downwards: the grabber is a transform filter and offers an output
  // type only once its input is connected.
  CHECK("connect source to grabber", ConnectFilters(pGraph, pSource, pGrabberFilter));
  CHECK("connect grabber to renderer", ConnectFilters(pGraph, pGrabberFilter, pRenderer));

  CHECK("QueryInterface(IID_IMediaControl)",
        IGraphBuilder_QueryInterface(pGraph, &IID_IMediaControl, (void**)&pControl));
  CHECK("QueryInterface(IID_IMediaEvent)",
        IGraphBuilder_QueryInterface(pGraph, &IID_IMediaEvent, (void**)&pEvent));
  CHECK("Run", IMediaControl_Run(pControl));
  // Waits at most 60 seconds. A timeout is a failure code, so it ends in done and the run counts
  // as failed.
  CHECK("WaitForCompletion", IMediaEvent_WaitForCompletion(pEvent, 60000, &lCode));
  // Streaming is stopped before the counter is read, so no callback changes it during the
  // comparison.
  IMediaControl_Stop(pControl);

  // WaitForCompletion also succeeds when playback ended by an error or a user abort, so the event
  // code is checked as well. The byte count and the hash together show missing, extra, changed or
  // reordered data.
  ok = lCode == EC_COMPLETE && counter.cbBytes == cbFile && counter.hash == fileHash;
  printf("c host: %ls: %llu of %llu bytes in %lu samples, %s, %s\n", argv[1], counter.cbBytes,
         cbFile, counter.cSamples, lCode == EC_COMPLETE ? "EC_COMPLETE" : "no EC_COMPLETE",
         counter.hash == fileHash ? "equal to the file" : "NOT equal to the file");

// Reached by falling through as well as by CHECK. Pointers not yet obtained are still NULL, hence
// the test before each release.
done:
  if (pEvent) IMediaEvent_Release(pEvent);
  if (pControl) IMediaControl_Release(pControl);
  if (pGrabber) ISampleGrabber_Release(pGrabber);
  if (pFile) IFileSourceFilter_Release(pFile);
  if (pRenderer) IBaseFilter_Release(pRenderer);
  if (pGrabberFilter) IBaseFilter_Release(pGrabberFilter);
  if (pSource) IBaseFilter_Release(pSource);
  if (pGraph) IGraphBuilder_Release(pGraph);
  CoUninitialize();
  return ok ? 0 : 1;
}
