// Windows replaces a byte that does not decode by U+FFFD.
#include "../PlatformTestUtil.h"

std::wstring zeltest::LenientlyDecodedByte(unsigned char) { return std::wstring(1, L'\uFFFD'); }
