// The two clocks of the elementary streams, shared by the timeline and the payload framer: video
// pictures at the rate of the sequence header's frame_rate_code (1: 24000/1001, 2: 24, 3: 25,
// 4: 30000/1001, 5: 30, 6: 50, 7: 60000/1001, 8: 60; 25 for any other code, which defines no
// rate), and audio time units (AUDIO_TIME_UNITS_PER_SECOND) turned into 100-ns units. Results are
// truncated to whole 100-ns units.
#pragma once

#include "ZelPlatform.h"
#include "CheckedMath.h"
#include "StreamIndex.h"

#include <cstdint>
#include <limits>

constexpr LONGLONG MEDIA_UNITS_PER_SECOND = 10000000;

// Frames per second as a fraction.
struct FRAME_RATE {
  LONGLONG llNum;
  LONGLONG llDen;
};

inline FRAME_RATE VideoFrameRate(int32_t nFrameRateCode) {
  constexpr FRAME_RATE FRAME_RATES[9] = {{25, 1}, {24000, 1001}, {24, 1},
                                         {25, 1}, {30000, 1001}, {30, 1},
                                         {50, 1}, {60000, 1001}, {60, 1}};
  return FRAME_RATES[nFrameRateCode >= 1 && nFrameRateCode <= 8 ? nFrameRateCode : 0];
}

// The time of picture llPicture (>= 0); false when it has no 64-bit value.
inline bool VideoPictureTime(LONGLONG llPicture, const FRAME_RATE& rate, LONGLONG* pllTime) {
  return MulDivFloor(llPicture, MEDIA_UNITS_PER_SECOND * rate.llDen, rate.llNum, pllTime);
}

// 100-ns units over audio time units: 10,000,000 / 14,112,000 = 625 / 882.
constexpr LONGLONG MEDIA_PER_AUDIO_UNITS = 625;
constexpr LONGLONG AUDIO_PER_MEDIA_UNITS = 882;
static_assert(AUDIO_TIME_UNITS_PER_SECOND * MEDIA_PER_AUDIO_UNITS ==
                  MEDIA_UNITS_PER_SECOND * AUDIO_PER_MEDIA_UNITS,
              "625 / 882 converts audio time units to 100-ns units");

// Audio time units (>= 0) in 100-ns units; the largest value when it has no 64-bit value.
inline LONGLONG AudioUnitsToMedia(LONGLONG llUnits) {
  LONGLONG llTime = std::numeric_limits<LONGLONG>::max();
  MulDivFloor(llUnits, MEDIA_PER_AUDIO_UNITS, AUDIO_PER_MEDIA_UNITS, &llTime);
  return llTime;
}
