// Pictures of decoded frames as PNG files, made with libavcodec's own PNG encoder (and swscale
// for the colour conversion), so they need nothing beyond the decoder's libraries: a decoded
// video picture as it is, the waveform of a window of decoded audio drawn as the minimum and
// maximum of each column, and a contact sheet of such pictures in a grid. Functions return a
// message on failure, empty on success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVFrame;

// An RGB24 picture: nHeight rows of nWidth * 3 bytes, without padding.
struct CRgbImage {
  int nWidth = 0;
  int nHeight = 0;
  std::vector<uint8_t> pixels;
};

// The picture (any pixel format swscale reads) converted to RGB24 and scaled to nWidth x nHeight.
std::string PictureToRgb(const AVFrame& picture, int nWidth, int nHeight, CRgbImage* pImage);

// Writes the picture (any pixel format swscale reads) at its own size to path as an RGB PNG.
std::string WritePicturePng(const AVFrame& picture, const std::string& path);

// Writes nWidth x nHeight RGB24 pixels (rows of cbStride bytes) to path as a PNG.
std::string WriteRgbPng(const uint8_t* pRgb, int cbStride, int nWidth, int nHeight,
                        const std::string& path);
std::string WriteRgbPng(const CRgbImage& image, const std::string& path);

// The waveform of one window of audio, llSamples per channel long (N seconds at the stream's
// rate), each channel in a band of its own: every column shows the lowest and highest sample of
// its share of the window. Fill it frame by frame with Add, write it with WritePng once Full,
// then Start the next window. Frames of signed 16- or 32-bit or float samples, planar or
// interleaved (what the MPEG audio decoders put out).
class CWaveformWindow {
 public:
  CWaveformWindow(int nWidth, int nHeight) : m_nWidth(nWidth), m_nHeight(nHeight) {}

  // Empties the window and sets its length (at least 1 sample).
  void Start(int64_t llSamples);
  // Takes samples of frame from sample iFirst on, as many as the window still needs, and returns
  // how many it took (0 when it is full); -1 for a frame whose sample format it cannot read or
  // whose channel count differs from the window's first frame.
  int Add(const AVFrame& frame, int iFirst);
  bool Full() const { return m_llTaken >= m_llSamples; }
  // Samples per channel taken since Start.
  int64_t Taken() const { return m_llTaken; }
  // Draws what the window holds (columns not reached yet stay empty), and writes that.
  std::string Draw(CRgbImage* pImage) const;
  std::string WritePng(const std::string& path) const;

 private:
  int m_nWidth;
  int m_nHeight;
  int64_t m_llSamples = 1;
  int64_t m_llTaken = 0;
  int m_nChannels = 0;
  // Per channel and column: lowest and highest sample in [-1, 1]; lowest > highest when empty.
  std::vector<float> m_low;
  std::vector<float> m_high;
};

// Pictures of one size side by side, nColumns to a row, in the order added, with a margin of
// kGap pixels around and between them on a dark background.
class CContactSheet {
 public:
  static constexpr int kGap = 4;

  CContactSheet(int nColumns, int nCellWidth, int nCellHeight)
      : m_nColumns(nColumns), m_nCellWidth(nCellWidth), m_nCellHeight(nCellHeight) {}

  // Takes a copy of the image, which must be of the cell's size.
  std::string Add(const CRgbImage& image);
  int Count() const { return static_cast<int>(m_cells.size()); }
  // The sheet so far: as many rows as the pictures need (at least one).
  std::string Draw(CRgbImage* pImage) const;
  std::string WritePng(const std::string& path) const;

 private:
  int m_nColumns;
  int m_nCellWidth;
  int m_nCellHeight;
  std::vector<CRgbImage> m_cells;
};
