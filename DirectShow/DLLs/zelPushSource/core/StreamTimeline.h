// CStreamTimeline: a stream's own timeline, read from its index of entry points while the index
// grows. Video: picture n is at n x 10,000,000 / rate (100-ns units), the rate from the first
// sequence header's frame_rate_code (1: 24000/1001, 2: 24, 3: 25, 4: 30000/1001, 5: 30, 6: 50,
// 7: 60000/1001, 8: 60; the 25 fps timeline until that header is read, or for any other code);
// frames are pictures. Audio: frame n is at the sum of the real durations of the frames before it
// (samples per frame / sampling rate); frames are audio frames. Times are truncated to whole
// 100-ns units.
//
// The entry points playback can start at are the index's (sequence headers, GOP headers, audio
// frames) and the file's first byte, at time 0. EntryAt(t) is the last one at or before t: the
// one with the greatest time not after t, and of those the first in the file, so a sequence
// header directly before its GOP header is taken for the pair, and time 0 is the file's start. A
// GOP header taken alone carries the offset of the most recent sequence header before it, whose
// bytes a decoder needs first. A thinned index (see CStreamIndex) has fewer points: the entries
// are then further apart, and an audio frame between two kept points is placed by the kept
// point's frame duration.
//
// Threads: every method takes the timeline's own lock, held only while the index is read or
// consumed into (no blocking call); Consume is called by one thread at a time.
#pragma once

#include "ZelPlatform.h"
#include "SourcePath.h"
#include "StreamIndex.h"

#include <mutex>

// Where a pass of playback starts.
struct TIMELINE_ENTRY {
  LONGLONG llOffset;        // the first byte to deliver
  LONGLONG llTime;          // its time, in 100-ns units
  LONGLONG llFrame;         // pictures (video) or whole audio frames before it
  LONGLONG llPrefixOffset;  // a GOP header's most recent sequence header, delivered first; or -1
};

// The offset of the first start code (00 00 01) at or after iFrom in p[0, cb); cb when none.
size_t NextStartCode(const BYTE* p, size_t cb, size_t iFrom);
// The length of the header whose start code begins p[0, cb): up to the next start code after
// its own; 0 when none follows within cb.
size_t HeaderLength(const BYTE* p, size_t cb);
// The first bytes of a pass that starts inside a video stream, after a flush: the open GOP
// header (closed_gop 0) among the headers that lead them gets broken_link set. A decoder that
// keeps its reference pictures across the flush would otherwise predict the GOP's leading
// B-pictures from pictures of the previous pass. The GOP header follows the sequence header and
// its extensions and user data, if any; its byte 7 holds the time code's last bit, closed_gop
// (0x40) and broken_link (0x20). An entry point is a header written whole.
void BreakEntryLink(BYTE* p, size_t cb);

class CStreamTimeline {
 public:
  CStreamTimeline() = default;
  CStreamTimeline(const CStreamTimeline&) = delete;
  CStreamTimeline& operator=(const CStreamTimeline&) = delete;

  // Takes the index the probe built at Load for a stream of `kind`. An index of another kind (of
  // none: a sidecar described the stream, or nothing was probed) is kept as it is until the first
  // Consume, which starts a new scan from the file's first byte (IndexedEnd is 0 until then).
  void Adopt(CStreamIndex&& index, ESourceKind kind);
  // The index as adopted or grown, for a caller that knows no Consume runs meanwhile.
  const CStreamIndex& Index() const { return m_Index; }

  ESourceKind Kind() const;
  // The file offset of the next byte the index wants.
  LONGLONG IndexedEnd() const;
  // False once nothing more can be learnt: an index that ran out of memory, or a stream of no
  // kind. (An audio walk finds its sync again after damaged bytes, so it always grows.)
  bool Growing() const;
  // The next bytes of the file, from IndexedEnd(). E_OUTOFMEMORY stops the growth (the index
  // keeps what it had).
  HRESULT Consume(const BYTE* pData, size_t cb);

  // The duration of what is indexed: every picture start code's picture, or every whole frame.
  LONGLONG Duration() const;
  // Pictures or whole audio frames indexed.
  LONGLONG FrameCount() const;
  // Frame to time and time to frame (the last frame that starts at or before the time); negative
  // values are mirrored. False when the result has no 64-bit value.
  bool FrameToTime(LONGLONG llFrame, LONGLONG* pllTime) const;
  bool TimeToFrame(LONGLONG llTime, LONGLONG* pllFrame) const;

  // The last entry point at or before llTime (see the file comment).
  TIMELINE_ENTRY EntryAt(LONGLONG llTime) const;
  // The entry point a pass that has delivered the bytes before llOffset is in: the one EntryAt
  // gives for the time of the last entry point before llOffset.
  TIMELINE_ENTRY EntryBefore(LONGLONG llOffset) const;

  size_t MemoryBytes() const;

 private:
  struct RATE {
    LONGLONG llNum;
    LONGLONG llDen;
  };
  RATE VideoRate() const;
  bool PictureTime(LONGLONG llPicture, LONGLONG* pllTime) const;
  bool PicturesAt(LONGLONG llTime, LONGLONG* pllPictures) const;
  bool AudioFrameTime(LONGLONG llFrame, LONGLONG* pllTime) const;
  bool AudioFramesAt(LONGLONG llTime, LONGLONG* pllFrames) const;
  TIMELINE_ENTRY VideoEntryAtPictures(LONGLONG llPictures) const;
  TIMELINE_ENTRY AudioEntryAt(LONGLONG llTime) const;

  mutable std::mutex m_lock;
  ESourceKind m_eKind = ESourceKind::Other;
  CStreamIndex m_Index;
  bool m_bFresh = false;   // m_Index is not of m_eKind: the first Consume starts a scan at 0
  bool m_bFailed = false;  // a Consume ran out of memory
};
