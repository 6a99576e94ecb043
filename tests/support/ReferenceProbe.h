// A byte-by-byte reference for the stream probe and its index, written from the stream formats
// and sharing no code with the module: what a probe of a whole file must report, and which entry
// points its index must hold under a given cap. The unit tests and the probe's fuzz target
// compare the module against it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/SourcePath.h"
#include "core/StreamIndex.h"

struct REFERENCE_PROBE {
  LONGLONG llCount = 0;        // video: picture start codes; audio: whole frames
  int32_t nFrameRateCode = 0;  // video: the first sequence header's, when the file reaches it
  LONGLONG llAudioTime = 0;    // audio: the frames' time in AUDIO_TIME_UNITS_PER_SECOND
  unsigned nSequenceLog2 = 0;  // the window exponent of each list
  unsigned nGroupLog2 = 0;
  unsigned nAudioLog2 = 0;
  std::vector<STREAM_INDEX_POINT> sequenceHeaders;
  std::vector<STREAM_INDEX_POINT> groupHeaders;
  std::vector<AUDIO_INDEX_POINT> audioFrames;
};

// Video: every 00 00 01 xx; picture codes (xx = 00) counted, sequence (B3) and GOP (B8) headers
// listed with the pictures before them; the rate from byte 7 of the first sequence header.
// Audio: whole MPEG-1 frames walked header by header from the start, up to the first invalid
// header or a frame that runs past the end. Each list then keeps, for the least k at which no
// more than cMaxPoints windows of 2^k bytes hold a point, the first point of each window
// (cMaxPoints 0: the index's own caps).
REFERENCE_PROBE ReferenceProbe(const std::vector<BYTE>& bytes, ESourceKind kind, size_t cMaxPoints);

// "" when the index holds exactly what the reference does (counts, rate, time, every point and
// each list's window); otherwise the first difference, for a failure message.
std::string CompareWithReference(const CStreamIndex& index, const REFERENCE_PROBE& reference);
