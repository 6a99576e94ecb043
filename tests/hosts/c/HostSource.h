// What the C host does with the filter through its own interfaces, on both platforms.
#ifndef ZEL_HOST_SOURCE_H_
#define ZEL_HOST_SOURCE_H_

#include "ZelPushSource.h"

// IZelFollowControl from C: the default flags, a refused combination that keeps them, and a
// round trip of every flag; leaves the default (0) set. S_OK, or the first failure, reported
// on stderr.
HRESULT CheckFollowControl(IUnknown* pSource);
// IZelSourceControl from C: SetControlValue, then SignalEndOfWriting. S_OK or the failure.
HRESULT EndWriting(IUnknown* pSource);

#endif
