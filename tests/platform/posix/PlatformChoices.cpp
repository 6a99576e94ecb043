// Natively a byte that does not decode becomes its escape, U+DC00 plus the byte.
#include "../PlatformTestUtil.h"

std::wstring zeltest::LenientlyDecodedByte(unsigned char b) {
  return std::wstring(1, static_cast<wchar_t>(0xDC00 + b));
}
