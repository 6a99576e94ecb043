// The MPEG1VIDEOINFO and MPEG1WAVEFORMAT builders.
#include "PayloadFormat.h"

#include "StreamClock.h"
#include "StreamIndex.h"

#include <cstring>

namespace {

constexpr BYTE SEQUENCE_HEADER_CODE = 0xB3;
constexpr BYTE GROUP_START_CODE = 0xB8;
constexpr DWORD VARIABLE_BIT_RATE = 0x3FFFF;

bool IsStartCode(const BYTE* p, DWORD i, DWORD cb, BYTE code) {
  return i + 4 <= cb && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == code;
}

}  // namespace

// Gives 12, 76 or 140 bytes depending on which of the two 64-byte matrices are present. Returns 0
// when p doesn't start with a sequence header or cb ends before the header does, so a nonzero
// result can be copied without another bounds check.
DWORD SequenceHeaderLength(const BYTE* p, DWORD cb) {
  if (!p || !IsStartCode(p, 0, cb, SEQUENCE_HEADER_CODE) || cb < 12) return 0;
  // Byte 11 ends with load_intra_quantiser_matrix and, without that matrix,
  // load_non_intra_quantiser_matrix; with it, that flag is the last bit of the matrix's last byte.
  DWORD cbHeader = 12;
  bool bNonIntra = (p[11] & 0x01) != 0;
  if (p[11] & 0x02) {
    cbHeader += 64;
    // Must come before the next read, which takes byte 75, the last byte of the first matrix.
    if (cb < cbHeader) return 0;
    bNonIntra = (p[cbHeader - 1] & 0x01) != 0;
  }
  if (bNonIntra) cbHeader += 64;
  return cb >= cbHeader ? cbHeader : 0;
}

// Describes the first sequence header start code found; if that header is cut off, no later one is
// tried. pFormat needs room for MPEG1VIDEOINFO_HEADER_BYTES plus up to 140 bytes. Neither output
// is written on failure.
bool BuildMpeg1VideoInfo(const BYTE* p, DWORD cb, BYTE* pFormat, DWORD* pcbFormat) {
  if (!p || !pFormat || !pcbFormat) return false;
  DWORD iHeader = 0;
  while (iHeader + 4 <= cb && !IsStartCode(p, iHeader, cb, SEQUENCE_HEADER_CODE)) ++iHeader;
  const DWORD cbHeader = iHeader + 4 <= cb ? SequenceHeaderLength(p + iHeader, cb - iHeader) : 0;
  if (cbHeader == 0) return false;
  const BYTE* h = p + iHeader;

  MPEG1VIDEOINFO info;
  std::memset(&info, 0, sizeof(info));
  // Two 12-bit values share the middle byte: 0x16 0x01 0x20 gives width 0x160 = 352 and height
  // 0x120 = 288.
  const LONG lWidth = (static_cast<LONG>(h[4]) << 4) | (h[5] >> 4);
  const LONG lHeight = (static_cast<LONG>(h[5] & 0x0F) << 8) | h[6];
  const FRAME_RATE rate = VideoFrameRate(h[7] & 0x0F);
  const DWORD dwBitRateCode =
      (static_cast<DWORD>(h[8]) << 10) | (static_cast<DWORD>(h[9]) << 2) | (h[10] >> 6);
  info.hdr.rcSource.right = info.hdr.rcTarget.right = lWidth;
  info.hdr.rcSource.bottom = info.hdr.rcTarget.bottom = lHeight;
  // The 18-bit code counts units of 400 bit/s, so 2875 becomes 1,150,000. All ones marks a
  // variable rate, which is reported as 0.
  info.hdr.dwBitRate = dwBitRateCode == VARIABLE_BIT_RATE ? 0 : dwBitRateCode * 400;
  // Adding half the divisor rounds to the nearest unit instead of down.
  info.hdr.AvgTimePerFrame = (MEDIA_UNITS_PER_SECOND * rate.llDen + rate.llNum / 2) / rate.llNum;
  info.hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.hdr.bmiHeader.biWidth = lWidth;
  info.hdr.bmiHeader.biHeight = lHeight;
  info.hdr.bmiHeader.biPlanes = 1;
  // The time code of a GOP header right after the header or after its extensions and user data.
  for (DWORD i = iHeader + cbHeader; i + 8 <= cb; ++i) {
    if (IsStartCode(p, i, cb, GROUP_START_CODE)) {
      // The time code is 25 bits long: three whole bytes and the top bit of the fourth.
      info.dwStartTimeCode = (static_cast<DWORD>(p[i + 4]) << 17) |
                             (static_cast<DWORD>(p[i + 5]) << 9) |
                             (static_cast<DWORD>(p[i + 6]) << 1) | (p[i + 7] >> 7);
      break;
    }
    // Codes up to 0xAF are pictures and slices. Stopping here keeps a later group's time code from
    // being taken for this header's; dwStartTimeCode then stays 0.
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] <= 0xAF) break;  // a picture
  }
  info.cbSequenceHeader = cbHeader;
  std::memcpy(pFormat, &info, MPEG1VIDEOINFO_HEADER_BYTES);
  std::memcpy(pFormat + MPEG1VIDEOINFO_HEADER_BYTES, h, cbHeader);
  *pcbFormat = MPEG1VIDEOINFO_HEADER_BYTES + cbHeader;
  return true;
}

// Tries each offset until AudioFrameLength accepts a header, so leading bytes that are not audio
// are skipped. *pFormat is left untouched when none is found.
bool BuildMpeg1WaveFormat(const BYTE* p, DWORD cb, MPEG1WAVEFORMAT* pFormat) {
  if (!p || !pFormat) return false;
  for (DWORD i = 0; i + 4 <= cb; ++i) {
    const BYTE* h = p + i;
    DWORD dwSamplingHz = 0;
    DWORD dwSamples = 0;
    if (AudioFrameLength(h, &dwSamplingHz, &dwSamples) <= 4) continue;
    // The layer bits count downwards: 3 is Layer I, 2 is Layer II and 1 is Layer III.
    const unsigned uLayer = 4 - ((h[1] >> 1) & 0x03);
    const unsigned uMode = h[3] >> 6;
    const DWORD dwBitRate = AudioBitrateKbps(h) * 1000;
    MPEG1WAVEFORMAT wf;
    std::memset(&wf, 0, sizeof(wf));
    wf.wfx.wFormatTag = WAVE_FORMAT_MPEG;
    wf.wfx.nChannels = uMode == 3 ? 1 : 2;
    wf.wfx.nSamplesPerSec = dwSamplingHz;
    wf.wfx.nAvgBytesPerSec = dwBitRate / 8;
    wf.wfx.nBlockAlign = uLayer == 1 ? 4 : 1;
    wf.wfx.wBitsPerSample = 0;
    // Counts only the bytes that follow the WAVEFORMATEX part.
    wf.wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
    wf.fwHeadLayer = uLayer == 1   ? ACM_MPEG_LAYER1
                     : uLayer == 2 ? ACM_MPEG_LAYER2
                                   : ACM_MPEG_LAYER3;
    wf.dwHeadBitrate = dwBitRate;
    static const WORD kModes[4] = {ACM_MPEG_STEREO, ACM_MPEG_JOINTSTEREO, ACM_MPEG_DUALCHANNEL,
                                   ACM_MPEG_SINGLECHANNEL};
    // The table is in the order of the header's two mode bits, so uMode indexes it directly.
    wf.fwHeadMode = kModes[uMode];
    wf.fwHeadModeExt = uMode == 1 ? 0x0F : 0;
    // The format numbers emphasis from 1, the header from 0.
    wf.wHeadEmphasis = static_cast<WORD>((h[3] & 0x03) + 1);
    wf.fwHeadFlags = ACM_MPEG_ID_MPEG1;
    if (h[2] & 0x01) wf.fwHeadFlags |= ACM_MPEG_PRIVATEBIT;
    if (h[3] & 0x08) wf.fwHeadFlags |= ACM_MPEG_COPYRIGHT;
    if (h[3] & 0x04) wf.fwHeadFlags |= ACM_MPEG_ORIGINALHOME;
    if (h[1] & 0x01) wf.fwHeadFlags |= ACM_MPEG_PROTECTIONBIT;
    *pFormat = wf;
    return true;
  }
  return false;
}
