// CPayloadFramer: cuts an MPEG-1 elementary stream, fed with its bytes as the reader gets them,
// into the units a decoder takes one per sample, each with its presentation times.
//
// Video: one picture per unit. The sequence and GOP headers before a picture (and any bytes before
// the stream's first start code) travel with it; a unit ends where the next picture, sequence
// header or GOP header start code begins, so a sequence end code stays with the picture before
// it. A picture is complete once the start code after it is there, or at the end of the stream,
// where the last picture runs to the last byte; a tail that holds no picture start code (headers
// of a picture never written) is dropped. I-pictures are sync points. A picture's start time is
// (the display number of its GOP's first picture + its temporal_reference) x the frame duration,
// the display number being the pictures before the GOP header in stream order; before any GOP
// header, pictures are numbered in stream order. The stop time is the next picture number's time.
//
// Audio: whole frames, each complete once all its bytes are there; a frame cut short by the end
// of the stream is dropped, and bytes that are no frame header are skipped up to the next one.
// A unit is one frame, or, with SetAudioBatch, as many frames after it as are already held,
// follow it directly and fit the batch's bytes and AUDIO_BATCH_MAX_TIME: the framer never waits
// for a frame to group it, and never splits one. Every unit is a sync point; its start time is
// the sum of the durations before it, its stop time that plus its frames' durations.
//
// Times are on the stream's own timeline (100-ns units), from the point Start gives.
//
// Threads: one thread at a time; no lock inside.
#pragma once

#include "ZelPlatform.h"
#include "SourcePath.h"
#include "StartCodeScan.h"
#include "StreamClock.h"

#include <cstdint>

// One unit, valid until the next call other than Peek.
struct PAYLOAD_UNIT {
  const BYTE* pData;
  DWORD cbData;
  bool bSyncPoint;
  LONGLONG llStart;  // presentation time, 100-ns units
  LONGLONG llStop;
};

// The longest an audio unit of several frames plays, in 100-ns units. A splitter of a multiplexed
// stream hands an audio decoder a packet of a few frames, tens of milliseconds; a decoder and a
// renderer take any length, but a longer sample makes what follows a start, a flush or a seek
// coarser (a renderer schedules by a sample's start; a position inside one is not stamped).
// 100 ms is two to four Layer II or III frames (24-36 ms each), up to twelve of Layer I: that
// many times fewer samples than one frame each, and no coarser than a splitter's packets.
constexpr LONGLONG AUDIO_BATCH_MAX_TIME = 1000000;

class CPayloadFramer {
 public:
  CPayloadFramer() = default;
  ~CPayloadFramer();
  CPayloadFramer(const CPayloadFramer&) = delete;
  CPayloadFramer& operator=(const CPayloadFramer&) = delete;

  // Forgets every byte and starts a stream of `kind` (Other: no unit is ever complete). Video:
  // llFramesBefore pictures precede the first byte to come, which begins a sequence or GOP header
  // (or the file); nFrameRateCode the stream's, if known (else the first sequence header's is
  // taken). Audio: the first byte begins a frame at time llTimeBefore.
  void Start(ESourceKind kind, LONGLONG llFramesBefore, LONGLONG llTimeBefore,
             int32_t nFrameRateCode);

  // Room for cb more bytes after those held (NULL when memory runs out); Commit(n) then adds the
  // first n of them. Append copies.
  BYTE* Reserve(DWORD cb);
  void Commit(DWORD cb);
  HRESULT Append(const BYTE* pData, DWORD cb);

  // Audio units of several frames up to cbMax bytes in all (the sample's buffer); 0: one frame a
  // unit. A unit already peeked keeps its frames.
  void SetAudioBatch(DWORD cbMax) { m_cbAudioBatch = cbMax; }

  // No more bytes will come (the end of writing): the last unit is cut as described above.
  void SetEnd() { m_bEnd = true; }
  bool AtEnd() const { return m_bEnd; }

  // The next complete unit (the same one again until Pop); false when none is complete yet, or,
  // after SetEnd, none is left.
  bool Peek(PAYLOAD_UNIT* pUnit);
  // Drops the unit Peek returned.
  void Pop();

  // Bytes held that no popped unit had: the peeked unit's and those after it.
  DWORD Buffered() const { return m_cbEnd - m_iHead; }
  // The largest unit peeked since Start.
  DWORD LargestUnit() const { return m_cbLargest; }
  // The frame rate the video times use.
  FRAME_RATE Rate() const { return VideoFrameRate(m_nRateCode); }

 private:
  bool PeekVideo();
  bool PeekAudio();
  // Scans on from m_iScan for the next start codes a unit is cut at; false when none is left in
  // what is held.
  bool ScanAhead();
  // Room for cbMore bytes after those held: when there is too little, the held bytes move (or go
  // into a larger buffer) so that the next read lands on a page boundary, as the kernel copies
  // fastest. The peeked unit moves with them.
  bool MakeRoom(DWORD cbMore);

  ESourceKind m_eKind = ESourceKind::Other;
  BYTE* m_pStorage = nullptr;  // the allocation; m_pBuffer is its first page boundary
  BYTE* m_pBuffer = nullptr;
  DWORD m_cbAllocated = 0;  // from m_pBuffer
  DWORD m_iHead = 0;        // the current unit's first byte
  DWORD m_cbEnd = 0;        // after the last byte held
  bool m_bEnd = false;
  bool m_bReady = false;  // m_Unit is complete
  PAYLOAD_UNIT m_Unit = {};
  DWORD m_cbLargest = 0;

  // Video, relative to m_iHead: where a start code may begin that the scan has not examined yet,
  // and the unit's picture start code, last GOP header and first sequence header (NONE: not
  // seen). The scan runs ahead of the unit: the codes it found that no unit has taken yet are
  // m_aHits[m_iHit, m_cHits), their positions counting from m_llHitBase; the one a unit ends at
  // stays there for the next unit.
  static constexpr DWORD NONE = 0xFFFFFFFFu;
  PFN_SCAN_START_CODES m_pfnScan =
      StartCodeScanner(EScanKernel::Best, EScanHits::PicturesAndHeaders);
  DWORD m_iScan = 0;
  START_CODE_HIT m_aHits[PICTURE_CODE_HITS_MIN] = {};
  DWORD m_iHit = 0;
  DWORD m_cHits = 0;
  LONGLONG m_llHitBase = 0;
  DWORD m_iPicture = NONE;
  DWORD m_iGop = NONE;
  DWORD m_iSequence = NONE;
  int32_t m_nRateCode = 0;
  LONGLONG m_llPictures = 0;  // pictures before the current unit's, in stream order
  LONGLONG m_llGopBase = 0;   // the display number of the current GOP's first picture
  bool m_bGopSeen = false;

  // Audio: the time before the current unit, in audio time units since Start, and Start's time.
  DWORD m_cbAudioBatch = 0;
  LONGLONG m_llAudioUnits = 0;
  LONGLONG m_llTimeBefore = 0;
};
