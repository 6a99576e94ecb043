// The statuses of a block read, carried as HRESULT values. The two read statuses are positive, so
// callers compare every status exactly and never with SUCCEEDED/FAILED.
#pragma once

#include "ZelPlatform.h"

// A whole block was not there and the wait ended without the end-of-writing signal (time-out, or
// a wake by the reader's owner). The read offset is unchanged: read the same block again.
constexpr HRESULT READ_TIMED_OUT = static_cast<HRESULT>(13);

// The end of writing is known and no byte is left at the read offset: the stream has ended and
// the reader has closed the file.
constexpr HRESULT READ_END_OF_STREAM = static_cast<HRESULT>(38);

// The module's own failure code: there is no file to read, the path is null, or Load failed.
constexpr HRESULT E_SOURCE_FAILED = static_cast<HRESULT>(0x88888044UL);
