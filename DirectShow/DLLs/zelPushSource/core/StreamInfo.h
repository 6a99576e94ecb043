// The stream description record handed from the filter to its pin at Load. Two fields are
// interpreted; every other byte is carried unchanged. The layout is fixed (176 bytes,
// little-endian) and built from naturally aligned members, so no packing directive is needed.
#pragma once

#include "ZelPlatform.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct SOURCE_STREAM_INFO {
  BYTE abOpaque0[44];
  int32_t nFrameRateCode;  // 3 means 25 frames per second; no other value has a defined rate
  BYTE abOpaque1[48];
  int64_t llFrameCount;  // the number of frames in the stream
  BYTE abOpaque2[72];
};

static_assert(std::is_standard_layout<SOURCE_STREAM_INFO>::value, "the record is plain bytes");
static_assert(sizeof(SOURCE_STREAM_INFO) == 176, "SOURCE_STREAM_INFO is a 176-byte record");
static_assert(offsetof(SOURCE_STREAM_INFO, nFrameRateCode) == 44, "nFrameRateCode sits at byte 44");
static_assert(offsetof(SOURCE_STREAM_INFO, llFrameCount) == 96, "llFrameCount sits at byte 96");
