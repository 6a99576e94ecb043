// zelplay's decoded view over zel_decode: the decoder fed on the streaming thread, the writer's
// time stamps kept for the delay of each decoded frame, the thumbnails and the contact sheet.
#include "DecodedView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "DecodedImages.h"
#include "StreamDecoder.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// Waveform thumbnails, and the widest picture cell of the contact sheet (wider pictures are
// scaled down to it).
constexpr int kWaveWidth = 320;
constexpr int kWaveHeight = 80;
constexpr int kMaxCellWidth = 240;

class CDecodedView : public IPlaybackView {
 public:
  CDecodedView(EStreamKind kind, const DecodeOptions& options, const std::string& thumbs)
      : m_kind(kind),
        m_dwEvery(options.dwEverySeconds),
        m_thumbs(thumbs),
        m_decoder(kind),
        m_window(kWaveWidth, kWaveHeight) {
    m_decoder.SetFrameCallback([this](const CDecodedFrame& frame) { OnFrame(frame); });
  }

  void OnWriting(LONGLONG llOffset, DWORD cb, LONGLONG llStamp) override {
    std::lock_guard<std::mutex> lock(m_writesLock);
    m_writes.push_back({llOffset + cb, llStamp});
  }

  void OnSample(const BYTE* pData, LONG cb, LONGLONG, LONGLONG) override {
    if (!m_failure.empty() || pData == nullptr || cb <= 0) return;
    m_failure = m_decoder.Feed(pData, static_cast<size_t>(cb));
  }

  // As a decoder downstream of the pin: what the flush cut off is dropped, and the new segment
  // is decoded from a new start, without the pictures from before it.
  void OnDiscontinuity() override {
    if (m_failure.empty()) m_failure = m_decoder.StartAgain();
  }

  // Everything delivered is shown; a seek may start the stream again after it.
  void OnEndOfStream() override {
    m_bEnding = true;
    if (m_failure.empty()) m_failure = m_decoder.EndOfStream();
    m_bEnding = false;
  }

  std::string Finish(LONGLONG llFrequency, std::vector<std::string>* pLines) override {
    // Frames that only the end of the stream lets out are not timed: they waited for it.
    m_bEnding = true;
    if (m_failure.empty()) m_failure = m_decoder.Flush();
    if (m_failure.empty() && !m_thumbs.empty() && m_window.Taken() > 0) WriteWindow();
    if (m_failure.empty() && !m_thumbs.empty() && m_sheet) {
      m_failure = m_sheet->WritePng(m_thumbs + "/contact-sheet.png");
    }
    Describe(llFrequency, pLines);
    return m_failure.empty() ? std::string() : "decoding: " + m_failure;
  }

 private:
  struct Write {
    LONGLONG llEnd;  // the file's length after the write
    LONGLONG llStamp;
  };

  // On the feeding thread, inside Feed or Flush.
  void OnFrame(const CDecodedFrame& frame) {
    const LONGLONG llNow = PerformanceCounter();
    if (!m_bEnding && frame.llEnd > 0) {
      const LONGLONG llStamp = WriteStampOf(frame.llEnd - 1);
      if (llStamp != 0) m_delays.push_back(llNow - llStamp);
    }
    if (m_thumbs.empty() || !m_failure.empty()) return;
    if (m_kind == EStreamKind::Video) {
      TakePicture(frame);
    } else {
      TakeAudio(frame);
    }
  }

  // The time stamp of the write that made byte llByte visible; 0 when zelplay did not write it.
  LONGLONG WriteStampOf(LONGLONG llByte) {
    std::lock_guard<std::mutex> lock(m_writesLock);
    const auto it = std::upper_bound(
        m_writes.begin(), m_writes.end(), llByte,
        [](LONGLONG llValue, const Write& write) { return llValue < write.llEnd; });
    return it == m_writes.end() ? 0 : it->llStamp;
  }

  // The first picture at or after each multiple of the interval of stream time (display order).
  void TakePicture(const CDecodedFrame& frame) {
    const CDecodeStats& stats = m_decoder.Stats();
    const double dFrameSeconds =
        stats.nFrameRateNum > 0 && stats.nFrameRateDen > 0
            ? static_cast<double>(stats.nFrameRateDen) / static_cast<double>(stats.nFrameRateNum)
            : 1.0 / 25;
    const double dTime = static_cast<double>(frame.llIndex) * dFrameSeconds;
    // A picture within a thousandth of a frame of the mark counts as on it.
    if (dTime + dFrameSeconds / 1000 < static_cast<double>(m_llNextThumb * m_dwEvery)) return;
    const std::string path = Numbered("picture", m_llNextThumb);
    m_llNextThumb = static_cast<LONGLONG>(std::floor(dTime / m_dwEvery + 1e-9)) + 1;
    m_failure = WritePicturePng(*frame.pFrame, path);
    if (!m_failure.empty()) return;
    ++m_cThumbs;
    const int w = std::min(frame.pFrame->width, kMaxCellWidth);
    const int h = std::max(1, frame.pFrame->height * w / frame.pFrame->width);
    if (!m_sheet) m_sheet.reset(new CContactSheet(5, w, h));
    CRgbImage cell;
    m_failure = PictureToRgb(*frame.pFrame, w, h, &cell);
    if (m_failure.empty()) m_failure = m_sheet->Add(cell);
  }

  // Each window of the interval's length, written when full (the last one, maybe short, at the
  // end).
  void TakeAudio(const CDecodedFrame& frame) {
    const AVFrame& f = *frame.pFrame;
    if (!m_bWindowStarted) {
      m_window.Start(static_cast<int64_t>(f.sample_rate) * m_dwEvery);
      m_bWindowStarted = true;
    }
    for (int i = 0; i < f.nb_samples && m_failure.empty();) {
      const int n = m_window.Add(f, i);
      if (n < 0) {
        m_failure = "the audio's sample format or channels cannot be drawn";
        return;
      }
      i += n;
      if (m_window.Full()) {
        WriteWindow();
        m_window.Start(static_cast<int64_t>(f.sample_rate) * m_dwEvery);
      }
    }
  }

  void WriteWindow() {
    CRgbImage image;
    m_failure = m_window.Draw(&image);
    if (m_failure.empty()) m_failure = WriteRgbPng(image, Numbered("waveform", m_cThumbs));
    if (!m_failure.empty()) return;
    ++m_cThumbs;
    if (!m_sheet) m_sheet.reset(new CContactSheet(2, kWaveWidth, kWaveHeight));
    m_failure = m_sheet->Add(image);
  }

  std::string Numbered(const char* pszStem, LONGLONG llNumber) const {
    char name[64];
    std::snprintf(name, sizeof(name), "/%s-%04lld.png", pszStem, static_cast<long long>(llNumber));
    return m_thumbs + name;
  }

  void Describe(LONGLONG llFrequency, std::vector<std::string>* pLines) {
    const CDecodeStats& s = m_decoder.Stats();
    char text[256];
    if (s.llFrames == 0) {
      std::snprintf(text, sizeof(text),
                    "decoded nothing: no MPEG-1 %s stream found in the %lld bytes delivered, %lld "
                    "decode errors",
                    m_kind == EStreamKind::Video ? "video" : "audio",
                    static_cast<long long>(s.llBytesFed), static_cast<long long>(s.llErrors));
    } else if (m_kind == EStreamKind::Video) {
      std::snprintf(
          text, sizeof(text),
          "decoded %lld pictures, %dx%d at %.3g pictures per second, %lld decode errors",
          static_cast<long long>(s.llFrames), s.nWidth, s.nHeight,
          s.nFrameRateDen > 0 ? static_cast<double>(s.nFrameRateNum) / s.nFrameRateDen : 0.0,
          static_cast<long long>(s.llErrors));
    } else {
      std::snprintf(text, sizeof(text),
                    "decoded %lld audio frames, %d Hz, %d channel%s, %lld decode errors",
                    static_cast<long long>(s.llFrames), s.nSampleRate, s.nChannels,
                    s.nChannels == 1 ? "" : "s", static_cast<long long>(s.llErrors));
    }
    pLines->push_back(std::string(text) + (s.llErrors > 0 ? " (first: " + s.firstError + ")" : ""));
    if (!m_delays.empty()) {
      std::vector<LONGLONG> delays = m_delays;
      std::sort(delays.begin(), delays.end());
      const double dMs = 1000.0 / static_cast<double>(llFrequency);
      std::snprintf(text, sizeof(text),
                    "%s decoded %.3f ms after its last byte was written (median of %zu; max %.3f "
                    "ms)",
                    m_kind == EStreamKind::Video ? "picture" : "audio frame",
                    static_cast<double>(delays[delays.size() / 2]) * dMs, delays.size(),
                    static_cast<double>(delays.back()) * dMs);
      pLines->push_back(text);
    }
    if (!m_thumbs.empty()) {
      std::snprintf(text, sizeof(text), "%lld %s (every %lu s) and contact-sheet.png in ",
                    static_cast<long long>(m_cThumbs),
                    m_kind == EStreamKind::Video ? "pictures" : "waveforms",
                    static_cast<unsigned long>(m_dwEvery));
      pLines->push_back(text + m_thumbs);
    }
  }

  const EStreamKind m_kind;
  const DWORD m_dwEvery;
  const std::string m_thumbs;  // the folder, UTF-8; empty: no thumbnails
  CStreamDecoder m_decoder;
  std::string m_failure;        // the first failure of the decoder or of a thumbnail
  bool m_bEnding = false;       // frames coming out now waited for an end of stream
  std::mutex m_writesLock;      // guards m_writes (the writer's thread adds, the feeder reads)
  std::vector<Write> m_writes;  // in file order; 16 bytes per write call
  std::vector<LONGLONG> m_delays;
  // Thumbnails:
  LONGLONG m_llNextThumb = 0;     // video: the next mark, in intervals
  bool m_bWindowStarted = false;  // audio: the first window has its length
  LONGLONG m_cThumbs = 0;
  CWaveformWindow m_window;
  std::unique_ptr<CContactSheet> m_sheet;
};

}  // namespace

bool DecodedViewAvailable() { return true; }

std::unique_ptr<IPlaybackView> CreateDecodedView(const DecodeOptions& options,
                                                 const std::wstring& media, std::string* pError) {
  EStreamKind kind = EStreamKind::Video;
  if (!StreamKindForPath(Narrow(media), &kind)) {
    *pError = "cannot decode " + Narrow(media) + ": the decoder knows .ves and .aes files";
    return nullptr;
  }
  if (!options.thumbs.empty() && !CreateDirectoryW(options.thumbs.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    *pError = "cannot create " + Narrow(options.thumbs) + ": " +
              HResultText(HRESULT_FROM_WIN32(GetLastError()));
    return nullptr;
  }
  return std::unique_ptr<IPlaybackView>(new CDecodedView(kind, options, Narrow(options.thumbs)));
}
