// CStreamIndex: what one pass over an elementary stream learns. The two counts the stream
// description carries (video: the picture start codes and the first sequence header's frame-rate
// code; audio: the whole frames walked header by header), and the entry points a seekable
// timeline starts playback at: every sequence header (00 00 01 B3) and group-of-pictures header
// (00 00 01 B8) of a video stream with the number of pictures before it in stream order, and every
// whole frame of an audio stream with the frames and the playing time before it.
//
// The audio walk goes from frame header to frame header, whatever each frame's bit rate and
// sampling rate. A free-format frame (bit-rate index 0) lasts up to the next sync of the same
// header (the bits that may change from frame to frame aside), at most AUDIO_FREE_FORMAT_MAX_BYTES
// on. Where the next header is damaged or impossible the walk has lost its sync: it scans on, byte
// by byte, to the next frame header that is followed by a consistent one (a valid header of the
// same layer and sampling rate where the first frame ends; for a free-format one, the next sync
// of the same header), and goes on counting from there. Bytes that cannot be told yet (a frame
// whose end or whose follower has not been consumed) wait for the next Consume, so the index
// never depends on how the bytes were split. The stream description's frame count (Report) is the
// walk from the start up to its first break: the first header that is not a valid fixed-rate one.
//
// The scan is resumable: Consume takes the stream's bytes in pieces of any size, and every split
// of the same bytes gives the same index. Ranges of one file scanned apart (each started at its
// offset with the three bytes before it) are joined with Append into the index one pass gives.
//
// Bounded memory. Each list of entry points holds at most its cap (CAP_VIDEO_POINTS for each video
// list, 2 MiB; CAP_AUDIO_POINTS for audio, 2 MiB). A list keeps the first point of every window of
// 2^k bytes of the file, k = 0 at first (every point). When one point more than the cap would be
// kept, k grows by one (a thinning pass) until no more than the cap remain. The result depends on
// the points alone: k is the least window exponent at which the stream's points fit the cap, and
// the points are the first of each such window, however the bytes arrived. A recording of 10 hours
// at 25 pictures per second with a sequence header before each GOP of 12 pictures holds 75,000
// points in each list (2.3 MiB in all) and is not thinned; a file crafted to hold nothing but
// header codes keeps the cap's worth, evenly spread.
//
// Threads: one thread at a time; no lock inside.
#pragma once

#include "ZelPlatform.h"
#include "SourcePath.h"
#include "StartCodeScan.h"
#include "StreamInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

// A video entry point.
struct STREAM_INDEX_POINT {
  LONGLONG llOffset;    // byte offset in the file of the start code's first 00
  LONGLONG llPictures;  // picture start codes before it in the file
};

// An audio entry point: a whole frame.
struct AUDIO_INDEX_POINT {
  LONGLONG llOffset;        // byte offset in the file of the frame header
  LONGLONG llFrame;         // whole frames before it
  LONGLONG llTime;          // playing time of those frames, in AUDIO_TIME_UNITS_PER_SECOND
  DWORD dwSamplingHz;       // this frame's sampling rate: 32000, 44100 or 48000
  DWORD dwSamplesPerFrame;  // this frame's samples: 384 (Layer I) or 1152 (Layers II and III)
};

// The least common multiple of the three sampling rates: every frame lasts a whole number of
// these units (1152 samples at 44.1 kHz: 368,640), so summed times are exact.
constexpr LONGLONG AUDIO_TIME_UNITS_PER_SECOND = 14112000;

// The longest free-format frame the audio walk measures: 640 kbit/s of Layer III at 32 kHz, padded.
constexpr DWORD AUDIO_FREE_FORMAT_MAX_BYTES = 2881;

// How many windows of 2^k bytes hold one of a list's points, for every k, counted over every
// point the list was given, whatever it kept: two points in file order lie in different windows
// of 2^k bytes exactly when their offsets first differ at bit k or above. Ranges of a file scanned
// apart thus learn, once their censuses are joined, the window the one-pass list settles at.
class CWindowCensus {
 public:
  // Counts the next point in file order.
  void Add(LONGLONG llOffset) {
    if (m_llPoints == 0) {
      m_llFirst = llOffset;
    } else if (llOffset != m_llLast) {
      ++m_allSplits[HighestDifferingBit(m_llLast, llOffset)];
    }
    m_llLast = llOffset;
    ++m_llPoints;
  }
  // Counts the points of next, which all follow these in the file.
  void Append(const CWindowCensus& next) {
    if (next.m_llPoints == 0) return;
    if (m_llPoints == 0) {
      *this = next;
      return;
    }
    if (next.m_llFirst != m_llLast) ++m_allSplits[HighestDifferingBit(m_llLast, next.m_llFirst)];
    for (unsigned b = 0; b < BITS; ++b) m_allSplits[b] += next.m_allSplits[b];
    m_llLast = next.m_llLast;
    m_llPoints += next.m_llPoints;
  }
  // The windows of 2^k bytes (k below 64) that hold a point.
  ULONGLONG WindowsAt(unsigned k) const {
    if (m_llPoints == 0) return 0;
    ULONGLONG llWindows = 1;
    for (unsigned b = k; b < BITS; ++b) llWindows += m_allSplits[b];
    return llWindows;
  }
  // The least k at which no more than cMax (at least 1) windows of 2^k bytes hold a point: the
  // window a list of that cap keeps after these points.
  unsigned LeastFitting(size_t cMax) const {
    unsigned k = 0;
    while (k + 1 < BITS && WindowsAt(k) > cMax) ++k;
    return k;
  }
  bool operator==(const CWindowCensus& other) const {
    if (m_llPoints != other.m_llPoints || m_llFirst != other.m_llFirst ||
        m_llLast != other.m_llLast) {
      return false;
    }
    for (unsigned b = 0; b < BITS; ++b) {
      if (m_allSplits[b] != other.m_allSplits[b]) return false;
    }
    return true;
  }
  bool operator!=(const CWindowCensus& other) const { return !(*this == other); }

 private:
  static constexpr unsigned BITS = 64;
  static unsigned HighestDifferingBit(LONGLONG llA, LONGLONG llB) {
    ULONGLONG ull = static_cast<ULONGLONG>(llA) ^ static_cast<ULONGLONG>(llB);
    unsigned b = 0;
    for (unsigned nShift = 32; nShift > 0; nShift /= 2) {
      if (ull >> nShift) {
        ull >>= nShift;
        b += nShift;
      }
    }
    return b;
  }

  LONGLONG m_llFirst = 0;
  LONGLONG m_llLast = 0;
  ULONGLONG m_llPoints = 0;
  ULONGLONG m_allSplits[BITS] = {};  // [b]: consecutive points whose offsets first differ at bit b
};

// A bounded list of entry points in file order, thinned as the file's header explains.
template <class TPoint>
class CIndexPoints {
 public:
  explicit CIndexPoints(size_t cMax = 1) : m_cMax(cMax < 1 ? 1 : cMax) {}
  CIndexPoints(CIndexPoints&& other) noexcept { *this = std::move(other); }
  CIndexPoints& operator=(CIndexPoints&& other) noexcept {
    if (this != &other) {
      m_pPoints = std::move(other.m_pPoints);
      m_cPoints = other.m_cPoints;
      m_cAllocated = other.m_cAllocated;
      m_cMax = other.m_cMax;
      m_nWindowLog2 = other.m_nWindowLog2;
      m_Census = other.m_Census;
      other.m_Census = CWindowCensus();
      other.m_cPoints = other.m_cAllocated = 0;
      other.m_nWindowLog2 = 0;
    }
    return *this;
  }
  CIndexPoints(const CIndexPoints&) = delete;
  CIndexPoints& operator=(const CIndexPoints&) = delete;

  size_t Count() const { return m_cPoints; }
  const TPoint& operator[](size_t i) const { return m_pPoints.get()[i]; }
  size_t Cap() const { return m_cMax; }
  // k: the points are the first of each window of 2^k bytes.
  unsigned WindowLog2() const { return m_nWindowLog2; }
  size_t MemoryBytes() const { return m_cAllocated * sizeof(TPoint); }
  // Every point the list was given, kept or not.
  const CWindowCensus& Census() const { return m_Census; }

  // Adds the next point in file order (offsets rise); E_OUTOFMEMORY when the list cannot grow.
  HRESULT Add(const TPoint& point) {
    m_Census.Add(point.llOffset);
    return Keep(point);
  }

  // Keeps no more than the first point of each window of 2^k bytes from now on.
  void ThinTo(unsigned k) {
    while (m_nWindowLog2 < k) ThinOnce();
  }

  // Gives back the room beyond the points held (kept as it is when memory runs out).
  void ShrinkToFit() {
    if (m_cPoints == 0) {
      m_pPoints.reset();
      m_cAllocated = 0;
    } else if (m_cAllocated > m_cPoints) {
      Reallocate(m_cPoints);
    }
  }

  // Room for cMore points more (no more than one beyond the cap in all). E_OUTOFMEMORY.
  HRESULT Reserve(size_t cMore) {
    const size_t cAll = cMore < m_cMax + 1 - m_cPoints ? m_cPoints + cMore : m_cMax + 1;
    return cAll > m_cAllocated ? Reallocate(cAll) : S_OK;
  }

  // Appends the points of a list that follows this one in the file, with llPicturesBefore added
  // to their picture numbers (video points). The result is the one-pass list of both when next
  // kept its points at a window no wider than that one settles at.
  HRESULT AppendVideo(const CIndexPoints& next, LONGLONG llPicturesBefore) {
    ThinTo(next.m_nWindowLog2);
    const HRESULT hrRoom = Reserve(next.m_cPoints);
    if (FAILED(hrRoom)) return hrRoom;
    for (size_t i = 0; i < next.m_cPoints; ++i) {
      TPoint point = next.m_pPoints.get()[i];
      point.llPictures += llPicturesBefore;
      const HRESULT hr = Keep(point);
      if (FAILED(hr)) return hr;
    }
    m_Census.Append(next.m_Census);
    return S_OK;
  }

 private:
  HRESULT Keep(const TPoint& point) {
    if (m_cPoints > 0 && SameWindow(m_pPoints.get()[m_cPoints - 1].llOffset, point.llOffset)) {
      return S_OK;
    }
    if (m_cPoints == m_cAllocated) {
      const HRESULT hr = Grow();
      if (FAILED(hr)) return hr;
    }
    m_pPoints.get()[m_cPoints++] = point;
    while (m_cPoints > m_cMax) ThinOnce();
    return S_OK;
  }

  static constexpr size_t FIRST_ALLOCATION = 64;
  // Beyond this many points a list grows by this many at a time, so a long recording's index
  // holds at most this much room it does not use (64 KiB of video points) instead of up to half
  // its size. The points are plain data in malloc'ed memory, so growing a large list is a realloc
  // that the allocator can do without a copy.
  static constexpr size_t GROWTH_STEP = 4096;
  static_assert(std::is_trivially_copyable<TPoint>::value, "points are moved by realloc");
  struct CFree {
    void operator()(TPoint* p) const { std::free(p); }
  };

  bool SameWindow(LONGLONG llA, LONGLONG llB) const {
    return (static_cast<ULONGLONG>(llA) >> m_nWindowLog2) ==
           (static_cast<ULONGLONG>(llB) >> m_nWindowLog2);
  }

  // Room for at least one point more: half as much again (GROWTH_STEP more once that is less),
  // up to one beyond the cap.
  HRESULT Grow() {
    size_t cNew = m_cAllocated < FIRST_ALLOCATION ? FIRST_ALLOCATION : m_cAllocated / 2 * 3;
    if (cNew > m_cAllocated + GROWTH_STEP) cNew = m_cAllocated + GROWTH_STEP;
    if (cNew > m_cMax + 1) cNew = m_cMax + 1;
    return Reallocate(cNew);
  }

  // The list keeps its points and its room when memory runs out.
  HRESULT Reallocate(size_t cNew) {
    TPoint* pNew = static_cast<TPoint*>(std::realloc(m_pPoints.get(), cNew * sizeof(TPoint)));
    if (!pNew) return E_OUTOFMEMORY;
    (void)m_pPoints.release();  // realloc has freed or kept it; pNew is the block now
    m_pPoints.reset(pNew);
    m_cAllocated = cNew;
    return S_OK;
  }

  // Doubles the window and keeps the first point of each.
  void ThinOnce() {
    ++m_nWindowLog2;
    size_t cKept = 0;
    for (size_t i = 0; i < m_cPoints; ++i) {
      if (cKept > 0 && SameWindow(m_pPoints.get()[cKept - 1].llOffset, m_pPoints.get()[i].llOffset))
        continue;
      m_pPoints.get()[cKept++] = m_pPoints.get()[i];
    }
    m_cPoints = cKept;
  }

  std::unique_ptr<TPoint, CFree> m_pPoints;
  size_t m_cPoints = 0;
  size_t m_cAllocated = 0;
  size_t m_cMax = 1;
  unsigned m_nWindowLog2 = 0;
  CWindowCensus m_Census;
};

class CStreamIndex {
 public:
  static constexpr size_t CAP_VIDEO_POINTS = 1u << 17;  // per list, 16 bytes each
  static constexpr size_t CAP_AUDIO_POINTS = 1u << 16;  // 32 bytes each

  CStreamIndex() = default;
  CStreamIndex(CStreamIndex&&) noexcept = default;
  CStreamIndex& operator=(CStreamIndex&&) noexcept = default;
  CStreamIndex(const CStreamIndex&) = delete;
  CStreamIndex& operator=(const CStreamIndex&) = delete;

  // Empties the index and starts a scan of a stream of the given kind (Other: nothing is looked
  // for) at byte llOffset of the file. pBefore holds the cbBefore (at most 3) bytes just before
  // llOffset, fewer only at the start of the file; a video start code whose prefix lies there
  // and whose code byte is the first consumed one counts in this scan. An audio scan starts at a
  // frame header, so only at the stream's start. cMaxPoints: each list's cap (0: the default).
  // E_INVALIDARG when this build or processor has no such kernel, or cbBefore exceeds 3.
  HRESULT Start(ESourceKind kind, EScanKernel eKernel = EScanKernel::Best, size_t cMaxPoints = 0,
                LONGLONG llOffset = 0, const BYTE* pBefore = nullptr, size_t cbBefore = 0);

  // Scans the next cb bytes of the stream. E_OUTOFMEMORY when a list cannot grow (the index is
  // then incomplete and should be dropped).
  HRESULT Consume(const BYTE* pData, size_t cb);

  // Room for this many more points in each video list, for ranges about to be appended.
  // E_OUTOFMEMORY.
  HRESULT ReserveVideo(size_t cSequenceHeaders, size_t cGroupHeaders) {
    const HRESULT hr = m_SequenceHeaders.Reserve(cSequenceHeaders);
    return FAILED(hr) ? hr : m_GroupHeaders.Reserve(cGroupHeaders);
  }

  // Makes the video lists keep no more than the first point of each window of 2^nSequenceLog2
  // (sequence headers) and 2^nGroupLog2 bytes (GOP headers) from now on: for a range scanned
  // again at the windows its join settles at.
  void ThinVideoTo(unsigned nSequenceLog2, unsigned nGroupLog2) {
    m_SequenceHeaders.ThinTo(nSequenceLog2);
    m_GroupHeaders.ThinTo(nGroupLog2);
  }

  // Gives back the lists' room beyond their points: for an index that is complete for now.
  void ShrinkToFit();

  // Joins the video index of the range that follows this one in the file (started at this one's
  // EndOffset with the bytes before it): this becomes the index of both ranges, equal to the index
  // of one pass over them when each of next's lists is thinned no further than the joined list
  // settles at (always so when next's cap is no smaller than this one's; the lists' censuses
  // tell that window before the join). E_INVALIDARG when next is not a video index starting there,
  // or the bytes it was started with differ from the last ones this one consumed (the file changed
  // between the two reads, or another file is in its place); E_OUTOFMEMORY.
  HRESULT Append(const CStreamIndex& next);

  // Sets the fields the stream description takes from the probe: video nFrameRateCode and
  // llFrameCount, audio llFrameCount (the frames up to the walk's first break, see the file
  // comment); nothing for Other. Other fields are left as they are.
  void Report(SOURCE_STREAM_INFO* pInfo) const;

  ESourceKind Kind() const { return m_eKind; }
  LONGLONG StartOffset() const { return m_llStart; }
  // The offset after the last byte consumed.
  LONGLONG EndOffset() const { return m_llOffset; }
  // Video: the picture start codes; audio: the whole frames.
  LONGLONG Count() const { return static_cast<LONGLONG>(m_llCount); }
  // Video: the low 4 bits of the first sequence header's byte 7 when it has been read, else 0.
  int32_t FrameRateCode() const { return m_bRateRead ? m_nFrameRateCode : 0; }
  // Audio: the playing time of the whole frames, in AUDIO_TIME_UNITS_PER_SECOND.
  LONGLONG AudioTime() const { return m_llAudioTime; }

  const CIndexPoints<STREAM_INDEX_POINT>& SequenceHeaders() const { return m_SequenceHeaders; }
  const CIndexPoints<STREAM_INDEX_POINT>& GroupHeaders() const { return m_GroupHeaders; }
  const CIndexPoints<AUDIO_INDEX_POINT>& AudioFrames() const { return m_AudioFrames; }
  size_t MemoryBytes() const;

 private:
  HRESULT ConsumeVideo(const BYTE* pData, size_t cb);
  HRESULT TakeHits(const START_CODE_HIT* pHits, size_t cHits, LONGLONG llFirstCode);
  HRESULT ConsumeAudio(const BYTE* pData, size_t cb);
  HRESULT DecideLookahead();
  bool FreeFrameLength(size_t iAt, size_t* pcbFrame, bool* pbWait);
  void FindLikeHeaders();
  void DropLookahead(size_t cb);
  void BeginFrame(LONGLONG llOffset, DWORD dwSamplingHz, DWORD dwSamples);
  HRESULT EndFrame();
  void LoseSync();

  ESourceKind m_eKind = ESourceKind::Other;
  PFN_SCAN_START_CODES m_pfnScan = nullptr;
  LONGLONG m_llStart = 0;
  LONGLONG m_llOffset = 0;  // file offset of the next byte
  uint64_t m_llCount = 0;   // pictures or whole frames
  CIndexPoints<STREAM_INDEX_POINT> m_SequenceHeaders;
  CIndexPoints<STREAM_INDEX_POINT> m_GroupHeaders;
  CIndexPoints<AUDIO_INDEX_POINT> m_AudioFrames;

  // Video: the last three bytes before m_llOffset (0xFF for bytes before the file), the first
  // bytes of the scan (for an earlier range's rate byte when ranges are joined), and the first
  // sequence header's rate byte.
  BYTE m_abCarry[3] = {0xFF, 0xFF, 0xFF};
  size_t m_cbKnown = 0;     // how many of those are the file's (given to Start or consumed)
  BYTE m_abBefore[3] = {};  // the bytes Start was given, for Append to compare
  size_t m_cbBefore = 0;
  BYTE m_abHead[4] = {};
  size_t m_cbHead = 0;
  bool m_bSequenceSeen = false;  // the first sequence header was found
  bool m_bRateRead = false;      // and its rate byte was read
  LONGLONG m_llRateOffset = 0;   // where that byte is
  int32_t m_nFrameRateCode = 0;

  // Audio: the rest of the frame being walked and its own figures; whether the next byte after
  // the last frame is expected to be a header; the frames before the walk's first break.
  DWORD m_cbBodyLeft = 0;
  AUDIO_INDEX_POINT m_Frame = {};
  LONGLONG m_llAudioTime = 0;
  bool m_bInSync = true;
  bool m_bLeading = true;
  uint64_t m_llLeadingCount = 0;
  // The bytes not told yet (a header split between two pieces, a free-format frame until the next
  // header, the bytes scanned for a sync), [m_iLookBegin, m_iLookEnd) of abBytes, the first at
  // file offset m_llLook; twice what any decision needs, so the buffer is compacted at most once
  // for that many bytes taken in. For each of them that begins a free-format header, where the
  // next header like it begins (aiNext, over the bytes there when m_bLikeKnown was set), so that
  // a scan through bytes of many such headers costs no more than a pass over each. Allocated when
  // first needed.
  static constexpr size_t LOOK_NEED_BYTES = AUDIO_FREE_FORMAT_MAX_BYTES + 4;
  static constexpr size_t LOOK_BYTES = 2 * LOOK_NEED_BYTES;
  static constexpr size_t FREE_HEADER_KINDS = 6 * 3 * 64;  // layer and CRC, rate, byte 3's bits
  struct LOOKAHEAD {
    BYTE abBytes[LOOK_BYTES];
    uint16_t aiNext[LOOK_BYTES];
    uint16_t aiLast[FREE_HEADER_KINDS];
  };
  std::unique_ptr<LOOKAHEAD> m_pLook;
  size_t m_iLookBegin = 0;
  size_t m_iLookEnd = 0;
  LONGLONG m_llLook = 0;
  bool m_bLikeKnown = false;
};

// The length in bytes of the MPEG-1 audio frame (Layers I to III) whose header is abHeader, with
// its sampling rate and samples; 0 for an invalid header (no sync, not MPEG-1, reserved layer,
// free-format or bad bitrate, reserved sampling rate).
DWORD AudioFrameLength(const BYTE abHeader[4], DWORD* pdwSamplingHz, DWORD* pdwSamplesPerFrame);
// The bit rate in kbit/s of the header AudioFrameLength takes; 0 for one it refuses.
DWORD AudioBitrateKbps(const BYTE abHeader[4]);
