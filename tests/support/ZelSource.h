// Helpers for tests of the source filter: a stream-description sidecar beside a media file,
// creating a filter and loading a file, and reaching the C++ objects behind the interfaces.
#pragma once

#include <cstdint>
#include <string>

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

// The filter's IBaseFilter (no reference added).
inline IBaseFilter* AsBaseFilter(CZelSourceControl* pFilter) {
  return static_cast<IBaseFilter*>(pFilter);
}

// The pin's IMediaSeeking with one reference, or NULL.
IMediaSeeking* PinSeeking(CZelSourceControl* pFilter);
