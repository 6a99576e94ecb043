// Shared fixture of the seeking tests: a filter loaded with a temporary elementary-stream file
// whose stream description (frame-rate code, frame count) comes from a sidecar record, its pin's
// IMediaSeeking, and a hand-driven counter for the pin's seek stopwatch.
#pragma once

#include "ZelPlatform.h"

#include <cstdint>
#include <string>
#include <vector>

#include "TestFiles.h"

class CZelSourceControl;
class CVixMediaStream;

// Garbage that output parameters are pre-filled with, so an unwanted write is visible.
constexpr LONGLONG kGarbage = 0x5A5A5A5A5A5A5A5ALL;

struct StreamSetup {
  int32_t nFrameRateCode = 3;
  int64_t llFrameCount = 250;
  const wchar_t* extension = L".ves";
  std::vector<BYTE> content = std::vector<BYTE>(1024, 0x11);
};

inline StreamSetup StreamOf(int32_t nFrameRateCode, int64_t llFrameCount) {
  StreamSetup s;
  s.nFrameRateCode = nFrameRateCode;
  s.llFrameCount = llFrameCount;
  return s;
}

#define ASSERT_PIN(p) ASSERT_TRUE((p).Error().empty()) << (p).Error()

// A loaded filter (one reference held) and its pin's IMediaSeeking (one reference held).
class CSeekingPin {
 public:
  explicit CSeekingPin(const StreamSetup& setup = StreamSetup());
  ~CSeekingPin();
  CSeekingPin(const CSeekingPin&) = delete;
  CSeekingPin& operator=(const CSeekingPin&) = delete;

  // Empty when construction succeeded, else what failed.
  const std::string& Error() const { return m_error; }

  IMediaSeeking* Seeking() const { return m_pSeeking; }
  CVixMediaStream* Pin() const { return m_pPin; }
  CZelSourceControl* Filter() const { return m_pFilter; }
  IBaseFilter* BaseFilter() const;
  const std::wstring& MediaPath() const { return m_mediaPath; }

  // Replaces the stopwatch's counter by a hand-driven one counting microseconds.
  void UseManualClock();
  void AdvanceMs(LONGLONG llMilliseconds) { m_llNowUs += llMilliseconds * 1000; }
  void AdvanceUs(LONGLONG llMicroseconds) { m_llNowUs += llMicroseconds; }

  // Positions in frames, read without disturbing the selected format: the pair (current, stop).
  bool FramePositions(LONGLONG* pCurrent, LONGLONG* pStop) const;

 private:
  static LONGLONG ReadManualClock(void* context);

  CTempFolder m_folder;
  std::wstring m_mediaPath;
  CZelSourceControl* m_pFilter = nullptr;  // one reference
  CVixMediaStream* m_pPin = nullptr;
  IMediaSeeking* m_pSeeking = nullptr;
  LONGLONG m_llNowUs = 0;
  std::string m_error;
};
