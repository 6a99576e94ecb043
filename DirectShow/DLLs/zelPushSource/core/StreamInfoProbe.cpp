// The sidecar reader and the two stream probes. Both probes consume the file block by block and
// keep just enough state to see start codes and headers that straddle block boundaries.
#include "StreamInfoProbe.h"

#include "GrowingFile.h"
#include "Owners.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// The video probe sees each block as STREAM_CARRY bytes kept from the blocks before (0xFF before
// the first) followed by the block's own bytes, so a start code's prefix is found across a
// boundary.
constexpr DWORD STREAM_CARRY = 3;

// Counts picture start codes and finds the frame-rate code of the first sequence header.
class CVideoProbe {
 public:
  // pBuffer: STREAM_CARRY bytes of room, then the cbData new bytes.
  void Consume(BYTE* pBuffer, DWORD cbData) {
    std::memcpy(pBuffer, m_abCarry, STREAM_CARRY);
    const BYTE* pData = pBuffer + STREAM_CARRY;
    if (m_bRateWanted) TakeRateByte(pData, cbData, m_cbBeforeRate);

    // A start code is 00 00 01 followed by its code byte. Each is counted once: by the block that
    // holds its code byte, that is whose 01 byte lies at pBuffer[2 .. 2 + cbData).
    const BYTE* pScan = pBuffer + 2;
    const BYTE* const pScanEnd = pBuffer + 2 + cbData;
    while (pScan < pScanEnd) {
      const BYTE* pOne =
          static_cast<const BYTE*>(std::memchr(pScan, 0x01, static_cast<size_t>(pScanEnd - pScan)));
      if (!pOne) break;
      if (pOne[-1] == 0x00 && pOne[-2] == 0x00) OnStartCode(pOne + 1, pData, cbData);
      pScan = pOne + 1;
    }
    std::memcpy(m_abCarry, pBuffer + cbData, STREAM_CARRY);
  }

  void Report(SOURCE_STREAM_INFO* pInfo) const {
    pInfo->nFrameRateCode = m_nFrameRateCode;
    pInfo->llFrameCount = m_llPictures;
  }

 private:
  static constexpr BYTE PICTURE_START_CODE = 0x00;
  static constexpr BYTE SEQUENCE_HEADER_CODE = 0xB3;
  // The frame-rate byte is byte 7 of the sequence header, 4 bytes after its code byte.
  static constexpr DWORD RATE_BYTE_AFTER_CODE = 4;

  void OnStartCode(const BYTE* pCode, const BYTE* pData, DWORD cbData) {
    if (*pCode == PICTURE_START_CODE) {
      ++m_llPictures;
    } else if (*pCode == SEQUENCE_HEADER_CODE && !m_bRateFound && !m_bRateWanted) {
      m_bRateWanted = true;
      TakeRateByte(pData, cbData, static_cast<DWORD>(pCode - pData) + RATE_BYTE_AFTER_CODE);
    }
  }

  // The rate byte lies cbBefore bytes into pData, or in a later block.
  void TakeRateByte(const BYTE* pData, DWORD cbData, DWORD cbBefore) {
    if (cbBefore < cbData) {
      m_nFrameRateCode = pData[cbBefore] & 0x0F;
      m_bRateFound = true;
      m_bRateWanted = false;
    } else {
      m_cbBeforeRate = cbBefore - cbData;
    }
  }

  BYTE m_abCarry[STREAM_CARRY] = {0xFF, 0xFF, 0xFF};
  LONGLONG m_llPictures = 0;
  int32_t m_nFrameRateCode = 0;
  bool m_bRateFound = false;
  bool m_bRateWanted = false;  // a sequence header was seen, its rate byte is still to come
  DWORD m_cbBeforeRate = 0;    // bytes of the next block before the rate byte
};

// The length in bytes of the MPEG-1 audio frame whose header is abHeader, or 0 for an invalid
// header (no sync, not MPEG-1, reserved layer, free-format or bad bitrate, reserved sampling rate).
DWORD AudioFrameLength(const BYTE abHeader[4]) {
  static const unsigned s_aKbps[3][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // Layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // Layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // Layer III
  };
  static const unsigned s_aSamplingHz[3] = {44100, 48000, 32000};

  // 12 sync bits, then the ID bit (1: MPEG-1).
  if (abHeader[0] != 0xFF || (abHeader[1] & 0xF8) != 0xF8) return 0;
  const unsigned uLayerBits = (abHeader[1] >> 1) & 0x03;  // 3: Layer I, 2: II, 1: III
  const unsigned uBitrateIndex = abHeader[2] >> 4;
  const unsigned uSamplingIndex = (abHeader[2] >> 2) & 0x03;
  const unsigned uPadding = (abHeader[2] >> 1) & 0x01;
  if (uLayerBits == 0 || uBitrateIndex == 0 || uBitrateIndex == 15 || uSamplingIndex == 3) return 0;

  const unsigned uLayer = 4 - uLayerBits;
  const unsigned uBitrate = s_aKbps[uLayer - 1][uBitrateIndex] * 1000;
  const unsigned uSamplingHz = s_aSamplingHz[uSamplingIndex];
  if (uLayer == 1) return (12 * uBitrate / uSamplingHz + uPadding) * 4;
  return 144 * uBitrate / uSamplingHz + uPadding;
}

// Walks MPEG-1 audio frames header by header and counts the whole ones.
class CAudioProbe {
 public:
  void Consume(const BYTE* pData, DWORD cbData) {
    DWORD i = 0;
    while (i < cbData && !m_bStopped) {
      if (m_cbBodyLeft > 0) {
        const DWORD cbTake = m_cbBodyLeft < cbData - i ? m_cbBodyLeft : cbData - i;
        i += cbTake;
        m_cbBodyLeft -= cbTake;
        if (m_cbBodyLeft == 0) ++m_llFrames;
        continue;
      }
      m_abHeader[m_cbHeader++] = pData[i++];
      if (m_cbHeader < sizeof(m_abHeader)) continue;
      m_cbHeader = 0;
      const DWORD cbFrame = AudioFrameLength(m_abHeader);
      // Every valid MPEG-1 frame is longer than its header (32 bytes at least).
      if (cbFrame <= sizeof(m_abHeader)) {
        m_bStopped = true;
      } else {
        m_cbBodyLeft = cbFrame - static_cast<DWORD>(sizeof(m_abHeader));
      }
    }
  }

  bool Stopped() const { return m_bStopped; }
  void Report(SOURCE_STREAM_INFO* pInfo) const { pInfo->llFrameCount = m_llFrames; }

 private:
  BYTE m_abHeader[4] = {};
  DWORD m_cbHeader = 0;    // header bytes gathered so far
  DWORD m_cbBodyLeft = 0;  // bytes of the current frame still to come after its header
  LONGLONG m_llFrames = 0;
  bool m_bStopped = false;
};

// Reads up to cb bytes, as many reads as it takes; fewer only at the end of the file or on error.
DWORD ReadUpTo(HANDLE hFile, BYTE* pBuffer, DWORD cb) {
  DWORD cbTotal = 0;
  while (cbTotal < cb) {
    DWORD cbRead = 0;
    if (!ReadFile(hFile, pBuffer + cbTotal, cb - cbTotal, &cbRead, nullptr) || cbRead == 0) break;
    cbTotal += cbRead;
  }
  return cbTotal;
}

// *pbFound when the sidecar exists, is exactly one record long and counts no fewer than 0
// frames; the record is then in *pInfo. A sidecar that cannot be opened (a device or pipe among
// them) counts as none, except when memory ran out opening it: then E_OUTOFMEMORY, since probing
// instead would silently give another description.
HRESULT ReadSidecar(LPCWSTR mediaPath, SOURCE_STREAM_INFO* pInfo, bool* pbFound) {
  *pbFound = false;
  // The sidecar of the file that mediaPath opens ("clip.ves." on Windows: clip.ves.sinfo).
  std::wstring sidecarPath(mediaPath, ResolvedPathLength(mediaPath));
  sidecarPath += L".sinfo";
  HANDLE hOpened = nullptr;
  const HRESULT hrOpen = OpenSourceFile(sidecarPath.c_str(), &hOpened);
  if (hrOpen == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY) ||
      hrOpen == HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY)) {
    return E_OUTOFMEMORY;
  }
  if (hrOpen != S_OK) return S_OK;
  const CScopedHandle hSidecar(hOpened);
  // One byte more than a record, to tell a longer file from an exact one.
  BYTE abRecord[sizeof(SOURCE_STREAM_INFO) + 1];
  if (ReadUpTo(hSidecar.Get(), abRecord, sizeof(abRecord)) != sizeof(SOURCE_STREAM_INFO))
    return S_OK;
  SOURCE_STREAM_INFO record;
  std::memcpy(&record, abRecord, sizeof(record));
  if (record.llFrameCount < 0) return S_OK;  // no stream has fewer than no frames
  *pInfo = record;
  *pbFound = true;
  return S_OK;
}

// ProbeStreamInfo reading at most llLimit bytes (a negative limit: to the end of the file).
HRESULT ProbeUpTo(HANDLE hFile, ESourceKind kind, DWORD cbBlock, LONGLONG llLimit,
                  SOURCE_STREAM_INFO* pInfo) {
  if (!hFile || hFile == INVALID_HANDLE_VALUE || !pInfo) return E_POINTER;
  if (cbBlock == 0) return E_INVALIDARG;
  if (kind == ESourceKind::Other) return S_OK;

  // The bytes are read to a page boundary: the system copies into an aligned buffer markedly
  // faster than into one a few bytes off.
  const size_t cbPage = 4096;
  std::unique_ptr<BYTE[]> pStorage(new (std::nothrow) BYTE[STREAM_CARRY + cbBlock + cbPage]);
  if (!pStorage) return E_OUTOFMEMORY;
  const uintptr_t uFirst = reinterpret_cast<uintptr_t>(pStorage.get()) + STREAM_CARRY;
  BYTE* const pData = pStorage.get() + ((cbPage - uFirst % cbPage) % cbPage) + STREAM_CARRY;
  BYTE* const pBlock = pData - STREAM_CARRY;

  CVideoProbe video;
  CAudioProbe audio;
  LONGLONG llLeft = llLimit;
  while (llLimit < 0 || llLeft > 0) {
    const bool bLastPiece = llLimit >= 0 && llLeft < static_cast<LONGLONG>(cbBlock);
    const DWORD cbWant = bLastPiece ? static_cast<DWORD>(llLeft) : cbBlock;
    const DWORD cbRead = ReadUpTo(hFile, pData, cbWant);
    if (cbRead == 0) break;
    llLeft -= cbRead;
    if (kind == ESourceKind::Video) {
      video.Consume(pBlock, cbRead);
    } else {
      audio.Consume(pData, cbRead);
      if (audio.Stopped()) break;
    }
    if (cbRead < cbWant) break;
  }
  if (kind == ESourceKind::Video) {
    video.Report(pInfo);
  } else {
    audio.Report(pInfo);
  }
  return S_OK;
}

}  // namespace

HRESULT ProbeStreamInfo(HANDLE hFile, ESourceKind kind, DWORD cbBlock, SOURCE_STREAM_INFO* pInfo) {
  return ProbeUpTo(hFile, kind, cbBlock, -1, pInfo);
}

HRESULT LoadStreamInfo(LPCWSTR mediaPath, SOURCE_STREAM_INFO* pInfo) {
  if (!mediaPath || !pInfo) return E_POINTER;
  std::memset(pInfo, 0, sizeof(*pInfo));
  bool bSidecar = false;
  const HRESULT hrSidecar = ReadSidecar(mediaPath, pInfo, &bSidecar);
  if (FAILED(hrSidecar)) return hrSidecar;
  if (bSidecar) return S_OK;

  HANDLE hFile = nullptr;
  const HRESULT hr = OpenSourceFile(mediaPath, &hFile);
  if (hr != S_OK) return hr;
  CScopedHandle closer(hFile);
  // Only the bytes there at this moment: a writer appending faster than the probe reads, or a
  // device that never ends, must not hold Load up. A size that cannot be had probes nothing.
  LARGE_INTEGER liSize;
  liSize.QuadPart = 0;
  if (!GetFileSizeEx(hFile, &liSize) || liSize.QuadPart < 0) liSize.QuadPart = 0;
  return ProbeUpTo(hFile, SourceKindFromPath(mediaPath), STREAM_PROBE_BLOCK_BYTES, liSize.QuadPart,
                   pInfo);
}
