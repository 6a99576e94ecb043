// Synthetic MPEG-1 elementary streams for the timeline tests (video GOPs at any frame-rate code,
// with or without repeated sequence headers and leading pictures; audio frames of Layer I or II
// at each sampling rate, free-format ones, and a recording with damage), and a reference, written
// from the formats with plain loops over the reference probe's lists, of the timeline a seek lands
// on: the times of pictures and frames, the duration, and the entry point a seek to a time starts
// at with the bytes its pass delivers.
#pragma once

#include <cstddef>
#include <vector>

#include "ReferenceProbe.h"

struct SYNTHETIC_VIDEO {
  int nFrameRateCode = 3;
  int nGroups = 8;
  int nPicturesPerGroup = 12;
  bool bSequencePerGroup = true;  // else one sequence header, before the first GOP
  int nLeadingPictures = 0;       // pictures before the first sequence header
  size_t cbPicture = 40;          // bytes after each picture start code (none is a start code)
};
std::vector<BYTE> SyntheticVideo(const SYNTHETIC_VIDEO& video);

// nFrames Layer I (384 samples) or Layer II (1152 samples) frames at 32000, 44100 or 48000 Hz,
// 256 or 128 kbit/s, without padding.
std::vector<BYTE> SyntheticAudio(int nSamplingHz, int nLayer, int nFrames);
// nFrames free-format (bit-rate index 0) Layer II frames of cbFrame bytes at the rate.
std::vector<BYTE> SyntheticFreeFormatAudio(int nSamplingHz, int nFrames, size_t cbFrame);
// Bytes that hold no frame: no 0xFF but one, which begins a header ("FF FD 80 04", 417 bytes of
// Layer II at 44.1 kHz) at byte 10 that no header follows.
std::vector<BYTE> AudioGarbage(size_t cb);

// A recording with damage, "mix.aes": valid runs at several rates with garbage and a damaged
// header between them, free-format frames, and a cut last frame. In order:
//   120 Layer II frames at 44.1 kHz; 1,000 bytes of AudioGarbage;
//   50 Layer II frames at 48 kHz; one of them whose header has the forbidden bit-rate index 15;
//   50 more at 48 kHz; 60 Layer I frames at 32 kHz (a change of layer and rate, no damage);
//   40 free-format Layer II frames of 500 bytes at 44.1 kHz; 20 Layer II frames at 32 kHz;
//   the first 200 bytes of one more.
// The walk counts 120 + 100 + 60 + 39 + 20 = 339 frames: the damaged frame, the last free-format
// one (no header like its own follows it) and the cut one count nothing.
std::vector<BYTE> MixedAudio();
constexpr LONGLONG MIXED_AUDIO_FRAMES = 339;

// The time of picture n at the frame rate of a frame_rate_code (25 fps for one that defines no
// rate), truncated to 100-ns units; the time of audio time units (AUDIO_TIME_UNITS_PER_SECOND).
LONGLONG ReferencePictureTime(int nFrameRateCode, LONGLONG llPicture);
LONGLONG ReferenceAudioTime(LONGLONG llUnits);

struct REFERENCE_ENTRY {
  LONGLONG llOffset;
  LONGLONG llTime;
  LONGLONG llFrame;
  LONGLONG llPrefixOffset;  // -1: none
  size_t cbPrefix;          // the sequence header's bytes up to the next start code
};

// The duration and frame count of the whole stream.
LONGLONG ReferenceDuration(const REFERENCE_PROBE& probe, ESourceKind kind);
// Where a seek to llTime starts: among the file's first byte (time 0), every sequence and GOP
// header (video) or every frame (audio), those at or before llTime, the latest in time, and of
// those the first in the file; a GOP header carries the last sequence header before it.
REFERENCE_ENTRY ReferenceEntryAt(const std::vector<BYTE>& bytes, const REFERENCE_PROBE& probe,
                                 ESourceKind kind, LONGLONG llTime);
// Every entry point of the stream's timeline (the file's start and one per distinct time), in
// file order.
std::vector<REFERENCE_ENTRY> ReferenceEntries(const std::vector<BYTE>& bytes,
                                              const REFERENCE_PROBE& probe, ESourceKind kind);
// The bytes a pass from the entry delivers to the end of the file: its prefix, then the file from
// its offset. A video pass from anywhere but the file's first byte has broken_link set in the
// first GOP header when that GOP is open (closed_gop 0).
std::vector<BYTE> ReferencePassBytes(const std::vector<BYTE>& bytes, const REFERENCE_ENTRY& entry,
                                     ESourceKind kind);
