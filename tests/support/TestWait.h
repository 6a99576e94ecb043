// Waiting for a condition that another thread makes true: polled every 2 ms until it holds or the
// time (a generous bound, for what must happen) has passed.
#pragma once

#include "ZelPlatform.h"

template <class Pred>
bool WaitUntil(Pred pred, DWORD dwMilliseconds) {
  const ULONGLONG ullDeadline = GetTickCount64() + dwMilliseconds;
  while (!pred()) {
    if (GetTickCount64() >= ullDeadline) return false;
    Sleep(2);
  }
  return true;
}
