// The block delivery: a pass's start with its header, a block read into a sample, the stamps.
#include "BlockDelivery.h"

#include "StreamTimeline.h"

#include <cstring>

void CBlockDelivery::SetStream(ESourceKind kind, bool bWholeBuffer) {
  m_eKind = kind;
  m_bWholeBuffer = bWholeBuffer;
  m_bBreakLink = false;
}

void CBlockDelivery::StartPass(const PASS_START* pStart) {
  if (!pStart) return;
  m_pReader->SetReadOffset(pStart->llOffset);
  // The sequence header: its start code up to the next start code. A later GOP header is
  // indexed, so its bytes are all written.
  m_cbPrefix =
      pStart->llPrefixOffset >= 0 ? ReadPrefix(*m_pReader, pStart->llPrefixOffset, m_abPrefix) : 0;
  // From the file's first byte the stream is delivered as it is.
  m_bBreakLink = m_eKind == ESourceKind::Video && pStart->llOffset > 0;
}

DWORD CBlockDelivery::ReadPrefix(CGrowingFileReader& reader, LONGLONG llOffset, BYTE* pBuffer) {
  const DWORD cbRead = reader.ReadAt(llOffset, pBuffer, MAX_PREFIX_BYTES);
  return static_cast<DWORD>(HeaderLength(pBuffer, cbRead));
}

HRESULT CBlockDelivery::Fill(IMediaSample* pSample, LONGLONG* pllFrom) {
  BYTE* pData = nullptr;
  if (FAILED(pSample->GetPointer(&pData)) || !pData) return E_FAIL;
  const LONG lLength = m_bWholeBuffer ? pSample->GetSize() : pSample->GetActualDataLength();
  if (lLength <= 0) return E_FAIL;
  // A block is far longer than any sequence header.
  const DWORD cbPrefix = m_cbPrefix < static_cast<DWORD>(lLength) ? m_cbPrefix : 0;
  if (cbPrefix > 0) std::memcpy(pData, m_abPrefix, cbPrefix);
  DWORD cbRead = 0;
  const HRESULT hr =
      m_pReader->ReadBlock(pData + cbPrefix, static_cast<DWORD>(lLength) - cbPrefix, &cbRead);
  if (hr != S_OK) return hr;
  m_cbPrefix = 0;
  *pllFrom = m_pReader->ReadOffset() - cbRead;
  cbRead += cbPrefix;
  if (m_bBreakLink) BreakEntryLink(pData, cbRead);
  m_bBreakLink = false;
  if (cbRead != static_cast<DWORD>(pSample->GetActualDataLength())) {
    // The last, shorter block of a finished file, or a block when following partial blocks.
    pSample->SetActualDataLength(static_cast<LONG>(cbRead));
  }
  return S_OK;
}

void CBlockDelivery::Stamp(IMediaSample* pSample, bool bDiscontinuity) {
  pSample->SetSyncPoint(TRUE);
  pSample->SetDiscontinuity(bDiscontinuity ? TRUE : FALSE);
}
