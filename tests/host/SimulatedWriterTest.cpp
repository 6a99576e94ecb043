// zelplay's simulated writer (CSimulatedWriter of zel_host): it streams the source into the media
// file chunk by chunk as it reads it, whatever the sizes, then signals the end of writing once;
// and it refuses what would make it spin or fail later (no source, a chunk of 0 bytes, no rate).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Owners.h"
#include "SimulatedWriter.h"
#include "TestFiles.h"
#include "TestHResult.h"

namespace {

constexpr DWORD kGenerous = 20000;  // bound for what should happen promptly

// The filter's writer-side interface as the writer sees it: each SignalEndOfWriting is counted
// and sets an event.
class CSignalCounter : public IZelSourceControl {
 public:
  CSignalCounter() : m_hSignalled(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SetControlValue(int) override { return S_OK; }
  STDMETHODIMP SignalEndOfWriting() override {
    InterlockedIncrement(&m_lSignals);
    SetEvent(m_hSignalled.Get());
    return S_OK;
  }

  bool WaitForSignal() const {
    return WaitForSingleObject(m_hSignalled.Get(), kGenerous) == WAIT_OBJECT_0;
  }
  LONG Signals() const { return m_lSignals; }

 private:
  CScopedHandle m_hSignalled;
  LONG m_lSignals = 0;
};

PlaybackOptions WriterOptions(const CTempFolder& dir, DWORD cbChunk) {
  PlaybackOptions options;
  options.follow = dir.File(L"source.aes");
  options.media = dir.File(L"media.aes");
  options.dRate = 1e12;  // no pacing to speak of
  options.cbChunk = cbChunk;
  return options;
}

// Starts the prepared writer, waits for its one signal and checks that it wrote `expected`.
void ExpectCopies(CSimulatedWriter* pWriter, const PlaybackOptions& options,
                  const std::vector<BYTE>& expected) {
  CSignalCounter control;
  ASSERT_TRUE(pWriter->Start(&control, nullptr));
  ASSERT_TRUE(control.WaitForSignal());
  pWriter->Cancel();
  EXPECT_EQ(control.Signals(), 1);
  EXPECT_HR(S_OK, pWriter->Result());
  EXPECT_EQ(pWriter->Written(), static_cast<LONGLONG>(expected.size()));
  std::vector<BYTE> media;
  ASSERT_TRUE(ReadFileBytes(options.media, &media));
  EXPECT_TRUE(media == expected);
}

TEST(SimulatedWriter, CopiesTheSourceChunkByChunk) {
  struct Case {
    size_t cbSource;
    DWORD cbChunk;
  } const cases[] = {
      {0, 4096},                 // nothing to write: the signal alone
      {1, 1},                    // one byte
      {3000, 1},                 // a byte at a time
      {3 * 7001 + 13, 7001},     // a short last chunk
      {4 * 4096, 4096},          // whole chunks only
      {5000, 65536},             // a chunk larger than the source
      {300 * 1024 + 77, 65536},  // the default chunk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cbSource << " bytes in chunks of " << c.cbChunk);
    CTempFolder dir;
    ASSERT_TRUE(dir.IsValid());
    const PlaybackOptions options = WriterOptions(dir, c.cbChunk);
    const std::vector<BYTE> source = PatternBytes(c.cbSource, 5);
    ASSERT_TRUE(WriteFileBytes(options.follow, source));
    CSimulatedWriter writer;
    ASSERT_EQ(writer.Prepare(options), "");
    ASSERT_TRUE(writer.IsPrepared());
    ExpectCopies(&writer, options, source);
  }
}

// The source is read as it is copied, not loaded at Prepare: bytes it gains before the writer
// reaches them are copied too.
TEST(SimulatedWriter, ReadsTheSourceAsItCopiesIt) {
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  const PlaybackOptions options = WriterOptions(dir, 1000);
  const std::vector<BYTE> source = PatternBytes(5500, 7);
  ASSERT_TRUE(WriteFileBytes(options.follow, source.data(), 2000));
  CSimulatedWriter writer;
  ASSERT_EQ(writer.Prepare(options), "");
  ASSERT_TRUE(AppendFileBytes(options.follow, source.data() + 2000, source.size() - 2000));
  ExpectCopies(&writer, options, source);
}

TEST(SimulatedWriter, PrepareRefusesWhatCannotBeWritten) {
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  ASSERT_TRUE(WriteFileBytes(dir.File(L"source.aes"), PatternBytes(100)));
  struct Case {
    const char* name;
    PlaybackOptions options;
    const char* complaint;  // the start of the message
  };
  Case cases[] = {
      {"no source", WriterOptions(dir, 4096), "cannot read "},
      {"a chunk of 0 bytes", WriterOptions(dir, 0), "the writer's chunk must be 1 to 67108864"},
      {"a chunk past the largest", WriterOptions(dir, PlaybackOptions::kMaxChunk + 1),
       "the writer's chunk must be 1 to 67108864"},
      {"a rate of 0", WriterOptions(dir, 4096), "the writer's rate must be above 0"},
      {"no folder for the media file", WriterOptions(dir, 4096), "cannot create "},
  };
  cases[0].options.follow = dir.File(L"missing.aes");
  cases[3].options.dRate = 0;
  cases[4].options.media = dir.File(L"missing/media.aes");
  for (const Case& c : cases) {
    CSimulatedWriter writer;
    const std::string err = writer.Prepare(c.options);
    EXPECT_EQ(err.compare(0, std::string(c.complaint).size(), c.complaint), 0)
        << c.name << ": " << err;
    EXPECT_FALSE(writer.IsPrepared()) << c.name;
  }
}

}  // namespace
