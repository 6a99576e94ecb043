// The source record Load builds once: the path copied and its kind decided at Resolve, the file
// opened once and handed on, and handles of their own for whoever reopens it.
#include "core/SourceFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Owners.h"
#include "TestFiles.h"
#include "TestHResult.h"
#include "core/GrowingFile.h"
#include "core/StreamStatus.h"

namespace {

// What Resolve decides is the path's own rule, taken once from the record's copy.
TEST(SourceFile, ResolveCopiesThePathAndDecidesItsKind) {
  for (const wchar_t* path : {L"clip.ves", L"a.b/tone.AES", L"clip.ves.tmp", L"noext", L""}) {
    std::wstring given(path);
    CSourceFile source;
    ASSERT_HR(S_OK, source.Resolve(given.c_str()));
    const ESourceKind kind = SourceKindFromPath(given.c_str());
    const size_t cch = ResolvedPathLength(given.c_str());
    given.assign(given.size(), L'x');  // the caller's buffer changes: the record holds its own
    EXPECT_EQ(std::wstring(source.Path()), std::wstring(path));
    EXPECT_NE(source.Path(), given.c_str());
    EXPECT_EQ(source.Kind(), kind) << path;
    EXPECT_EQ(source.ResolvedLength(), cch) << path;
    EXPECT_EQ(source.File(), nullptr) << "Resolve opens nothing";
  }
  CSourceFile none;
  EXPECT_HR(E_POINTER, none.Resolve(nullptr));
  EXPECT_EQ(none.Path(), nullptr);
  EXPECT_HR(E_SOURCE_FAILED, none.Open());
  HANDLE h = nullptr;
  EXPECT_HR(E_SOURCE_FAILED, none.Reopen(&h));
  EXPECT_HR(E_POINTER, none.Reopen(nullptr));
}

// Open's handle is the record's until TakeFile hands it on; Reopen gives an independent one.
TEST(SourceFile, OpensOnceHandsTheFileOnAndReopens) {
  CTempFolder dir;
  const std::wstring path = dir.File(L"clip.ves");
  ASSERT_TRUE(WriteFileBytes(path, std::vector<BYTE>{1, 2, 3, 4}));
  CSourceFile source;
  ASSERT_HR(S_OK, source.Resolve(path.c_str()));
  ASSERT_HR(S_OK, source.Open());
  ASSERT_NE(source.File(), nullptr);
  const HANDLE hOpened = source.File();
  const CScopedHandle hTaken(source.TakeFile());
  EXPECT_EQ(hTaken.Get(), hOpened);
  EXPECT_EQ(source.File(), nullptr) << "the record no longer owns the handle";

  HANDLE hOwn = nullptr;
  ASSERT_HR(S_OK, source.Reopen(&hOwn));
  const CScopedHandle hReopened(hOwn);
  EXPECT_NE(hReopened.Get(), hTaken.Get());
  BYTE ab[8] = {};
  DWORD cb = 0;
  ASSERT_TRUE(ReadFile(hReopened.Get(), ab, sizeof(ab), &cb, nullptr));
  EXPECT_EQ(cb, 4u);
  EXPECT_EQ(ab[3], 4);

  CSourceFile missing;
  ASSERT_HR(S_OK, missing.Resolve(dir.File(L"missing.ves").c_str()));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), missing.Open());
  EXPECT_EQ(missing.File(), nullptr);
}

}  // namespace
