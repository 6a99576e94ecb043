// The format blocks of the payload types, read from a stream's first bytes: MPEG1VIDEOINFO from
// the first sequence header (and the first GOP header's time code, when it follows within the
// bytes given), MPEG1WAVEFORMAT from the first audio frame header.
#pragma once

#include "ZelPlatform.h"

#include <cstddef>

// A sequence header with both quantiser matrices: 12 bytes and 2 x 64.
constexpr DWORD MAX_SEQUENCE_HEADER_BYTES = 140;
constexpr DWORD MPEG1VIDEOINFO_HEADER_BYTES = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
constexpr DWORD MAX_MPEG1VIDEOINFO_BYTES = MPEG1VIDEOINFO_HEADER_BYTES + MAX_SEQUENCE_HEADER_BYTES;

// The length of the sequence header whose start code begins p[0, cb) (12 bytes and its quantiser
// matrices); 0 when p does not begin with one, or holds only part of it.
DWORD SequenceHeaderLength(const BYTE* p, DWORD cb);

// Writes to pFormat (MAX_MPEG1VIDEOINFO_BYTES at least) the MPEG1VIDEOINFO of the first sequence
// header in p[0, cb): rcSource and rcTarget the picture's size, dwBitRate bit_rate x 400 (0 for
// the variable-rate code), AvgTimePerFrame 10,000,000 / frame rate rounded (400000 at 25 fps; 25
// fps for a code that defines no rate), bmiHeader the size with one plane, dwStartTimeCode the
// time code of a GOP header that follows it in p (else 0), and the header's bytes with its
// matrices. *pcbFormat: the block's length, MPEG1VIDEOINFO_HEADER_BYTES + the header's. False
// when p holds no whole sequence header.
bool BuildMpeg1VideoInfo(const BYTE* p, DWORD cb, BYTE* pFormat, DWORD* pcbFormat);

// Fills *pFormat from the first MPEG-1 audio frame header in p[0, cb) (the first 4 bytes that
// AudioFrameLength takes): WAVE_FORMAT_MPEG, cbSize 22, the channels (1 for single channel, else
// 2), the sampling rate, nAvgBytesPerSec the bit rate / 8, nBlockAlign 4 for Layer I and 1 for
// the others (frames differ in length by their padding), the layer, the bit rate in bits per
// second, the mode (joint stereo with every mode extension), the emphasis (1 for none), and the
// private, copyright, original and protection bits with ACM_MPEG_ID_MPEG1 as flags. False when
// there is no such header.
bool BuildMpeg1WaveFormat(const BYTE* p, DWORD cb, MPEG1WAVEFORMAT* pFormat);
