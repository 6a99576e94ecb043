// The output pin's media type rules: the types it accepts, the one type it proposes, and the
// allocator buffers it asks for (the filter's rules at Load: filter/SourceMediaType.h). They live
// with the pin because they work on CMediaType and the downstream allocator; core/ stays free of
// the base classes.
#pragma once

#include "ZelPlatform.h"
#include "MType.h"

constexpr long STREAM_BUFFER_COUNT = 12;
constexpr long VIDEO_STREAM_BUFFER_BYTES = 0x100000;  // for MEDIASUBTYPE_MPEG1Video
constexpr long OTHER_STREAM_BUFFER_BYTES = 0x10000;   // for every other subtype

// The pin's acceptance rule: S_OK for MEDIATYPE_Stream with format type GUID_NULL, whatever the
// subtype and the other fields; E_FAIL otherwise; E_POINTER for NULL.
HRESULT CheckStreamMediaType(const CMediaType* pmt);

// The pin's proposal rule, as CVixMediaStream::GetMediaType answers: any position other than 0
// (negative ones too) E_INVALIDARG, before the pointer is looked at; then E_POINTER for a NULL
// pmt; position 0 assigns a deep copy of the pin's own type and returns S_OK. A format block that
// cannot be copied is not reported: the copy then has none. The caller holds whatever lock guards
// `own`.
HRESULT GetStreamMediaType(int iPosition, const CMediaType& own, CMediaType* pmt);

// The pin's allocator rule: asks for STREAM_BUFFER_COUNT buffers of VIDEO_STREAM_BUFFER_BYTES
// when the pin's own type has subtype MEDIASUBTYPE_MPEG1Video, else OTHER_STREAM_BUFFER_BYTES;
// cbAlign and cbPrefix stay as the caller filled them. Returns SetProperties' failure, E_FAIL when
// the granted buffers are smaller than asked (fewer buffers are accepted), E_POINTER for NULLs.
HRESULT DecideStreamBufferSize(const CMediaType& own, IMemAllocator* pAlloc,
                               ALLOCATOR_PROPERTIES* pRequest);
