// The core tests' file helpers.
#include "CoreTestFiles.h"

#include <atomic>

namespace {

// Loops because WriteFile takes a DWORD count and may write less than asked. Empty input returns
// true without a call.
bool WriteAll(HANDLE hFile, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t left = bytes.size() - done;
    // Pieces are capped at 1 GiB, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
    const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
    DWORD written = 0;
    // A call that succeeds but writes nothing counts as failure; otherwise done would never
    // advance and the loop would not end.
    if (!WriteFile(hFile, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool WriteWith(const std::wstring& path, const Bytes& bytes, DWORD dwDisposition) {
  const HANDLE hFile = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, dwDisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER liZero;
  liZero.QuadPart = 0;
  // The seek makes OPEN_ALWAYS append; after CREATE_ALWAYS the file is empty, so its end is offset
  // 0.
  const bool ok = SetFilePointerEx(hFile, liZero, nullptr, FILE_END) && WriteAll(hFile, bytes);
  CloseHandle(hFile);
  return ok;
}

}  // namespace

Bytes PatternBytes(size_t cb, unsigned seed) {
  Bytes bytes(cb);
  unsigned state = seed * 2654435761u + 1;
  for (size_t i = 0; i < cb; ++i) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23 because the low bits of such a generator repeat quickly: the lowest byte
    // has a period of only 256.
    bytes[i] = static_cast<BYTE>(state >> 16);
  }
  return bytes;
}

bool AppendBytes(const std::wstring& path, const Bytes& bytes) {
  return WriteWith(path, bytes, OPEN_ALWAYS);
}

bool WriteBytes(const std::wstring& path, const Bytes& bytes) {
  return WriteWith(path, bytes, CREATE_ALWAYS);
}

Bytes ReadAllBytes(const std::wstring& path) {
  Bytes bytes;
  const HANDLE hFile = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return bytes;
  BYTE chunk[65536];
  DWORD got = 0;
  while (ReadFile(hFile, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  CloseHandle(hFile);
  return bytes;
}

CTempFolder::CTempFolder() {
  // Shared by all instances, and atomic so that folders made on different threads get different
  // numbers.
  static std::atomic<unsigned> s_next{0};
  WCHAR temp[MAX_PATH + 1] = {};
  const DWORD cch = GetTempPathW(MAX_PATH + 1, temp);
  if (cch == 0 || cch > MAX_PATH) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring candidate = std::wstring(temp) + L"zelcore-" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(s_next++);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      m_root = candidate;
      return;
    }
    // Only a name already taken is worth another number; any other error leaves m_root empty,
    // which IsValid() reports.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

CTempFolder::~CTempFolder() {
  // RemoveDirectoryW needs an empty folder, so files go first, then folders newest first, which
  // takes a nested one before its parent.
  for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) DeleteFileW(it->c_str());
  for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) RemoveDirectoryW(it->c_str());
  if (!m_root.empty()) RemoveDirectoryW(m_root.c_str());
}

std::wstring CTempFolder::File(const std::wstring& name) {
  std::wstring path = m_root + L"/" + name;
  m_files.push_back(path);
  return path;
}

std::wstring CTempFolder::Folder(const std::wstring& name) {
  std::wstring path = m_root + L"/" + name;
  // Only a folder created here is recorded, so one that already existed is not removed through
  // this list.
  if (CreateDirectoryW(path.c_str(), nullptr)) m_folders.push_back(path);
  return path;
}

std::wstring TestDataPath(const char* name) {
  const std::string narrow = std::string(ZEL_TEST_DATA_DIR) + "/" + name;
  // Widens char by char without decoding, so the path must be ASCII.
  return std::wstring(narrow.begin(), narrow.end());
}
