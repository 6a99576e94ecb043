// The timeline's arithmetic (checked, in 64 bits) and its lookups in the index's lists.
#include "StreamTimeline.h"

#include "CheckedMath.h"
#include "StreamClock.h"

#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr LONGLONG UNITS_PER_SECOND = MEDIA_UNITS_PER_SECOND;
constexpr LONGLONG TIME_UNBOUNDED = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG MEDIA_PER_AUDIO = MEDIA_PER_AUDIO_UNITS;
constexpr LONGLONG AUDIO_PER_MEDIA = AUDIO_PER_MEDIA_UNITS;
// An audio stream with no frame indexed yet counts frames of 1152 samples at 44.1 kHz.
constexpr LONGLONG NOMINAL_AUDIO_FRAME_UNITS = 1152 * (AUDIO_TIME_UNITS_PER_SECOND / 44100);

// A non-negative value's function mirrored to negative ones; false for the one without a mirror.
template <class F>
bool Mirrored(LONGLONG llValue, LONGLONG* pResult, F f) {
  // A negative input takes the same path as its positive twin, so results round toward zero: at 25
  // fps a time of -500,000 becomes 500,000, which is picture 1, and the answer is -1, not -2.
  if (llValue >= 0) return f(llValue, pResult);
  // The smallest 64-bit value must be turned away here, because negating it below would overflow.
  if (llValue == std::numeric_limits<LONGLONG>::min()) return false;
  LONGLONG llMirror = 0;
  if (!f(-llValue, &llMirror)) return false;
  *pResult = -llMirror;
  return true;
}

// The greatest number of audio time units whose time is at or before llTime (>= 0).
LONGLONG AudioUnitsAt(LONGLONG llTime) {
  LONGLONG llUnits = TIME_UNBOUNDED;
  // The quotient is only a first estimate. The two loops after it step the count up or down until
  // its time, as AudioUnitsToMedia rounds it, is the last one not after llTime. A product too
  // large for 64 bits saturates, so callers get the last point instead of an error.
  if (!MulDivFloor(llTime, AUDIO_PER_MEDIA, MEDIA_PER_AUDIO, &llUnits)) return TIME_UNBOUNDED;
  while (llUnits < TIME_UNBOUNDED && AudioUnitsToMedia(llUnits + 1) <= llTime) ++llUnits;
  while (llUnits > 0 && AudioUnitsToMedia(llUnits) > llTime) --llUnits;
  return llUnits;
}

// The units per sample are divided out first and then multiplied by the samples, so the point's
// sampling rate must not be zero.
LONGLONG AudioFrameUnits(const AUDIO_INDEX_POINT& point) {
  return static_cast<LONGLONG>(point.dwSamplesPerFrame) *
         (AUDIO_TIME_UNITS_PER_SECOND / static_cast<LONGLONG>(point.dwSamplingHz));
}

// The number of leading points of `list` for which `before` holds (it holds for a prefix).
template <class TPoint, class Pred>
size_t CountWhile(const CIndexPoints<TPoint>& list, Pred before) {
  // Binary search: `before` holds for each point below lo and fails for each from hi on. With
  // offsets 0, 100, 200 and the test "< 150", lo goes to 2, hi follows to 2, and the count is 2;
  // the last point that passes is then list[1]. An empty list gives 0, which callers must test
  // before using k - 1.
  size_t lo = 0;
  size_t hi = list.Count();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (before(list[mid])) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

constexpr TIMELINE_ENTRY FILE_START_ENTRY = {0, 0, 0, -1};

}  // namespace

void CStreamTimeline::Adopt(CStreamIndex&& index, ESourceKind kind) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_eKind = kind;
  m_Index = std::move(index);
  // Compared after the move, so this is the kind of the index just taken, not of the one it
  // replaced.
  m_bFresh = m_Index.Kind() != kind;
  m_bFailed = false;
}

ESourceKind CStreamTimeline::Kind() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_eKind;
}

LONGLONG CStreamTimeline::IndexedEnd() const {
  std::lock_guard<std::mutex> lock(m_lock);
  // While the scan is still to be started, the old index's end says nothing about it. The answer 0
  // makes the caller read from the first byte, which is what Consume's Start expects.
  return m_bFresh ? 0 : m_Index.EndOffset();
}

bool CStreamTimeline::Growing() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return !m_bFailed && m_eKind != ESourceKind::Other;
}

HRESULT CStreamTimeline::Consume(const BYTE* pData, size_t cb) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_bFailed || m_eKind == ESourceKind::Other) return E_UNEXPECTED;
  if (m_bFresh) {
    const HRESULT hr = m_Index.Start(m_eKind);
    // m_bFresh stays set when Start fails, so IndexedEnd remains 0 and the next Consume tries the
    // start again.
    if (FAILED(hr)) return hr;
    m_bFresh = false;
  }
  const HRESULT hr = m_Index.Consume(pData, cb);
  // This failure lasts: Growing turns false and later calls are refused until Adopt clears the
  // flag.
  if (hr == E_OUTOFMEMORY) m_bFailed = true;
  return hr;
}

LONGLONG CStreamTimeline::Duration() const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_eKind == ESourceKind::Audio) return AudioUnitsToMedia(m_Index.AudioTime());
  LONGLONG llTime = TIME_UNBOUNDED;
  // The start of the picture after the last one is the end of the last: 50 pictures at 25 fps give
  // 50 x 400,000 = 20,000,000, or two seconds.
  PictureTime(m_Index.Count(), &llTime);
  return llTime;
}

LONGLONG CStreamTimeline::FrameCount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_Index.Count();
}

bool CStreamTimeline::FrameToTime(LONGLONG llFrame, LONGLONG* pllTime) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const bool bAudio = m_eKind == ESourceKind::Audio;
  return Mirrored(llFrame, pllTime, [&](LONGLONG n, LONGLONG* p) {
    return bAudio ? AudioFrameTime(n, p) : PictureTime(n, p);
  });
}

bool CStreamTimeline::TimeToFrame(LONGLONG llTime, LONGLONG* pllFrame) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const bool bAudio = m_eKind == ESourceKind::Audio;
  return Mirrored(llTime, pllFrame, [&](LONGLONG t, LONGLONG* p) {
    return bAudio ? AudioFramesAt(t, p) : PicturesAt(t, p);
  });
}

TIMELINE_ENTRY CStreamTimeline::EntryAt(LONGLONG llTime) const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (llTime < 0) return FILE_START_ENTRY;
  if (m_eKind == ESourceKind::Audio) return AudioEntryAt(llTime);
  // PicturesAt leaves this value alone when it fails, so a time too large to convert selects the
  // last entry point.
  LONGLONG llPictures = TIME_UNBOUNDED;
  PicturesAt(llTime, &llPictures);
  return VideoEntryAtPictures(llPictures);
}

TIMELINE_ENTRY CStreamTimeline::EntryBefore(LONGLONG llOffset) const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_eKind == ESourceKind::Audio) {
    const CIndexPoints<AUDIO_INDEX_POINT>& frames = m_Index.AudioFrames();
    // The comparison is strict: a frame that starts exactly at llOffset has had none of its bytes
    // delivered, so the pass is still in the one before it.
    const size_t k =
        CountWhile(frames, [&](const AUDIO_INDEX_POINT& p) { return p.llOffset < llOffset; });
    if (k == 0) return FILE_START_ENTRY;
    const AUDIO_INDEX_POINT& point = frames[k - 1];
    // As EntryAt: bytes before the first frame (found after damage) play from the file's start.
    if (point.llTime == 0) return FILE_START_ENTRY;
    return {point.llOffset, AudioUnitsToMedia(point.llTime), point.llFrame, -1};
  }
  // The later of the two lists' last headers decides, by picture count. With a sequence header at
  // 0 (no pictures) and a GOP header at 1000 (12 pictures), llOffset 1000 gives 0 and 1001 gives
  // 12. The lookup by count then settles ties just as EntryAt does.
  LONGLONG llPictures = 0;
  for (const CIndexPoints<STREAM_INDEX_POINT>* pList :
       {&m_Index.SequenceHeaders(), &m_Index.GroupHeaders()}) {
    const size_t k =
        CountWhile(*pList, [&](const STREAM_INDEX_POINT& p) { return p.llOffset < llOffset; });
    if (k > 0 && (*pList)[k - 1].llPictures > llPictures) llPictures = (*pList)[k - 1].llPictures;
  }
  return VideoEntryAtPictures(llPictures);
}

size_t CStreamTimeline::MemoryBytes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_Index.MemoryBytes();
}

// --- private; the caller holds m_lock
// --------------------------------------------------------------

CStreamTimeline::RATE CStreamTimeline::VideoRate() const {
  const FRAME_RATE rate = VideoFrameRate(m_Index.FrameRateCode());
  return {rate.llNum, rate.llDen};
}

bool CStreamTimeline::PictureTime(LONGLONG llPicture, LONGLONG* pllTime) const {
  const RATE rate = VideoRate();
  return VideoPictureTime(llPicture, {rate.llNum, rate.llDen}, pllTime);
}

bool CStreamTimeline::PicturesAt(LONGLONG llTime, LONGLONG* pllPictures) const {
  const RATE rate = VideoRate();
  LONGLONG n = 0;
  // At 24 fps picture 1 starts at 416,666 after truncation, yet 416,666 x 24 / 10,000,000 floors
  // to 0; the loop below moves the result on to 1.
  if (!MulDivFloor(llTime, rate.llNum, UNITS_PER_SECOND * rate.llDen, &n)) return false;
  // The quotient's picture starts at or before llTime; the next may start there too (its time is
  // truncated).
  LONGLONG llNext = 0;
  while (n < TIME_UNBOUNDED && PictureTime(n + 1, &llNext) && llNext <= llTime) ++n;
  *pllPictures = n;
  return true;
}

bool CStreamTimeline::AudioFrameTime(LONGLONG llFrame, LONGLONG* pllTime) const {
  const CIndexPoints<AUDIO_INDEX_POINT>& frames = m_Index.AudioFrames();
  LONGLONG llBase = 0;
  LONGLONG llBaseFrame = 0;
  LONGLONG llFrameUnits = NOMINAL_AUDIO_FRAME_UNITS;
  // The time is counted on from the last kept point at or before the frame, with that point's
  // frame duration. Before the first point it is counted from zero with the nominal duration.
  const size_t k =
      CountWhile(frames, [&](const AUDIO_INDEX_POINT& p) { return p.llFrame <= llFrame; });
  if (k > 0) {
    llBase = frames[k - 1].llTime;
    llBaseFrame = frames[k - 1].llFrame;
    llFrameUnits = AudioFrameUnits(frames[k - 1]);
  }
  LONGLONG llUnits = 0;
  if (!CheckedMul(llFrame - llBaseFrame, llFrameUnits, &llUnits) ||
      !CheckedAdd(llUnits, llBase, &llUnits)) {
    return false;
  }
  *pllTime = AudioUnitsToMedia(llUnits);
  return *pllTime != TIME_UNBOUNDED;
}

bool CStreamTimeline::AudioFramesAt(LONGLONG llTime, LONGLONG* pllFrames) const {
  const LONGLONG llUnits = AudioUnitsAt(llTime);
  const CIndexPoints<AUDIO_INDEX_POINT>& frames = m_Index.AudioFrames();
  const size_t k =
      CountWhile(frames, [&](const AUDIO_INDEX_POINT& p) { return p.llTime <= llUnits; });
  if (k == 0) {
    *pllFrames = llUnits / NOMINAL_AUDIO_FRAME_UNITS;
    return true;
  }
  // The division drops a partly elapsed frame. Nothing limits the result to the frames indexed, so
  // a time past the last point is extrapolated from it.
  const AUDIO_INDEX_POINT& point = frames[k - 1];
  *pllFrames = point.llFrame + (llUnits - point.llTime) / AudioFrameUnits(point);
  return true;
}

TIMELINE_ENTRY CStreamTimeline::VideoEntryAtPictures(LONGLONG llPictures) const {
  TIMELINE_ENTRY best = FILE_START_ENTRY;
  bool bGroup = false;
  const CIndexPoints<STREAM_INDEX_POINT>& sequences = m_Index.SequenceHeaders();
  for (const CIndexPoints<STREAM_INDEX_POINT>* pList : {&sequences, &m_Index.GroupHeaders()}) {
    const CIndexPoints<STREAM_INDEX_POINT>& list = *pList;
    const size_t k =
        CountWhile(list, [&](const STREAM_INDEX_POINT& p) { return p.llPictures <= llPictures; });
    if (k == 0) continue;
    // The first point of that picture count: a header that follows another with no picture
    // between them starts at the same time.
    const LONGLONG llCount = list[k - 1].llPictures;
    const STREAM_INDEX_POINT& point =
        list[CountWhile(list, [&](const STREAM_INDEX_POINT& p) { return p.llPictures < llCount; })];
    // At equal counts the lower offset wins. A sequence header at 5000 and its GOP header at 5012,
    // both after 12 pictures, give 5000 with no prefix. At count 0 no offset is below the file
    // start's 0, so that entry stays.
    if (llCount > best.llFrame || (llCount == best.llFrame && point.llOffset < best.llOffset)) {
      best.llOffset = point.llOffset;
      best.llFrame = llCount;
      bGroup = pList != &sequences;
    }
  }
  PictureTime(best.llFrame, &best.llTime);
  if (bGroup) {
    // A GOP header chosen alone needs the nearest sequence header before it in the file. If there
    // is none, the prefix stays -1.
    const size_t k = CountWhile(
        sequences, [&](const STREAM_INDEX_POINT& p) { return p.llOffset < best.llOffset; });
    if (k > 0) best.llPrefixOffset = sequences[k - 1].llOffset;
  }
  return best;
}

TIMELINE_ENTRY CStreamTimeline::AudioEntryAt(LONGLONG llTime) const {
  const LONGLONG llUnits = AudioUnitsAt(llTime);
  const CIndexPoints<AUDIO_INDEX_POINT>& frames = m_Index.AudioFrames();
  const size_t k =
      CountWhile(frames, [&](const AUDIO_INDEX_POINT& p) { return p.llTime <= llUnits; });
  if (k == 0) return FILE_START_ENTRY;
  const AUDIO_INDEX_POINT& point = frames[k - 1];
  // Bytes ahead of a first frame at time 0 would be skipped if playback began at that frame's
  // offset.
  if (point.llTime == 0 && point.llOffset > 0) return FILE_START_ENTRY;
  return {point.llOffset, AudioUnitsToMedia(point.llTime), point.llFrame, -1};
}

size_t NextStartCode(const BYTE* p, size_t cb, size_t iFrom) {
  // i: where the 01 may be.
  for (size_t i = iFrom + 2; i < cb;) {
    const void* pOne = std::memchr(p + i, 1, cb - i);
    if (!pOne) break;
    i = static_cast<size_t>(static_cast<const BYTE*>(pOne) - p);
    // Since i is at least iFrom + 2, looking back two bytes never reaches before iFrom. For 00 00
    // 00 01 the 01 is found at 3 and the result is 1.
    if (p[i - 1] == 0 && p[i - 2] == 0) return i - 2;
    ++i;
  }
  return cb;
}

size_t HeaderLength(const BYTE* p, size_t cb) {
  // The search begins at 4 to pass the header's own start code and its code byte.
  const size_t cbHeader = NextStartCode(p, cb, 4);
  return cbHeader < cb ? cbHeader : 0;
}

void BreakEntryLink(BYTE* p, size_t cb) {
  // The bound ends the loop both when no start code is left (i equals cb) and when the code byte
  // lies beyond the buffer.
  for (size_t i = NextStartCode(p, cb, 0); i + 4 <= cb; i = NextStartCode(p, cb, i + 4)) {
    const BYTE bCode = p[i + 3];
    if (bCode == 0xB8) {
      // A closed GOP is left as it is, and so is a header cut off before its byte 7.
      if (i + 8 <= cb && (p[i + 7] & 0x40) == 0) p[i + 7] |= 0x20;
      return;
    }
    // Sequence header, extension, user data: the GOP header may follow; anything else is past it.
    if (bCode != 0xB3 && bCode != 0xB5 && bCode != 0xB2) return;
  }
}
