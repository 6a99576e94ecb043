// The host programs' error texts (zel_host's HResultText): the system's words for the code, on
// one line in lower case as part of a sentence, followed by the code; the code alone when the
// system has no words for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "HostSupport.h"

namespace {

TEST(HostSupport, ErrorsAreInWordsFollowedByTheirCode) {
  for (HRESULT hr : {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), E_ACCESSDENIED,
                     HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)}) {
    char code[16];
    snprintf(code, sizeof(code), " (0x%08X)", static_cast<unsigned>(hr));
    const std::string text = HResultText(hr);
    SCOPED_TRACE(text);
    ASSERT_GT(text.size(), std::string(code).size() + 1);
    EXPECT_EQ(text.substr(text.size() - std::string(code).size()), code);
    const std::string words = text.substr(0, text.size() - std::string(code).size());
    EXPECT_EQ(words, ErrorWords(hr));
    EXPECT_TRUE(words[0] >= 'a' && words[0] <= 'z');
    EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(words.back(), '.');
    EXPECT_NE(words.back(), ' ');
  }
  EXPECT_EQ(HResultText(static_cast<HRESULT>(0x2000BEEF)), "0x2000BEEF");
  EXPECT_EQ(ErrorWords(static_cast<HRESULT>(0x2000BEEF)), "");
}

}  // namespace
