// Native only, because only our platform layer can count the live handles of the process: every
// way a reader's life ends gives back its file, its wake event and its hold on the end-of-writing
// event.
#include "core/GrowingFile.h"

#include "TestFiles.h"

#include <gtest/gtest.h>
#include "TestHResult.h"

namespace {

enum class EEnd { Destroyed, Closed, EndOfStream, AttachedAgain };

TEST(HandleRelease, EveryEndOfAReaderReleasesItsHandles) {
  CTempFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::wstring path = folder.File(L"release.ves");
  ASSERT_TRUE(WriteFileBytes(path, PatternBytes(40)));
  struct Case {
    const char* name;
    EEnd end;
  } cases[] = {{"destroyed before the end", EEnd::Destroyed},
               {"closed, then destroyed", EEnd::Closed},
               {"read to the end", EEnd::EndOfStream},
               {"attached to another file", EEnd::AttachedAgain}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_hWriteDoneEvent.Clear();
    const LONG baseline = ZelOpenHandleCount();
    ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
    {
      CGrowingFileReader reader;
      HANDLE hFile = nullptr;
      ASSERT_HR(S_OK, OpenSourceFile(path.c_str(), &hFile));
      reader.Attach(hFile);
      EXPECT_EQ(ZelOpenHandleCount(), baseline + 3);  // slot's event, wake event, file
      g_hWriteDoneEvent.Clear();                      // the reader's hold keeps the event
      EXPECT_EQ(ZelOpenHandleCount(), baseline + 3);
      BYTE buffer[16];
      DWORD cb = 0;
      ASSERT_HR(S_OK, reader.ReadBlock(buffer, sizeof(buffer), &cb));
      switch (c.end) {
        case EEnd::Destroyed:
          break;
        case EEnd::Closed:
          reader.Close();
          EXPECT_EQ(ZelOpenHandleCount(), baseline + 1);  // only the wake event
          break;
        case EEnd::EndOfStream: {
          g_hWriteDoneEvent.Signal();  // the slot is empty: this reaches nobody
          ASSERT_HR(S_OK, g_hWriteDoneEvent.Create());
          g_hWriteDoneEvent.Signal();  // the reader takes the slot's newest event
          HRESULT hr = S_OK;
          while (hr == S_OK) hr = reader.ReadBlock(buffer, sizeof(buffer), &cb);
          EXPECT_HR(READ_END_OF_STREAM, hr);
          g_hWriteDoneEvent.Clear();
          EXPECT_EQ(ZelOpenHandleCount(), baseline + 1);
          break;
        }
        case EEnd::AttachedAgain: {
          HANDLE hOther = nullptr;
          ASSERT_HR(S_OK, OpenSourceFile(path.c_str(), &hOther));
          reader.Attach(hOther);  // the slot is empty: no event is held now
          EXPECT_EQ(ZelOpenHandleCount(), baseline + 2);
          break;
        }
      }
    }
    EXPECT_EQ(ZelOpenHandleCount(), baseline);
  }
  g_hWriteDoneEvent.Clear();
}

}  // namespace
