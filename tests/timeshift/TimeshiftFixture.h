// The timeshift tests' fixture: the streams they play (the fixtures and synthetic ones), a file
// of one written in the test's folder and played in the timeshift mode, the reference probe of
// the stream, and the reference entry point of a target.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestHResult.h"
#include "TestWait.h"
#include "TimelineReference.h"
#include "TimeshiftPlayback.h"

namespace timeshift {

using Bytes = std::vector<BYTE>;

constexpr DWORD kGenerous = 20000;  // bound for what must happen
constexpr DWORD kQuiet = 300;       // how long a test watches for what must not happen
constexpr DWORD A = AM_SEEKING_AbsolutePositioning;
constexpr DWORD R = AM_SEEKING_RelativePositioning;
constexpr DWORD I = AM_SEEKING_IncrementalPositioning;
constexpr DWORD N = AM_SEEKING_NoPositioning;
constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kPicture25 = 400000;

// A stream by name: "clip" (clip25.ves), "tone" (tone.aes), "oneseq" (8 GOPs of 12 pictures at
// 25 fps, one sequence header), "leading" (5 pictures before the first sequence header, 30000/1001
// fps), "layer1" (120 Layer I frames at 32 kHz) and "mix" (MixedAudio: runs at several rates
// with garbage, a damaged header, free-format frames and a cut last frame).
struct Stream {
  std::wstring file;  // the name it is written as (its extension tells the kind)
  ESourceKind kind;
  Bytes bytes;
};
Stream StreamNamed(const std::string& name);

class TimeshiftTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the stream's first cb bytes (all: SIZE_MAX) and opens the playback of them with the
  // flags; bSignal declares the file finished.
  void Open(const Stream& stream, DWORD dwFlags = ZEL_FOLLOW_TIMESHIFT, bool bSignal = true,
            size_t cb = SIZE_MAX, bool bSidecar = false);
  bool AppendRest(size_t cbUpTo = SIZE_MAX);
  IMediaSeeking* Seeking() { return m_play.Seeking(); }

  // The reference entry point of a time, over the bytes written so far.
  REFERENCE_ENTRY EntryAt(LONGLONG llTime) const;
  // The reference time of frame n (pictures, or audio frames within the stream).
  LONGLONG FrameTime(LONGLONG n) const;
  // The bytes a pass from the entry delivers, over the whole stream.
  Bytes PassFrom(const REFERENCE_ENTRY& entry) const {
    return ReferencePassBytes(m_stream.bytes, entry, m_stream.kind);
  }
  // The positions as the pin reports them in the selected format.
  LONGLONG Current();
  LONGLONG Duration();

  CComInit m_com;
  CTempFolder m_dir;
  CTimeshiftPlayback m_play;
  Stream m_stream;
  std::wstring m_path;
  size_t m_written = 0;
  LONG m_lObjectsAtStart = 0;
};

}  // namespace timeshift
