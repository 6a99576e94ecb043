// CBlockDelivery: the file's bytes unchanged, one block a sample (the sample's length, or its
// whole buffer), every sample a sync point without time stamps, the first of a segment a
// discontinuity. The first sample of a pass that starts at a GOP header begins with the sequence
// header a decoder needs first; a pass from anywhere but the file's start follows a flush, and an
// open GOP header that leads its first sample gets broken_link set. Worker thread only.
#pragma once

#include "ZelPlatform.h"
#include "GrowingFile.h"
#include "SampleDelivery.h"
#include "SourcePath.h"

class CBlockDelivery : public ISampleDelivery {
 public:
  explicit CBlockDelivery(CGrowingFileReader* pReader) : m_pReader(pReader) {}

  // A worker starts on a stream of `kind`; bWholeBuffer reads into the sample's whole buffer
  // rather than its length: a recycled sample may still carry the length of a shorter block it
  // held, which partial blocks make common and a timeshift replay brings back.
  void SetStream(ESourceKind kind, bool bWholeBuffer);

  // ISampleDelivery
  void StartPass(const PASS_START* pStart) override;
  HRESULT Fill(IMediaSample* pSample, LONGLONG* pllFrom) override;
  void Stamp(IMediaSample* pSample, bool bDiscontinuity) override;
  void Delivered() override {}
  void CutShort() override { m_pReader->RereadLastBlock(); }
  LONGLONG DeliveredOffset() const override { return m_pReader->ReadOffset(); }

  // The header a pass's first sample begins with: the one whose start code is at llOffset in the
  // reader's file, up to the next start code, into pBuffer[0, MAX_PREFIX_BYTES); its length, 0
  // when none is whole there.
  static DWORD ReadPrefix(CGrowingFileReader& reader, LONGLONG llOffset, BYTE* pBuffer);

  // A sequence header with both quantiser matrices is 140 bytes.
  static constexpr DWORD MAX_PREFIX_BYTES = 144;

 private:
  CGrowingFileReader* m_pReader;
  ESourceKind m_eKind = ESourceKind::Other;
  bool m_bWholeBuffer = false;
  // The pass starts inside the video stream, so the decoder downstream, flushed, has none of
  // the pictures an open entry GOP's leading B-pictures refer to: its first sample's GOP header
  // gets broken_link.
  bool m_bBreakLink = false;
  BYTE m_abPrefix[MAX_PREFIX_BYTES] = {};
  DWORD m_cbPrefix = 0;  // the header the pass's first sample begins with
};
