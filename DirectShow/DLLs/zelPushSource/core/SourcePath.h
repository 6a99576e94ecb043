// What a source file's path says about it: the extension of its file-name component, and the kind
// of stream that extension names. Works on the full path, whatever its length.
#pragma once

#include "ZelPlatform.h"

enum class ESourceKind {
  Other,  // any other extension, or none
  Video,  // .ves: an MPEG-1 video elementary stream
  Audio,  // .aes: an MPEG-1 audio elementary stream
};

// The extension of the last path component: from its last '.' to the end, or the terminating NUL
// when that component has no dot. '/' and '\\' both separate components, so a dot in a folder
// name never counts. path must not be NULL.
LPCWSTR FindPathExtension(LPCWSTR path);

// The kind named by the extension, compared without regard to ASCII case; Other for NULL.
ESourceKind SourceKindFromPath(LPCWSTR path);
