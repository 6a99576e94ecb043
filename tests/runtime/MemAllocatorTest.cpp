// Conformance of CLSID_MemoryAllocator and its samples: the same cases run against our native
// allocator and, under Windows, against the platform's own, which is what shows ours faithful;
// and on both targets against the output pins' own pool (the same code as our native one).
// Order: interfaces, properties, commit and decommit, blocking, sample fields, recycling. Where
// the platform's allocator is looser than the published rules, the exact rule is checked on ours
// only (posix/MemAllocatorRulesTest.cpp).
#include "RuntimeTestUtil.h"

#include "AMFilter.h"

#include <chrono>
#include <future>
#include <thread>
#include <vector>
#include "TestHResult.h"

namespace {

constexpr auto kPrompt = std::chrono::seconds(10);  // "wakes promptly" bound, generous on purpose

// What a case runs against.
enum class EAllocator { Memory, Pool };

// Runs each case once per allocator kind. For Memory the allocator set up by the base class stays
// in m_pAlloc; for Pool it is replaced before the case starts, so the cases themselves need not
// know which one they use.
class MemAllocatorTest : public rt::AllocatorTest,
                         public ::testing::WithParamInterface<EAllocator> {
 protected:
  void SetUp() override {
    rt::AllocatorTest::SetUp();
    if (GetParam() == EAllocator::Pool) {
      ASSERT_HR(S_OK, CreateSamplePool(m_pAlloc.Receive()));
    }
  }
};

// Supplies the last part of the test name. It may contain only letters, digits and underscores,
// which is why there are no spaces in these names.
const char* AllocatorName(const ::testing::TestParamInfo<EAllocator>& info) {
  return info.param == EAllocator::Memory ? "MemoryAllocator" : "SamplePool";
}

TEST_P(MemAllocatorTest, ExposesIUnknownAndIMemAllocatorOnly) {
  CInterfacePtr<IUnknown> unk;
  EXPECT_HR(S_OK, m_pAlloc->QueryInterface(IID_IUnknown, unk.ReceiveVoid()));
  CInterfacePtr<IBaseFilter> notThere;
  // IBaseFilter stands for any interface an allocator does not have. The refusal must leave the
  // pointer null.
  EXPECT_HR(E_NOINTERFACE, m_pAlloc->QueryInterface(IID_IBaseFilter, notThere.ReceiveVoid()));
  EXPECT_EQ(nullptr, notThere.Get());
}

// One row of the alignment table. The request is filled in the order cBuffers, cbBuffer, cbAlign,
// cbPrefix, so {4, 1000, 16, 0} asks for four buffers of 1000 bytes, aligned to 16, without a
// prefix.
struct PropsCase {
  const char* label;
  ALLOCATOR_PROPERTIES request;
  HRESULT expected;
};

TEST_P(MemAllocatorTest, SetPropertiesValidatesTheAlignment) {
  const PropsCase cases[] = {
      {"align 1", {4, 1000, 1, 0}, S_OK},
      {"align 16", {4, 1000, 16, 0}, S_OK},
      {"align 0", {4, 1000, 0, 0}, VFW_E_BADALIGN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ALLOCATOR_PROPERTIES req = c.request;
    ALLOCATOR_PROPERTIES got{};
    EXPECT_EQ(c.expected, m_pAlloc->SetProperties(&req, &got));
    if (c.expected == S_OK) {
      EXPECT_EQ(req.cBuffers, got.cBuffers);
      // The size may be granted larger than asked, for instance rounded up to the alignment: 1000
      // bytes at 16 would become 63 * 16 = 1008. The number of buffers and the alignment must come
      // back as requested.
      EXPECT_GE(got.cbBuffer, req.cbBuffer);
      EXPECT_EQ(req.cbAlign, got.cbAlign);
      // GetProperties must report what was granted, not what was asked for, so it is compared with
      // got instead of req.
      ALLOCATOR_PROPERTIES now{};
      EXPECT_HR(S_OK, m_pAlloc->GetProperties(&now));
      EXPECT_EQ(got.cBuffers, now.cBuffers);
      EXPECT_EQ(got.cbBuffer, now.cbBuffer);
    }
  }
}

TEST_P(MemAllocatorTest, GrantsTheRequestOfTheVideoPinExactly) {
  ALLOCATOR_PROPERTIES req{12, 1048576, 1, 0};
  ALLOCATOR_PROPERTIES got{};
  ASSERT_HR(S_OK, m_pAlloc->SetProperties(&req, &got));
  EXPECT_EQ(12, got.cBuffers);
  // With an alignment of 1 there is nothing to round up to, so here the exact size is demanded,
  // unlike in the alignment test above.
  EXPECT_EQ(1048576, got.cbBuffer);
  EXPECT_EQ(1, got.cbAlign);
  EXPECT_EQ(0, got.cbPrefix);
}

TEST_P(MemAllocatorTest, EachSampleHasItsOwnBuffer) {
  ALLOCATOR_PROPERTIES req{3, 100, 64, 8};
  ALLOCATOR_PROPERTIES got{};
  ASSERT_HR(S_OK, m_pAlloc->SetProperties(&req, &got));
  EXPECT_EQ(8, got.cbPrefix);
  ASSERT_HR(S_OK, m_pAlloc->Commit());
  // All three samples are held at the same time. Were each released before the next was fetched,
  // the allocator could hand out the same buffer three times.
  std::vector<CInterfacePtr<IMediaSample>> held(3);
  for (auto& s : held) {
    ASSERT_HR(S_OK, Get(&s));
    EXPECT_GE(s->GetSize(), 100);
  }
  // The buffers do not overlap: each one's bytes survive writes to the others.
  for (size_t i = 0; i < held.size(); ++i) {
    BYTE* p = nullptr;
    held[i]->GetPointer(&p);
    // The fill values are 1, 2 and 3, never 0, so a buffer that merely started out zeroed cannot
    // pass for a written one. All writes finish before the first check.
    memset(p, static_cast<int>(i + 1), 100);
  }
  for (size_t i = 0; i < held.size(); ++i) {
    BYTE* p = nullptr;
    held[i]->GetPointer(&p);
    // The first and the last byte written are checked, so an overlap with a neighbour on either
    // side would show.
    EXPECT_EQ(static_cast<BYTE>(i + 1), p[0]);
    EXPECT_EQ(static_cast<BYTE>(i + 1), p[99]);
  }
}

TEST_P(MemAllocatorTest, CommitNeedsProperties) {
  // No particular error code is required for a commit without properties. What matters is that the
  // allocator stays uncommitted, which GetBuffer then confirms.
  EXPECT_TRUE(FAILED(m_pAlloc->Commit()));
  CInterfacePtr<IMediaSample> s;
  EXPECT_HR(VFW_E_NOT_COMMITTED, Get(&s));
}

TEST_P(MemAllocatorTest, GetBufferNeedsACommit) {
  ALLOCATOR_PROPERTIES req{2, 64, 1, 0};
  ALLOCATOR_PROPERTIES got{};
  ASSERT_HR(S_OK, m_pAlloc->SetProperties(&req, &got));
  CInterfacePtr<IMediaSample> s;
  EXPECT_HR(VFW_E_NOT_COMMITTED, Get(&s));
  ASSERT_HR(S_OK, m_pAlloc->Commit());
  EXPECT_HR(S_OK, m_pAlloc->Commit()) << "a second Commit is harmless";
  EXPECT_HR(S_OK, Get(&s));
  // The sample goes back before Decommit, so the second half of the test starts with nothing
  // outstanding.
  s.Reset();
  ASSERT_HR(S_OK, m_pAlloc->Decommit());
  EXPECT_HR(S_OK, m_pAlloc->Decommit()) << "a second Decommit is harmless";
  EXPECT_HR(VFW_E_NOT_COMMITTED, Get(&s));
}

TEST_P(MemAllocatorTest, PropertiesChangeOnlyWhileDecommittedWithEverySampleHome) {
  Ready(2, 64);
  ALLOCATOR_PROPERTIES req{4, 128, 1, 0};
  ALLOCATOR_PROPERTIES got{};
  EXPECT_HR(VFW_E_ALREADY_COMMITTED, m_pAlloc->SetProperties(&req, &got));

  CInterfacePtr<IMediaSample> out;
  ASSERT_HR(S_OK, Get(&out));
  // Decommit succeeds although a sample is out, but the properties stay locked until it is back.
  // The error changes from VFW_E_ALREADY_COMMITTED to VFW_E_BUFFERS_OUTSTANDING.
  ASSERT_HR(S_OK, m_pAlloc->Decommit());
  EXPECT_HR(VFW_E_BUFFERS_OUTSTANDING, m_pAlloc->SetProperties(&req, &got));

  out.Reset();
  EXPECT_HR(S_OK, m_pAlloc->SetProperties(&req, &got));
  EXPECT_EQ(4, got.cBuffers);
  ASSERT_HR(S_OK, m_pAlloc->Commit());
  // The new properties must really take effect: four samples of 128 bytes can be held together,
  // where two of 64 existed before, and a fifth is not to be had.
  std::vector<CInterfacePtr<IMediaSample>> four(4);
  for (auto& s : four) {
    ASSERT_HR(S_OK, Get(&s));
    EXPECT_EQ(128, s->GetSize());
  }
  CInterfacePtr<IMediaSample> fifth;
  EXPECT_HR(VFW_E_TIMEOUT, Get(&fifth, AM_GBF_NOWAIT));
}

TEST_P(MemAllocatorTest, LastReleaseReturnsTheSampleToTheFreeList) {
  Ready(1, 64);
  CInterfacePtr<IMediaSample> s;
  ASSERT_HR(S_OK, Get(&s));
  CInterfacePtr<IMediaSample> none;
  // The only sample is out. AM_GBF_NOWAIT turns what would be a blocking wait into an immediate
  // VFW_E_TIMEOUT.
  EXPECT_HR(VFW_E_TIMEOUT, Get(&none, AM_GBF_NOWAIT));
  s->AddRef();
  s->Release();  // still held once: stays out
  EXPECT_HR(VFW_E_TIMEOUT, Get(&none, AM_GBF_NOWAIT));
  s.Reset();
  EXPECT_HR(S_OK, Get(&s, AM_GBF_NOWAIT));
}

TEST_P(MemAllocatorTest, GetBufferBlocksUntilASampleComesBack) {
  Ready(1, 64);
  CInterfacePtr<IMediaSample> held;
  ASSERT_HR(S_OK, Get(&held));

  std::promise<HRESULT> result;
  std::future<HRESULT> done = result.get_future();
  std::thread waiter([&] {
    IMediaSample* s = nullptr;
    // Flags of 0 allow blocking, so this call returns only when the held sample comes back or the
    // allocator is decommitted.
    HRESULT hr = m_pAlloc->GetBuffer(&s, nullptr, nullptr, 0);
    if (s) s->Release();
    // The result is set after the sample has been released, so once the future is ready the waiter
    // no longer holds anything.
    result.set_value(hr);
  });
  // Still blocked while the only sample is out (a loaded machine can only make this pass).
  EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::milliseconds(50)));
  held.Reset();
  ASSERT_EQ(std::future_status::ready, done.wait_for(kPrompt));
  EXPECT_HR(S_OK, done.get());
  waiter.join();
}

TEST_P(MemAllocatorTest, DecommitWakesABlockedGetBuffer) {
  Ready(1, 64);
  CInterfacePtr<IMediaSample> held;
  ASSERT_HR(S_OK, Get(&held));

  std::promise<HRESULT> result;
  std::future<HRESULT> done = result.get_future();
  std::thread waiter([&] {
    // Begins as rt::Garbage so that the null check after the call shows that a woken, failing
    // GetBuffer clears its output.
    IMediaSample* s = rt::Garbage<IMediaSample>();
    HRESULT hr = m_pAlloc->GetBuffer(&s, nullptr, nullptr, 0);
    EXPECT_EQ(nullptr, s);
    if (SUCCEEDED(hr) && s) s->Release();
    result.set_value(hr);
  });
  EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::milliseconds(50)));
  ASSERT_HR(S_OK, m_pAlloc->Decommit());
  ASSERT_EQ(std::future_status::ready, done.wait_for(kPrompt));
  // Any failure code will do; the point is that the waiter comes back without a sample.
  EXPECT_TRUE(FAILED(done.get()));
  waiter.join();

  // The sample still out stays usable until released, and a new Commit serves again.
  BYTE* p = nullptr;
  ASSERT_HR(S_OK, held->GetPointer(&p));
  // Writes the full 64 bytes after Decommit. The memory of a sample still out may therefore not be
  // freed by Decommit, only once that sample has come home.
  memset(p, 0x5A, 64);
  held.Reset();
  // SetProperties is not called again: the properties outlive a Decommit, so Commit alone is
  // enough.
  ASSERT_HR(S_OK, m_pAlloc->Commit());
  EXPECT_HR(S_OK, Get(&held, AM_GBF_NOWAIT));
}

// --- sample fields ------------------------------------------------------------------------------

class MediaSampleTest : public MemAllocatorTest {
 protected:
  // Each case starts with the only sample of a one-sample allocator in hand. A second GetBuffer
  // without a wait can succeed only after m_pSample has been released.
  void SetUp() override {
    MemAllocatorTest::SetUp();
    Ready(1, 256);
    ASSERT_HR(S_OK, Get(&m_pSample));
  }
  void TearDown() override {
    // The sample is returned before the base class tears down the allocator it belongs to.
    m_pSample.Reset();
    MemAllocatorTest::TearDown();
  }
  CInterfacePtr<IMediaSample> m_pSample;
};

TEST_P(MediaSampleTest, ComesWithTheFullBufferAsItsDataLength) {
  EXPECT_EQ(256, m_pSample->GetSize());
  // A new sample counts as full, not as empty: the data length starts at the buffer size of 256.
  EXPECT_EQ(256, m_pSample->GetActualDataLength());
  BYTE* p = rt::Garbage<BYTE>();
  EXPECT_HR(S_OK, m_pSample->GetPointer(&p));
  EXPECT_NE(nullptr, p);
}

TEST_P(MediaSampleTest, DataLengthCannotExceedTheBuffer) {
  // The rows run in order on one sample and build on each other. The last one asks for 257 of 256
  // bytes, is refused, and must leave the 256 set by the row before.
  const struct {
    LONG length;
    HRESULT expected;
    LONG after;
  } cases[] = {
      {0, S_OK, 0},
      {100, S_OK, 100},
      {256, S_OK, 256},
      {257, VFW_E_BUFFER_OVERFLOW, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(c.expected, m_pSample->SetActualDataLength(c.length));
    EXPECT_EQ(c.after, m_pSample->GetActualDataLength());
  }
}

TEST_P(MediaSampleTest, FlagsDefaultOffAndFollowTheirSetters) {
  // Pointers to members let one loop test three pairs of getter and setter. STDMETHODCALLTYPE is
  // part of the pointer type, since the calling convention of COM methods has to match.
  const struct {
    const char* label;
    HRESULT (STDMETHODCALLTYPE IMediaSample::*is)();
    HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL);
  } flags[] = {
      {"sync point", &IMediaSample::IsSyncPoint, &IMediaSample::SetSyncPoint},
      {"preroll", &IMediaSample::IsPreroll, &IMediaSample::SetPreroll},
      {"discontinuity", &IMediaSample::IsDiscontinuity, &IMediaSample::SetDiscontinuity},
  };
  IMediaSample* s = m_pSample.Get();
  for (const auto& f : flags) {
    SCOPED_TRACE(f.label);
    // The getters answer yes with S_OK and no with S_FALSE. Both are success codes, so SUCCEEDED
    // could not tell them apart and the exact value is compared.
    EXPECT_HR(S_FALSE, (s->*f.is)());
    EXPECT_HR(S_OK, (s->*f.set)(TRUE));
    EXPECT_HR(S_OK, (s->*f.is)());
    EXPECT_HR(S_OK, (s->*f.set)(FALSE));
    EXPECT_HR(S_FALSE, (s->*f.is)());
  }
}

TEST_P(MediaSampleTest, TimesAreUnsetUntilGiven) {
  REFERENCE_TIME start = -7;
  REFERENCE_TIME stop = -7;
  EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, m_pSample->GetTime(&start, &stop));

  REFERENCE_TIME s0 = 1000;
  REFERENCE_TIME e0 = 5000;
  ASSERT_HR(S_OK, m_pSample->SetTime(&s0, &e0));
  EXPECT_HR(S_OK, m_pSample->GetTime(&start, &stop));
  EXPECT_EQ(1000, start);
  EXPECT_EQ(5000, stop);

  // Without a stop time GetTime still succeeds, with a code of its own, and fills in start + 1 as
  // the stop: 1000 gives 1001.
  ASSERT_HR(S_OK, m_pSample->SetTime(&s0, nullptr));
  EXPECT_HR(VFW_S_NO_STOP_TIME, m_pSample->GetTime(&start, &stop));
  EXPECT_EQ(1000, start);
  EXPECT_EQ(1001, stop);

  // Null for both times takes them back, and the sample is again without any time.
  ASSERT_HR(S_OK, m_pSample->SetTime(nullptr, nullptr));
  EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, m_pSample->GetTime(&start, &stop));
}

TEST_P(MediaSampleTest, MediaTimesAreUnsetUntilGiven) {
  LONGLONG start = -7;
  LONGLONG stop = -7;
  // Media times are kept apart from the stream times above and have their own error code for the
  // unset state.
  EXPECT_HR(VFW_E_MEDIA_TIME_NOT_SET, m_pSample->GetMediaTime(&start, &stop));
  LONGLONG s0 = 12;
  LONGLONG e0 = 34;
  ASSERT_HR(S_OK, m_pSample->SetMediaTime(&s0, &e0));
  EXPECT_HR(S_OK, m_pSample->GetMediaTime(&start, &stop));
  EXPECT_EQ(12, start);
  EXPECT_EQ(34, stop);
  ASSERT_HR(S_OK, m_pSample->SetMediaTime(nullptr, nullptr));
  EXPECT_HR(VFW_E_MEDIA_TIME_NOT_SET, m_pSample->GetMediaTime(&start, &stop));
}

TEST_P(MediaSampleTest, MediaTypeIsADeepCopyAndAbsentByDefault) {
  // S_FALSE means that no type is attached to this sample. It is a success code, so a caller has
  // to look at the pointer, which must have been set to null.
  AM_MEDIA_TYPE* got = rt::Garbage<AM_MEDIA_TYPE>();
  EXPECT_HR(S_FALSE, m_pSample->GetMediaType(&got));
  EXPECT_EQ(nullptr, got);

  BYTE format[6] = {1, 2, 3, 4, 5, 6};
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Stream;
  mt.subtype = MEDIASUBTYPE_MPEG1Video;
  mt.formattype = FORMAT_None;
  mt.cbFormat = sizeof(format);
  mt.pbFormat = format;
  ASSERT_HR(S_OK, m_pSample->SetMediaType(&mt));
  format[0] = 99;  // the sample kept its own copy

  ASSERT_HR(S_OK, m_pSample->GetMediaType(&got));
  // GetMediaType allocates the structure and leaves it to the caller to free. The owner is set up
  // before the assertions, so the type is also freed when one of them returns early.
  const CMediaTypePtr owner(got);
  ASSERT_NE(nullptr, got);
  EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Stream, got->majortype));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_MPEG1Video, got->subtype));
  ASSERT_EQ(sizeof(format), got->cbFormat);
  ASSERT_NE(nullptr, got->pbFormat);
  // The format block handed out must be separate memory, not the test's own array. The first byte
  // is still 1 although the array now begins with 99.
  EXPECT_NE(format, got->pbFormat);
  EXPECT_EQ(1, got->pbFormat[0]);
  EXPECT_EQ(6, got->pbFormat[5]);
}

TEST_P(MediaSampleTest, GetBufferHandsOutARecycledSampleInItsFreshState) {
  REFERENCE_TIME s0 = 10;
  REFERENCE_TIME e0 = 20;
  LONGLONG m0 = 1;
  LONGLONG m1 = 2;
  // Sets fields away from their defaults so that a leftover would be noticed when the same sample
  // is handed out again.
  m_pSample->SetTime(&s0, &e0);
  m_pSample->SetMediaTime(&m0, &m1);
  m_pSample->SetSyncPoint(TRUE);
  m_pSample->SetPreroll(TRUE);
  m_pSample->SetDiscontinuity(TRUE);
  m_pSample->SetActualDataLength(5);
  m_pSample.Reset();

  ASSERT_HR(S_OK, Get(&m_pSample, AM_GBF_NOWAIT));  // the allocator's only sample, again
  REFERENCE_TIME a = 0;
  REFERENCE_TIME b = 0;
  EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, m_pSample->GetTime(&a, &b));
  EXPECT_HR(S_FALSE, m_pSample->IsSyncPoint());
  EXPECT_HR(S_FALSE, m_pSample->IsPreroll());
  EXPECT_HR(S_FALSE, m_pSample->IsDiscontinuity());
  // The data length is not checked here: the platform's allocator under Wine hands the sample
  // back with the length it last had (posix/MemAllocatorRulesTest.cpp checks ours).
}

INSTANTIATE_TEST_SUITE_P(Both, MemAllocatorTest,
                         ::testing::Values(EAllocator::Memory, EAllocator::Pool), AllocatorName);
// Cases are instantiated per test suite, and a derived fixture is a suite of its own. Without this
// line the sample tests would not run, although the base suite is instantiated above.
INSTANTIATE_TEST_SUITE_P(Both, MediaSampleTest,
                         ::testing::Values(EAllocator::Memory, EAllocator::Pool), AllocatorName);

}  // namespace
