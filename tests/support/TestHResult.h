// HRESULTs in assertions. EXPECT_HR / ASSERT_HR make the same check as EXPECT_EQ / ASSERT_EQ on
// two HRESULTs, and a failure shows each as 0x8000FFFF, with its name when it is one of the usual
// ones: "0x80004003 (E_POINTER)". HRESULT is a plain 32-bit integer, so gtest cannot print it
// differently from other integers; the assertions wrap both sides in CTestHResult instead, and
// every other integer prints as before.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <type_traits>

#include "ZelPlatform.h"

class CTestHResult {
 public:
  // Only HRESULTs: an argument of another type would change what the comparison means.
  template <class T>
  CTestHResult(T hr) : m_hr(hr) {  // NOLINT(google-explicit-constructor): used by the macros
    static_assert(std::is_same<T, HRESULT>::value, "EXPECT_HR and ASSERT_HR compare HRESULTs");
  }

  friend bool operator==(CTestHResult a, CTestHResult b) { return a.m_hr == b.m_hr; }
  friend bool operator!=(CTestHResult a, CTestHResult b) { return a.m_hr != b.m_hr; }
  // gtest's printer for failure messages: 0x8000FFFF (E_UNEXPECTED).
  friend void PrintTo(CTestHResult hr, std::ostream* os);

 private:
  HRESULT m_hr;
};

// The name of one of the usual HRESULTs, or NULL.
const char* TestHResultName(HRESULT hr);

#define EXPECT_HR(expected, actual) EXPECT_EQ(CTestHResult(expected), CTestHResult(actual))
#define ASSERT_HR(expected, actual) ASSERT_EQ(CTestHResult(expected), CTestHResult(actual))
#define EXPECT_HR_NE(unexpected, actual) EXPECT_NE(CTestHResult(unexpected), CTestHResult(actual))
#define ASSERT_HR_NE(unexpected, actual) ASSERT_NE(CTestHResult(unexpected), CTestHResult(actual))
