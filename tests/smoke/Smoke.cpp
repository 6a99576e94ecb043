// Proves the harness: the platform header compiles and a test runs on each target.
#include "ZelPlatform.h"
#include <gtest/gtest.h>

TEST(Harness, PlatformHeaderGivesHresultBasics) {
  EXPECT_TRUE(SUCCEEDED(S_OK));
  EXPECT_TRUE(FAILED(E_POINTER));
  EXPECT_EQ(sizeof(GUID), 16u);
}
