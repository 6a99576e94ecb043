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

// A free-format frame at pos: the header parses with bit-rate index 0 (its rate and samples then
// set), and the frame ends at the first later offset, 5 to AUDIO_FREE_FORMAT_MAX_BYTES bytes on,
// whose header is the same but for padding (byte 2 bit 1), private bit (byte 2 bit 0) and mode
// extension (byte 3 bits 4-5). cb 0 when there is none; bUndecided when the bytes end first.
struct FREE_FRAME {
  size_t cb = 0;
  bool bUndecided = false;
};
FREE_FRAME ReferenceFreeFrame(const std::vector<BYTE>& b, size_t pos, int* pHz, int* pSamples) {
  FREE_FRAME frame;
  const BYTE* h = &b[pos];
  static const int kHz[4] = {44100, 48000, 32000, -1};
  const int layerBits = (h[1] >> 1) & 3;
  if (h[0] != 0xFF || (h[1] & 0xF8) != 0xF8 || layerBits == 0 || (h[2] >> 4) != 0 ||
      kHz[(h[2] >> 2) & 3] < 0) {
    return frame;
  }
  for (size_t d = 5; d <= AUDIO_FREE_FORMAT_MAX_BYTES; ++d) {
    if (pos + d + 4 > b.size()) {
      frame.bUndecided = true;
      return frame;
    }
    const BYTE* next = &b[pos + d];
    if (next[0] == h[0] && next[1] == h[1] && (next[2] & 0xFC) == (h[2] & 0xFC) &&
        (next[3] & 0xCF) == (h[3] & 0xCF)) {
      frame.cb = d;
      *pHz = kHz[(h[2] >> 2) & 3];
      *pSamples = layerBits == 3 ? 384 : 1152;
      return frame;
    }
  }
  return frame;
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
    const size_t n = b.size();
    size_t pos = 0;
    bool bSync = true;
    bool bLeading = true;
    while (pos + 4 <= n) {
      int hz = 0, samples = 0;
      size_t cb = ReferenceAudioFrameLength(&b[pos], &hz, &samples);
      if (cb == 0) {
        if (bSync && bLeading) r.llReportedCount = r.llCount;
        if (bSync) bLeading = false;
        const FREE_FRAME free = ReferenceFreeFrame(b, pos, &hz, &samples);
        if (free.bUndecided) break;
        if (free.cb == 0) {
          bSync = false;
          ++pos;
          continue;
        }
        cb = free.cb;
      } else if (bSync) {
        if (cb > n - pos) break;  // cut short
      } else {
        if (pos + cb + 4 > n) break;  // its follower is not there yet
        int hzNext = 0, samplesNext = 0;
        const bool bConsistent = ReferenceAudioFrameLength(&b[pos + cb], &hzNext, &samplesNext) &&
                                 hzNext == hz && samplesNext == samples &&
                                 ((b[pos + 1] ^ b[pos + cb + 1]) & 0x06) == 0;
        if (!bConsistent) {
          ++pos;
          continue;
        }
      }
      bSync = true;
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
    if (bLeading) r.llReportedCount = r.llCount;
    r.nAudioLog2 = ApplyCap(&r.audioFrames, cMaxPoints);
  }
  if (kind == ESourceKind::Video) r.llReportedCount = r.llCount;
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
