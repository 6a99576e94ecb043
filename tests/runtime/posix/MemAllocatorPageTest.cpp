// Our allocator's block starts on a page even when the requested alignment is 1, so buffers whose
// size is a multiple of a page each start on one (file reads into them copy about a third faster
// than at malloc's 16-byte alignment). Native only: the placement is not a published rule.
#include "../RuntimeTestUtil.h"

#include <cstdint>
#include <vector>
#include "TestHResult.h"

namespace {

class MemAllocatorPageTest : public rt::ComTest {};

TEST_F(MemAllocatorPageTest, PageSizedBuffersStartOnAPageWhateverTheAlignment) {
  for (const LONG cbBuffer : {0x10000L, 0x100000L}) {
    SCOPED_TRACE(cbBuffer);
    CInterfacePtr<IMemAllocator> alloc;
    ASSERT_HR(S_OK, Create(CLSID_MemoryAllocator, IID_IMemAllocator, &alloc));
    ALLOCATOR_PROPERTIES req{12, cbBuffer, 1, 0};
    ALLOCATOR_PROPERTIES got{};
    ASSERT_HR(S_OK, alloc->SetProperties(&req, &got));
    EXPECT_EQ(1, got.cbAlign);
    ASSERT_HR(S_OK, alloc->Commit());
    std::vector<CInterfacePtr<IMediaSample>> held(12);
    for (auto& s : held) {
      ASSERT_HR(S_OK, alloc->GetBuffer(s.Receive(), nullptr, nullptr, 0));
      BYTE* p = nullptr;
      ASSERT_HR(S_OK, s->GetPointer(&p));
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 4096);
    }
    held.clear();
    EXPECT_HR(S_OK, alloc->Decommit());
  }
}

}  // namespace
