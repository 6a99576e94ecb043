// PNG files through libavcodec's PNG encoder: the picture converted to RGB24 with swscale, the
// waveform drawn into an RGB24 buffer of our own.
#include "DecodedImages.h"

#include <algorithm>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// avcodec_free_context, av_frame_free and av_packet_free take the address of a pointer and null
// it; here that is the by-value parameter, which is enough because unique_ptr gives up its own
// copy. unique_ptr calls a deleter only for a non-null pointer, so fclose below never receives
// null.
struct CCodecContextFree {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct CFrameFree {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct CPacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CSwsFree {
  void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct CFileClose {
  void operator()(FILE* p) const { fclose(p); }
};

std::string AvFailure(const char* pszWhat, int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof(text));
  return std::string(pszWhat) + ": " + text;
}

struct CRgb {
  uint8_t r, g, b;
};
constexpr CRgb BACKGROUND = {20, 22, 30};
constexpr CRgb AXIS = {70, 74, 96};
constexpr CRgb TRACE = {96, 210, 130};

// No bounds check: the caller sizes the buffer first and keeps x and y inside the picture. In a
// picture 10 wide, x = 3, y = 2 lands at byte (2 * 10 + 3) * 3 = 69.
void Put(std::vector<uint8_t>* pRgb, int nWidth, int x, int y, CRgb c) {
  uint8_t* p = pRgb->data() + (static_cast<size_t>(y) * static_cast<size_t>(nWidth) + x) * 3;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

// Sample i of channel ch as a value in [-1, 1]; false for a format this file does not read.
bool ReadSample(const AVFrame& frame, int ch, int i, float* pValue) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame.format);
  const int bytes = av_get_bytes_per_sample(format);
  // Planar formats keep one plane per channel, interleaved ones put all channels in plane 0. For
  // 16-bit interleaved stereo, sample 5 of channel 1 is at byte (5 * 2 + 1) * 2 = 22.
  const uint8_t* p = av_sample_fmt_is_planar(format)
                         ? frame.extended_data[ch] + static_cast<size_t>(i) * bytes
                         : frame.extended_data[0] +
                               (static_cast<size_t>(i) * frame.ch_layout.nb_channels + ch) * bytes;
  // Mapping to the packed format lets one case serve both layouts. Float samples may exceed full
  // scale and are clamped, since Draw relies on [-1, 1] to stay inside a channel's band.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_S16:
      *pValue = *reinterpret_cast<const int16_t*>(p) / 32768.0f;
      return true;
    case AV_SAMPLE_FMT_S32:
      *pValue = static_cast<float>(*reinterpret_cast<const int32_t*>(p) / 2147483648.0);
      return true;
    case AV_SAMPLE_FMT_FLT:
      *pValue = std::clamp(*reinterpret_cast<const float*>(p), -1.0f, 1.0f);
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string WriteRgbPng(const uint8_t* pRgb, int cbStride, int nWidth, int nHeight,
                        const std::string& path) {
  if (pRgb == nullptr || nWidth < 1 || nHeight < 1 || cbStride < nWidth * 3)
    return "no picture to write";
  const AVCodec* pCodec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (pCodec == nullptr) return "libavcodec has no PNG encoder";
  std::unique_ptr<AVCodecContext, CCodecContextFree> context(avcodec_alloc_context3(pCodec));
  std::unique_ptr<AVFrame, CFrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, CPacketFree> packet(av_packet_alloc());
  if (!context || !frame || !packet) return "out of memory";
  context->width = nWidth;
  context->height = nHeight;
  context->pix_fmt = AV_PIX_FMT_RGB24;
  context->time_base = AVRational{1, 1};
  int ret = avcodec_open2(context.get(), pCodec, nullptr);
  if (ret < 0) return AvFailure("cannot open the PNG encoder", ret);
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = nWidth;
  frame->height = nHeight;
  // Needs format, width and height set beforehand. The buffer's rows may be padded for alignment,
  // so the pixels are copied with both strides rather than as one block.
  ret = av_frame_get_buffer(frame.get(), 0);
  if (ret < 0) return AvFailure("no picture buffer", ret);
  av_image_copy_plane(frame->data[0], frame->linesize[0], pRgb, cbStride, nWidth * 3, nHeight);
  ret = avcodec_send_frame(context.get(), frame.get());
  // The null frame marks the end of input, so the encoder hands out the packet instead of asking
  // for more frames with EAGAIN.
  if (ret >= 0) ret = avcodec_send_frame(context.get(), nullptr);
  if (ret >= 0) ret = avcodec_receive_packet(context.get(), packet.get());
  if (ret < 0) return AvFailure("PNG encoding failed", ret);
  std::unique_ptr<FILE, CFileClose> file(fopen(path.c_str(), "wb"));
  if (!file) return "cannot create " + path;
  const size_t cb = static_cast<size_t>(packet->size);
  // fclose is checked because buffered bytes may only reach the disk there. release() runs only
  // after a complete fwrite; on a short write the unique_ptr still owns the file and closes it.
  if (fwrite(packet->data, 1, cb, file.get()) != cb || fclose(file.release()) != 0)
    return "cannot write " + path;
  return {};
}

std::string WriteRgbPng(const CRgbImage& image, const std::string& path) {
  return WriteRgbPng(image.pixels.data(), image.nWidth * 3, image.nWidth, image.nHeight, path);
}

std::string PictureToRgb(const AVFrame& picture, int nWidth, int nHeight, CRgbImage* pImage) {
  if (picture.width < 1 || picture.height < 1) return "not a picture";
  if (nWidth < 1 || nHeight < 1) return "no size to scale the picture to";
  std::unique_ptr<SwsContext, CSwsFree> scale(
      sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
                     nWidth, nHeight, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scale) return "swscale cannot convert the picture's pixel format";
  // swscale may write whole vectors past a row's end: rows padded, then packed.
  const int cbStride = (nWidth * 3 + 63) & ~63;
  // A width of 100 needs 300 bytes per row, which the rounding above makes 320; the copy after
  // scaling drops the extra 20.
  std::vector<uint8_t> padded;
  try {
    padded.resize(static_cast<size_t>(cbStride) * static_cast<size_t>(nHeight));
    pImage->pixels.resize(static_cast<size_t>(nWidth) * 3 * static_cast<size_t>(nHeight));
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  uint8_t* dst[4] = {padded.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {cbStride, 0, 0, 0};
  // The whole source goes in as one slice, so a complete conversion reports exactly nHeight output
  // rows.
  if (sws_scale(scale.get(), picture.data, picture.linesize, 0, picture.height, dst, dstStride) !=
      nHeight)
    return "swscale failed";
  av_image_copy_plane(pImage->pixels.data(), nWidth * 3, padded.data(), cbStride, nWidth * 3,
                      nHeight);
  // Set only on success: after an error the pixel buffer may already have been resized, so the
  // image counts only when the returned message is empty.
  pImage->nWidth = nWidth;
  pImage->nHeight = nHeight;
  return {};
}

std::string WritePicturePng(const AVFrame& picture, const std::string& path) {
  CRgbImage image;
  const std::string error = PictureToRgb(picture, picture.width, picture.height, &image);
  if (!error.empty()) return error;
  return WriteRgbPng(image, path);
}

// Zeroing the channel count makes the next Add size the columns afresh, so windows may differ in
// channel count. The minimum of 1 keeps Add's division by the length valid.
void CWaveformWindow::Start(int64_t llSamples) {
  m_llSamples = std::max<int64_t>(1, llSamples);
  m_llTaken = 0;
  m_nChannels = 0;
  m_low.clear();
  m_high.clear();
}

int CWaveformWindow::Add(const AVFrame& frame, int iFirst) {
  const int channels = frame.ch_layout.nb_channels;
  if (m_nWidth < 1 || m_nHeight < 1 || channels < 1 || iFirst < 0) return -1;
  float probe = 0;
  // Sample 0 is read once to test the format, which is why the loop below can ignore ReadSample's
  // result.
  if (frame.nb_samples > 0 && !ReadSample(frame, 0, 0, &probe)) return -1;
  if (m_nChannels == 0) {
    try {
      // 2 and -2 lie outside the sample range, so the first sample replaces both; until then
      // lowest > highest marks the column as empty.
      m_low.assign(static_cast<size_t>(channels) * m_nWidth, 2.0f);
      m_high.assign(static_cast<size_t>(channels) * m_nWidth, -2.0f);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    m_nChannels = channels;
  } else if (channels != m_nChannels) {
    return -1;
  }
  // With 900 of 1000 samples taken, a frame of 1152 gives 100. The caller can pass that count as
  // iFirst after Start to put the rest into the next window.
  const int64_t llCount = std::min<int64_t>(frame.nb_samples - iFirst, m_llSamples - m_llTaken);
  if (llCount <= 0) return 0;
  for (int64_t s = 0; s < llCount; ++s) {
    // The position stays below m_llSamples, so the column stays below m_nWidth: at width 100,
    // sample 999 of 1000 falls in column 99. A window with fewer samples than columns leaves gaps.
    const size_t column = static_cast<size_t>((m_llTaken + s) * m_nWidth / m_llSamples);
    for (int ch = 0; ch < channels; ++ch) {
      float v = 0;
      ReadSample(frame, ch, iFirst + static_cast<int>(s), &v);
      const size_t i = static_cast<size_t>(ch) * m_nWidth + column;
      m_low[i] = std::min(m_low[i], v);
      m_high[i] = std::max(m_high[i], v);
    }
  }
  m_llTaken += llCount;
  return static_cast<int>(llCount);
}

std::string CWaveformWindow::WritePng(const std::string& path) const {
  CRgbImage image;
  const std::string error = Draw(&image);
  if (!error.empty()) return error;
  return WriteRgbPng(image, path);
}

std::string CWaveformWindow::Draw(CRgbImage* pImage) const {
  if (m_nWidth < 1 || m_nHeight < 1) return "no picture to write";
  std::vector<uint8_t>& rgb = pImage->pixels;
  try {
    rgb.resize(static_cast<size_t>(m_nWidth) * m_nHeight * 3);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  pImage->nWidth = m_nWidth;
  pImage->nHeight = m_nHeight;
  for (int y = 0; y < m_nHeight; ++y)
    for (int x = 0; x < m_nWidth; ++x) Put(&rgb, m_nWidth, x, y, BACKGROUND);
  // Before the first frame there is still one band, showing only its axis.
  const int bands = std::max(1, m_nChannels);
  for (int ch = 0; ch < bands; ++ch) {
    // Taking both edges from the same formula leaves no row uncovered: height 100 with 3 channels
    // gives bands of 33, 33 and 34 rows.
    const int top = ch * m_nHeight / bands;
    const int rows = (ch + 1) * m_nHeight / bands - top;
    if (rows < 1) continue;
    // y of a value in the band: +1 at its top row, -1 at its bottom row.
    auto row = [&](float v) {
      // In a band of 33 rows, +1 gives row 0, 0 gives row 16 and -1 gives row 32.
      return top + static_cast<int>((1.0f - v) * 0.5f * (rows - 1) + 0.5f);
    };
    for (int x = 0; x < m_nWidth; ++x) Put(&rgb, m_nWidth, x, row(0.0f), AXIS);
    // m_low and m_high are still empty here and must not be indexed.
    if (m_nChannels == 0) continue;
    for (int x = 0; x < m_nWidth; ++x) {
      const size_t i = static_cast<size_t>(ch) * m_nWidth + x;
      if (m_low[i] > m_high[i]) continue;  // no sample in this column yet
      // y grows downwards, so the highest sample comes first. Both ends are included, so a column
      // of equal samples still shows one pixel.
      for (int y = row(m_high[i]); y <= row(m_low[i]); ++y) Put(&rgb, m_nWidth, x, y, TRACE);
    }
  }
  return {};
}

// This size check is what keeps the row copies in Draw within both buffers.
std::string CContactSheet::Add(const CRgbImage& image) {
  if (image.nWidth != m_nCellWidth || image.nHeight != m_nCellHeight ||
      image.pixels.size() != static_cast<size_t>(m_nCellWidth) * m_nCellHeight * 3)
    return "the picture is not of the sheet's cell size";
  try {
    m_cells.push_back(image);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  return {};
}

std::string CContactSheet::Draw(CRgbImage* pImage) const {
  if (m_nColumns < 1 || m_nCellWidth < 1 || m_nCellHeight < 1) return "no picture to write";
  // A sheet with fewer pictures than columns is only as wide as they need: 2 pictures at 4 columns
  // give 2 columns and 1 row, 6 give 4 columns and (6 + 3) / 4 = 2 rows.
  const int columns = std::min<int>(m_nColumns, std::max<int>(1, Count()));
  const int rows = std::max(1, (Count() + m_nColumns - 1) / m_nColumns);
  const int w = kGap + columns * (m_nCellWidth + kGap);
  const int h = kGap + rows * (m_nCellHeight + kGap);
  try {
    pImage->pixels.resize(static_cast<size_t>(w) * h * 3);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  }
  pImage->nWidth = w;
  pImage->nHeight = h;
  // The margins and the unused cells of the last row keep this colour.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) Put(&pImage->pixels, w, x, y, BACKGROUND);
  const size_t cbRow = static_cast<size_t>(m_nCellWidth) * 3;
  for (int i = 0; i < Count(); ++i) {
    // At 4 columns and cells 160 wide, picture 5 is in column 1 of row 1, with left = 4 + 1 * 164
    // = 168.
    const int left = kGap + (i % m_nColumns) * (m_nCellWidth + kGap);
    const int top = kGap + (i / m_nColumns) * (m_nCellHeight + kGap);
    for (int y = 0; y < m_nCellHeight; ++y) {
      std::copy_n(m_cells[i].pixels.data() + y * cbRow, cbRow,
                  pImage->pixels.data() + (static_cast<size_t>(top + y) * w + left) * 3);
    }
  }
  return {};
}

std::string CContactSheet::WritePng(const std::string& path) const {
  CRgbImage image;
  const std::string error = Draw(&image);
  if (!error.empty()) return error;
  return WriteRgbPng(image, path);
}
