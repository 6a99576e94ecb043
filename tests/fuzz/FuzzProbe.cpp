// Fuzz target: the stream-description sources on arbitrary bytes. The input is a media file
// (video, audio or other extension), an optional sidecar record file of any length, and a probe
// block size. Checked against a byte-at-a-time reference written from the stream formats:
// LoadStreamInfo uses a sidecar of exactly one record verbatim and otherwise reports what the
// probe finds, in an otherwise zero record; ProbeStreamInfo finds the same at the input's block
// size, at 1 byte and at the module's own block size (start codes and frame headers straddle
// block boundaries), and leaves every other byte of the record alone.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/GrowingFile.h"
#include "core/StreamInfoProbe.h"

namespace {

struct Probed {
  int32_t nFrameRateCode = 0;
  int64_t llFrameCount = 0;
};

// Video: picture start codes 00 00 01 00 counted; the low 4 bits of the byte 7 bytes after the
// first sequence header start code 00 00 01 B3, when the file reaches that far.
Probed ReferenceVideo(const std::vector<BYTE>& b) {
  Probed p;
  bool bSeenSequence = false;
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    if (b[i + 3] == 0x00) ++p.llFrameCount;
    if (b[i + 3] == 0xB3 && !bSeenSequence) {
      bSeenSequence = true;
      if (i + 7 < b.size()) p.nFrameRateCode = b[i + 7] & 0x0F;
    }
  }
  return p;
}

// The length of the MPEG-1 audio frame (Layers I to III) that starts with this header, or 0 when
// the header is not a valid MPEG-1 one (sync, ID, layer, bitrate index, sampling index).
size_t ReferenceAudioFrameLength(const BYTE* h) {
  static const int kKbps[3][16] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
  };
  static const int kHz[4] = {44100, 48000, 32000, -1};
  if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return 0;  // the 12-bit syncword
  if (((h[1] >> 3) & 1) != 1) return 0;                 // ID: MPEG-1
  const int layer = 4 - ((h[1] >> 1) & 3);              // 4 means the reserved layer code
  if (layer == 4) return 0;
  const int kbps = kKbps[layer - 1][h[2] >> 4];
  const int hz = kHz[(h[2] >> 2) & 3];
  const int padding = (h[2] >> 1) & 1;
  if (kbps <= 0 || hz < 0) return 0;  // free format, bad bitrate, reserved rate
  const long bps = kbps * 1000L;
  if (layer == 1) return static_cast<size_t>((12 * bps / hz + padding) * 4);
  return static_cast<size_t>(144 * bps / hz + padding);
}

// Audio: whole frames walked header by header from the start, up to the first invalid header or
// the first frame that runs past the end.
Probed ReferenceAudio(const std::vector<BYTE>& b) {
  Probed p;
  size_t pos = 0;
  while (pos + 4 <= b.size()) {
    const size_t cb = ReferenceAudioFrameLength(&b[pos]);
    if (cb == 0 || cb > b.size() - pos) break;
    ++p.llFrameCount;
    pos += cb;
  }
  return p;
}

void CheckProbe(HANDLE hFile, ESourceKind kind, DWORD cbBlock, const Probed& expected) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  FUZZ_CHECK(SetFilePointerEx(hFile, zero, nullptr, FILE_BEGIN));
  SOURCE_STREAM_INFO info;
  std::memset(&info, 0xC3, sizeof(info));
  SOURCE_STREAM_INFO before = info;
  FUZZ_CHECK(ProbeStreamInfo(hFile, kind, cbBlock, &info) == S_OK);
  if (kind == ESourceKind::Video) {
    FUZZ_CHECK(info.nFrameRateCode == expected.nFrameRateCode);
    before.nFrameRateCode = info.nFrameRateCode;
  }
  if (kind != ESourceKind::Other) {
    FUZZ_CHECK(info.llFrameCount == expected.llFrameCount);
    before.llFrameCount = info.llFrameCount;
  }
  FUZZ_CHECK(std::memcmp(&info, &before, sizeof(info)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzInitialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int nKind = fdp.ConsumeIntegralInRange<int>(0, 2);
  const bool bSidecar = fdp.ConsumeBool();
  const DWORD cbBlock = fdp.ConsumeIntegralInRange<DWORD>(1, 4096);
  std::vector<BYTE> sidecar;
  if (bSidecar) {
    // Mostly the one valid length, sometimes one byte off or anything up to 400.
    const int nLength = fdp.ConsumeIntegralInRange<int>(0, 3);
    const size_t cb = nLength == 0 ? fdp.ConsumeIntegralInRange<size_t>(0, 400)
                                   : sizeof(SOURCE_STREAM_INFO) + 1 - static_cast<size_t>(nLength);
    sidecar = fdp.ConsumeBytes<BYTE>(cb);
  }
  const std::vector<BYTE> media = fdp.ConsumeRemainingBytes<BYTE>();

  const ESourceKind kind = nKind == 0   ? ESourceKind::Video
                           : nKind == 1 ? ESourceKind::Audio
                                        : ESourceKind::Other;
  const std::wstring path = FuzzSandbox() + (nKind == 0   ? L"m.ves"
                                             : nKind == 1 ? L"m.aes"
                                                          : L"m.bin");
  const std::wstring sidecarPath = path + L".sinfo";
  FUZZ_CHECK(FuzzWriteFile(path, media.data(), media.size()));
  if (bSidecar) {
    FUZZ_CHECK(FuzzWriteFile(sidecarPath, sidecar.data(), sidecar.size()));
  } else {
    FuzzDeleteFile(sidecarPath);
  }

  const CFuzzLeakCheck leaks;
  const Probed expected = kind == ESourceKind::Video   ? ReferenceVideo(media)
                          : kind == ESourceKind::Audio ? ReferenceAudio(media)
                                                       : Probed();
  SOURCE_STREAM_INFO info;
  std::memset(&info, 0xC3, sizeof(info));
  FUZZ_CHECK(LoadStreamInfo(path.c_str(), &info) == S_OK);
  // A sidecar of one record is used unless it counts fewer than no frames.
  SOURCE_STREAM_INFO want;
  if (sidecar.size() == sizeof(SOURCE_STREAM_INFO))
    std::memcpy(&want, sidecar.data(), sizeof(want));
  if (sidecar.size() != sizeof(SOURCE_STREAM_INFO) || want.llFrameCount < 0) {
    std::memset(&want, 0, sizeof(want));
    if (kind == ESourceKind::Video) want.nFrameRateCode = expected.nFrameRateCode;
    if (kind != ESourceKind::Other) want.llFrameCount = expected.llFrameCount;
  }
  FUZZ_CHECK(std::memcmp(&info, &want, sizeof(info)) == 0);

  HANDLE hFile = nullptr;
  FUZZ_CHECK(OpenSourceFile(path.c_str(), &hFile) == S_OK);
  CheckProbe(hFile, kind, cbBlock, expected);
  CheckProbe(hFile, kind, STREAM_PROBE_BLOCK_BYTES, expected);
  if (media.size() <= 4096) CheckProbe(hFile, kind, 1, expected);
  CloseHandle(hFile);
  leaks.Check();
  return 0;
}
