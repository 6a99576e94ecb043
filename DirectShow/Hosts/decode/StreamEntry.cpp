// Start-code scanning of MPEG-1 video, and the whole-file and entry-point decodes over
// CStreamDecoder.
#include "StreamEntry.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <new>

namespace {

// Offset of the next 00 00 01 at or after from; cb when there is none.
size_t NextStartCode(const uint8_t* p, size_t cb, size_t from) {
  for (size_t i = from; i + 3 <= cb; ++i) {
    if (p[i + 2] > 1) {
      i += 2;  // none of the three bytes can begin a start code here
    } else if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      return i;
    }
  }
  return cb;
}

// Feeds p[0, cb) in chunks of cbChunk bytes and flushes, unless *pbStop turns true on the way
// (then without the flush).
std::string DecodeBuffer(CStreamDecoder* pDecoder, const uint8_t* p, size_t cb, size_t cbChunk,
                         const bool* pbStop) {
  std::string error;
  for (size_t i = 0; i < cb && error.empty() && !*pbStop; i += cbChunk)
    error = pDecoder->Feed(p + i, std::min(cbChunk, cb - i));
  if (error.empty() && !*pbStop) error = pDecoder->Flush();
  return error;
}

// The entry-point decodes feed in chunks of this size, so one that wants a single frame decodes
// little more than that frame's GOP.
constexpr size_t ENTRY_CHUNK_BYTES = 64 * 1024;

}  // namespace

std::vector<CVideoHeader> ScanVideoHeaders(const uint8_t* p, size_t cb) {
  std::vector<CVideoHeader> headers;
  for (size_t i = NextStartCode(p, cb, 0); i + 4 <= cb; i = NextStartCode(p, cb, i + 3)) {
    CVideoHeader h = {static_cast<int64_t>(i), p[i + 3], 0, 0, false, false, 0};
    if (h.bCode == VIDEO_PICTURE && i + 6 <= cb) {
      h.nTemporalReference = (p[i + 4] << 2) | (p[i + 5] >> 6);
      h.nPictureType = (p[i + 5] >> 3) & 7;
    } else if (h.bCode == VIDEO_GOP_HEADER && i + 8 <= cb) {
      // 25 bits of time code, then closed_gop and broken_link.
      h.bClosedGop = (p[i + 7] & 0x40) != 0;
      h.bBrokenLink = (p[i + 7] & 0x20) != 0;
    } else if (h.bCode == VIDEO_SEQUENCE_HEADER && i + 8 <= cb) {
      // 12 bits of width, 12 of height, 4 of aspect ratio, then frame_rate_code.
      h.nFrameRateCode = p[i + 7] & 0x0F;
    } else {
      continue;
    }
    headers.push_back(h);
  }
  return headers;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* pBytes) {
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    pBytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::string CEntryPointDecoder::Open(const std::string& path) {
  m_path.clear();
  if (!StreamKindForPath(path, &m_kind)) return path + " is neither .ves nor .aes";
  if (!ReadWholeFile(path, &m_bytes)) return "cannot read " + path;
  try {
    m_headers.clear();
    if (m_kind == EStreamKind::Video) m_headers = ScanVideoHeaders(m_bytes.data(), m_bytes.size());
    m_wholeIndexAt.clear();
    CStreamDecoder whole(m_kind);
    whole.SetFrameCallback([&](const CDecodedFrame& f) { m_wholeIndexAt[f.llOffset] = f.llIndex; });
    const bool bNever = false;
    const std::string error =
        DecodeBuffer(&whole, m_bytes.data(), m_bytes.size(), ENTRY_CHUNK_BYTES, &bNever);
    if (!error.empty()) return error;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  m_path = path;
  return {};
}

std::string CEntryPointDecoder::DecodeFrom(int64_t llOffset, CEntryFrame* pFrame,
                                           CDecodeStats* pStatsToEnd) const {
  if (m_path.empty()) return "no file opened";
  const std::string at = " at offset " + std::to_string(llOffset);
  // Where the entry point's packet begins, and the sequence header that goes first.
  int64_t llPacket = llOffset;
  size_t prefixStart = 0;
  size_t prefixEnd = 0;
  if (m_kind == EStreamKind::Video) {
    const auto entry = std::find_if(m_headers.begin(), m_headers.end(),
                                    [&](const CVideoHeader& h) { return h.llOffset == llOffset; });
    if (entry == m_headers.end() ||
        (entry->bCode != VIDEO_SEQUENCE_HEADER && entry->bCode != VIDEO_GOP_HEADER))
      return "no sequence or GOP header" + at;
    if (entry->bCode == VIDEO_GOP_HEADER) {
      const auto sequence =
          std::find_if(std::make_reverse_iterator(entry), m_headers.rend(),
                       [](const CVideoHeader& h) { return h.bCode == VIDEO_SEQUENCE_HEADER; });
      if (sequence != m_headers.rend()) {
        prefixStart = static_cast<size_t>(sequence->llOffset);
        prefixEnd = NextStartCode(m_bytes.data(), m_bytes.size(), prefixStart + 4);
        // Right before the GOP header it begins the GOP's first packet.
        if (prefixEnd == static_cast<size_t>(llOffset)) llPacket = sequence->llOffset;
      }
    }
  }
  const auto whole = m_wholeIndexAt.find(llPacket);
  if (whole == m_wholeIndexAt.end())
    return m_kind == EStreamKind::Audio ? "no frame header" + at : "no picture decoded from" + at;

  CEntryFrame result = {0, m_kind == EStreamKind::Audio ? 1 : 0, whole->second};
  if (m_kind == EStreamKind::Audio) ++result.llWholeIndex;  // no reordering: the next frame
  CStreamDecoder decoder(m_kind);
  int64_t llFrames = 0;
  int64_t llErrorsBefore = 0;
  bool bFound = false;
  decoder.SetFrameCallback([&](const CDecodedFrame& frame) {
    if (bFound || llFrames++ < result.nDecodedBefore) return;
    bFound = true;
    result.ullChecksum = frame.Checksum();
    llErrorsBefore = decoder.Stats().llErrors;
  });
  const bool bNever = false;
  std::string error = decoder.Feed(m_bytes.data() + prefixStart, prefixEnd - prefixStart);
  if (error.empty())
    error = DecodeBuffer(&decoder, m_bytes.data() + llOffset,
                         m_bytes.size() - static_cast<size_t>(llOffset), ENTRY_CHUNK_BYTES,
                         pStatsToEnd != nullptr ? &bNever : &bFound);
  if (!error.empty()) return error;
  if (pStatsToEnd != nullptr) *pStatsToEnd = decoder.Stats();
  if (!bFound) return "the frame to compare did not come out of the decode from" + at;
  if (llErrorsBefore > 0) return "decode error: " + decoder.Stats().firstError;
  *pFrame = result;
  return {};
}
