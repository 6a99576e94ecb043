// Helpers for tests of the source filter: a stream-description sidecar beside a media file,
// creating a filter and loading a file, a loaded filter connected to a sink in a graph, and
// reaching the C++ objects behind the interfaces.
#pragma once

#include <cstdint>
#include <string>

#include "TestGraph.h"
#include "streams.h"
#include "filter/ZelSourceControl.h"
#include "pin/VixMediaStream.h"

// Writes `<mediaPath>.sinfo`: a 176-byte record with the frame-rate code at byte 44 and the
// frame count at byte 96 (little-endian), every other byte `fill`.
bool WriteStreamInfoSidecar(const std::wstring& mediaPath, int32_t nFrameRateCode,
                            int64_t llFrameCount, unsigned char fill = 0);

// A new filter with one reference held by the caller; NULL on failure.
CZelSourceControl* CreateSourceFilter();

// A new filter with one reference that has loaded the file; NULL when Load fails (*phr tells).
CZelSourceControl* CreateLoadedSource(const std::wstring& path, HRESULT* phr,
                                      const AM_MEDIA_TYPE* pmt = nullptr);

// What BuildPlayback sets up besides loading the file.
struct PlaybackSetup {
  int64_t llSidecarFrames = 250;  // frames of the sidecar written beside the file (25 fps);
                                  // negative: no sidecar, so that Load probes the file
  bool bConnect = true;           // connect the source to the sink (else only add both)
};

// Loads path into a new filter (one reference in *ppSource), creates the graph, adds the
// filter and pSink (an IBaseFilter with one input pin), connects them and cancels the graph's
// default handling of EC_COMPLETE, so a test takes the source's own. "" on success, else the
// step that failed.
std::string BuildPlayback(const std::wstring& path, IBaseFilter* pSink, CTestGraph* pGraph,
                          CZelSourceControl** ppSource, const PlaybackSetup& setup = {});

// The filter's IBaseFilter (no reference added).
inline IBaseFilter* AsBaseFilter(CZelSourceControl* pFilter) {
  return static_cast<IBaseFilter*>(pFilter);
}

// The pin's IMediaSeeking with one reference, or NULL.
IMediaSeeking* PinSeeking(CZelSourceControl* pFilter);
