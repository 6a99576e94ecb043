// The framer's buffer, the video start-code scan (the vector kernels, picture codes as hits)
// and the audio frame walk.
#include "PayloadFramer.h"

#include "StreamTimeline.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr BYTE PICTURE_START_CODE = 0x00;
constexpr BYTE SEQUENCE_HEADER_CODE = 0xB3;
constexpr BYTE GROUP_START_CODE = 0xB8;
constexpr BYTE I_PICTURE = 1;
constexpr DWORD FIRST_ALLOCATION = 256u << 10;
constexpr DWORD PAGE_BYTES = 4096;

}  // namespace

CPayloadFramer::~CPayloadFramer() { std::free(m_pStorage); }

void CPayloadFramer::Start(ESourceKind kind, LONGLONG llFramesBefore, LONGLONG llTimeBefore,
                           int32_t nFrameRateCode) {
  m_eKind = kind;
  m_iHead = m_cbEnd = 0;
  m_bEnd = false;
  m_bReady = false;
  m_cbLargest = 0;
  m_iScan = 0;
  m_iHit = m_cHits = 0;
  m_llHitBase = 0;
  m_iPicture = m_iGop = m_iSequence = NONE;
  m_nRateCode = nFrameRateCode;
  m_llPictures = llFramesBefore;
  m_llGopBase = llFramesBefore;
  m_bGopSeen = false;
  m_llAudioUnits = 0;
  m_llTimeBefore = llTimeBefore;
}

bool CPayloadFramer::MakeRoom(DWORD cbMore) {
  if (cbMore <= m_cbAllocated - m_cbEnd) return true;
  const DWORD cbHeld = m_cbEnd - m_iHead;
  // The held bytes start where the byte after them is on a page boundary. The scan positions are
  // relative to the head and stay valid.
  const DWORD iNewHead = (PAGE_BYTES - cbHeld % PAGE_BYTES) % PAGE_BYTES;
  if (cbMore > 0xFFFFFFFFu - PAGE_BYTES - cbHeld) return false;
  const DWORD cbNeeded = iNewHead + cbHeld + cbMore;
  if (cbNeeded <= m_cbAllocated / 2) {
    // Moving the held bytes frees at least half the buffer: at most one byte moved a byte read.
    std::memmove(m_pBuffer + iNewHead, m_pBuffer + m_iHead, cbHeld);
  } else {
    DWORD cbNew = m_cbAllocated < FIRST_ALLOCATION ? FIRST_ALLOCATION : m_cbAllocated;
    while (cbNew < 2 * static_cast<ULONGLONG>(cbNeeded) && cbNew <= 0x7FFFFFFFu) cbNew *= 2;
    if (cbNew < cbNeeded) cbNew = cbNeeded;
    if (cbNew > 0xFFFFFFFFu - PAGE_BYTES) return false;
    BYTE* pStorage = static_cast<BYTE*>(std::malloc(cbNew + PAGE_BYTES - 1));
    if (!pStorage) return false;
    BYTE* pBuffer =
        pStorage + (PAGE_BYTES - reinterpret_cast<uintptr_t>(pStorage) % PAGE_BYTES) % PAGE_BYTES;
    if (cbHeld > 0) std::memcpy(pBuffer + iNewHead, m_pBuffer + m_iHead, cbHeld);
    std::free(m_pStorage);
    m_pStorage = pStorage;
    m_pBuffer = pBuffer;
    m_cbAllocated = cbNew;
  }
  m_iHead = iNewHead;
  m_cbEnd = iNewHead + cbHeld;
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
    // The scan has gone past the unit (to the code that ends it, or to the end of the stream).
    m_iScan = m_iScan > m_Unit.cbData ? m_iScan - m_Unit.cbData : 0;
    m_llHitBase -= m_Unit.cbData;
    m_iPicture = m_iGop = m_iSequence = NONE;
  }
}

bool CPayloadFramer::ScanAhead() {
  const DWORD cb = m_cbEnd - m_iHead;
  const DWORD iCode = m_iScan + 3;  // the first code byte not examined
  if (iCode >= cb) return false;
  uint64_t llPictures = 0;
  size_t cHits = 0;
  const size_t cExamined = m_pfnScan(m_pBuffer + m_iHead + iCode, cb - iCode, &llPictures, m_aHits,
                                     PICTURE_CODE_HITS_MIN, &cHits);
  m_iScan += static_cast<DWORD>(cExamined);
  m_llHitBase = iCode;
  m_iHit = 0;
  m_cHits = static_cast<DWORD>(cHits);
  // With every slot free the kernel stops only at the end.
  return cHits > 0;
}

bool CPayloadFramer::PeekVideo() {
  DWORD cbUnit = 0;
  for (;;) {
    if (m_iHit == m_cHits && !ScanAhead()) {
      // Every start code held is taken.
      if (!m_bEnd) return false;
      if (m_iPicture == NONE) {
        m_iHead = m_cbEnd;  // a tail without a picture
        m_iScan = 0;
        m_iGop = m_iSequence = NONE;
        return false;
      }
      cbUnit = m_cbEnd - m_iHead;
      break;
    }
    // A picture, sequence header or GOP header start code.
    const START_CODE_HIT& hit = m_aHits[m_iHit];
    const DWORD i = static_cast<DWORD>(m_llHitBase + hit.dwPosition - 3);
    if (m_iPicture != NONE) {
      cbUnit = i;  // the next unit's first code
      break;
    }
    ++m_iHit;
    if (hit.dwCode == PICTURE_START_CODE) {
      m_iPicture = i;
    } else if (hit.dwCode == GROUP_START_CODE) {
      m_iGop = i;
    } else if (hit.dwCode == SEQUENCE_HEADER_CODE && m_iSequence == NONE) {
      m_iSequence = i;
    }
  }

  const BYTE* p = m_pBuffer + m_iHead;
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
    LONGLONG llUnits =
        static_cast<LONGLONG>(dwSamples) * (AUDIO_TIME_UNITS_PER_SECOND / dwSamplingHz);
    // The frames held right after it join it while they fit.
    DWORD cbUnit = cbFrame;
    while (m_cbAudioBatch > cbUnit && cb - cbUnit >= 4) {
      const DWORD cbNext = AudioFrameLength(p + cbUnit, &dwSamplingHz, &dwSamples);
      if (cbNext <= 4 || cbNext > cb - cbUnit || cbNext > m_cbAudioBatch - cbUnit) break;
      const LONGLONG llNext =
          static_cast<LONGLONG>(dwSamples) * (AUDIO_TIME_UNITS_PER_SECOND / dwSamplingHz);
      if (AudioUnitsToMedia(llUnits + llNext) > AUDIO_BATCH_MAX_TIME) break;
      cbUnit += cbNext;
      llUnits += llNext;
    }
    m_Unit.pData = p;
    m_Unit.cbData = cbUnit;
    m_Unit.bSyncPoint = true;
    m_Unit.llStart = m_llTimeBefore + AudioUnitsToMedia(m_llAudioUnits);
    m_llAudioUnits += llUnits;
    m_Unit.llStop = m_llTimeBefore + AudioUnitsToMedia(m_llAudioUnits);
    return true;
  }
}
