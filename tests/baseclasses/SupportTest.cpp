// The test support itself: temporary folders and file helpers, the chunked writer, and the
// sink's recording of times, its renderer-style completion and its registration record path.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>

#include "TestFiles.h"
#include "ToyGraphTest.h"
#include "streams.h"
#include "TestHResult.h"

namespace {

// In milliseconds, as WaitForCompletion takes it.
const DWORD kWait = 20000;

// The error_code overload reports failure through ec instead of throwing, so a path that cannot be
// queried counts as absent.
bool Exists(const std::wstring& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(path), ec);
}

}  // namespace

TEST(TestFiles, TempFolderIsUniqueAndRemovedWithItsFiles) {
  // The path is copied out of the inner scope because the check for removal can only run once both
  // destructors have. Both folders are alive together when their paths are compared.
  std::wstring kept;
  {
    CTempFolder a;
    CTempFolder b;
    ASSERT_TRUE(a.IsValid());
    ASSERT_TRUE(b.IsValid());
    EXPECT_NE(a.Path(), b.Path());
    EXPECT_TRUE(Exists(a.Path()));
    ASSERT_TRUE(WriteFileBytes(a.File(L"one.bin"), NumberedBytes(100)));
    kept = a.Path();
  }
  EXPECT_FALSE(Exists(kept));
}

TEST(TestFiles, WriteAppendAndReadBack) {
  CTempFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::wstring path = folder.File(L"data.bin");
  std::vector<BYTE> bytes = NumberedBytes(70000);
  ASSERT_TRUE(WriteFileBytes(path, bytes.data(), 1000));
  // The append must start at offset 1000: 1000 bytes written plus 69000 appended give back the
  // 70000 in order.
  ASSERT_TRUE(AppendFileBytes(path, bytes.data() + 1000, bytes.size() - 1000));
  std::vector<BYTE> back;
  ASSERT_TRUE(ReadFileBytes(path, &back));
  EXPECT_EQ(back, bytes);
  ASSERT_TRUE(WriteFileBytes(path, bytes.data(), 10));  // rewriting truncates
  ASSERT_TRUE(ReadFileBytes(path, &back));
  EXPECT_EQ(back.size(), 10u);
  // The vector still holds 10 bytes from the last read, so finding it empty shows that a failed
  // read clears it.
  EXPECT_FALSE(ReadFileBytes(folder.File(L"missing.bin"), &back));
  EXPECT_TRUE(back.empty());
}

TEST(TestFiles, SubFoldersGoWithTheFolderAndPatternsFollowTheirSeed) {
  std::wstring sub;
  {
    CTempFolder folder;
    ASSERT_TRUE(folder.IsValid());
    // Folder creates the directory as well as naming it: it exists before any file is put in it.
    sub = folder.Folder(L"sub");
    EXPECT_TRUE(Exists(sub));
    const std::wstring inner = folder.File(L"sub/inner.bin");
    ASSERT_TRUE(WriteFileBytes(inner, PatternBytes(10)));
    ASSERT_TRUE(AppendFileBytes(inner, PatternBytes(10, 2)));
    std::vector<BYTE> expected = PatternBytes(10);
    const std::vector<BYTE> second = PatternBytes(10, 2);
    expected.insert(expected.end(), second.begin(), second.end());
    std::vector<BYTE> back;
    ASSERT_TRUE(ReadFileBytes(inner, &back));
    EXPECT_EQ(back, expected);
  }
  EXPECT_FALSE(Exists(sub));
  EXPECT_EQ(PatternBytes(64, 7), PatternBytes(64, 7));
  EXPECT_NE(PatternBytes(64, 7), PatternBytes(64, 8));
}

TEST(TestFiles, NumberedBytesNameTheirGroup) {
  std::vector<BYTE> bytes = NumberedBytes(4 * 300);
  for (unsigned group = 0; group < 300; group++) {
    unsigned value = 0;
    // On a little-endian machine group 258 is stored as 02 01 00 00. Running to 300 groups takes
    // the count past one byte.
    memcpy(&value, &bytes[group * 4], 4);
    EXPECT_EQ(value, group);
  }
}

TEST(TestFiles, ChunkedWriterOnDemandAndFromItsThread) {
  CTempFolder folder;
  ASSERT_TRUE(folder.IsValid());
  std::vector<BYTE> source = NumberedBytes(1000);
  std::wstring path = folder.File(L"growing.bin");
  {
    CChunkedWriter writer(path, source, 300);
    std::vector<BYTE> back;
    ASSERT_TRUE(writer.AppendNext());
    ASSERT_TRUE(ReadFileBytes(path, &back));
    EXPECT_EQ(back.size(), 300u);
    ASSERT_TRUE(writer.AppendNext());
    EXPECT_EQ(writer.Written(), 600u);
    // The thread has to carry on from byte 600, where the two calls on demand stopped. Join comes
    // before the file is read again, since until then the thread may still be appending.
    writer.Start(0);
    EXPECT_TRUE(writer.Join());
    EXPECT_TRUE(writer.Done());
    EXPECT_FALSE(writer.AppendNext());
    ASSERT_TRUE(ReadFileBytes(path, &back));
    EXPECT_EQ(back, source);
  }
  // A file that stays open for reading (and writing) is still appended to.
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A new writer adds to what the file already holds: the 1000 bytes from the first writer plus
  // its own 1000 make 2000.
  CChunkedWriter more(path, source, 512);
  more.Start(1);
  EXPECT_TRUE(more.Join());
  CloseHandle(h);
  std::vector<BYTE> back;
  ASSERT_TRUE(ReadFileBytes(path, &back));
  EXPECT_EQ(back.size(), 2000u);
}

// Both filters in a graph, not connected.
class SinkSupportTest : public ToyGraphTest {
 protected:
  void SetUp() override {
    ToyGraphTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // BuildGraph could go on to use a null filter.
    if (HasFatalFailure()) return;
    BuildGraph();
  }
};

TEST_F(SinkSupportTest, RecordsSampleTimes) {
  m_pSource->Stream()->SetBufferCount(3);
  m_pSource->Stream()->StampTimes(true);
  ASSERT_HR(S_OK, m_graph.ConnectFilters(m_pSource->Filter(), m_pSink->Filter()));
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitForEndOfStream(kWait));
  std::vector<CTestSink::Sample> samples = m_pSink->Samples();
  ASSERT_EQ(samples.size(), 3u);
  // Sample times run on without gaps: sample 2 starts at 2000 and stops at 3000, in units of 100
  // nanoseconds.
  for (size_t i = 0; i < samples.size(); i++) {
    EXPECT_TRUE(samples[i].bTimeSet) << i;
    EXPECT_TRUE(samples[i].bStopSet) << i;
    EXPECT_EQ(samples[i].tStart, static_cast<REFERENCE_TIME>(i) * 1000) << i;
    EXPECT_EQ(samples[i].tStop, static_cast<REFERENCE_TIME>(i + 1) * 1000) << i;
  }
  ASSERT_HR(S_OK, m_graph.Stop());
}

// With the graph's default handling, completion is reported once the sink (standing in for a
// renderer) has raised EC_COMPLETE.
TEST_F(SinkSupportTest, WaitForCompletionWithARendererStyleSink) {
  m_pSource->Stream()->SetBufferCount(2);
  m_pSink->NotifyCompleteOnEndOfStream(true);
  ASSERT_HR(S_OK, m_graph.ConnectFilters(m_pSource->Filter(), m_pSink->Filter()));
  ASSERT_HR(S_OK, m_graph.Run());
  LONG code = 0;
  // The code starts at 0, so EC_COMPLETE can only have come from this call.
  EXPECT_HR(S_OK, m_graph.WaitForCompletion(static_cast<LONG>(kWait), &code));
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(m_pSink->SampleCount(), 2u);
  ASSERT_HR(S_OK, m_graph.Stop());
}

// The record names a class identifier of this process, so that test processes running side by
// side never touch each other's registration.
TEST_F(SinkSupportTest, RegistrationThroughTheFilterMapper) {
  static CLSID clsid = {0, 0x7a3b, 0x4c2d, {0x9e, 0x1f, 0x60, 0x71, 0x82, 0x93, 0xa4, 0xb5}};
  // XOR with a constant keeps different process ids different: process 0x1234 gives 0x5a001234.
  // This must run before Register reads the identifier through kSetup.
  clsid.Data1 = 0x5a000000u ^ static_cast<unsigned long>(GetCurrentProcessId());
  static const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_ZelToy}};
  static WCHAR kPinName[] = L"Out";
  // The flags describe an output pin that is not rendered and has exactly one instance, offering
  // the single type in kTypes.
  static const AMOVIESETUP_PIN kPins[] = {
      {kPinName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes}};
  static const AMOVIESETUP_FILTER kSetup = {
      &clsid, L"Zel toy source", 0x200000 /* do not use in automatic building */, 1, kPins};
  m_pSource->SetSetupData(&kSetup);
  IAMovieSetup* pSetup = nullptr;
  ASSERT_HR(S_OK, m_pSource->Filter()->QueryInterface(IID_IAMovieSetup,
                                                      reinterpret_cast<void**>(&pSetup)));
  // These are EXPECT checks so that a failure still reaches Unregister and the Release below; a
  // reference left on the filter would also fail the count in TearDown.
  EXPECT_HR(S_OK, pSetup->Register());
  EXPECT_HR(S_OK, pSetup->Register());  // registering again replaces the record
  EXPECT_HR(S_OK, pSetup->Unregister());
  EXPECT_HR(S_OK, pSetup->Unregister());  // a filter the mapper does not know
  pSetup->Release();
}
