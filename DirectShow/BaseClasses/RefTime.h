// CRefTime: a reference time (100-nanosecond units) that converts to and from REFERENCE_TIME, as
// the filter's start time and a pin's segment bounds are kept.
#pragma once

#include "ZelPlatform.h"

class CRefTime {
 public:
  REFERENCE_TIME m_time;

  CRefTime() : m_time(0) {}
  CRefTime(REFERENCE_TIME rt) : m_time(rt) {}

  operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator=(const REFERENCE_TIME& rt) {
    m_time = rt;
    return *this;
  }
};
