// Allocation failures, natively, where our platform lets a test inject them: every `new
// (std::nothrow)` of the calling thread can be made to fail through the replacement operators
// below (one allocation at a time, each in turn), and CoTaskMemAlloc through the platform's
// seam. Each failure must come back as a clear HRESULT or as the documented quiet fallback,
// leave the filter as it was, and leak nothing.
#include "../FaultSupport.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "TestSink.h"
#include "posix/TaskMemFailAfter.h"
#include "TestHResult.h"

namespace {

// The injector: on the thread that armed it, the n-th nothrow allocation from now fails (n
// counted from 0); every other allocation, and every other thread's, is served normally.
thread_local long t_lFailAt = -1;
thread_local long t_lSeen = 0;
thread_local bool t_bInjected = false;

bool FailThisAllocation() {
  if (t_lFailAt < 0) return false;
  if (t_lSeen++ != t_lFailAt) return false;
  t_bInjected = true;
  return true;
}

struct CFailNthNew {
  explicit CFailNthNew(long n) {
    t_lSeen = 0;
    t_bInjected = false;
    t_lFailAt = n;
  }
  ~CFailNthNew() { Disarm(); }
  CFailNthNew(const CFailNthNew&) = delete;
  CFailNthNew& operator=(const CFailNthNew&) = delete;
  // Ends the injection; true when an allocation was made to fail.
  bool Disarm() {
    t_lFailAt = -1;
    return t_bInjected;
  }
};

bool IsOutOfMemoryResult(HRESULT hr) {
  return hr == E_OUTOFMEMORY || hr == E_SOURCE_FAILED ||
         hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY) ||
         hr == HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY);
}

// No sweep of this code has anywhere near this many allocations; reaching it means the
// injector is not being consulted.
const long kMaxSweep = 10000;

}  // namespace

void* operator new(std::size_t cb, const std::nothrow_t&) noexcept {
  if (FailThisAllocation()) return nullptr;
  return ::operator new(cb);
}

void* operator new[](std::size_t cb, const std::nothrow_t&) noexcept {
  if (FailThisAllocation()) return nullptr;
  return ::operator new[](cb);
}

namespace {

TEST_F(FaultTest, CreateInstanceReportsOutOfMemory) {
  long n = 0;
  for (; n < kMaxSweep; ++n) {
    HRESULT hr = E_UNEXPECTED;
    CFailNthNew failing(n);
    CUnknown* pUnk = CZelSourceControl::CreateInstance(nullptr, &hr);
    const bool bInjected = failing.Disarm();
    if (!bInjected) {
      ASSERT_NE(pUnk, nullptr);
      EXPECT_HR(S_OK, hr);
      pUnk->NonDelegatingAddRef();
      EXPECT_EQ(pUnk->NonDelegatingRelease(), 0u);
      break;
    }
    SCOPED_TRACE("allocation " + std::to_string(n));
    if (pUnk) {
      // A failure the object absorbed: it must be whole and answer as a filter.
      EXPECT_HR(S_OK, hr);
      pUnk->NonDelegatingAddRef();
      EXPECT_EQ(pUnk->NonDelegatingRelease(), 0u);
    } else {
      EXPECT_HR(E_OUTOFMEMORY, hr);
    }
  }
  EXPECT_GT(n, 0) << "no allocation was made to fail";
  EXPECT_LT(n, kMaxSweep);
}

// A loaded filter plays: a stop while the reader waits for the writer is prompt, and after the
// signal the whole file arrives. Used on filters whose Load absorbed a failed allocation.
void ExpectPlaysWhole(CZelSourceControl* pSource, const std::wstring& path) {
  std::vector<BYTE> content;
  ASSERT_TRUE(ReadFileBytes(path, &content));
  CTestSink* pSink = CTestSink::Create();
  ASSERT_NE(pSink, nullptr);
  CTestGraph graph;
  ASSERT_HR(S_OK, graph.Create());
  ASSERT_HR(S_OK, graph.Add(AsBaseFilter(pSource), L"source"));
  ASSERT_HR(S_OK, graph.Add(pSink->Filter(), L"sink"));
  ASSERT_HR(S_OK, graph.ConnectFilters(AsBaseFilter(pSource), pSink->Filter()));
  ASSERT_HR(S_OK, graph.CancelDefaultHandling(EC_COMPLETE));
  ASSERT_TRUE(SUCCEEDED(graph.Run()));
  Sleep(30);  // the file is shorter than a block: the reader waits for the writer
  const ULONGLONG t0 = GetTickCount64();
  EXPECT_HR(S_OK, graph.Stop());
  EXPECT_LT(SecondsSince(t0), kPromptSeconds) << "the stop waited for the writer";
  ASSERT_HR(S_OK, pSource->SignalEndOfWriting());
  ASSERT_TRUE(SUCCEEDED(graph.Run()));
  EXPECT_TRUE(graph.WaitForEvent(EC_COMPLETE, kGenerous));
  EXPECT_TRUE(pSink->Bytes() == content);
  graph.Release();
  pSink->Release();
}

// Each allocation that Load makes (and our platform's file and event objects under it) fails
// in turn. Load either reports running out of memory, with no pin, no handle kept and the same
// filter loadable afterwards, or it absorbed the failure and the filter has the same stream
// description and plays normally.
TEST_F(FaultTest, LoadReportsEachFailedAllocationOrPlaysNormally) {
  struct Case {
    const char* name;
    const wchar_t* file;
    bool bSidecar;
  } const cases[] = {{"video probed at Load", L"probed.ves", false},
                     {"audio with a sidecar", L"described.aes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = MakeFile(c.file, 3000);
    if (c.bSidecar) {
      ASSERT_TRUE(WriteStreamInfoSidecar(path, 3, 250));
    }
    HRESULT hrReference = E_FAIL;
    CZelSourceControl* pReference = CreateLoadedSource(path, &hrReference);
    ASSERT_HR(S_OK, hrReference);
    const LONGLONG llLatest = LatestAvailable(pReference);
    EXPECT_EQ(pReference->NonDelegatingRelease(), 0u);
    std::map<HRESULT, int> outcomes;
    long n = 0;
    for (; n < kMaxSweep; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      CZelSourceControl* pFilter = CreateSourceFilter();
      ASSERT_NE(pFilter, nullptr);
      const LONG lHandles = ZelOpenHandleCount();
      HRESULT hr = E_UNEXPECTED;
      bool bInjected = false;
      {
        CFailNthNew failing(n);
        hr = pFilter->Load(path.c_str(), nullptr);
        bInjected = failing.Disarm();
      }
      if (!bInjected) {
        EXPECT_HR(S_OK, hr);
        EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
        break;
      }
      ++outcomes[hr];
      if (FAILED(hr)) {
        EXPECT_TRUE(IsOutOfMemoryResult(hr)) << std::hex << hr;
        EXPECT_EQ(pFilter->GetPinCount(), 0);
        EXPECT_EQ(ZelOpenHandleCount(), lHandles) << "a failed Load kept a handle";
        LPOLESTR pName = reinterpret_cast<LPOLESTR>(&pName);
        EXPECT_HR(S_OK, pFilter->GetCurFile(&pName, nullptr));
        EXPECT_EQ(pName, nullptr);
        EXPECT_HR(S_OK, pFilter->Load(path.c_str(), nullptr));
      } else {
        EXPECT_HR(S_OK, hr);
        EXPECT_EQ(LatestAvailable(pFilter), llLatest) << "another stream description";
        ExpectPlaysWhole(pFilter, path);
      }
      EXPECT_EQ(pFilter->GetPinCount(), 1);
      EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
      if (HasFailure()) return;
    }
    EXPECT_GT(n, 0);
    EXPECT_LT(n, kMaxSweep);
    for (const auto& outcome : outcomes) {
      std::printf("%s: %d of %ld failed allocations gave 0x%08X\n", c.name, outcome.second, n,
                  static_cast<unsigned>(outcome.first));
    }
  }
}

// Each allocation that starting the graph makes on the calling thread fails in turn: the pause
// reports running out of memory (E_FAIL when the worker thread cannot be started, as the base
// classes report it) or absorbs the failure, a stop always works, and the next pause
// plays the file to its end (its EC_COMPLETE waits for a Run). The file is shorter than a block,
// so the first pause delivers nothing (the reader waits for the writer).
TEST_F(FaultTest, PauseFailingToAllocateStopsCleanlyAndPlaysNextTime) {
  const std::vector<BYTE> content = NumberedBytes(1000);
  const std::wstring path = m_dir.File(L"pause.aes");
  ASSERT_TRUE(WriteFileBytes(path, content));
  std::map<HRESULT, int> outcomes;
  long n = 0;
  for (; n < kMaxSweep; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    CTestSink* pSink = CTestSink::Create();
    ASSERT_NE(pSink, nullptr);
    CZelSourceControl* pSource = nullptr;
    CTestGraph graph;
    ASSERT_EQ(BuildPlayback(path, pSink->Filter(), &graph, &pSource), "");
    HRESULT hr = E_UNEXPECTED;
    bool bInjected = false;
    {
      CFailNthNew failing(n);
      hr = graph.Pause();
      bInjected = failing.Disarm();
    }
    if (bInjected) ++outcomes[hr];
    EXPECT_TRUE(SUCCEEDED(hr) || IsOutOfMemoryResult(hr) || hr == E_FAIL) << std::hex << hr;
    const ULONGLONG t0 = GetTickCount64();
    EXPECT_HR(S_OK, graph.Stop());
    EXPECT_LT(SecondsSince(t0), kPromptSeconds);
    ASSERT_HR(S_OK, pSource->SignalEndOfWriting());
    EXPECT_TRUE(SUCCEEDED(graph.Pause()));
    EXPECT_TRUE(pSink->WaitForEndOfStream(kGenerous));
    EXPECT_TRUE(pSink->Bytes() == content);
    EXPECT_HR(S_OK, graph.Stop());
    graph.Release();
    pSink->Release();
    EXPECT_EQ(pSource->NonDelegatingRelease(), 0u);
    if (HasFailure() || !bInjected) break;
  }
  EXPECT_GT(n, 0);
  EXPECT_LT(n, kMaxSweep);
  for (const auto& outcome : outcomes) {
    std::printf("Pause: %d of %ld failed allocations gave 0x%08X\n", outcome.second, n,
                static_cast<unsigned>(outcome.first));
  }
}

// CoTaskMemAlloc failing where the filter and its pin hand memory to a caller: the name and the
// format block are left out and the call still succeeds, as documented for GetCurFile.
TEST_F(FaultTest, TaskMemoryFailuresLeaveOutTheNameAndTheFormatBlock) {
  const std::wstring path = MakeFile(L"typed.dat", 1000);
  static const BYTE kFormat[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  AM_MEDIA_TYPE given = {};
  given.majortype = MEDIATYPE_Stream;
  given.subtype = MEDIASUBTYPE_MPEG1Video;
  given.formattype = GUID_NULL;
  given.cbFormat = sizeof(kFormat);
  given.pbFormat = const_cast<BYTE*>(kFormat);

  struct Case {
    const char* name;
    LONG lSucceedFirst;  // allocations that succeed before the failures start
    bool bNameExpected;  // GetCurFile's name survives
  } const cases[] = {{"every allocation fails", 0, false},
                     {"the name is allocated, the format block is not", 1, true}};
  HRESULT hr = E_FAIL;
  CZelSourceControl* pFilter = CreateLoadedSource(path, &hr, &given);
  ASSERT_HR(S_OK, hr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LPOLESTR pName = reinterpret_cast<LPOLESTR>(&pName);
    AM_MEDIA_TYPE mt = {};
    {
      CTaskMemFailAfter failing(c.lSucceedFirst);
      EXPECT_HR(S_OK, pFilter->GetCurFile(&pName, &mt));
    }
    EXPECT_EQ(pName != nullptr, c.bNameExpected);
    if (pName) {
      EXPECT_EQ(std::wstring(pName), path);
      CoTaskMemFree(pName);
    }
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG1Video);
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.pbFormat, nullptr);
    FreeMediaType(mt);
  }

  // The pin's own copy for a connection: the same quiet loss of the block.
  CMediaType proposed;
  {
    CTaskMemFailAfter failing(0);
    EXPECT_HR(S_OK, pFilter->Stream()->GetMediaType(0, &proposed));
  }
  EXPECT_EQ(proposed.subtype, MEDIASUBTYPE_MPEG1Video);
  EXPECT_EQ(proposed.cbFormat, 0u);
  EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);

  // Load itself keeps the caller's type without its block when the copy fails.
  pFilter = CreateSourceFilter();
  ASSERT_NE(pFilter, nullptr);
  {
    CTaskMemFailAfter failing(0);
    EXPECT_HR(S_OK, pFilter->Load(path.c_str(), &given));
  }
  AM_MEDIA_TYPE kept = {};
  LPOLESTR pName = nullptr;
  EXPECT_HR(S_OK, pFilter->GetCurFile(&pName, &kept));
  CoTaskMemFree(pName);
  EXPECT_EQ(kept.subtype, MEDIASUBTYPE_MPEG1Video);
  EXPECT_EQ(kept.cbFormat, 0u);
  FreeMediaType(kept);

  // With memory back, the block is copied whole.
  EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
  pFilter = CreateLoadedSource(path, &hr, &given);
  ASSERT_HR(S_OK, hr);
  AM_MEDIA_TYPE whole = {};
  pName = nullptr;
  EXPECT_HR(S_OK, pFilter->GetCurFile(&pName, &whole));
  CoTaskMemFree(pName);
  ASSERT_EQ(whole.cbFormat, sizeof(kFormat));
  EXPECT_EQ(std::memcmp(whole.pbFormat, kFormat, sizeof(kFormat)), 0);
  FreeMediaType(whole);
  EXPECT_EQ(pFilter->NonDelegatingRelease(), 0u);
}

}  // namespace
