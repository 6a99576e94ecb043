// The C++ host's live-follow setup, on both platforms.
#pragma once

#include "ZelPushSource.h"

// Switches the filter to live following (every ZEL_FOLLOW_* flag) and reads the flags back.
// S_OK, or the failure (reported on stderr).
HRESULT SetLiveMode(IUnknown* pSource);
