// The resumable video and audio scans behind CStreamIndex, and the joining of ranges.
#include "StreamIndex.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr BYTE SEQUENCE_HEADER_CODE = 0xB3;
// The frame-rate byte is byte 7 of the sequence header, 4 bytes after its code byte.
constexpr LONGLONG RATE_BYTE_AFTER_CODE = 4;
// Hits taken from the kernel per call.
constexpr size_t HITS_PER_CALL = 64;
// The kernels take fewer than 2^32 positions per call.
constexpr size_t MAX_KERNEL_BYTES = size_t(1) << 30;

constexpr unsigned BITRATES_KBPS[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // Layer III
};
constexpr unsigned SAMPLING_HZ[3] = {44100, 48000, 32000};

// Frame lengths without padding by [layer - 1][bitrate index][sampling index]: Layer I in
// 4-byte slots (12 * bitrate / rate), Layers II and III in bytes (144 * bitrate / rate). The walk
// meets a header every few hundred bytes, so the divisions are done here, once.
struct FRAME_LENGTHS {
  unsigned auLength[3][15][3];
};
constexpr FRAME_LENGTHS MakeFrameLengths() {
  FRAME_LENGTHS lengths = {};
  for (int l = 0; l < 3; ++l) {
    for (int b = 0; b < 15; ++b) {
      for (int r = 0; r < 3; ++r) {
        lengths.auLength[l][b][r] =
            (l == 0 ? 12 : 144) * BITRATES_KBPS[l][b] * 1000 / SAMPLING_HZ[r];
      }
    }
  }
  return lengths;
}
constexpr FRAME_LENGTHS AUDIO_FRAME_LENGTHS = MakeFrameLengths();

// AUDIO_TIME_UNITS_PER_SECOND over the sampling rate: the time units of one sample.
LONGLONG UnitsPerSample(DWORD dwSamplingHz) {
  switch (dwSamplingHz) {
    case 44100:
      return AUDIO_TIME_UNITS_PER_SECOND / 44100;
    case 48000:
      return AUDIO_TIME_UNITS_PER_SECOND / 48000;
    default:
      return AUDIO_TIME_UNITS_PER_SECOND / 32000;
  }
}

}  // namespace

DWORD AudioFrameLength(const BYTE abHeader[4], DWORD* pdwSamplingHz, DWORD* pdwSamplesPerFrame) {
  // 12 sync bits, then the ID bit (1: MPEG-1).
  if (abHeader[0] != 0xFF || (abHeader[1] & 0xF8) != 0xF8) return 0;
  const unsigned uLayerBits = (abHeader[1] >> 1) & 0x03;  // 3: Layer I, 2: II, 1: III
  const unsigned uBitrateIndex = abHeader[2] >> 4;
  const unsigned uSamplingIndex = (abHeader[2] >> 2) & 0x03;
  const unsigned uPadding = (abHeader[2] >> 1) & 0x01;
  if (uLayerBits == 0 || uBitrateIndex == 0 || uBitrateIndex == 15 || uSamplingIndex == 3) return 0;

  const unsigned uLayer = 4 - uLayerBits;
  const unsigned uLength = AUDIO_FRAME_LENGTHS.auLength[uLayer - 1][uBitrateIndex][uSamplingIndex];
  *pdwSamplingHz = SAMPLING_HZ[uSamplingIndex];
  *pdwSamplesPerFrame = uLayer == 1 ? 384 : 1152;
  return uLayer == 1 ? (uLength + uPadding) * 4 : uLength + uPadding;
}

DWORD AudioBitrateKbps(const BYTE abHeader[4]) {
  DWORD dwSamplingHz = 0;
  DWORD dwSamples = 0;
  if (AudioFrameLength(abHeader, &dwSamplingHz, &dwSamples) == 0) return 0;
  return BITRATES_KBPS[3 - ((abHeader[1] >> 1) & 0x03)][abHeader[2] >> 4];
}

HRESULT CStreamIndex::Start(ESourceKind kind, EScanKernel eKernel, size_t cMaxPoints,
                            LONGLONG llOffset, const BYTE* pBefore, size_t cbBefore) {
  PFN_SCAN_START_CODES pfnScan = StartCodeScanner(eKernel);
  if (!pfnScan || cbBefore > sizeof(m_abCarry) || (cbBefore > 0 && !pBefore) || llOffset < 0) {
    return E_INVALIDARG;
  }
  *this = CStreamIndex();
  m_eKind = kind;
  m_pfnScan = pfnScan;
  m_llStart = m_llOffset = llOffset;
  m_SequenceHeaders = CIndexPoints<STREAM_INDEX_POINT>(cMaxPoints ? cMaxPoints : CAP_VIDEO_POINTS);
  m_GroupHeaders = CIndexPoints<STREAM_INDEX_POINT>(cMaxPoints ? cMaxPoints : CAP_VIDEO_POINTS);
  m_AudioFrames = CIndexPoints<AUDIO_INDEX_POINT>(cMaxPoints ? cMaxPoints : CAP_AUDIO_POINTS);
  if (cbBefore > 0) {
    std::memcpy(m_abCarry + sizeof(m_abCarry) - cbBefore, pBefore, cbBefore);
    std::memcpy(m_abBefore, pBefore, cbBefore);
  }
  m_cbKnown = m_cbBefore = cbBefore;
  return S_OK;
}

HRESULT CStreamIndex::Consume(const BYTE* pData, size_t cb) {
  if (cb == 0) return S_OK;
  if (!pData) return E_POINTER;
  switch (m_eKind) {
    case ESourceKind::Video:
      return ConsumeVideo(pData, cb);
    case ESourceKind::Audio:
      return ConsumeAudio(pData, cb);
    case ESourceKind::Other:
      break;
  }
  m_llOffset += static_cast<LONGLONG>(cb);
  return S_OK;
}

// --- video ---------------------------------------------------------------------------------------

HRESULT CStreamIndex::ConsumeVideo(const BYTE* pData, size_t cb) {
  START_CODE_HIT aHits[HITS_PER_CALL];
  HRESULT hr = S_OK;
  // The first three positions see the carried bytes before them: the portable kernel over a
  // copy of carry and those positions.
  const size_t cbLead = cb < sizeof(m_abCarry) ? cb : sizeof(m_abCarry);
  BYTE abLead[2 * sizeof(m_abCarry)];
  std::memcpy(abLead, m_abCarry, sizeof(m_abCarry));
  std::memcpy(abLead + sizeof(m_abCarry), pData, cbLead);
  size_t cHits = 0;
  ScanStartCodesPortable(abLead + sizeof(m_abCarry), cbLead, &m_llCount, aHits, HITS_PER_CALL,
                         &cHits);
  hr = TakeHits(aHits, cHits, m_llOffset);
  // The rest with the chosen kernel, which reads the block's own bytes before each position.
  for (size_t i = cbLead; i < cb && SUCCEEDED(hr);) {
    const size_t cbPiece = cb - i < MAX_KERNEL_BYTES ? cb - i : MAX_KERNEL_BYTES;
    cHits = 0;
    const size_t cbDone = m_pfnScan(pData + i, cbPiece, &m_llCount, aHits, HITS_PER_CALL, &cHits);
    hr = TakeHits(aHits, cHits, m_llOffset + static_cast<LONGLONG>(i));
    i += cbDone;
  }
  if (FAILED(hr)) return hr;

  const LONGLONG llEnd = m_llOffset + static_cast<LONGLONG>(cb);
  if (m_bSequenceSeen && !m_bRateRead && m_llRateOffset >= m_llOffset && m_llRateOffset < llEnd) {
    m_nFrameRateCode = pData[m_llRateOffset - m_llOffset] & 0x0F;
    m_bRateRead = true;
  }
  while (m_cbHead < sizeof(m_abHead) && m_llStart + static_cast<LONGLONG>(m_cbHead) < llEnd) {
    m_abHead[m_cbHead] = pData[m_llStart + static_cast<LONGLONG>(m_cbHead) - m_llOffset];
    ++m_cbHead;
  }
  if (cb >= sizeof(m_abCarry)) {
    std::memcpy(m_abCarry, pData + cb - sizeof(m_abCarry), sizeof(m_abCarry));
  } else {
    std::memcpy(m_abCarry, abLead + cb, sizeof(m_abCarry));
  }
  m_cbKnown = m_cbKnown + cb < sizeof(m_abCarry) ? m_cbKnown + cb : sizeof(m_abCarry);
  m_llOffset = llEnd;
  return S_OK;
}

// llFirstCode: the file offset of the position the hits count from.
HRESULT CStreamIndex::TakeHits(const START_CODE_HIT* pHits, size_t cHits, LONGLONG llFirstCode) {
  for (size_t i = 0; i < cHits; ++i) {
    const LONGLONG llCode = llFirstCode + pHits[i].dwPosition;
    const STREAM_INDEX_POINT point = {llCode - 3, static_cast<LONGLONG>(pHits[i].llPicturesBefore)};
    HRESULT hr = S_OK;
    if (pHits[i].dwCode == SEQUENCE_HEADER_CODE) {
      hr = m_SequenceHeaders.Add(point);
      if (!m_bSequenceSeen) {
        m_bSequenceSeen = true;
        m_llRateOffset = llCode + RATE_BYTE_AFTER_CODE;
      }
    } else {
      hr = m_GroupHeaders.Add(point);
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CStreamIndex::Append(const CStreamIndex& next) {
  if (m_eKind != ESourceKind::Video || next.m_eKind != ESourceKind::Video ||
      next.m_llStart != m_llOffset) {
    return E_INVALIDARG;
  }
  // The bytes both know before next's start must be the same bytes.
  const size_t cbCompared = next.m_cbBefore < m_cbKnown ? next.m_cbBefore : m_cbKnown;
  if (std::memcmp(next.m_abBefore + next.m_cbBefore - cbCompared,
                  m_abCarry + sizeof(m_abCarry) - cbCompared, cbCompared) != 0) {
    return E_INVALIDARG;
  }
  if (m_llOffset == m_llStart && m_cbBefore == 0) {
    // Nothing of its own yet: what next was started with stands for this one's start too.
    std::memcpy(m_abBefore, next.m_abBefore, sizeof(m_abBefore));
    m_cbBefore = next.m_cbBefore;
  }
  const LONGLONG llPicturesBefore = static_cast<LONGLONG>(m_llCount);
  HRESULT hr = m_SequenceHeaders.AppendVideo(next.m_SequenceHeaders, llPicturesBefore);
  if (SUCCEEDED(hr)) hr = m_GroupHeaders.AppendVideo(next.m_GroupHeaders, llPicturesBefore);
  if (FAILED(hr)) return hr;
  m_llCount += next.m_llCount;

  if (!m_bSequenceSeen) {
    m_bSequenceSeen = next.m_bSequenceSeen;
    m_bRateRead = next.m_bRateRead;
    m_llRateOffset = next.m_llRateOffset;
    m_nFrameRateCode = next.m_nFrameRateCode;
  } else if (!m_bRateRead && m_llRateOffset >= next.m_llStart &&
             m_llRateOffset < next.m_llStart + static_cast<LONGLONG>(next.m_cbHead)) {
    // The rate byte lies within the first bytes of next (at most three bytes into it).
    m_nFrameRateCode = next.m_abHead[m_llRateOffset - next.m_llStart] & 0x0F;
    m_bRateRead = true;
  }
  for (size_t i = 0; m_cbHead < sizeof(m_abHead) && i < next.m_cbHead; ++i) {
    m_abHead[m_cbHead++] = next.m_abHead[i];
  }
  std::memcpy(m_abCarry, next.m_abCarry, sizeof(m_abCarry));
  m_cbKnown = m_cbKnown > next.m_cbKnown ? m_cbKnown : next.m_cbKnown;
  m_llOffset = next.m_llOffset;
  return S_OK;
}

// --- audio ---------------------------------------------------------------------------------------

namespace {

constexpr uint16_t NO_LIKE_HEADER = 0xFFFF;
static_assert(2 * (AUDIO_FREE_FORMAT_MAX_BYTES + 4) < NO_LIKE_HEADER, "buffer offsets fit");

// A frame header that parses: the sync, MPEG-1, a layer, a bit rate other than the forbidden
// index 15 and a sampling rate. Free-format headers parse with no fixed length.
bool ParseHeader(const BYTE* h, DWORD* pdwSamplingHz, DWORD* pdwSamples, bool* pbFree) {
  if (h[0] != 0xFF || (h[1] & 0xF8) != 0xF8) return false;
  const unsigned uLayerBits = (h[1] >> 1) & 0x03;
  const unsigned uBitrateIndex = h[2] >> 4;
  const unsigned uSamplingIndex = (h[2] >> 2) & 0x03;
  if (uLayerBits == 0 || uBitrateIndex == 15 || uSamplingIndex == 3) return false;
  *pdwSamplingHz = SAMPLING_HZ[uSamplingIndex];
  *pdwSamples = uLayerBits == 3 ? 384 : 1152;
  *pbFree = uBitrateIndex == 0;
  return true;
}

// Whether a header that follows a frame is consistent with the frame's: a valid fixed-rate header
// of the same layer and sampling rate.
bool FollowsConsistently(const BYTE* h, const BYTE* next) {
  DWORD dwHz = 0;
  DWORD dwSamples = 0;
  return AudioFrameLength(next, &dwHz, &dwSamples) != 0 && ((h[1] ^ next[1]) & 0x06) == 0 &&
         ((h[2] ^ next[2]) & 0x0C) == 0;
}

// Which free-format header h is, -1 for none: two are alike when they differ only in the bits
// that change from frame to frame (padding, the private bit, the mode extension), so the kind is
// byte 1 (layer and CRC), the sampling rate and byte 3 without the mode extension.
int FreeHeaderKind(const BYTE* h) {
  const unsigned uLayerBits = (h[1] >> 1) & 0x03;
  const unsigned uSamplingIndex = (h[2] >> 2) & 0x03;
  if (h[0] != 0xFF || (h[1] & 0xF8) != 0xF8 || uLayerBits == 0 || (h[2] >> 4) != 0 ||
      uSamplingIndex == 3) {
    return -1;
  }
  const unsigned uByte3 = ((h[3] >> 2) & 0x30) | (h[3] & 0x0F);
  return static_cast<int>((((uLayerBits - 1) * 2 + (h[1] & 1)) * 3 + uSamplingIndex) * 64 + uByte3);
}

}  // namespace

HRESULT CStreamIndex::ConsumeAudio(const BYTE* pData, size_t cb) {
  size_t i = 0;
  while (i < cb) {
    if (m_cbBodyLeft > 0) {
      const size_t cbTake = m_cbBodyLeft < cb - i ? m_cbBodyLeft : cb - i;
      i += cbTake;
      m_cbBodyLeft -= static_cast<DWORD>(cbTake);
      if (m_cbBodyLeft == 0) {
        const HRESULT hr = EndFrame();
        if (FAILED(hr)) return hr;
      }
      continue;
    }
    const LONGLONG llHere = m_llOffset + static_cast<LONGLONG>(i);
    const bool bLookEmpty = m_iLookBegin == m_iLookEnd;
    if (bLookEmpty && m_bInSync && cb - i >= 4) {
      // The common case: a whole fixed-rate header in this piece, where the walk expects one.
      DWORD dwHz = 0;
      DWORD dwSamples = 0;
      const DWORD cbFrame = AudioFrameLength(pData + i, &dwHz, &dwSamples);
      if (cbFrame != 0) {
        BeginFrame(llHere, dwHz, dwSamples);
        m_cbBodyLeft = cbFrame - 4;
        i += 4;
        continue;
      }
    }
    // Everything else is told from the bytes looked ahead.
    if (!m_pLook) {
      m_pLook.reset(new (std::nothrow) LOOKAHEAD);
      if (!m_pLook) return E_OUTOFMEMORY;
    }
    BYTE* const pLook = m_pLook->abBytes;
    if (bLookEmpty) {
      m_iLookBegin = m_iLookEnd = 0;
      m_llLook = llHere;
    } else if (m_iLookEnd == LOOK_BYTES) {
      std::memmove(pLook, pLook + m_iLookBegin, m_iLookEnd - m_iLookBegin);
      m_iLookEnd -= m_iLookBegin;
      m_iLookBegin = 0;
    }
    const size_t cbTake = LOOK_BYTES - m_iLookEnd < cb - i ? LOOK_BYTES - m_iLookEnd : cb - i;
    std::memcpy(pLook + m_iLookEnd, pData + i, cbTake);
    m_iLookEnd += cbTake;
    m_bLikeKnown = false;
    i += cbTake;
    const HRESULT hr = DecideLookahead();
    if (FAILED(hr)) return hr;
  }
  m_llOffset += static_cast<LONGLONG>(cb);
  return S_OK;
}

// Walks the looked-ahead bytes as far as they tell; returns with those that cannot be told yet
// (fewer than LOOK_NEED_BYTES), or none when a frame's body goes on past them.
HRESULT CStreamIndex::DecideLookahead() {
  for (;;) {
    const BYTE* p = m_pLook->abBytes + m_iLookBegin;
    size_t cb = m_iLookEnd - m_iLookBegin;
    if (!m_bInSync) {
      // No header starts before the next 0xFF.
      const void* pSync = std::memchr(p, 0xFF, cb);
      const size_t cbSkip = pSync ? static_cast<size_t>(static_cast<const BYTE*>(pSync) - p) : cb;
      DropLookahead(cbSkip);
      p += cbSkip;
      cb -= cbSkip;
    }
    if (cb < 4) return S_OK;
    DWORD dwHz = 0;
    DWORD dwSamples = 0;
    bool bFree = false;
    if (!ParseHeader(p, &dwHz, &dwSamples, &bFree)) {
      LoseSync();
      DropLookahead(1);
      continue;
    }
    size_t cbFrame = 0;
    if (bFree) {
      if (m_bInSync && m_bLeading) {
        m_bLeading = false;  // the description counts fixed-rate frames from the start only
        m_llLeadingCount = m_llCount;
      }
      bool bWait = false;
      if (!FreeFrameLength(m_iLookBegin, &cbFrame, &bWait)) {
        if (bWait) return S_OK;
        LoseSync();
        DropLookahead(1);
        continue;
      }
    } else {
      DWORD dwHzAgain = 0;
      cbFrame = AudioFrameLength(p, &dwHzAgain, &dwSamples);
      if (!m_bInSync) {
        if (cb < cbFrame + 4) return S_OK;
        if (!FollowsConsistently(p, p + cbFrame)) {
          DropLookahead(1);
          continue;
        }
      }
    }
    m_bInSync = true;
    BeginFrame(m_llLook, dwHz, dwSamples);
    if (cbFrame > cb) {
      // The rest of the body streams past without being kept.
      m_cbBodyLeft = static_cast<DWORD>(cbFrame - cb);
      DropLookahead(cb);
      return S_OK;
    }
    DropLookahead(cbFrame);
    const HRESULT hr = EndFrame();
    if (FAILED(hr)) return hr;
  }
}

// The free-format frame at buffer offset iAt lasts to the next header like its own, 5 to
// AUDIO_FREE_FORMAT_MAX_BYTES bytes on. False when there is none: *pbWait when the bytes end
// before that can be told.
bool CStreamIndex::FreeFrameLength(size_t iAt, size_t* pcbFrame, bool* pbWait) {
  if (!m_bLikeKnown) FindLikeHeaders();
  const uint16_t* aiNext = m_pLook->aiNext;
  size_t iLike = aiNext[iAt];
  while (iLike != NO_LIKE_HEADER && iLike - iAt < 5) iLike = aiNext[iLike];
  if (iLike != NO_LIKE_HEADER && iLike - iAt <= AUDIO_FREE_FORMAT_MAX_BYTES) {
    *pcbFrame = iLike - iAt;
    return true;
  }
  *pbWait = m_iLookEnd - iAt < AUDIO_FREE_FORMAT_MAX_BYTES + 4;
  return false;
}

// One pass back over the buffer links each free-format header to the next one like it.
void CStreamIndex::FindLikeHeaders() {
  LOOKAHEAD& look = *m_pLook;
  std::fill(look.aiLast, look.aiLast + FREE_HEADER_KINDS, NO_LIKE_HEADER);
  for (size_t i = m_iLookEnd; i-- > m_iLookBegin;) {
    look.aiNext[i] = NO_LIKE_HEADER;
    if (i + 4 > m_iLookEnd) continue;
    const int nKind = FreeHeaderKind(look.abBytes + i);
    if (nKind < 0) continue;
    look.aiNext[i] = look.aiLast[nKind];
    look.aiLast[nKind] = static_cast<uint16_t>(i);
  }
  m_bLikeKnown = true;
}

void CStreamIndex::DropLookahead(size_t cb) {
  m_iLookBegin += cb;
  m_llLook += static_cast<LONGLONG>(cb);
}

void CStreamIndex::BeginFrame(LONGLONG llOffset, DWORD dwSamplingHz, DWORD dwSamples) {
  m_Frame.llOffset = llOffset;
  m_Frame.llFrame = static_cast<LONGLONG>(m_llCount);
  m_Frame.llTime = m_llAudioTime;
  m_Frame.dwSamplingHz = dwSamplingHz;
  m_Frame.dwSamplesPerFrame = dwSamples;
}

HRESULT CStreamIndex::EndFrame() {
  const HRESULT hr = m_AudioFrames.Add(m_Frame);
  if (FAILED(hr)) return hr;
  ++m_llCount;
  m_llAudioTime += m_Frame.dwSamplesPerFrame * UnitsPerSample(m_Frame.dwSamplingHz);
  return S_OK;
}

// The header where the walk expected one is not one it can measure: scan for the next sync.
void CStreamIndex::LoseSync() {
  if (!m_bInSync) return;
  m_bInSync = false;
  if (m_bLeading) {
    m_bLeading = false;
    m_llLeadingCount = m_llCount;
  }
}

// --- results -------------------------------------------------------------------------------------

void CStreamIndex::Report(SOURCE_STREAM_INFO* pInfo) const {
  if (m_eKind == ESourceKind::Video) {
    pInfo->nFrameRateCode = FrameRateCode();
    pInfo->llFrameCount = Count();
  } else if (m_eKind == ESourceKind::Audio) {
    pInfo->llFrameCount = static_cast<LONGLONG>(m_bLeading ? m_llCount : m_llLeadingCount);
  }
}

void CStreamIndex::ShrinkToFit() {
  m_SequenceHeaders.ShrinkToFit();
  m_GroupHeaders.ShrinkToFit();
  m_AudioFrames.ShrinkToFit();
}

size_t CStreamIndex::MemoryBytes() const {
  return sizeof(*this) + m_SequenceHeaders.MemoryBytes() + m_GroupHeaders.MemoryBytes() +
         m_AudioFrames.MemoryBytes() + (m_pLook ? sizeof(LOOKAHEAD) : 0);
}
