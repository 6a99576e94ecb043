// The filter's media type rules, applied at Load: the type chosen for the kind of source the
// path names, and the default source type of a filter with no file.
#pragma once

#include "ZelPlatform.h"
#include "MType.h"
#include "core/SourcePath.h"

constexpr ULONG AUDIO_STREAM_SAMPLE_SIZE = 9600;

// Assigns to *pmt the complete type for the extension of path's file-name component: ".ves" the
// MPEG-1 video stream type, ".aes" the MPEG-1 audio stream type (case-insensitive). Any other
// extension, none, or a NULL path leaves *pmt as it was. S_OK; E_POINTER for a NULL pmt.
HRESULT SelectMediaTypeByExtension(LPCWSTR path, CMediaType* pmt);
// The same for the kind a path's extension names (Load's, decided once): Other leaves *pmt.
HRESULT SelectMediaTypeForKind(ESourceKind kind, CMediaType* pmt);

// Assigns the default source type: MEDIATYPE_Stream, subtype GUID_NULL, fixed-size samples of 1
// byte, no format. NULL is ignored.
void SetDefaultSourceType(CMediaType* pmt);
