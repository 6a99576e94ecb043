// The HRESULT printer of EXPECT_HR / ASSERT_HR: hex with the usual names, the same verdict as
// EXPECT_EQ, and plain integers still printed as integers.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "TestHResult.h"

// Checks the text and the comparisons of CTestHResult against literal strings and against plain
// HRESULT values. Each listed code prints as 0x and eight hex digits, followed by a name in
// brackets where one is known, so 7 gives only 0x00000007, while an unwrapped HRESULT still prints
// in decimal.
TEST(HResultPrinter, PrintsHexWithTheUsualNames) {
  const struct {
    HRESULT hr;
    const char* pText;
  } cases[] = {
      {S_OK, "0x00000000 (S_OK)"},
      {S_FALSE, "0x00000001 (S_FALSE)"},
      {E_UNEXPECTED, "0x8000FFFF (E_UNEXPECTED)"},
      {E_POINTER, "0x80004003 (E_POINTER)"},
      {E_ACCESSDENIED, "0x80070005 (E_ACCESSDENIED)"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       "0x80070002 (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))"},
      {VFW_E_NOT_CONNECTED, "0x80040209 (VFW_E_NOT_CONNECTED)"},
      {static_cast<HRESULT>(0x80041234u), "0x80041234"},
      {static_cast<HRESULT>(7), "0x00000007"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.pText, testing::PrintToString(CTestHResult(c.hr)));
  }
}

TEST(HResultPrinter, FailureMessageShowsBothSides) {
  // The gtest-spi macros pass only if the inner assertion fails and its message contains the given
  // text, so the same comparison runs twice, once for each side.
  EXPECT_NONFATAL_FAILURE(EXPECT_HR(S_OK, E_POINTER), "0x80004003 (E_POINTER)");
  EXPECT_NONFATAL_FAILURE(EXPECT_HR(S_OK, E_POINTER), "0x00000000 (S_OK)");
  EXPECT_FATAL_FAILURE(ASSERT_HR(E_FAIL, S_FALSE), "0x00000001 (S_FALSE)");
  EXPECT_NONFATAL_FAILURE(EXPECT_HR_NE(E_FAIL, E_FAIL), "0x80004005 (E_FAIL)");
}

TEST(HResultPrinter, SameVerdictAsEqualityOfTheValues) {
  const HRESULT values[] = {S_OK, S_FALSE, E_FAIL, E_POINTER, static_cast<HRESULT>(0x80000000u)};
  for (HRESULT a : values) {
    for (HRESULT b : values) {
      EXPECT_EQ(a == b, CTestHResult(a) == CTestHResult(b));
      EXPECT_EQ(a != b, CTestHResult(a) != CTestHResult(b));
    }
  }
}

TEST(HResultPrinter, PlainIntegersPrintAsBefore) {
  const HRESULT hr = E_POINTER;
  // HRESULT is a signed long, so an unwrapped E_POINTER comes out as a negative decimal number.
  EXPECT_EQ(std::to_string(hr), testing::PrintToString(hr));
  EXPECT_EQ("-5", testing::PrintToString(static_cast<HRESULT>(-5)));
}
