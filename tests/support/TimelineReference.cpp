// The synthetic streams and the reference timeline: linear scans of the reference probe's lists.
#include "TimelineReference.h"

#include <algorithm>

namespace {

// Frames per second of frame_rate_code 1 to 8 as {numerator, denominator}.
const LONGLONG kRates[9][2] = {{25, 1}, {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                               {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

// The 0x40 in the last byte is the bit ReferencePassBytes reads as bClosedGop, so that function
// leaves these synthetic groups unchanged.
const std::vector<BYTE> kGroupHeader = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};

std::vector<BYTE> SequenceHeader(int nFrameRateCode) {
  // 176 x 144, aspect code 1, then the rate code; bit rate, marker, buffer size, constrained
  // flag and no quantiser matrices.
  return {0x00, 0x00, 0x01, 0xB3,
          0x0B, 0x00, 0x90, static_cast<BYTE>(0x10 | (nFrameRateCode & 0x0F)),
          0xFF, 0xFF, 0xE0, 0xA0};
}

// Appends sizeof(header) + cbPicture bytes, so cbPicture counts only the filler. n is split over
// two header bytes: n = 5 gives 0x01 and 0x48, the top two bits of the second holding the low bits
// of n. The filler always has its high bit set, so no 00 00 01 start code can arise inside a
// picture.
void AppendPicture(std::vector<BYTE>* pOut, size_t cbPicture, int n) {
  const BYTE header[] = {
      0x00, 0x00, 0x01, 0x00, static_cast<BYTE>(n >> 2), static_cast<BYTE>((n << 6) | 0x08)};
  pOut->insert(pOut->end(), header, header + sizeof(header));
  pOut->insert(pOut->end(), cbPicture, static_cast<BYTE>(0x80 | (n & 0x7F)));
}

// Maps a code outside 1 to 8 to row 0 of kRates, which counts as 25 pictures per second.
int FrameRateOf(const REFERENCE_PROBE& probe) {
  return probe.nFrameRateCode >= 1 && probe.nFrameRateCode <= 8 ? probe.nFrameRateCode : 0;
}

// A prefix offset of -1 means that nothing has to be sent ahead of the entry; offset 0 could not
// say so, as a sequence header may stand there.
REFERENCE_ENTRY FileStart() { return {0, 0, 0, -1, 0}; }

}  // namespace

std::vector<BYTE> SyntheticVideo(const SYNTHETIC_VIDEO& video) {
  std::vector<BYTE> out;
  for (int i = 0; i < video.nLeadingPictures; ++i) AppendPicture(&out, video.cbPicture, i);
  const std::vector<BYTE> sequence = SequenceHeader(video.nFrameRateCode);
  for (int g = 0; g < video.nGroups; ++g) {
    // The first group needs a sequence header in any case; without bSequencePerGroup the later
    // groups start at a bare group header, which is what makes ReferenceEntryAt look for a prefix.
    if (g == 0 || video.bSequencePerGroup) out.insert(out.end(), sequence.begin(), sequence.end());
    out.insert(out.end(), kGroupHeader.begin(), kGroupHeader.end());
    for (int p = 0; p < video.nPicturesPerGroup; ++p) AppendPicture(&out, video.cbPicture, p);
  }
  return out;
}

std::vector<BYTE> SyntheticAudio(int nSamplingHz, int nLayer, int nFrames) {
  const int nRateIndex = nSamplingHz == 44100 ? 0 : nSamplingHz == 48000 ? 1 : 2;
  const long lBitsPerSecond = nLayer == 1 ? 256000 : 128000;
  const size_t cbFrame = nLayer == 1 ? static_cast<size_t>(12 * lBitsPerSecond / nSamplingHz * 4)
                                     : static_cast<size_t>(144 * lBitsPerSecond / nSamplingHz);
  const BYTE header[] = {0xFF, static_cast<BYTE>(nLayer == 1 ? 0xFF : 0xFD),
                         static_cast<BYTE>(0x80 | (nRateIndex << 2)), 0x04};
  std::vector<BYTE> out;
  for (int i = 0; i < nFrames; ++i) {
    out.insert(out.end(), header, header + sizeof(header));
    // Filler stays at or below 0x7F, so no 0xFF in a frame body can look like the start of a
    // header.
    out.insert(out.end(), cbFrame - sizeof(header), static_cast<BYTE>(i & 0x7F));
  }
  return out;
}

// The bit rate bits are zero (free format), so the header does not tell the frame length; it shows
// only in the distance to the next header. cbFrame must be at least the 4 header bytes, or the
// unsigned subtraction below wraps.
std::vector<BYTE> SyntheticFreeFormatAudio(int nSamplingHz, int nFrames, size_t cbFrame) {
  const int nRateIndex = nSamplingHz == 44100 ? 0 : nSamplingHz == 48000 ? 1 : 2;
  const BYTE header[] = {0xFF, 0xFD, static_cast<BYTE>(nRateIndex << 2), 0x04};
  std::vector<BYTE> out;
  for (int i = 0; i < nFrames; ++i) {
    out.insert(out.end(), header, header + sizeof(header));
    out.insert(out.end(), cbFrame - sizeof(header), static_cast<BYTE>(i & 0x7F));
  }
  return out;
}

std::vector<BYTE> AudioGarbage(size_t cb) {
  std::vector<BYTE> out(cb);
  for (size_t i = 0; i < cb; ++i) out[i] = static_cast<BYTE>((i * 37 + 11) % 255);  // never 0xFF
  // A plausible lone header: it announces a 417-byte frame, but the byte 417 further on, at index
  // 427, is (427 * 37 + 11) % 255 = 0, so no second header confirms it.
  const BYTE fake[] = {0xFF, 0xFD, 0x80, 0x04};
  for (size_t i = 0; i < sizeof(fake) && 10 + i < cb; ++i) out[10 + i] = fake[i];
  return out;
}

std::vector<BYTE> MixedAudio() {
  std::vector<BYTE> out;
  const auto add = [&out](const std::vector<BYTE>& part) {
    out.insert(out.end(), part.begin(), part.end());
  };
  add(SyntheticAudio(44100, 2, 120));
  add(AudioGarbage(1000));
  add(SyntheticAudio(48000, 2, 50));
  std::vector<BYTE> damaged = SyntheticAudio(48000, 2, 1);
  // Turns 0x84 into 0xF4, a forbidden bit rate, while the sync bytes and the 384-byte length stay,
  // so one bad frame sits between two good runs.
  damaged[2] |= 0xF0;
  add(damaged);
  add(SyntheticAudio(48000, 2, 50));
  add(SyntheticAudio(32000, 1, 60));
  add(SyntheticFreeFormatAudio(44100, 40, 500));
  add(SyntheticAudio(32000, 2, 20));
  const std::vector<BYTE> cut = SyntheticAudio(32000, 2, 1);
  // Ends the stream inside a frame: 200 of its 576 bytes.
  out.insert(out.end(), cut.begin(), cut.begin() + 200);
  return out;
}

LONGLONG ReferencePictureTime(int nFrameRateCode, LONGLONG llPicture) {
  const int code = nFrameRateCode >= 1 && nFrameRateCode <= 8 ? nFrameRateCode : 0;
  const LONGLONG num = kRates[code][0];
  // num pictures last exactly den seconds, so splitting them off loses nothing. At 30000/1001,
  // picture 30001 gives 10010000000 + 333666 = 10010333666.
  const LONGLONG den = kRates[code][1];
  // Whole seconds' worth of pictures first, so no product overflows.
  return llPicture / num * 10000000 * den + llPicture % num * 10000000 * den / num;
}

LONGLONG ReferenceAudioTime(LONGLONG llUnits) {
  return llUnits / AUDIO_TIME_UNITS_PER_SECOND * 10000000 +
         llUnits % AUDIO_TIME_UNITS_PER_SECOND * 10000000 / AUDIO_TIME_UNITS_PER_SECOND;
}

LONGLONG ReferenceDuration(const REFERENCE_PROBE& probe, ESourceKind kind) {
  if (kind == ESourceKind::Audio) return ReferenceAudioTime(probe.llAudioTime);
  return ReferencePictureTime(FrameRateOf(probe), probe.llCount);
}

REFERENCE_ENTRY ReferenceEntryAt(const std::vector<BYTE>& bytes, const REFERENCE_PROBE& probe,
                                 ESourceKind kind, LONGLONG llTime) {
  // The file start stands for time 0: a point at time 0 with a higher offset loses the tie below,
  // so leading bytes are kept.
  REFERENCE_ENTRY best = FileStart();
  if (kind == ESourceKind::Audio) {
    for (const AUDIO_INDEX_POINT& p : probe.audioFrames) {
      const LONGLONG t = ReferenceAudioTime(p.llTime);
      // Stopping here relies on audioFrames being in ascending time order; the video scan below
      // skips instead and needs no order.
      if (t > llTime) break;
      if (t > best.llTime || (t == best.llTime && p.llOffset < best.llOffset)) {
        best = {p.llOffset, t, p.llFrame, -1, 0};
      }
    }
    return best;
  }
  const int code = FrameRateOf(probe);
  bool bGroup = false;
  for (int list = 0; list < 2; ++list) {
    for (const STREAM_INDEX_POINT& p : list == 0 ? probe.sequenceHeaders : probe.groupHeaders) {
      const LONGLONG t = ReferencePictureTime(code, p.llPictures);
      if (t > llTime) continue;
      // The latest time wins, then the lowest offset. A sequence header directly before its group
      // has the same picture count, so it wins and no prefix is needed.
      if (t > best.llTime || (t == best.llTime && p.llOffset < best.llOffset)) {
        best = {p.llOffset, t, p.llPictures, -1, 0};
        bGroup = list == 1;
      }
    }
  }
  if (bGroup) {
    for (const STREAM_INDEX_POINT& p : probe.sequenceHeaders) {
      // The last match stays, which is the nearest preceding header as long as the list ascends by
      // offset. If none precedes the group, the prefix stays -1.
      if (p.llOffset < best.llOffset) best.llPrefixOffset = p.llOffset;
    }
  }
  if (best.llPrefixOffset >= 0) {
    // Skips the header's own start code, then runs to the next one, so extension or user data
    // after the header is not part of the prefix. For the synthetic header cbPrefix is 12.
    size_t end = static_cast<size_t>(best.llPrefixOffset) + 4;
    while (end + 3 <= bytes.size() &&
           !(bytes[end] == 0 && bytes[end + 1] == 0 && bytes[end + 2] == 1)) {
      ++end;
    }
    best.cbPrefix = end - static_cast<size_t>(best.llPrefixOffset);
  }
  return best;
}

std::vector<REFERENCE_ENTRY> ReferenceEntries(const std::vector<BYTE>& bytes,
                                              const REFERENCE_PROBE& probe, ESourceKind kind) {
  std::vector<LONGLONG> times = {0};
  if (kind == ESourceKind::Audio) {
    for (const AUDIO_INDEX_POINT& p : probe.audioFrames)
      times.push_back(ReferenceAudioTime(p.llTime));
  } else {
    for (const auto* pList : {&probe.sequenceHeaders, &probe.groupHeaders}) {
      for (const STREAM_INDEX_POINT& p : *pList) {
        times.push_back(ReferencePictureTime(FrameRateOf(probe), p.llPictures));
      }
    }
  }
  std::sort(times.begin(), times.end());
  // unique drops only adjacent equals, hence the sort; a sequence header and its group then yield
  // one entry.
  times.erase(std::unique(times.begin(), times.end()), times.end());
  std::vector<REFERENCE_ENTRY> entries;
  for (LONGLONG t : times) entries.push_back(ReferenceEntryAt(bytes, probe, kind, t));
  return entries;
}

std::vector<BYTE> ReferencePassBytes(const std::vector<BYTE>& bytes, const REFERENCE_ENTRY& entry,
                                     ESourceKind kind) {
  std::vector<BYTE> out;
  if (entry.llPrefixOffset >= 0) {
    const auto from = bytes.begin() + static_cast<ptrdiff_t>(entry.llPrefixOffset);
    out.insert(out.end(), from, from + static_cast<ptrdiff_t>(entry.cbPrefix));
  }
  out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(entry.llOffset), bytes.end());
  // Audio, and video read from the first byte, pass unaltered.
  if (kind != ESourceKind::Video || entry.llOffset == 0) return out;
  // The first GOP header: after the sequence header at the entry (or put first) and whatever
  // extension and user data follow it, before the first picture.
  for (size_t i = 0; i + 8 <= out.size(); ++i) {
    if (out[i] != 0 || out[i + 1] != 0 || out[i + 2] != 1) continue;
    if (out[i + 3] == 0xB8) {
      const bool bClosedGop = (out[i + 7] & 0x40) != 0;
      // Marks the link to the preceding group as broken, since its pictures are no longer in the
      // output. Only this first group is affected; later ones still follow their predecessors.
      if (!bClosedGop) out[i + 7] |= 0x20;
      break;
    }
    // Any other start code, such as a picture's, ends the search with nothing changed.
    if (out[i + 3] != 0xB3 && out[i + 3] != 0xB5 && out[i + 3] != 0xB2) break;
  }
  return out;
}
