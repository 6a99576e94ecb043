// The published allocator rules that our allocator keeps exactly and the platform's allocator
// under Wine does not (it accepts any non-zero alignment, does not align buffers, reports a
// missing size as a bad alignment, answers a Decommit with VFW_E_TIMEOUT, does not check every
// pointer, frees its memory with its last reference even while samples are out, and hands a
// recycled sample out with its old data length). Native only.
#include "../RuntimeTestUtil.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>
#include "TestHResult.h"

namespace {

// Drives one allocator through its life: SetProperties, Commit, GetBuffer, release of the sample,
// Decommit. The first tests check the arithmetic of alignment, prefix and size. The later ones
// check who waits, who owns the memory and what state a sample has when it is handed out again.
// Ready takes count, size and, where given, alignment and prefix, and leaves the allocator able to
// hand out samples. Pools are kept at one to three samples so that a test can empty them.
class MemAllocatorRulesTest : public rt::AllocatorTest {};

// Zero needs its own check in the usual bit test, since 0 & (0 - 1) is 0 and would pass as a power
// of two. 12 is even but has two bits set, so testing for an even number is not enough.
TEST_F(MemAllocatorRulesTest, AlignmentMustBeAPowerOfTwo) {
  const struct {
    LONG align;
    HRESULT expected;
  } cases[] = {{1, S_OK},           {2, S_OK},           {4096, S_OK},
               {0, VFW_E_BADALIGN}, {3, VFW_E_BADALIGN}, {12, VFW_E_BADALIGN},
               {-4, VFW_E_BADALIGN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.align);
    ALLOCATOR_PROPERTIES req{2, 100, c.align, 0};
    ALLOCATOR_PROPERTIES got{};
    EXPECT_EQ(c.expected, m_pAlloc->SetProperties(&req, &got));
  }
}

// The granted size is the rounded sum of prefix and buffer, less the prefix. 100 + 8 = 108 rounds
// up to 128 at alignment 64, which leaves 120. With 1000 + 8 = 1008 the sum is already a multiple
// of 16, so 1000 stays as it is.
TEST_F(MemAllocatorRulesTest, PrefixPlusBufferIsRoundedUpToTheAlignment) {
  const struct {
    ALLOCATOR_PROPERTIES request;
    LONG granted;
  } cases[] = {
      {{2, 1000, 1, 0}, 1000}, {{2, 1000, 16, 0}, 1008}, {{2, 1000, 16, 8}, 1000},
      {{2, 100, 64, 8}, 120},  {{2, 0, 8, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.cbBuffer);
    ALLOCATOR_PROPERTIES req = c.request;
    ALLOCATOR_PROPERTIES got{};
    ASSERT_HR(S_OK, m_pAlloc->SetProperties(&req, &got));
    EXPECT_EQ(c.granted, got.cbBuffer);
    EXPECT_EQ(req.cbPrefix, got.cbPrefix);
  }
}

TEST_F(MemAllocatorRulesTest, EachPrefixStartsOnAnAlignedAddress) {
  Ready(3, 100, 64, 8);
  // All three samples are held at once, so three different buffers are checked and not one buffer
  // three times.
  std::vector<CInterfacePtr<IMediaSample>> held(3);
  for (auto& s : held) {
    ASSERT_HR(S_OK, m_pAlloc->GetBuffer(s.Receive(), nullptr, nullptr, 0));
    BYTE* p = nullptr;
    ASSERT_HR(S_OK, s->GetPointer(&p));
    // GetPointer returns the address after the prefix. The aligned address is therefore 8 bytes
    // lower.
    EXPECT_EQ(0u, (reinterpret_cast<uintptr_t>(p) - 8) % 64);
  }
}

TEST_F(MemAllocatorRulesTest, CommitWithoutASizeIsSizeNotSet) {
  EXPECT_HR(VFW_E_SIZENOTSET, m_pAlloc->Commit());
  // A count of 0 is accepted by SetProperties and refused at Commit, just as if no properties had
  // been set.
  ALLOCATOR_PROPERTIES req{0, 100, 1, 0};
  ALLOCATOR_PROPERTIES got{};
  ASSERT_HR(S_OK, m_pAlloc->SetProperties(&req, &got));
  EXPECT_HR(VFW_E_SIZENOTSET, m_pAlloc->Commit());
}

TEST_F(MemAllocatorRulesTest, DecommitAnswersABlockedGetBufferWithNotCommitted) {
  // With a pool of one and that sample held, the second GetBuffer has to wait.
  Ready(1, 64);
  CInterfacePtr<IMediaSample> held;
  ASSERT_HR(S_OK, m_pAlloc->GetBuffer(held.Receive(), nullptr, nullptr, 0));
  std::promise<HRESULT> result;
  std::future<HRESULT> done = result.get_future();
  std::thread waiter([&] {
    IMediaSample* s = nullptr;
    result.set_value(m_pAlloc->GetBuffer(&s, nullptr, nullptr, 0));
  });
  EXPECT_EQ(std::future_status::timeout, done.wait_for(std::chrono::milliseconds(20)));
  // The held sample is still out here, so Decommit must succeed without waiting for it to come
  // back.
  ASSERT_HR(S_OK, m_pAlloc->Decommit());
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(10)));
  EXPECT_HR(VFW_E_NOT_COMMITTED, done.get());
  waiter.join();
}

TEST_F(MemAllocatorRulesTest, PointerArgumentsAreChecked) {
  ALLOCATOR_PROPERTIES props{};
  EXPECT_HR(E_POINTER, m_pAlloc->SetProperties(nullptr, &props));
  EXPECT_HR(E_POINTER, m_pAlloc->SetProperties(&props, nullptr));
  EXPECT_HR(E_POINTER, m_pAlloc->GetProperties(nullptr));
  EXPECT_HR(E_POINTER, m_pAlloc->GetBuffer(nullptr, nullptr, nullptr, 0));
  EXPECT_HR(E_POINTER, m_pAlloc->ReleaseBuffer(nullptr));
  // The sample methods need a real sample, and GetBuffer hands one out only after a commit.
  Ready(1, 16);
  CInterfacePtr<IMediaSample> s;
  ASSERT_HR(S_OK, m_pAlloc->GetBuffer(s.Receive(), nullptr, nullptr, 0));
  REFERENCE_TIME t = 0;
  EXPECT_HR(E_POINTER, s->GetPointer(nullptr));
  EXPECT_HR(E_POINTER, s->GetTime(&t, nullptr));
  EXPECT_HR(E_POINTER, s->GetMediaType(nullptr));
  // A negative length is a range error, so it has its own code instead of E_POINTER.
  EXPECT_HR(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(-1));
}

TEST_F(MemAllocatorRulesTest, AnOutstandingSampleKeepsTheAllocatorAlive) {
  Ready(1, 64);
  CInterfacePtr<IMediaSample> s;
  ASSERT_HR(S_OK, m_pAlloc->GetBuffer(s.Receive(), nullptr, nullptr, 0));
  m_pAlloc->Decommit();
  // Drops the fixture's reference while the sample is out. From here the sample must keep both its
  // memory and the allocator alive, and the write to all 64 bytes below relies on that.
  m_pAlloc.Reset();
  BYTE* p = nullptr;
  ASSERT_HR(S_OK, s->GetPointer(&p));
  memset(p, 1, 64);
  s.Reset();  // frees the memory and then the allocator (the sanitizers watch this)
}

TEST_F(MemAllocatorRulesTest, ReleaseBufferRefusesASampleThatIsNotOut) {
  Ready(1, 16);
  // A raw pointer, because the address is needed again after the reference is given up; a smart
  // pointer would be empty by then.
  IMediaSample* s = nullptr;
  ASSERT_HR(S_OK, m_pAlloc->GetBuffer(&s, nullptr, nullptr, 0));
  s->Release();  // home again
  EXPECT_HR(E_INVALIDARG, m_pAlloc->ReleaseBuffer(s));
}

TEST_F(MemAllocatorRulesTest, ARecycledSampleComesBackWithTheFullBufferAsItsLength) {
  // A pool of one guarantees that the second GetBuffer returns the same sample, so leftovers of
  // the first use would show.
  Ready(1, 256);
  CInterfacePtr<IMediaSample> s;
  ASSERT_HR(S_OK, m_pAlloc->GetBuffer(s.Receive(), nullptr, nullptr, 0));
  ASSERT_HR(S_OK, s->SetActualDataLength(5));
  LONGLONG m0 = 1;
  LONGLONG m1 = 2;
  ASSERT_HR(S_OK, s->SetMediaTime(&m0, &m1));
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Stream;
  ASSERT_HR(S_OK, s->SetMediaType(&mt));
  s.Reset();
  // AM_GBF_NOWAIT turns a sample that did not come back into a failure instead of a hang.
  ASSERT_HR(S_OK, m_pAlloc->GetBuffer(s.Receive(), nullptr, nullptr, AM_GBF_NOWAIT));
  EXPECT_EQ(256, s->GetActualDataLength());
  EXPECT_HR(VFW_E_MEDIA_TIME_NOT_SET, s->GetMediaTime(&m0, &m1));
  AM_MEDIA_TYPE* type = rt::Garbage<AM_MEDIA_TYPE>();
  EXPECT_HR(S_FALSE, s->GetMediaType(&type));
  EXPECT_EQ(nullptr, type);
}

TEST_F(MemAllocatorRulesTest, ManyThreadsShareTheSamples) {
  Ready(3, 32);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Four threads compete for three samples, so a thread may have to wait inside GetBuffer until
  // another one releases.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        IMediaSample* s = nullptr;
        if (m_pAlloc->GetBuffer(&s, nullptr, nullptr, 0) != S_OK) {
          ++failures;
          continue;
        }
        // The length stays between 0 and 31, within the 32-byte buffer.
        s->SetActualDataLength(i % 32);
        s->SetSyncPoint(TRUE);
        s->Release();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  // Holding three samples at the same time shows that none was lost by the threads.
  std::vector<CInterfacePtr<IMediaSample>> all(3);
  for (auto& s : all)
    EXPECT_HR(S_OK, m_pAlloc->GetBuffer(s.Receive(), nullptr, nullptr, AM_GBF_NOWAIT));
}

}  // namespace
