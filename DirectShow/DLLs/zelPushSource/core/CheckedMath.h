// Checked 64-bit arithmetic for positions and times: each function returns false, and leaves its
// result alone, when the result has no 64-bit value.
#pragma once

#include "ZelPlatform.h"

#include <limits>

// a + b.
inline bool CheckedAdd(LONGLONG a, LONGLONG b, LONGLONG* pSum) {
  if (b > 0 && a > std::numeric_limits<LONGLONG>::max() - b) return false;
  if (b < 0 && a < std::numeric_limits<LONGLONG>::min() - b) return false;
  *pSum = a + b;
  return true;
}

// a * b for a, b >= 0.
inline bool CheckedMul(LONGLONG a, LONGLONG b, LONGLONG* pProduct) {
  if (a != 0 && b > std::numeric_limits<LONGLONG>::max() / a) return false;
  *pProduct = a * b;
  return true;
}

// floor(a * b / c) for a >= 0 and b, c > 0 with (c - 1) * b representable.
inline bool MulDivFloor(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG* pResult) {
  LONGLONG llWhole = 0;
  if (!CheckedMul(a / c, b, &llWhole)) return false;
  return CheckedAdd(llWhole, a % c * b / c, pResult);
}
