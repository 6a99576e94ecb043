// Temporary folders and file helpers over the Win32 file functions (std::filesystem removes the
// folder tree).
#include "TestFiles.h"

#include <atomic>
#include <filesystem>
#include <system_error>

namespace {

// Creates temporary folders, reads and writes whole files, generates repeatable byte patterns and
// grows a file piece by piece from a second thread. File access goes through OpenShared, and both
// writing and appending end in WriteAll. Failures come back as false, an empty path or an empty
// vector rather than as exceptions from the file calls. The folder serial is atomic and shared by
// every CTempFolder in the process, so two folders made at once get different names.
std::atomic<unsigned> g_folderSerial(0);

// Sharing both read and write lets a test hold the file open elsewhere while it is appended to;
// that other handle must share writing too, or this open fails.
HANDLE OpenShared(const std::wstring& path, DWORD dwCreation) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     NULL, dwCreation, FILE_ATTRIBUTE_NORMAL, NULL);
}

// WriteFile takes a 32-bit count, so large data goes out in pieces of at most 256 MiB: 600 MiB is
// written as 256, 256 and 88. Zero bytes succeed without touching pData.
bool WriteAll(HANDLE h, const void* pData, size_t cb) {
  const BYTE* p = static_cast<const BYTE*>(pData);
  while (cb > 0) {
    DWORD chunk = cb > 0x10000000u ? 0x10000000u : static_cast<DWORD>(cb);
    DWORD written = 0;
    // A successful write of zero bytes counts as failure, since the loop would otherwise never
    // end.
    if (!WriteFile(h, p, chunk, &written, NULL) || written == 0) return false;
    p += written;
    cb -= written;
  }
  return true;
}

}  // namespace

CTempFolder::CTempFolder() {
  WCHAR base[MAX_PATH + 1] = {0};
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  // A result above MAX_PATH means the path did not fit. The folder path then stays empty, which
  // the destructor takes as nothing to remove.
  if (n == 0 || n > MAX_PATH) return;
  std::wstring root(base);
  if (!root.empty() && root.back() != L'\\' && root.back() != L'/') root += L'/';
  const wchar_t sep = root.back();
  for (int attempt = 0; attempt < 100; attempt++) {
    std::wstring candidate = root + L"zeltest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(g_folderSerial.fetch_add(1));
    std::error_code ec;
    // create_directory returns false for a folder that already exists, so a leftover one is never
    // adopted; the next serial is tried instead.
    if (std::filesystem::create_directory(std::filesystem::path(candidate), ec)) {
      m_path = candidate + sep;
      return;
    }
  }
}

CTempFolder::~CTempFolder() {
  if (m_path.empty()) return;
  std::error_code ec;
  // The stored path ends in a separator, which is cut off to name the folder itself. The
  // error_code overload reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(std::filesystem::path(m_path.substr(0, m_path.size() - 1)), ec);
}

std::wstring CTempFolder::Folder(const std::wstring& name) const {
  const std::wstring path = File(name);
  CreateDirectoryW(path.c_str(), NULL);
  return path;
}

bool WriteFileBytes(const std::wstring& path, const void* pData, size_t cb) {
  HANDLE h = OpenShared(path, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(h, pData, cb);
  CloseHandle(h);
  return ok;
}

bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes) {
  return WriteFileBytes(path, bytes.data(), bytes.size());
}

bool AppendFileBytes(const std::wstring& path, const void* pData, size_t cb) {
  HANDLE h = OpenShared(path, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // A new handle starts at offset 0, so without this seek the append would overwrite the
  // beginning.
  bool ok = SetFilePointerEx(h, zero, NULL, FILE_END) && WriteAll(h, pData, cb);
  CloseHandle(h);
  return ok;
}

bool AppendFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes) {
  return AppendFileBytes(path, bytes.data(), bytes.size());
}

bool ReadFileBytes(const std::wstring& path, std::vector<BYTE>* pBytes) {
  if (pBytes == NULL) return false;
  pBytes->clear();
  HANDLE h = OpenShared(path, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return false;
  BYTE buffer[65536];
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(h, buffer, sizeof(buffer), &read, NULL)) {
      ok = false;
      break;
    }
    // A successful read of zero bytes marks the end of the file.
    if (read == 0) break;
    pBytes->insert(pBytes->end(), buffer, buffer + read);
  }
  CloseHandle(h);
  return ok;
}

std::wstring TestDataPath(const std::wstring& name) {
  std::string dir(ZEL_TEST_DATA_DIR);
  return std::wstring(dir.begin(), dir.end()) + L"/" + name;
}

// Each four-byte group holds its own index, low byte first, so a misplaced read shows where it
// came from: bytes 1024 to 1027 are 00 01 00 00, group 256.
std::vector<BYTE> NumberedBytes(size_t cb) {
  std::vector<BYTE> bytes(cb);
  for (size_t i = 0; i < cb; i++) {
    size_t group = i / 4;
    bytes[i] = static_cast<BYTE>(group >> (8 * (i % 4)));
  }
  return bytes;
}

// The same seed gives the same bytes on every run, as unsigned arithmetic wraps. Bits 16 to 23 are
// taken because the low bits of such a generator repeat quickly.
std::vector<BYTE> PatternBytes(size_t cb, unsigned seed) {
  std::vector<BYTE> bytes(cb);
  unsigned state = seed * 2654435761u + 1;
  for (size_t i = 0; i < cb; ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<BYTE>(state >> 16);
  }
  return bytes;
}

// The alphabet must not be empty, because its size is the divisor. With three entries, a noise
// byte of 7 picks entry 1.
std::vector<BYTE> DrawnBytes(size_t cb, const std::vector<BYTE>& alphabet, unsigned seed) {
  const std::vector<BYTE> noise = PatternBytes(cb, seed);
  std::vector<BYTE> bytes(cb);
  for (size_t i = 0; i < cb; ++i) bytes[i] = alphabet[noise[i] % alphabet.size()];
  return bytes;
}

std::vector<BYTE> JoinedBytes(std::initializer_list<std::vector<BYTE>> pieces) {
  std::vector<BYTE> all;
  for (const std::vector<BYTE>& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

std::vector<BYTE> RepeatedBytes(const std::vector<BYTE>& piece, size_t times) {
  std::vector<BYTE> all;
  for (size_t i = 0; i < times; ++i) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

// Each group is 86 bytes: an 8-byte sequence header, a 6-byte GOP header and 12 pictures of 6
// bytes. The header's last byte, 0x13, carries frame-rate code 3 in its low four bits.
std::vector<BYTE> RecordingBytes(size_t cGroups) {
  const std::vector<BYTE> sequence = {0x00, 0x00, 0x01, 0xB3, 0x0B, 0x00, 0x90, 0x13};
  const std::vector<BYTE> group = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08};
  const std::vector<BYTE> picture = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F};
  return RepeatedBytes(JoinedBytes({sequence, group, RepeatedBytes(picture, 12)}), cGroups);
}

std::vector<BYTE> TestDataBytes(const std::wstring& name) {
  std::vector<BYTE> bytes;
  // A read that fails midway leaves its partial bytes behind, so they are dropped here.
  if (!ReadFileBytes(TestDataPath(name), &bytes)) bytes.clear();
  return bytes;
}

CChunkedWriter::CChunkedWriter(const std::wstring& path, const std::vector<BYTE>& source,
                               size_t cbChunk)
    : m_path(path),
      m_source(source),
      m_cbChunk(cbChunk == 0 ? 1 : cbChunk),
      m_written(0),
      m_failed(false) {}

CChunkedWriter::~CChunkedWriter() { Join(); }

bool CChunkedWriter::AppendNext() {
  size_t done = m_written.load();
  if (done >= m_source.size()) return false;
  size_t cb = m_source.size() - done < m_cbChunk ? m_source.size() - done : m_cbChunk;
  if (!AppendFileBytes(m_path, m_source.data() + done, cb)) {
    m_failed = true;
    return false;
  }
  // Advanced only after the append succeeded, so the count never runs ahead of the file. Ten bytes
  // in chunks of 4 go out as 4, 4 and 2.
  m_written = done + cb;
  return true;
}

void CChunkedWriter::Start(DWORD dwPauseMs) {
  // A thread stays joinable after its work ends, so a second Start does nothing until Join has
  // run.
  if (m_thread.joinable()) return;
  m_thread = std::thread([this, dwPauseMs] {
    while (AppendNext()) {
      if (dwPauseMs != 0 && !Done()) Sleep(dwPauseMs);
    }
  });
}

bool CChunkedWriter::Join() {
  // Waits for the remaining pieces, as nothing stops the loop early. Destroying a thread that is
  // still joinable would terminate the process, hence the call in the destructor.
  if (m_thread.joinable()) m_thread.join();
  return !m_failed.load() && Done();
}
