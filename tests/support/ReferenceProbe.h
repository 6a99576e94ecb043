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
  LONGLONG llCount = 0;          // video: picture start codes; audio: whole frames
  LONGLONG llReportedCount = 0;  // the stream description's count: llCount, or audio frames
                                 // before the walk's first break
  int32_t nFrameRateCode = 0;    // video: the first sequence header's, when the file reaches it
  LONGLONG llAudioTime = 0;      // audio: the frames' time in AUDIO_TIME_UNITS_PER_SECOND
  unsigned nSequenceLog2 = 0;    // the window exponent of each list
  unsigned nGroupLog2 = 0;
  unsigned nAudioLog2 = 0;
  std::vector<STREAM_INDEX_POINT> sequenceHeaders;
  std::vector<STREAM_INDEX_POINT> groupHeaders;
  std::vector<AUDIO_INDEX_POINT> audioFrames;
};

// Video: every 00 00 01 xx; picture codes (xx = 00) counted, sequence (B3) and GOP (B8) headers
// listed with the pictures before them; the rate from byte 7 of the first sequence header.
// Audio: whole MPEG-1 frames walked header by header from the start; a free-format one (bit-rate
// index 0) up to the next header equal to its own but for padding, private bit and mode extension,
// from 5 to AUDIO_FREE_FORMAT_MAX_BYTES bytes on. Where the header the walk expects is not one it
// can measure, the next offset whose header is followed by a consistent one (a valid fixed-rate
// header of the same layer and sampling rate one frame on; free format: as measured) starts the
// walk again. What the file's end leaves undecided (a frame cut short, a follower not there yet)
// counts nothing. The reported count stops at the first header that is not a fixed-rate one where
// the walk from the start expects one. Each list then keeps, for the least k at which no
// more than cMaxPoints windows of 2^k bytes hold a point, the first point of each window
// (cMaxPoints 0: the index's own caps).
REFERENCE_PROBE ReferenceProbe(const std::vector<BYTE>& bytes, ESourceKind kind, size_t cMaxPoints);

// "" when the index holds exactly what the reference does (counts, rate, time, every point and
// each list's window); otherwise the first difference, for a failure message.
std::string CompareWithReference(const CStreamIndex& index, const REFERENCE_PROBE& reference);
