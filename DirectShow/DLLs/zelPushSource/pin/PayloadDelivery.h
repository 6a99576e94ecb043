// CPayloadDelivery: the output pin's payload output (ZEL_FOLLOW_PAYLOAD_OUTPUT), the delivery a
// worker whose connection has the payload type fills and stamps its samples with. It builds the
// payload media type from the file's first header (video: MEDIATYPE_Video,
// MEDIASUBTYPE_MPEG1Payload, FORMAT_MPEGVideo with MPEG1VIDEOINFO; audio: MEDIATYPE_Audio,
// MEDIASUBTYPE_MPEG1AudioPayload, FORMAT_WaveFormatEx with MPEG1WAVEFORMAT), and fills samples with
// the framer's units: one picture per sample, or as many whole audio frames as the framer holds
// and the buffer takes (up to AUDIO_BATCH_MAX_TIME), its time stamps relative to the segment's
// start, I-pictures (every audio sample) as sync points.
//
// A unit larger than the agreed buffers is never split: Fill reports the
// size it needs (PAYLOAD_E_SAMPLE_TOO_SMALL), the worker lets the sample go, and GrowBuffers
// renegotiates the allocator's buffer size once every sample is back (it decommits, sets the new
// size and commits again). The unit stays in the framer until Delivered, so a delivery that a
// stop or a reposition cut short delivers it again. In the default mode one stream runs from the
// file's start through every worker (the reader keeps its offset); a pass that moves the reader
// (the timeshift mode's) starts a stream of its own at its entry point, with the sequence header
// it needs first, and cuts an open entry GOP's leading B-pictures off (broken_link) when it starts
// inside the video stream.
//
// Threads: BuildMediaType reads the file through a handle of its own (CSourceFile::Reopen), so it
// may be called on any thread; DecideBufferSize's reads of the sizes on the connecting thread
// while no worker runs; everything else runs on the pin's worker thread.
#pragma once

#include "streams.h"
#include "core/BlockDelivery.h"
#include "core/GrowingFile.h"
#include "core/PayloadFramer.h"
#include "core/SampleDelivery.h"
#include "core/SourceFile.h"
#include "Owners.h"

// Fill's result when the next unit is larger than the sample's buffer.
constexpr HRESULT PAYLOAD_E_SAMPLE_TOO_SMALL = VFW_E_BUFFER_OVERFLOW;

class CPayloadDelivery : public ISampleDelivery {
 public:
  // The reader's reads into the framer, and the smallest read that waits for a whole block.
  static constexpr DWORD READ_BYTES = 64u << 10;
  // The file's first bytes a header is looked for in.
  static constexpr DWORD HEADER_SEARCH_BYTES = 64u << 10;

  explicit CPayloadDelivery(CGrowingFileReader* pReader) : m_pReader(pReader) {}

  // The payload type of the source's file, from the header in its first bytes now: S_OK;
  // VFW_S_NO_MORE_ITEMS when it holds no whole header yet or the source is of no kind;
  // E_OUTOFMEMORY; the open's failure.
  static HRESULT BuildMediaType(const CSourceFile& source, CMediaType* pmt);
  // pmt is a payload type (its major type, subtype and format type; the block is compared by
  // the caller).
  static bool IsPayloadType(const CMediaType& mt);

  // A worker starts on a stream of `kind`; bPasses: its passes start streams of their own
  // (StartPass with a start), else the stream from the file's start goes on (started once).
  void SetStream(ESourceKind kind, bool bPasses);
  // The start of the segment the worker announced: the times are relative to it.
  void SetSegmentStart(LONGLONG llStart) { m_llSegmentStart = llStart; }

  // ISampleDelivery. Fill reads through the reader until a unit is complete and copies it into
  // pSample: S_OK; PAYLOAD_E_SAMPLE_TOO_SMALL (GrowTo the size); the reader's READ_TIMED_OUT or
  // failure; READ_END_OF_STREAM once the end of writing is known and no unit is left (also after
  // the reader reported the end before: E_SOURCE_FAILED with the reader ended); E_OUTOFMEMORY.
  // Stamp gives it its times (less the segment's start) and sync point.
  void StartPass(const PASS_START* pStart) override;
  HRESULT Fill(IMediaSample* pSample, LONGLONG* pllFrom) override;
  void Stamp(IMediaSample* pSample, bool bDiscontinuity) override;
  void Delivered() override { m_Framer.Pop(); }
  void CutShort() override {}
  LONGLONG DeliveredOffset() const override { return m_pReader->ReadOffset() - Buffered(); }

  // Bytes read but not yet delivered.
  DWORD Buffered() const { return m_Framer.Buffered(); }
  // The largest unit met since the stream started.
  DWORD LargestUnit() const { return m_Framer.LargestUnit(); }
  // A unit waits for buffers of this size; 0: none.
  DWORD GrowTo() const { return m_cbGrowTo; }

  // One attempt to give pAlloc buffers of GrowTo bytes at least (rounded up to 64 KiB): S_OK
  // when they are committed (or none were wanted); VFW_E_BUFFERS_OUTSTANDING while samples are
  // still downstream (call again); another failure when the allocator refuses or grants less.
  HRESULT GrowBuffers(IMemAllocator* pAlloc);

 private:
  CGrowingFileReader* m_pReader;
  CPayloadFramer m_Framer;
  ESourceKind m_eKind = ESourceKind::Other;
  bool m_bStarted = false;
  bool m_bBreakLink = false;  // the stream's first unit gets an open GOP's broken_link
  LONGLONG m_llSegmentStart = 0;
  DWORD m_cbGrowTo = 0;
  // The unit of the last successful Fill, for Stamp.
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0;
  bool m_bSyncPoint = false;
};
