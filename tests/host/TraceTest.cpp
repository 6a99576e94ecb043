// zelplay's trace file (zel_host's CTraceLog): a header and one row per call, each stamped with
// the time stamp it returns, in time order although three threads add rows at once; nothing but
// the stamp when the log is not open; a file that cannot be created is reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "Trace.h"

namespace {

std::vector<std::string> Lines(const std::wstring& path) {
  std::vector<BYTE> bytes;
  EXPECT_TRUE(ReadFileBytes(path, &bytes));
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

LONGLONG Frequency() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return f.QuadPart;
}

// A trace of t.csv in the folder, its time zero now; returns that origin.
LONGLONG OpenNow(CTraceLog* pTrace, const CTempFolder& dir) {
  EXPECT_EQ(pTrace->Open(dir.File(L"t.csv")), "");
  LARGE_INTEGER origin;
  QueryPerformanceCounter(&origin);
  pTrace->SetOrigin(origin.QuadPart, Frequency());
  return origin.QuadPart;
}

TEST(Trace, RowsCarryTheirFieldsAndTheirStamp) {
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  CTraceLog trace;
  const LONGLONG llOrigin = OpenNow(&trace, dir);
  ASSERT_TRUE(trace.IsOpen());
  const LONGLONG llWrite = trace.Row(CTraceLog::ERow::Write, 0, 4096, 4096);
  const LONGLONG llSample = trace.Row(CTraceLog::ERow::Sample, 0, 4096, 8192);
  trace.Row(CTraceLog::ERow::Event, 4096, 0, 8192, 0x87A1, "EC_ZEL_WAITING");
  trace.Row(CTraceLog::ERow::Signal, 8192, 0, 8192, 0, "writer");
  EXPECT_LE(llOrigin, llWrite);
  EXPECT_LE(llWrite, llSample);
  ASSERT_EQ(trace.Close(), "");
  const std::vector<std::string> lines = Lines(dir.File(L"t.csv"));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "seconds,kind,offset,bytes,written,code,name");
  const char* const rest[] = {",write,0,4096,4096,,", ",sample,0,4096,8192,,",
                              ",event,4096,0,8192,34721,EC_ZEL_WAITING",
                              ",signal,8192,0,8192,,writer"};
  for (int i = 0; i < 4; ++i) {
    const std::string& line = lines[i + 1];
    const size_t comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    EXPECT_EQ(line.substr(comma), rest[i]);
    EXPECT_GE(std::atof(line.substr(0, comma).c_str()), 0.0) << line;
  }
  const double dSample = std::atof(lines[2].c_str());
  EXPECT_NEAR(dSample, static_cast<double>(llSample - llOrigin) / Frequency(), 2e-6);
}

// Three threads add rows at once: every row is there, and the time column never goes back.
TEST(Trace, RowsFromSeveralThreadsAreInTimeOrder) {
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  CTraceLog trace;
  OpenNow(&trace, dir);
  ASSERT_TRUE(trace.IsOpen());
  constexpr int kRows = 5000;  // per thread; the buffer is written in blocks meanwhile
  auto add = [](LPVOID pv) WINAPI -> DWORD {
    CTraceLog* pTrace = static_cast<CTraceLog*>(pv);
    for (int i = 0; i < kRows; ++i) pTrace->Row(CTraceLog::ERow::Sample, i, 1, i + 1);
    return 0;
  };
  HANDLE threads[3];
  for (HANDLE& h : threads) {
    h = CreateThread(nullptr, 0, add, &trace, 0, nullptr);
    ASSERT_NE(h, nullptr);
  }
  EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, 60000), WAIT_OBJECT_0);
  for (HANDLE h : threads) CloseHandle(h);
  ASSERT_EQ(trace.Close(), "");
  const std::vector<std::string> lines = Lines(dir.File(L"t.csv"));
  ASSERT_EQ(lines.size(), 1u + 3 * kRows);
  double dLast = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const double d = std::atof(lines[i].c_str());
    ASSERT_GE(d, dLast) << "row " << i;
    dLast = d;
  }
}

TEST(Trace, AClosedLogOnlyStampsAndAFileThatCannotBeMadeIsReported) {
  CTraceLog trace;
  EXPECT_FALSE(trace.IsOpen());
  LARGE_INTEGER before;
  QueryPerformanceCounter(&before);
  EXPECT_GE(trace.Row(CTraceLog::ERow::Sample, 0, 1, 1), before.QuadPart);
  EXPECT_EQ(trace.Close(), "");
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  const std::string err = trace.Open(dir.File(L"missing/t.csv"));
  EXPECT_EQ(err.compare(0, 13, "cannot create"), 0) << err;
  EXPECT_FALSE(trace.IsOpen());
}

}  // namespace
