// On Windows the name a path opens has no trailing dots and spaces (unless the path begins with
// "\\?\"), and the extension is taken from that name.
#include "core/SourcePath.h"

#include <gtest/gtest.h>

#include <cwchar>

TEST(ResolvedPath, TrailingDotsAndSpacesAreStripped) {
  struct Case {
    const wchar_t* path;
    size_t cchResolved;
    ESourceKind kind;
  } const cases[] = {
      {L"C:\\rec\\clip.ves", 15, ESourceKind::Video},
      {L"C:\\rec\\clip.ves.", 15, ESourceKind::Video},
      {L"C:\\rec\\clip.ves ", 15, ESourceKind::Video},
      {L"C:\\rec\\clip.AES. . ..", 15, ESourceKind::Audio},
      {L"C:\\rec\\clip.ves.tmp.", 19, ESourceKind::Other},
      {L"C:\\rec\\clip. ves", 16, ESourceKind::Other},  // only trailing ones go
      {L"C:\\rec.ves\\...", 11, ESourceKind::Other},    // a folder's dot never counts
      {L"\\\\?\\C:\\rec\\clip.ves.", 20, ESourceKind::Other},
      {L"...", 0, ESourceKind::Other},
      {L"", 0, ESourceKind::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvedPathLength(c.path), c.cchResolved) << c.path;
    EXPECT_EQ(SourceKindFromPath(c.path), c.kind) << c.path;
  }
}
