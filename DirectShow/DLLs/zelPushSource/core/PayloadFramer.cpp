// The framer's buffer, the video start-code scan and the audio frame walk.
#include "PayloadFramer.h"

#include "StreamTimeline.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr BYTE PICTURE_START_CODE = 0x00;
constexpr BYTE SEQUENCE_HEADER_CODE = 0xB3;
constexpr BYTE GROUP_START_CODE = 0xB8;
constexpr BYTE I_PICTURE = 1;
constexpr DWORD FIRST_ALLOCATION = 256u << 10;

// The offset of the first start code (00 00 01 xx) at or after iFrom whose code byte xx is
// below cbEnd; cbEnd when there is none.
DWORD FindStartCode(const BYTE* p, DWORD iFrom, DWORD cbEnd) {
  if (cbEnd == 0) return 0;
  const size_t i = NextStartCode(p, cbEnd - 1, iFrom);
  return i < cbEnd - 1 ? static_cast<DWORD>(i) : cbEnd;
}

}  // namespace

CPayloadFramer::~CPayloadFramer() { std::free(m_pBuffer); }

void CPayloadFramer::Start(ESourceKind kind, LONGLONG llFramesBefore, LONGLONG llTimeBefore,
                           int32_t nFrameRateCode) {
  m_eKind = kind;
  m_iHead = m_cbEnd = 0;
  m_bEnd = false;
  m_bReady = false;
  m_cbLargest = 0;
  m_iScan = 0;
  m_iPicture = m_iGop = m_iSequence = NONE;
  m_nRateCode = nFrameRateCode;
  m_llPictures = llFramesBefore;
  m_llGopBase = llFramesBefore;
  m_bGopSeen = false;
  m_llAudioUnits = 0;
  m_llTimeBefore = llTimeBefore;
}

bool CPayloadFramer::MakeRoom(DWORD cbMore) {
  if (m_iHead > 0 && !m_bReady) {
    // The scan positions are relative to the head and stay valid.
    std::memmove(m_pBuffer, m_pBuffer + m_iHead, m_cbEnd - m_iHead);
    m_cbEnd -= m_iHead;
    m_iHead = 0;
  }
  if (cbMore > 0xFFFFFFFFu - m_cbEnd) return false;
  const DWORD cbNeeded = m_cbEnd + cbMore;
  if (cbNeeded <= m_cbAllocated) return true;
  DWORD cbNew = m_cbAllocated < FIRST_ALLOCATION ? FIRST_ALLOCATION : m_cbAllocated;
  while (cbNew < cbNeeded) cbNew = cbNew > 0x7FFFFFFFu ? cbNeeded : cbNew * 2;
  BYTE* pNew = static_cast<BYTE*>(std::realloc(m_pBuffer, cbNew));
  if (!pNew) return false;
  m_pBuffer = pNew;
  m_cbAllocated = cbNew;
  if (m_bReady) m_Unit.pData = m_pBuffer + m_iHead;
  return true;
}

BYTE* CPayloadFramer::Reserve(DWORD cb) {
  if (!MakeRoom(cb)) return nullptr;
  return m_pBuffer + m_cbEnd;
}

void CPayloadFramer::Commit(DWORD cb) {
  if (cb <= m_cbAllocated - m_cbEnd) m_cbEnd += cb;
}

HRESULT CPayloadFramer::Append(const BYTE* pData, DWORD cb) {
  if (cb == 0) return S_OK;
  if (!pData) return E_POINTER;
  BYTE* p = Reserve(cb);
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, pData, cb);
  Commit(cb);
  return S_OK;
}

bool CPayloadFramer::Peek(PAYLOAD_UNIT* pUnit) {
  if (!m_bReady) {
    switch (m_eKind) {
      case ESourceKind::Video:
        m_bReady = PeekVideo();
        break;
      case ESourceKind::Audio:
        m_bReady = PeekAudio();
        break;
      case ESourceKind::Other:
        break;
    }
    if (!m_bReady) return false;
    if (m_Unit.cbData > m_cbLargest) m_cbLargest = m_Unit.cbData;
  }
  if (pUnit) *pUnit = m_Unit;
  return true;
}

void CPayloadFramer::Pop() {
  if (!m_bReady) return;
  m_bReady = false;
  m_iHead += m_Unit.cbData;
  if (m_eKind == ESourceKind::Video) {
    ++m_llPictures;
    m_iScan = 0;
    m_iPicture = m_iGop = m_iSequence = NONE;
  }
}

bool CPayloadFramer::PeekVideo() {
  const BYTE* p = m_pBuffer + m_iHead;
  const DWORD cb = m_cbEnd - m_iHead;
  DWORD cbUnit = 0;
  for (;;) {
    const DWORD i = FindStartCode(p, m_iScan, cb);
    if (i == cb) {
      // Nothing more to find in what is held: resume where a start code may still be completed.
      const DWORD iResume = cb >= 3 ? cb - 3 : 0;
      if (iResume > m_iScan) m_iScan = iResume;
      if (!m_bEnd) return false;
      if (m_iPicture == NONE) {
        m_iHead = m_cbEnd;  // a tail without a picture
        m_iScan = 0;
        m_iGop = m_iSequence = NONE;
        return false;
      }
      cbUnit = cb;
      break;
    }
    const BYTE code = p[i + 3];
    m_iScan = i + 4;
    if (m_iPicture == NONE) {
      if (code == PICTURE_START_CODE) {
        m_iPicture = i;
      } else if (code == GROUP_START_CODE) {
        m_iGop = i;
      } else if (code == SEQUENCE_HEADER_CODE && m_iSequence == NONE) {
        m_iSequence = i;
      }
    } else if (code == PICTURE_START_CODE || code == SEQUENCE_HEADER_CODE ||
               code == GROUP_START_CODE) {
      cbUnit = i;
      break;
    }
  }

  // The unit is p[0, cbUnit), its picture at m_iPicture: every header byte read below is in it.
  if (m_iSequence != NONE && m_iSequence + 7 < cbUnit && !(m_nRateCode >= 1 && m_nRateCode <= 8)) {
    m_nRateCode = p[m_iSequence + 7] & 0x0F;
  }
  if (m_iGop != NONE) {
    m_llGopBase = m_llPictures;
    m_bGopSeen = true;
  }
  LONGLONG llNumber = m_llPictures;
  bool bIntra = false;
  if (m_iPicture + 5 < cbUnit) {
    const unsigned uTemporalReference =
        (static_cast<unsigned>(p[m_iPicture + 4]) << 2) | (p[m_iPicture + 5] >> 6);
    bIntra = ((p[m_iPicture + 5] >> 3) & 0x07) == I_PICTURE;
    if (m_bGopSeen) llNumber = m_llGopBase + uTemporalReference;
  }
  const FRAME_RATE rate = Rate();
  m_Unit.pData = p;
  m_Unit.cbData = cbUnit;
  m_Unit.bSyncPoint = bIntra;
  m_Unit.llStart = 0;
  m_Unit.llStop = 0;
  VideoPictureTime(llNumber, rate, &m_Unit.llStart);
  VideoPictureTime(llNumber + 1, rate, &m_Unit.llStop);
  return true;
}

bool CPayloadFramer::PeekAudio() {
  for (;;) {
    const BYTE* p = m_pBuffer + m_iHead;
    const DWORD cb = m_cbEnd - m_iHead;
    if (cb < 4) {
      if (m_bEnd) m_iHead = m_cbEnd;
      return false;
    }
    DWORD dwSamplingHz = 0;
    DWORD dwSamples = 0;
    const DWORD cbFrame = AudioFrameLength(p, &dwSamplingHz, &dwSamples);
    if (cbFrame <= 4) {
      // Not a frame header: go on at the next byte that may begin one.
      const void* pSync = std::memchr(p + 1, 0xFF, cb - 1);
      m_iHead = pSync ? static_cast<DWORD>(static_cast<const BYTE*>(pSync) - m_pBuffer) : m_cbEnd;
      continue;
    }
    if (cb < cbFrame) {
      if (m_bEnd) m_iHead = m_cbEnd;  // cut short by the end of writing
      return false;
    }
    const LONGLONG llUnits =
        static_cast<LONGLONG>(dwSamples) * (AUDIO_TIME_UNITS_PER_SECOND / dwSamplingHz);
    m_Unit.pData = p;
    m_Unit.cbData = cbFrame;
    m_Unit.bSyncPoint = true;
    m_Unit.llStart = m_llTimeBefore + AudioUnitsToMedia(m_llAudioUnits);
    m_llAudioUnits += llUnits;
    m_Unit.llStop = m_llTimeBefore + AudioUnitsToMedia(m_llAudioUnits);
    return true;
  }
}
