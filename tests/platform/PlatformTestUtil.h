// Helpers for the platform tests: unique temporary paths under GetTempPathW and a temporary file
// that goes when the test ends, written against the Win32 API so they serve both targets.
#pragma once

#include "Owners.h"
#include "ZelPlatform.h"

#include <string>

namespace zeltest {

// What this target's lenient conversion to wide text (MultiByteToWideChar without
// MB_ERR_INVALID_CHARS) makes of a byte b that does not decode: U+FFFD on Windows; natively the
// escape U+DC00 + b, so that a file name's bytes survive the way through wide text.
std::wstring LenientlyDecodedByte(unsigned char b);

// A path in the temporary folder that no other test or process uses.
inline std::wstring UniqueTempPath(const wchar_t* stem) {
  static LONG counter = 0;
  WCHAR folder[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  std::wstring path(folder, n);
  path += L"zelw32-";
  path += std::to_wstring(GetCurrentProcessId());
  path += L"-";
  path += std::to_wstring(InterlockedIncrement(&counter));
  path += L"-";
  path += stem;
  return path;
}

// Deletes the file (clearing its read-only attribute first) when the test ends.
class CTempFile {
 public:
  explicit CTempFile(const wchar_t* stem) : m_path(UniqueTempPath(stem)) {}
  ~CTempFile() {
    SetFileAttributesW(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(m_path.c_str());
  }
  CTempFile(const CTempFile&) = delete;
  CTempFile& operator=(const CTempFile&) = delete;
  const wchar_t* Path() const { return m_path.c_str(); }

 private:
  std::wstring m_path;
};

}  // namespace zeltest
