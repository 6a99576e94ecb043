// Checks the native task allocator's fault-injection seam, which other tests use to drive
// allocation-failure paths.
#include "ZelPlatform.h"

#include <gtest/gtest.h>

#include "posix/TaskMemFailAfter.h"
#include "TestHResult.h"

namespace {

TEST(ComTaskMemoryFaults, AllocationsFailAfterTheGivenCount) {
  CTaskMemFailAfter guard(2);
  void* first = CoTaskMemAlloc(8);
  void* second = CoTaskMemRealloc(nullptr, 8);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(CoTaskMemAlloc(8), nullptr);
  EXPECT_EQ(CoTaskMemAlloc(0), nullptr);

  // A failed reallocation keeps the original block.
  static_cast<unsigned char*>(first)[7] = 0x5A;
  EXPECT_EQ(CoTaskMemRealloc(first, 4096), nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(first)[7], 0x5A);
  // Shrinking to zero frees without allocating, so it works while failing.
  EXPECT_EQ(CoTaskMemRealloc(second, 0), nullptr);
  CoTaskMemFree(first);

  ZelSetCoTaskMemAllocFailAfter(-1);
  void* later = CoTaskMemAlloc(8);
  EXPECT_NE(later, nullptr);
  CoTaskMemFree(later);
}

TEST(ComTaskMemoryFaults, StringFromClsidReportsOutOfMemory) {
  CTaskMemFailAfter guard(0);
  LPOLESTR text = reinterpret_cast<LPOLESTR>(&text);
  EXPECT_HR(E_OUTOFMEMORY, StringFromCLSID(CLSID_FilterGraph, &text));
  EXPECT_EQ(text, nullptr);
}

}  // namespace
