// Decoding a file whole or from one of its entry points, and the MPEG-1 video headers that make
// the entry points, for tests that check what a decoder makes of the bytes after a seek.
//
// What decoding from an entry point gives, with libavcodec, and what it equals:
// - Video starts at a sequence header or a GOP header. Nothing decodes before a sequence header,
//   so from a GOP header that the most recent sequence header does not directly precede, that
//   sequence header's bytes go first (what a reader delivers after such a seek).
// - The first picture that comes out is the GOP's I-picture. In an open GOP (closed_gop 0) the
//   B-pictures that follow the I-picture in stream order are displayed before it and predicted
//   from the previous GOP too; with no previous GOP the decoder drops them, and reports no error
//   for that. In a closed GOP the I-picture is displayed first anyway. From the I-picture on,
//   both decodes put out equal pictures, bit for bit: the I-picture needs no other picture, and
//   each picture after it in display order refers only to pictures from the I-picture on.
// - In the whole file decoded, that I-picture is the frame of the packet that begins at the
//   entry point (or at the sequence header right before the GOP header). For streams whose
//   first GOP is closed or has no leading B-pictures, as every fixture the encoder makes, its
//   place in display order is the number of pictures before the GOP in stream order plus its
//   temporal_reference (the pictures its GOP displays before it).
// - Audio starts at a frame header. Frames do not refer to each other, but the synthesis filter
//   bank of the decoder carries the last 15 x 32 samples' worth of state from frame to frame: the
//   first 480 samples of the first frame decoded after the entry differ from the same frame
//   decoded in sequence, everything after them is equal, bit for bit (with the floating-point
//   decoders that CStreamDecoder uses). So the first whole frame to compare is the second one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "StreamDecoder.h"

// One start code of an MPEG-1 video stream that the entry points are made of.
struct CVideoHeader {
  int64_t llOffset;  // of its first byte (00 00 01 xx)
  uint8_t bCode;     // 0xB3 sequence header, 0xB8 GOP header, 0x00 picture
  // Picture: picture_coding_type (1 I, 2 P, 3 B, 4 D) and temporal_reference.
  int nPictureType;
  int nTemporalReference;
  // GOP header: closed_gop and broken_link.
  bool bClosedGop;
  bool bBrokenLink;
  // Sequence header: frame_rate_code.
  int nFrameRateCode;
};

constexpr uint8_t VIDEO_SEQUENCE_HEADER = 0xB3;
constexpr uint8_t VIDEO_GOP_HEADER = 0xB8;
constexpr uint8_t VIDEO_PICTURE = 0x00;

// The sequence, GOP and picture headers of the bytes, in stream order; a header cut off by the
// end of the bytes is left out.
std::vector<CVideoHeader> ScanVideoHeaders(const uint8_t* p, size_t cb);

// The whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* pBytes);

// The first frame decoded from an entry point that equals one of the whole file's.
struct CEntryFrame {
  uint64_t ullChecksum;
  // Frames the decode from the entry point puts out before it: 0 for video, 1 for audio.
  int nDecodedBefore;
  // Its index in the output order of the whole file decoded (display order for video).
  int64_t llWholeIndex;
};

// Decodes one file (.ves or .aes) from any of its entry points, as described above. Open reads
// the file and decodes it whole once; each DecodeFrom then decodes only from its entry point on.
class CEntryPointDecoder {
 public:
  // A message when the file cannot be read, is neither .ves nor .aes, or the decoder fails.
  std::string Open(const std::string& path);

  // Decodes from llOffset, which must be the offset of a sequence header or GOP header (video)
  // or of a frame header (audio), and fills *pFrame. With pStatsToEnd it decodes on to the end
  // of the file and leaves there the statistics of the decode from the entry point (its frames:
  // the whole file's from llWholeIndex on, plus the nDecodedBefore ones). Returns a message, and
  // leaves *pFrame alone, when llOffset is no such entry point, the frame does not come out, or
  // the decoder reports an error before it.
  std::string DecodeFrom(int64_t llOffset, CEntryFrame* pFrame,
                         CDecodeStats* pStatsToEnd = nullptr) const;

 private:
  std::string m_path;  // empty until opened
  EStreamKind m_kind = EStreamKind::Video;
  std::vector<uint8_t> m_bytes;
  std::vector<CVideoHeader> m_headers;        // video only
  std::map<int64_t, int64_t> m_wholeIndexAt;  // output index of the packet at each offset
};
