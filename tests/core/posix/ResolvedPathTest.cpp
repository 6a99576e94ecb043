// Natively the name a path opens is the whole path, so trailing dots and spaces stay in the
// extension.
#include "core/SourcePath.h"

#include <gtest/gtest.h>

#include <cwchar>

TEST(ResolvedPath, NativeNamesAreUsedAsTheyAre) {
  struct Case {
    const wchar_t* path;
    ESourceKind kind;
  } const cases[] = {
      {L"/tmp/clip.ves", ESourceKind::Video},  {L"/tmp/clip.ves.", ESourceKind::Other},
      {L"/tmp/clip.ves ", ESourceKind::Other}, {L"/tmp/clip.aes. .", ESourceKind::Other},
      {L"/tmp/dir./", ESourceKind::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvedPathLength(c.path), std::wcslen(c.path)) << c.path;
    EXPECT_EQ(SourceKindFromPath(c.path), c.kind) << c.path;
  }
}
