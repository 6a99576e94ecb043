// zelplay's decoded view (--decode, --thumbs): the delivered samples fed, as they arrive, into a
// real MPEG-1 video or audio decoder (zel_decode, over FFmpeg), which reports the pictures or
// audio frames decoded, the decode errors, the picture size and rate (or the sample rate and
// channels) and, with zelplay's own writer, how soon each picture or frame was decoded after its
// last byte was written; with --thumbs, a PNG of a decoded picture every N seconds of stream time
// (for audio, of the waveform of each N-second window) and a contact sheet of them all.
//
// DecodedView.cpp holds the view and is built when the decoder is (natively, with FFmpeg);
// NoDecodedView.cpp stands in for it otherwise and says that it is not available.
#pragma once

#include <memory>
#include <string>

#include "Playback.h"

struct DecodeOptions {
  static constexpr DWORD kDefaultEverySeconds = 1;

  bool bDecode = false;  // --decode (also implied by --thumbs)
  std::wstring thumbs;   // --thumbs: the folder for the PNG files; empty: none
  DWORD dwEverySeconds = kDefaultEverySeconds;  // --every: seconds of stream time between them
};

// Whether this zelplay has the decoded view.
bool DecodedViewAvailable();

// The view for the media file, whose kind its extension gives (.ves video, .aes audio); NULL
// with *pError when there can be none (no decoder in this build, another extension, a thumbnail
// folder that cannot be made).
std::unique_ptr<IPlaybackView> CreateDecodedView(const DecodeOptions& options,
                                                 const std::wstring& media, std::string* pError);
