// The PNG files of a decoded picture and of an audio waveform: valid PNG (signature and IHDR),
// and, decoded back with libavcodec's PNG decoder, showing the picture and the tone's amplitude;
// the waveform window's filling rules; a picture scaled; a contact sheet's layout; write failures
// reported.
#include "DecodedImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "DecodeTestUtil.h"
#include "TestFiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

struct CFrameFree {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
typedef std::unique_ptr<AVFrame, CFrameFree> CFramePtr;

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }  // ASCII

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Checks the PNG signature and the IHDR chunk: the size, 8 bits per sample, RGB.
void ExpectPngHeader(const std::vector<uint8_t>& png, uint32_t width, uint32_t height) {
  static const uint8_t s_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GE(png.size(), 33u);
  EXPECT_TRUE(std::equal(s_signature, s_signature + 8, png.begin()));
  EXPECT_EQ(BigEndian32(&png[8]), 13u);  // IHDR's length
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(BigEndian32(&png[16]), width);
  EXPECT_EQ(BigEndian32(&png[20]), height);
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 2);  // colour type: RGB
}

// The PNG decoded back to RGB24; null when it does not decode.
CFramePtr DecodePng(const std::vector<uint8_t>& png) {
  const AVCodec* pCodec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext* pContext = avcodec_alloc_context3(pCodec);
  AVPacket* pPacket = av_packet_alloc();
  CFramePtr frame(av_frame_alloc());
  std::vector<uint8_t> padded(png);
  padded.resize(png.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  pPacket->data = padded.data();
  pPacket->size = static_cast<int>(png.size());
  bool bOk = pContext != nullptr && avcodec_open2(pContext, pCodec, nullptr) >= 0 &&
             avcodec_send_packet(pContext, pPacket) >= 0 &&
             avcodec_receive_frame(pContext, frame.get()) >= 0 && frame->format == AV_PIX_FMT_RGB24;
  pPacket->data = nullptr;
  av_packet_free(&pPacket);
  avcodec_free_context(&pContext);
  if (!bOk) frame.reset();
  return frame;
}

// The 10th picture of clip25.ves, kept.
CFramePtr TenthPicture() {
  CFramePtr picture(av_frame_alloc());
  CStreamDecoder decoder(EStreamKind::Video);
  decoder.SetFrameCallback([&](const CDecodedFrame& f) {
    if (f.llIndex == 9) av_frame_ref(picture.get(), f.pFrame);
  });
  const std::vector<uint8_t> bytes = FileBytes(CommittedPath("clip25.ves"));
  EXPECT_EQ(decoder.Feed(bytes.data(), bytes.size()), "");
  EXPECT_EQ(decoder.Flush(), "");
  return picture;
}

TEST(DecodedImages, PicturePngShowsThePicture) {
  const CFramePtr picture = TenthPicture();
  ASSERT_EQ(picture->width, 176);
  CTempFolder folder;
  const std::string path = Narrow(folder.File(L"picture.png"));
  ASSERT_EQ(WritePicturePng(*picture, path), "");
  const std::vector<uint8_t> png = FileBytes(path);
  ExpectPngHeader(png, 176, 144);
  const CFramePtr rgb = DecodePng(png);
  ASSERT_TRUE(rgb);
  ASSERT_EQ(rgb->width, 176);
  ASSERT_EQ(rgb->height, 144);
  // The PNG's luma, pixel by pixel, against the picture's Y plane (video range): only the
  // conversion's rounding and chroma interpolation differ.
  double sumDiff = 0, sumLevel = 0, sumSquares = 0;
  for (int y = 0; y < 144; ++y) {
    for (int x = 0; x < 176; ++x) {
      const uint8_t* p = rgb->data[0] + y * rgb->linesize[0] + x * 3;
      const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      const double expected = (picture->data[0][y * picture->linesize[0] + x] - 16) * 255.0 / 219.0;
      sumDiff += std::fabs(luma - expected);
      sumLevel += expected;
      sumSquares += expected * expected;
    }
  }
  const double n = 176.0 * 144.0;
  EXPECT_LT(sumDiff / n, 4.0);
  EXPECT_GT(std::sqrt(sumSquares / n - (sumLevel / n) * (sumLevel / n)), 20.0);  // not flat
}

// The second of two windows of the stereo fixture (440 Hz left, 660 Hz right, both at half of
// full scale), 0.5 s and 1 s long: the first holds the codec's silent start.
TEST(DecodedImages, WaveformPngShowsEachChannelsAmplitude) {
  constexpr int W = 200, H = 100, SR = 44100;
  CWaveformWindow window(W, H);
  window.Start(SR / 2);
  int windows = 0;
  int64_t llTaken = 0;
  bool bWritten = false;
  CTempFolder folder;
  const std::string path = Narrow(folder.File(L"wave.png"));
  CStreamDecoder decoder(EStreamKind::Audio);
  decoder.SetFrameCallback([&](const CDecodedFrame& f) {
    for (int i = 0; i < f.pFrame->nb_samples && !bWritten;) {
      const int n = window.Add(*f.pFrame, i);
      ASSERT_GT(n, 0);
      i += n;
      llTaken += n;
      if (window.Full()) {
        EXPECT_EQ(window.Add(*f.pFrame, i), 0);
        if (++windows == 2) {
          ASSERT_EQ(window.WritePng(path), "");
          bWritten = true;
        }
        window.Start(SR);
      }
    }
  });
  const std::vector<uint8_t> bytes = FileBytes(GeneratedPath("mp2-44k-stereo.aes"));
  ASSERT_EQ(decoder.Feed(bytes.data(), bytes.size()), "");
  ASSERT_EQ(decoder.Flush(), "");
  ASSERT_TRUE(bWritten);
  EXPECT_EQ(llTaken, SR / 2 + SR);
  const std::vector<uint8_t> png = FileBytes(path);
  ExpectPngHeader(png, W, H);
  const CFramePtr rgb = DecodePng(png);
  ASSERT_TRUE(rgb);
  // Two bands of 50 rows; +0.5 and -0.5 of band b lie at rows 50 b + 12 and 50 b + 37. Each
  // column holds at least one period of the tone, so every column reaches both.
  auto traced = [&](int x, int y) { return rgb->data[0][y * rgb->linesize[0] + x * 3 + 1] > 150; };
  for (int band = 0; band < 2; ++band) {
    SCOPED_TRACE(band);
    int columnsOk = 0;
    for (int x = 0; x < W; ++x) {
      int top = -1, bottom = -1;
      for (int y = band * 50; y < band * 50 + 50; ++y) {
        if (!traced(x, y)) continue;
        if (top < 0) top = y;
        bottom = y;
      }
      if (std::abs(top - (band * 50 + 12)) <= 3 && std::abs(bottom - (band * 50 + 37)) <= 3)
        ++columnsOk;
    }
    EXPECT_EQ(columnsOk, W);
  }
}

TEST(DecodedImages, WaveformWindowTakesWhatItNeeds) {
  CFramePtr frame;
  CStreamDecoder decoder(EStreamKind::Audio);
  decoder.SetFrameCallback([&](const CDecodedFrame& f) {
    if (!frame) {
      frame.reset(av_frame_alloc());
      av_frame_ref(frame.get(), f.pFrame);
    }
  });
  const std::vector<uint8_t> bytes = FileBytes(GeneratedPath("mp2-48k-stereo.aes"));
  ASSERT_EQ(decoder.Feed(bytes.data(), bytes.size()), "");
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->nb_samples, 1152);
  CWaveformWindow window(64, 32);
  window.Start(1000);
  EXPECT_EQ(window.Add(*frame, 0), 1000);
  EXPECT_TRUE(window.Full());
  EXPECT_EQ(window.Add(*frame, 1000), 0);
  window.Start(2000);
  EXPECT_FALSE(window.Full());
  EXPECT_EQ(window.Add(*frame, 1000), 152);
  EXPECT_EQ(window.Add(*frame, 1152), 0);  // nothing left in the frame
  EXPECT_EQ(window.Add(*frame, 0), 1152);
  EXPECT_EQ(window.Taken(), 1304);
  EXPECT_EQ(window.Add(*frame, -1), -1);
  // A frame with another channel count than the window's first.
  CFramePtr mono(av_frame_clone(frame.get()));
  av_channel_layout_uninit(&mono->ch_layout);
  av_channel_layout_default(&mono->ch_layout, 1);
  EXPECT_EQ(window.Add(*mono, 0), -1);
  EXPECT_EQ(window.Taken(), 1304);
}

// A picture scaled down keeps its content: each pixel of the half-size picture is close to the
// mean of the 2 x 2 pixels of the full-size one it stands for.
TEST(DecodedImages, PictureScaledToRgbKeepsItsContent) {
  const CFramePtr picture = TenthPicture();
  CRgbImage full, half;
  ASSERT_EQ(PictureToRgb(*picture, 176, 144, &full), "");
  ASSERT_EQ(PictureToRgb(*picture, 88, 72, &half), "");
  ASSERT_EQ(half.nWidth, 88);
  ASSERT_EQ(half.nHeight, 72);
  ASSERT_EQ(half.pixels.size(), 88u * 72u * 3u);
  double sumDiff = 0;
  for (int y = 0; y < 72; ++y) {
    for (int x = 0; x < 88; ++x) {
      for (int c = 0; c < 3; ++c) {
        double mean = 0;
        for (int k = 0; k < 4; ++k)
          mean += full.pixels[((2 * y + k / 2) * 176 + 2 * x + k % 2) * 3 + c] / 4.0;
        sumDiff += std::fabs(half.pixels[(y * 88 + x) * 3 + c] - mean);
      }
    }
  }
  EXPECT_LT(sumDiff / (88.0 * 72.0 * 3.0), 8.0);
}

// A sheet of three pictures in two columns: each picture at its cell, the empty fourth cell and
// the gaps in the background colour, the size that of two rows; a picture of another size is
// refused.
TEST(DecodedImages, ContactSheetPlacesEachPictureInItsCell) {
  const int w = 10, h = 6;
  CContactSheet sheet(2, w, h);
  const uint8_t colours[3][3] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}};
  for (const auto& c : colours) {
    CRgbImage cell;
    cell.nWidth = w;
    cell.nHeight = h;
    for (int i = 0; i < w * h; ++i) cell.pixels.insert(cell.pixels.end(), c, c + 3);
    ASSERT_EQ(sheet.Add(cell), "");
  }
  CRgbImage wrong;
  wrong.nWidth = w + 1;
  wrong.nHeight = h;
  wrong.pixels.resize(static_cast<size_t>(w + 1) * h * 3);
  EXPECT_NE(sheet.Add(wrong), "");
  EXPECT_EQ(sheet.Count(), 3);
  CRgbImage image;
  ASSERT_EQ(sheet.Draw(&image), "");
  const int gap = CContactSheet::kGap;
  ASSERT_EQ(image.nWidth, gap + 2 * (w + gap));
  ASSERT_EQ(image.nHeight, gap + 2 * (h + gap));
  auto pixel = [&](int x, int y) {
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.nWidth + x) * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const std::vector<int> background = pixel(0, 0);
  for (int i = 0; i < 4; ++i) {
    const int left = gap + (i % 2) * (w + gap), top = gap + (i / 2) * (h + gap);
    for (int y = top; y < top + h; ++y) {
      for (int x = left; x < left + w; ++x) {
        const std::vector<int> want =
            i < 3 ? std::vector<int>(colours[i], colours[i] + 3) : background;
        ASSERT_EQ(pixel(x, y), want) << "cell " << i << " at " << x << "," << y;
      }
    }
    EXPECT_EQ(pixel(left - 1, top), background) << "the gap left of cell " << i;
    EXPECT_EQ(pixel(left, top - 1), background) << "the gap above cell " << i;
  }
  EXPECT_NE(background, std::vector<int>(colours[0], colours[0] + 3));
  CTempFolder folder;
  const std::string path = Narrow(folder.File(L"sheet.png"));
  ASSERT_EQ(sheet.WritePng(path), "");
  ExpectPngHeader(FileBytes(path), static_cast<uint32_t>(image.nWidth),
                  static_cast<uint32_t>(image.nHeight));
}

TEST(DecodedImages, WriteFailuresAreReported) {
  const CFramePtr picture = TenthPicture();
  EXPECT_NE(WritePicturePng(*picture, "/nonexistent-folder/x.png"), "");
  const uint8_t rgb[3] = {1, 2, 3};
  EXPECT_NE(WriteRgbPng(rgb, 3, 0, 1, "/tmp/never.png"), "");
  EXPECT_NE(WriteRgbPng(rgb, 2, 1, 1, "/tmp/never.png"), "");
  CWaveformWindow empty(0, 10);
  EXPECT_NE(empty.WritePng("/tmp/never.png"), "");
  CFramePtr noPicture(av_frame_alloc());
  EXPECT_NE(WritePicturePng(*noPicture, "/tmp/never.png"), "");
}

}  // namespace
