// The extension finder that both the media type rule and the stream probe rely on.
#include "core/SourcePath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs two path helpers over tables: one returns a pointer to the extension inside the string it
// was given, the other turns that extension into a media kind. Both slash and backslash end a
// component, so a dot before the last separator does not count, and a path without an extension
// gives the empty string at its end.
TEST(SourcePath, FindsTheExtensionOfTheLastComponent) {
  // Both components are longer than MAX_PATH, and the first holds a dot of its own, so a
  // fixed-size buffer or a stop at the first dot would miss the last extension.
  const std::wstring longName =
      std::wstring(400, L'a') + L".b/" + std::wstring(400, L'c') + L".ves";
  struct Case {
    const wchar_t* path;
    const wchar_t* extension;
  } cases[] = {
      {L"clip.ves", L".ves"},
      {L"clip.ves.tmp", L".tmp"},
      {L"a.b/clip", L""},
      {L"a.b\\clip", L""},
      {L"a.b/", L""},
      {L"a/b.c\\d", L""},
      {L"a\\b.c/d.e", L".e"},
      {L"clip.", L"."},
      {L".ves", L".ves"},
      {L"", L""},
      {longName.c_str(), L".ves"},
  };
  for (const Case& c : cases) {
    const LPCWSTR pExtension = FindPathExtension(c.path);
    EXPECT_EQ(std::wstring(pExtension), std::wstring(c.extension)) << c.path;
    // The extension is the path's own tail, not a copy.
    EXPECT_EQ(pExtension + std::wstring(pExtension).size(), c.path + std::wstring(c.path).size());
  }
}

TEST(SourcePath, KindsFollowTheExtensionInAnyAsciiCase) {
  struct Case {
    const wchar_t* path;
    ESourceKind kind;
  } cases[] = {
      {L"a.ves", ESourceKind::Video},     {L"a.VeS", ESourceKind::Video},
      {L"a.aes", ESourceKind::Audio},     {L"a.AES", ESourceKind::Audio},
      {L"a.ves.tmp", ESourceKind::Other}, {L"a.ves/b", ESourceKind::Other},
      {L"a.mpg", ESourceKind::Other},     {nullptr, ESourceKind::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceKindFromPath(c.path), c.kind) << (c.path ? c.path : L"(null)");
  }
}

}  // namespace
