// Source-filter test helpers.
#include "ZelSource.h"

#include <cstring>
#include <vector>

#include "TestFiles.h"

// Takes a source filter from creation to a graph ready to run. BuildPlayback is the full path: it
// writes the optional sidecar, gets a loaded filter through CreateLoadedSource, which itself uses
// CreateSourceFilter, then fills and connects the graph. Each step stops at the first failure.
bool WriteStreamInfoSidecar(const std::wstring& mediaPath, int32_t nFrameRateCode,
                            int64_t llFrameCount, unsigned char fill) {
  std::vector<BYTE> record(176, fill);
  for (int i = 0; i < 4; ++i) {
    record[44 + i] = static_cast<BYTE>(static_cast<uint32_t>(nFrameRateCode) >> (8 * i));
  }
  for (int i = 0; i < 8; ++i) {
    // Lowest byte first: 250 is 0xFA, so byte 96 becomes 0xFA and bytes 97 to 103 become 0.
    record[96 + i] = static_cast<BYTE>(static_cast<uint64_t>(llFrameCount) >> (8 * i));
  }
  return WriteFileBytes(mediaPath + L".sinfo", record);
}

CZelSourceControl* CreateSourceFilter() {
  HRESULT hr = E_FAIL;
  CUnknown* pUnk = CZelSourceControl::CreateInstance(nullptr, &hr);
  if (!pUnk || FAILED(hr)) {
    delete pUnk;
    return nullptr;
  }
  CZelSourceControl* pFilter = static_cast<CZelSourceControl*>(pUnk);
  // A new CUnknown object starts with a count of zero; this is the reference the caller later
  // gives back with NonDelegatingRelease.
  pFilter->NonDelegatingAddRef();
  return pFilter;
}

CZelSourceControl* CreateLoadedSource(const std::wstring& path, HRESULT* phr,
                                      const AM_MEDIA_TYPE* pmt) {
  CZelSourceControl* pFilter = CreateSourceFilter();
  if (!pFilter) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  *phr = pFilter->Load(path.c_str(), pmt);
  if (FAILED(*phr)) {
    // Drops the only reference, which destroys the filter, so the caller has nothing to release on
    // failure.
    pFilter->NonDelegatingRelease();
    return nullptr;
  }
  return pFilter;
}

std::string BuildPlayback(const std::wstring& path, IBaseFilter* pSink, CTestGraph* pGraph,
                          CZelSourceControl** ppSource, const PlaybackSetup& setup) {
  // The sidecar has to be on disk before the load below.
  if (setup.llSidecarFrames >= 0 && !WriteStreamInfoSidecar(path, 3, setup.llSidecarFrames)) {
    return "cannot write the sidecar";
  }
  HRESULT hr = E_FAIL;
  *ppSource = CreateLoadedSource(path, &hr);
  // From here on a failure leaves the loaded filter in *ppSource, still the caller's to release.
  if (!*ppSource) return "Load failed: " + std::to_string(hr);
  if (pGraph->Create() != S_OK) return "no graph";
  if (pGraph->Add(AsBaseFilter(*ppSource), L"source") != S_OK) return "AddFilter(source)";
  if (pGraph->Add(pSink, L"sink") != S_OK) return "AddFilter(sink)";
  if (setup.bConnect) {
    hr = pGraph->ConnectFilters(AsBaseFilter(*ppSource), pSink);
    if (hr != S_OK) return "connect: " + std::to_string(hr);
  }
  if (pGraph->CancelDefaultHandling(EC_COMPLETE) != S_OK) return "CancelDefaultHandling";
  return std::string();
}

IMediaSeeking* PinSeeking(CZelSourceControl* pFilter) {
  CVixMediaStream* pPin = pFilter->Stream();
  if (!pPin) return nullptr;
  IMediaSeeking* pSeeking = nullptr;
  if (FAILED(pPin->NonDelegatingQueryInterface(IID_IMediaSeeking,
                                               reinterpret_cast<void**>(&pSeeking)))) {
    return nullptr;
  }
  return pSeeking;
}
