// The reference probe: plain loops over the whole file, then the cap applied to each list.
#include "ReferenceProbe.h"

#include <cstring>

namespace {

// The length of the MPEG-1 audio frame (Layers I to III) that starts with this header, with its
// sampling rate and samples, or 0 when the header is not a valid MPEG-1 one (sync, ID, layer,
// bitrate index, sampling index).
size_t ReferenceAudioFrameLength(const BYTE* h, int* pHz, int* pSamples) {
  static const int kKbps[3][16] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
  };
  static const int kHz[4] = {44100, 48000, 32000, -1};
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return 0;  // the 12-bit syncword
  if (((h[1] >> 3) & 1) != 1) return 0;                 // ID: MPEG-1
  const int layer = 4 - ((h[1] >> 1) & 3);              // 4 means the reserved layer code
  if (layer == 4) return 0;
  const int kbps = kKbps[layer - 1][h[2] >> 4];
  const int hz = kHz[(h[2] >> 2) & 3];
  const int padding = (h[2] >> 1) & 1;
  if (kbps <= 0 || hz < 0) return 0;  // free format, bad bitrate, reserved rate
  *pHz = hz;
  *pSamples = layer == 1 ? 384 : 1152;
  const long bps = kbps * 1000L;
  if (layer == 1) return static_cast<size_t>((12 * bps / hz + padding) * 4);
  return static_cast<size_t>(144 * bps / hz + padding);
}

// Keeps the first point of each window of 2^k bytes for the least k at which at most cMax
// windows hold one; returns k.
template <class TPoint>
unsigned ApplyCap(std::vector<TPoint>* pPoints, size_t cMax) {
  for (unsigned k = 0;; ++k) {
    std::vector<TPoint> kept;
    for (const TPoint& point : *pPoints) {
      const unsigned long long window = static_cast<unsigned long long>(point.llOffset) >> k;
      if (!kept.empty() && (static_cast<unsigned long long>(kept.back().llOffset) >> k) == window) {
        continue;
      }
      kept.push_back(point);
    }
    if (kept.size() <= cMax || k == 63) {
      *pPoints = kept;
      return k;
    }
  }
}

template <class TPoint>
std::string ComparePoints(const char* name, const CIndexPoints<TPoint>& got, unsigned nGotLog2,
                          const std::vector<TPoint>& want, unsigned nWantLog2) {
  if (got.Count() != want.size()) {
    return std::string(name) + ": " + std::to_string(got.Count()) + " points, want " +
           std::to_string(want.size());
  }
  if (nGotLog2 != nWantLog2) {
    return std::string(name) + ": window 2^" + std::to_string(nGotLog2) + ", want 2^" +
           std::to_string(nWantLog2);
  }
  for (size_t i = 0; i < want.size(); ++i) {
    if (std::memcmp(&got[i], &want[i], sizeof(TPoint)) != 0) {
      return std::string(name) + ": point " + std::to_string(i) + " at " +
             std::to_string(got[i].llOffset) + ", want one at " + std::to_string(want[i].llOffset);
    }
  }
  return std::string();
}

}  // namespace

REFERENCE_PROBE ReferenceProbe(const std::vector<BYTE>& b, ESourceKind kind, size_t cMaxPoints) {
  REFERENCE_PROBE r;
  if (cMaxPoints == 0) {
    cMaxPoints = kind == ESourceKind::Audio ? CStreamIndex::CAP_AUDIO_POINTS
                                            : CStreamIndex::CAP_VIDEO_POINTS;
  }
  if (kind == ESourceKind::Video) {
    bool bSeenSequence = false;
    for (size_t i = 0; i + 3 < b.size(); ++i) {
      if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
      const STREAM_INDEX_POINT point = {static_cast<LONGLONG>(i), r.llCount};
      if (b[i + 3] == 0x00) ++r.llCount;
      if (b[i + 3] == 0xB8) r.groupHeaders.push_back(point);
      if (b[i + 3] == 0xB3) {
        r.sequenceHeaders.push_back(point);
        if (!bSeenSequence && i + 7 < b.size()) r.nFrameRateCode = b[i + 7] & 0x0F;
        bSeenSequence = true;
      }
    }
    r.nSequenceLog2 = ApplyCap(&r.sequenceHeaders, cMaxPoints);
    r.nGroupLog2 = ApplyCap(&r.groupHeaders, cMaxPoints);
  } else if (kind == ESourceKind::Audio) {
    size_t pos = 0;
    while (pos + 4 <= b.size()) {
      int hz = 0, samples = 0;
      const size_t cb = ReferenceAudioFrameLength(&b[pos], &hz, &samples);
      if (cb == 0 || cb > b.size() - pos) break;
      AUDIO_INDEX_POINT point = {};
      point.llOffset = static_cast<LONGLONG>(pos);
      point.llFrame = r.llCount;
      point.llTime = r.llAudioTime;
      point.dwSamplingHz = static_cast<DWORD>(hz);
      point.dwSamplesPerFrame = static_cast<DWORD>(samples);
      r.audioFrames.push_back(point);
      ++r.llCount;
      // samples / hz seconds, in units of 1/14,112,000 s (a multiple of every rate).
      r.llAudioTime += static_cast<LONGLONG>(samples) * 14112000 / hz;
      pos += cb;
    }
    r.nAudioLog2 = ApplyCap(&r.audioFrames, cMaxPoints);
  }
  return r;
}

std::string CompareWithReference(const CStreamIndex& index, const REFERENCE_PROBE& want) {
  if (index.Count() != want.llCount) {
    return "count " + std::to_string(index.Count()) + ", want " + std::to_string(want.llCount);
  }
  if (index.FrameRateCode() != want.nFrameRateCode) {
    return "frame-rate code " + std::to_string(index.FrameRateCode()) + ", want " +
           std::to_string(want.nFrameRateCode);
  }
  if (index.AudioTime() != want.llAudioTime) {
    return "audio time " + std::to_string(index.AudioTime()) + ", want " +
           std::to_string(want.llAudioTime);
  }
  std::string why =
      ComparePoints("sequence headers", index.SequenceHeaders(),
                    index.SequenceHeaders().WindowLog2(), want.sequenceHeaders, want.nSequenceLog2);
  if (why.empty()) {
    why = ComparePoints("GOP headers", index.GroupHeaders(), index.GroupHeaders().WindowLog2(),
                        want.groupHeaders, want.nGroupLog2);
  }
  if (why.empty()) {
    why = ComparePoints("audio frames", index.AudioFrames(), index.AudioFrames().WindowLog2(),
                        want.audioFrames, want.nAudioLog2);
  }
  return why;
}
