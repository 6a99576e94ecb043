// CRefTime: a reference time (100-nanosecond units) with the conversions filters use.
#pragma once

#include "ZelPlatform.h"

const LONGLONG MILLISECONDS = 1000;        // 10 ^ 3
const LONGLONG NANOSECONDS = 1000000000;   // 10 ^ 9
const LONGLONG UNITS = NANOSECONDS / 100;  // 10 ^ 7, one second in reference time

class CRefTime {
 public:
  REFERENCE_TIME m_time;

  CRefTime() : m_time(0) {}
  // From milliseconds.
  explicit CRefTime(LONG msecs)
      : m_time(static_cast<REFERENCE_TIME>(msecs) * (UNITS / MILLISECONDS)) {}
  CRefTime(REFERENCE_TIME rt) : m_time(rt) {}

  operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator=(const REFERENCE_TIME& rt) {
    m_time = rt;
    return *this;
  }
  CRefTime& operator+=(const CRefTime& rt) {
    m_time += rt.m_time;
    return *this;
  }
  CRefTime& operator-=(const CRefTime& rt) {
    m_time -= rt.m_time;
    return *this;
  }
  // Whole milliseconds, rounded toward zero.
  LONG Millisecs() const { return static_cast<LONG>(m_time / (UNITS / MILLISECONDS)); }
  REFERENCE_TIME GetUnits() const { return m_time; }
};
