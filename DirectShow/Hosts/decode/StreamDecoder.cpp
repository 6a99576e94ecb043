// CStreamDecoder over libavcodec's parser and decoder API: the parser finds packet boundaries in
// the fed bytes, each packet goes to the decoder with its index as pts, and the frames that come
// out (reordered to display order for video) find their packet's offset again by that pts.
#include "StreamDecoder.h"

#include <algorithm>
#include <cctype>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// The parser copies what it holds back, so each fed chunk is staged in pieces of at most this
// size (with the zeroed padding libavcodec may read past the end of its input).
constexpr size_t STAGE_BYTES = 1u << 20;
// Packets whose frame never came out (the decoder refused them or dropped the picture) are
// forgotten once this many are pending; a decoder delays frames by a few packets only.
constexpr size_t MAX_PENDING_PACKETS = 64;

std::string AvErrorText(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof(text));
  return text;
}

constexpr uint64_t FNV_OFFSET_BASIS = 14695981039346656037ull;

void Fnv1a(uint64_t* pHash, const uint8_t* p, size_t cb) {
  uint64_t h = *pHash;
  for (size_t i = 0; i < cb; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  *pHash = h;
}

// The MPEG-1 audio layer of the first frame header in the packet: 1, 2 or 3; 0 when none.
int AudioLayer(const uint8_t* p, int cb) {
  for (int i = 0; i + 1 < cb; ++i) {
    if (p[i] == 0xFF && (p[i + 1] & 0xE0) == 0xE0 && ((p[i + 1] >> 1) & 3) != 0)
      return 4 - ((p[i + 1] >> 1) & 3);
  }
  return 0;
}

// The MPEG audio parser serves all three layers.
AVCodecID ParserCodec(EStreamKind kind) {
  return kind == EStreamKind::Video ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MP2;
}

}  // namespace

bool StreamKindForPath(const std::string& path, EStreamKind* pKind) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".ves") {
    *pKind = EStreamKind::Video;
    return true;
  }
  if (ext == ".aes") {
    *pKind = EStreamKind::Audio;
    return true;
  }
  return false;
}

uint64_t BytesChecksum(const void* p, size_t cb) {
  uint64_t hash = FNV_OFFSET_BASIS;
  Fnv1a(&hash, static_cast<const uint8_t*>(p), cb);
  return hash;
}

uint64_t FrameChecksum(const AVFrame& frame) {
  uint64_t hash = FNV_OFFSET_BASIS;
  if (frame.width > 0 && frame.height > 0) {
    const AVPixelFormat format = static_cast<AVPixelFormat>(frame.format);
    const AVPixFmtDescriptor* pDesc = av_pix_fmt_desc_get(format);
    if (pDesc == nullptr) return hash;
    const int planes = av_pix_fmt_count_planes(format);
    for (int plane = 0; plane < planes; ++plane) {
      const bool bChroma = plane == 1 || plane == 2;
      const int rows = bChroma ? AV_CEIL_RSHIFT(frame.height, pDesc->log2_chroma_h) : frame.height;
      const int cbRow = av_image_get_linesize(format, frame.width, plane);  // without padding
      for (int y = 0; y < rows; ++y)
        Fnv1a(&hash, frame.data[plane] + static_cast<ptrdiff_t>(y) * frame.linesize[plane],
              static_cast<size_t>(cbRow));
    }
    return hash;
  }
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame.format);
  const int channels = frame.ch_layout.nb_channels;
  const size_t cbSamples =
      static_cast<size_t>(av_get_bytes_per_sample(format)) * static_cast<size_t>(frame.nb_samples);
  if (av_sample_fmt_is_planar(format)) {
    for (int ch = 0; ch < channels; ++ch) Fnv1a(&hash, frame.extended_data[ch], cbSamples);
  } else {
    Fnv1a(&hash, frame.extended_data[0], cbSamples * static_cast<size_t>(channels));
  }
  return hash;
}

CStreamDecoder::CStreamDecoder(EStreamKind kind) : m_kind(kind) {
  m_pParser = av_parser_init(ParserCodec(kind));
  m_pParserContext = avcodec_alloc_context3(nullptr);
  m_pPacket = av_packet_alloc();
  m_pFrame = av_frame_alloc();
  if (m_pParser == nullptr)
    m_failure = "libavcodec has no MPEG-1 parser";
  else if (m_pParserContext == nullptr || m_pPacket == nullptr || m_pFrame == nullptr)
    m_failure = "out of memory";
}

CStreamDecoder::~CStreamDecoder() {
  av_parser_close(m_pParser);
  avcodec_free_context(&m_pParserContext);
  avcodec_free_context(&m_pDecoder);
  av_packet_free(&m_pPacket);
  av_frame_free(&m_pFrame);
}

std::string CStreamDecoder::Fail(const std::string& message) {
  if (m_failure.empty()) m_failure = message;
  return m_failure;
}

void CStreamDecoder::CountError(const std::string& what, int64_t llOffset) {
  if (m_stats.llErrors++ > 0) return;
  m_stats.firstError = what;
  if (llOffset >= 0) m_stats.firstError += " (packet at offset " + std::to_string(llOffset) + ")";
  m_stats.llFirstErrorOffset = llOffset;
}

std::string CStreamDecoder::Feed(const void* pData, size_t cb) {
  if (!m_failure.empty()) return m_failure;
  if (m_bFlushed) return Fail("bytes fed after the end of the stream");
  try {
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    m_stats.llBytesFed += static_cast<int64_t>(cb);
    if (cb > 0) m_bFedSinceStart = true;
    while (cb > 0) {
      const size_t cbStage = std::min(cb, STAGE_BYTES);
      m_input.assign(p, p + cbStage);
      m_input.resize(cbStage + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      const uint8_t* pIn = m_input.data();
      int cbIn = static_cast<int>(cbStage);
      while (cbIn > 0) {
        uint8_t* pOut = nullptr;
        int cbOut = 0;
        const int used = av_parser_parse2(m_pParser, m_pParserContext, &pOut, &cbOut, pIn, cbIn,
                                          AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0 || (used == 0 && cbOut == 0))
          return Fail("the parser stopped: " + AvErrorText(used));
        pIn += used;
        cbIn -= used;
        if (cbOut > 0) {
          std::string error = DecodePacket(pOut, cbOut);
          if (!error.empty()) return error;
        }
      }
      p += cbStage;
      cb -= cbStage;
    }
    return {};
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (...) {
    return Fail("the frame callback threw");
  }
}

std::string CStreamDecoder::Flush() {
  if (!m_failure.empty()) return m_failure;
  if (m_bFlushed) return {};
  m_bFlushed = true;
  return Drain();
}

std::string CStreamDecoder::EndOfStream() {
  if (!m_failure.empty()) return m_failure;
  if (m_bFlushed) return Fail("an end of stream after the end of the stream");
  std::string error = Drain();
  return error.empty() ? StartAgain() : error;
}

std::string CStreamDecoder::Drain() {
  try {
    uint8_t* pOut = nullptr;
    int cbOut = 0;
    av_parser_parse2(m_pParser, m_pParserContext, &pOut, &cbOut, nullptr, 0, AV_NOPTS_VALUE,
                     AV_NOPTS_VALUE, 0);
    if (cbOut > 0) {
      std::string error = DecodePacket(pOut, cbOut);
      if (!error.empty()) return error;
    }
    if (m_pDecoder == nullptr) return {};  // no packet at all
    const int ret = avcodec_send_packet(m_pDecoder, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) return Fail("draining the decoder: " + AvErrorText(ret));
    return ReceiveFrames();
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  } catch (...) {
    return Fail("the frame callback threw");
  }
}

std::string CStreamDecoder::StartAgain() {
  if (!m_failure.empty()) return m_failure;
  if (m_bFlushed) return Fail("a new start after the end of the stream");
  if (!m_bFedSinceStart) return {};
  m_bFedSinceStart = false;
  ++m_stats.llRestarts;
  // The parser keeps what it holds back in its own context: a new one has nothing.
  AVCodecParserContext* pParser = av_parser_init(ParserCodec(m_kind));
  if (pParser == nullptr) return Fail("out of memory");
  av_parser_close(m_pParser);
  m_pParser = pParser;
  m_stats.llBytesDropped += m_stats.llBytesFed - m_llParsedBytes;
  m_llParsedBytes = m_stats.llBytesFed;
  m_pendingOffsets.clear();
  // Drops the delayed frames and the references; after a drain it also takes packets again.
  if (m_pDecoder != nullptr) avcodec_flush_buffers(m_pDecoder);
  return {};
}

std::string CStreamDecoder::OpenDecoder(const uint8_t* pPacket, int cbPacket) {
  const AVCodec* pCodec = nullptr;
  if (m_kind == EStreamKind::Video) {
    pCodec = avcodec_find_decoder(AV_CODEC_ID_MPEG1VIDEO);
  } else {
    // The floating-point decoders: they carry no rounding state from frame to frame (the
    // fixed-point ones do), so decoding from any frame header gives the same samples as decoding
    // in sequence from the first frame's 481st sample on, once the synthesis filter bank's
    // memory of 15 x 32 samples has refilled.
    static const char* const s_names[] = {"mp1float", "mp2float", "mp3float"};
    static const AVCodecID s_ids[] = {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3};
    const int layer = AudioLayer(pPacket, cbPacket);
    const int i = layer == 0 ? 1 : layer - 1;  // no header: layer II's decoder will say so
    pCodec = avcodec_find_decoder_by_name(s_names[i]);
    if (pCodec == nullptr) pCodec = avcodec_find_decoder(s_ids[i]);
  }
  if (pCodec == nullptr) return Fail("libavcodec has no decoder for the stream");
  m_pDecoder = avcodec_alloc_context3(pCodec);
  if (m_pDecoder == nullptr) return Fail("out of memory");
  m_pDecoder->thread_count = 1;  // no decoder threads: no frame delay of their own
  const int ret = avcodec_open2(m_pDecoder, pCodec, nullptr);
  if (ret < 0)
    return Fail(std::string("cannot open the ") + pCodec->name + " decoder: " + AvErrorText(ret));
  return {};
}

std::string CStreamDecoder::DecodePacket(const uint8_t* pData, int cb) {
  const int64_t llOffset = m_llParsedBytes;
  const int64_t llIndex = m_stats.llPackets++;
  m_llParsedBytes += cb;
  if (m_pDecoder == nullptr) {
    std::string error = OpenDecoder(pData, cb);
    if (!error.empty()) return error;
  }
  if (m_pendingOffsets.size() >= MAX_PENDING_PACKETS)
    m_pendingOffsets.erase(m_pendingOffsets.begin());
  m_pendingOffsets[llIndex] = std::make_pair(llOffset, m_llParsedBytes);
  av_packet_unref(m_pPacket);
  m_pPacket->data = const_cast<uint8_t*>(pData);  // not owned: libavcodec copies it
  m_pPacket->size = cb;
  m_pPacket->pts = llIndex;
  int ret = avcodec_send_packet(m_pDecoder, m_pPacket);
  if (ret == AVERROR(EAGAIN)) {  // frames to take first
    std::string error = ReceiveFrames();
    if (!error.empty()) return error;
    ret = avcodec_send_packet(m_pDecoder, m_pPacket);
  }
  m_pPacket->data = nullptr;
  m_pPacket->size = 0;
  if (ret == AVERROR(ENOMEM)) return Fail("out of memory");
  if (ret < 0)
    CountError("packet " + std::to_string(llIndex) + " refused: " + AvErrorText(ret), llOffset);
  return ReceiveFrames();
}

std::string CStreamDecoder::ReceiveFrames() {
  for (;;) {
    const int ret = avcodec_receive_frame(m_pDecoder, m_pFrame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return {};
    if (ret == AVERROR(ENOMEM)) return Fail("out of memory");
    if (ret < 0) {
      CountError("decoding failed: " + AvErrorText(ret), -1);
      return {};
    }
    CDecodedFrame frame{m_pFrame, m_kind, m_stats.llFrames, m_pFrame->pts, -1, -1};
    const auto it = m_pendingOffsets.find(m_pFrame->pts);
    if (it != m_pendingOffsets.end()) {
      frame.llOffset = it->second.first;
      frame.llEnd = it->second.second;
      m_pendingOffsets.erase(it);
    }
    if (m_pFrame->decode_error_flags != 0 || (m_pFrame->flags & AV_FRAME_FLAG_CORRUPT) != 0)
      CountError("frame " + std::to_string(frame.llIndex) + " damaged", frame.llOffset);
    if (m_kind == EStreamKind::Video) {
      m_stats.nWidth = m_pFrame->width;
      m_stats.nHeight = m_pFrame->height;
      m_stats.nFrameRateNum = m_pDecoder->framerate.num;
      m_stats.nFrameRateDen = m_pDecoder->framerate.den;
    } else {
      m_stats.nSampleRate = m_pFrame->sample_rate;
      m_stats.nChannels = m_pFrame->ch_layout.nb_channels;
      m_stats.llSamples += m_pFrame->nb_samples;
    }
    ++m_stats.llFrames;
    if (m_callback) m_callback(frame);
    av_frame_unref(m_pFrame);
  }
}
