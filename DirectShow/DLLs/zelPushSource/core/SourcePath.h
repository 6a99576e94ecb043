// What a source file's path says about it: the extension of its file-name component, and the kind
// of stream that extension names, taken from the name as the system resolves it. Works on the
// full path, whatever its length.
#pragma once

#include <cstddef>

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

// How many leading characters of path name the file that opening path opens. Windows strips the
// trailing dots and spaces of a path ("clip.ves." and "clip.ves " open clip.ves), except from a
// "\\?\" path, which goes to the file system as it is; natively every name is used as it is, so
// the whole path counts ("clip.ves." is a file of its own). path must not be NULL.
size_t ResolvedPathLength(LPCWSTR path);

// The kind named by the extension of the resolved name (the first ResolvedPathLength characters),
// compared without regard to ASCII case; Other for NULL.
ESourceKind SourceKindFromPath(LPCWSTR path);
// The same for a name already resolved: the extension of the first cchResolved characters of
// path (not NULL).
ESourceKind SourceKindOfName(LPCWSTR path, size_t cchResolved);
