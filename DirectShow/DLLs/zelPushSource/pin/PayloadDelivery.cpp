// The payload media types, the sample fill and the allocator's growth.
#include "pin/PayloadDelivery.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/PayloadFormat.h"
#include "core/StreamTimeline.h"

namespace {

// Sizes grow in whole steps of 64 KiB, so a next unit that is only slightly larger often fits
// without another renegotiation.
constexpr DWORD GROWTH_GRANULE = 64u << 10;

// Starts from the allocator's current properties, so the buffer count, alignment and prefix stay
// and only the size changes. A failure after Decommit returns with the allocator still
// decommitted.
HRESULT TryGrow(IMemAllocator* pAlloc, DWORD cbNeeded) {
  if (!pAlloc) return E_POINTER;
  ALLOCATOR_PROPERTIES request = {};
  HRESULT hr = pAlloc->GetProperties(&request);
  if (FAILED(hr)) return hr;
  // Keeps the rounding below from passing the largest positive long.
  if (cbNeeded > 0x7FFFFFFFu - GROWTH_GRANULE) return E_OUTOFMEMORY;
  // Rounds up to a whole granule: 70000 becomes 131072, while 65536 stays 65536.
  request.cbBuffer =
      static_cast<long>((cbNeeded + GROWTH_GRANULE - 1) / GROWTH_GRANULE * GROWTH_GRANULE);
  // Properties change only while decommitted and with every sample home.
  pAlloc->Decommit();
  ALLOCATOR_PROPERTIES actual = {};
  hr = pAlloc->SetProperties(&request, &actual);
  if (FAILED(hr)) return hr;
  // Compared with the unit's size, not the rounded request: a smaller grant that still holds the
  // unit is enough.
  if (actual.cbBuffer < static_cast<long>(cbNeeded)) return VFW_E_BUFFER_OVERFLOW;
  return pAlloc->Commit();
}

}  // namespace

// The type is built in a local and assigned at the end, so every earlier return leaves *pmt
// untouched. VFW_S_NO_MORE_ITEMS is a success code: callers must compare with S_OK, not use
// SUCCEEDED.
HRESULT CPayloadDelivery::BuildMediaType(const CSourceFile& source, CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  const ESourceKind kind = source.Kind();
  if (kind == ESourceKind::Other) return VFW_S_NO_MORE_ITEMS;
  HANDLE hOpened = nullptr;
  const HRESULT hrOpen = source.Reopen(&hOpened);
  if (FAILED(hrOpen)) return hrOpen;
  CScopedHandle hFile(hOpened);
  std::unique_ptr<BYTE[]> pBytes(new (std::nothrow) BYTE[HEADER_SEARCH_BYTES]);
  if (!pBytes) return E_OUTOFMEMORY;
  DWORD cbRead = 0;
  // A failed read counts as zero bytes and goes through the header search like a file still too
  // short.
  if (!ReadFile(hFile.Get(), pBytes.get(), HEADER_SEARCH_BYTES, &cbRead, nullptr)) cbRead = 0;

  CMediaType mt;
  if (kind == ESourceKind::Video) {
    BYTE abFormat[MAX_MPEG1VIDEOINFO_BYTES];
    DWORD cbFormat = 0;
    if (!BuildMpeg1VideoInfo(pBytes.get(), cbRead, abFormat, &cbFormat)) return VFW_S_NO_MORE_ITEMS;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
    mt.SetFormatType(&FORMAT_MPEGVideo);
    mt.SetVariableSize();
    // P- and B-pictures depend on other pictures, so not every video sample is a sync point; the
    // audio type below says the opposite.
    mt.SetTemporalCompression(TRUE);
    if (!mt.SetFormat(abFormat, cbFormat)) return E_OUTOFMEMORY;
  } else {
    MPEG1WAVEFORMAT wf;
    if (!BuildMpeg1WaveFormat(pBytes.get(), cbRead, &wf)) return VFW_S_NO_MORE_ITEMS;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetVariableSize();
    mt.SetTemporalCompression(FALSE);
    if (!mt.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof(wf))) return E_OUTOFMEMORY;
  }
  return pmt->Set(mt);
}

bool CPayloadDelivery::IsPayloadType(const CMediaType& mt) {
  return (IsEqualGUID(mt.majortype, MEDIATYPE_Video) &&
          IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1Payload) &&
          IsEqualGUID(mt.formattype, FORMAT_MPEGVideo)) ||
         (IsEqualGUID(mt.majortype, MEDIATYPE_Audio) &&
          IsEqualGUID(mt.subtype, MEDIASUBTYPE_MPEG1AudioPayload) &&
          IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
}

// Without passes the framer is started once only: a later worker goes on with the bytes already
// buffered, which match the reader's kept offset. With passes, StartPass starts it.
void CPayloadDelivery::SetStream(ESourceKind kind, bool bPasses) {
  m_eKind = kind;
  if (!bPasses && !m_bStarted) {
    m_Framer.Start(kind, 0, 0, 0);
    m_bStarted = true;
    m_bBreakLink = false;
  }
}

// A null start continues the stream as it is. Otherwise reader and framer move together, because
// bytes buffered from the old position must not be joined to those read at the new one.
void CPayloadDelivery::StartPass(const PASS_START* pStart) {
  if (!pStart) return;
  m_pReader->SetReadOffset(pStart->llOffset);
  m_Framer.Start(m_eKind, pStart->llFrame, pStart->llTime, 0);
  m_bStarted = true;
  // The sequence header a pass at a GOP header needs travels with its first picture.
  if (pStart->llPrefixOffset >= 0) {
    BYTE abPrefix[CBlockDelivery::MAX_PREFIX_BYTES];
    const DWORD cbPrefix = CBlockDelivery::ReadPrefix(*m_pReader, pStart->llPrefixOffset, abPrefix);
    // The framer has just been emptied; a failure leaves the pass without the header.
    if (cbPrefix > 0) m_Framer.Append(abPrefix, cbPrefix);
  }
  // From the file's first byte the stream is delivered as it is.
  m_bBreakLink = m_eKind == ESourceKind::Video && pStart->llOffset > 0;
}

// Each round offers the framer's next unit first and reads only when none is complete. The unit is
// copied but not popped, so *pllFrom is its own start: with the reader at 131072 and 31072 bytes
// buffered, 100000.
HRESULT CPayloadDelivery::Fill(IMediaSample* pSample, LONGLONG* pllFrom) {
  if (!pSample || !pllFrom) return E_POINTER;
  const LONG cbBuffer = pSample->GetSize();
  // Audio frames go as many to a sample as the buffer holds.
  m_Framer.SetAudioBatch(cbBuffer > 0 ? static_cast<DWORD>(cbBuffer) : 0);
  for (;;) {
    PAYLOAD_UNIT unit;
    if (m_Framer.Peek(&unit)) {
      // The sign is tested first, since a negative size cast to DWORD would look like a huge
      // buffer.
      if (cbBuffer < 0 || unit.cbData > static_cast<DWORD>(cbBuffer)) {
        m_cbGrowTo = unit.cbData;
        return PAYLOAD_E_SAMPLE_TOO_SMALL;
      }
      BYTE* pData = nullptr;
      if (FAILED(pSample->GetPointer(&pData)) || !pData) return E_FAIL;
      std::memcpy(pData, unit.pData, unit.cbData);
      pSample->SetActualDataLength(static_cast<LONG>(unit.cbData));
      // A pass from inside the video stream: its first picture's GOP header says whether the
      // leading B-pictures can be decoded.
      if (m_bBreakLink) BreakEntryLink(pData, unit.cbData);
      m_bBreakLink = false;
      // With the segment starting at 40000000, a unit at 50000000 is stamped 10000000, one second
      // in.
      m_tStart = unit.llStart - m_llSegmentStart;
      m_tStop = unit.llStop - m_llSegmentStart;
      m_bSyncPoint = unit.bSyncPoint;
      *pllFrom = DeliveredOffset();
      return S_OK;
    }
    // Tested after Peek, so units still held at the end go out before the end is reported.
    if (m_Framer.AtEnd()) return READ_END_OF_STREAM;
    BYTE* pRoom = m_Framer.Reserve(READ_BYTES);
    if (!pRoom) return E_OUTOFMEMORY;
    // The read may wait for the writer.
    DWORD cbRead = 0;
    const HRESULT hr = m_pReader->ReadBlock(pRoom, READ_BYTES, &cbRead);
    if (hr == S_OK) {
      // Only the bytes that arrived are committed; the rest of the reserved room is not counted as
      // data.
      m_Framer.Commit(cbRead);
    } else if (hr == READ_END_OF_STREAM || (hr == E_SOURCE_FAILED && m_pReader->Ended())) {
      // Does not return: the next round lets the framer hand out what the end has completed.
      m_Framer.SetEnd();
    } else {
      // Bytes committed in earlier rounds stay in the framer, so after a time-out the next Fill
      // carries on from them.
      return hr;
    }
  }
}

// Uses the values the last successful Fill stored, so it must follow that Fill before another one
// replaces them.
void CPayloadDelivery::Stamp(IMediaSample* pSample, bool bDiscontinuity) {
  REFERENCE_TIME tStart = m_tStart;
  REFERENCE_TIME tStop = m_tStop;
  pSample->SetTime(&tStart, &tStop);
  pSample->SetSyncPoint(m_bSyncPoint ? TRUE : FALSE);
  pSample->SetDiscontinuity(bDiscontinuity ? TRUE : FALSE);
}

HRESULT CPayloadDelivery::GrowBuffers(IMemAllocator* pAlloc) {
  if (m_cbGrowTo == 0) return S_OK;
  const HRESULT hr = TryGrow(pAlloc, m_cbGrowTo);
  // The wanted size is forgotten only once the buffers are committed; after a failure the next
  // call tries the same size again.
  if (hr == S_OK) m_cbGrowTo = 0;
  return hr;
}
