// Files for tests: a unique temporary folder per test (under GetTempPathW, removed with its
// contents afterwards), whole-file write, append and read, byte patterns, and a writer that
// appends a source buffer to a file chunk by chunk, either on demand or from a thread of its own
// (for growing-file tests). Files are opened sharing read and write, as a reader of a growing
// file expects.
#pragma once

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "ZelPlatform.h"

class CTempFolder {
 public:
  CTempFolder();
  ~CTempFolder();
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  bool IsValid() const { return !m_path.empty(); }
  // The folder, with a trailing separator.
  const std::wstring& Path() const { return m_path; }
  // Path of a file in the folder (the name may hold '/' for a sub-folder).
  std::wstring File(const std::wstring& name) const { return m_path + name; }
  // Creates a sub-folder and returns its path (no trailing separator).
  std::wstring Folder(const std::wstring& name) const;

 private:
  std::wstring m_path;
};

// Creates or truncates the file and writes the bytes.
bool WriteFileBytes(const std::wstring& path, const void* pData, size_t cb);
bool WriteFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes);
// Appends to the file, creating it when missing.
bool AppendFileBytes(const std::wstring& path, const void* pData, size_t cb);
bool AppendFileBytes(const std::wstring& path, const std::vector<BYTE>& bytes);
// The whole file; false when it cannot be read.
bool ReadFileBytes(const std::wstring& path, std::vector<BYTE>* pBytes);
// A test file from tests/data.
std::wstring TestDataPath(const std::wstring& name);
// cb bytes of a pattern in which every 4-byte group is its own index (little-endian), so that
// any misplaced block shows and names its offset.
std::vector<BYTE> NumberedBytes(size_t cb);
// cb pseudo-random bytes from a seed: contents that differ from one another (bytes appended to
// a file differ from those already in it), which numbered bytes of the same length do not.
std::vector<BYTE> PatternBytes(size_t cb, unsigned seed = 1);
// cb bytes drawn from `alphabet` by the same generator: random 00/01 bytes, floods of codes.
std::vector<BYTE> DrawnBytes(size_t cb, const std::vector<BYTE>& alphabet, unsigned seed);
// The pieces one after another; a piece repeated.
std::vector<BYTE> JoinedBytes(std::initializer_list<std::vector<BYTE>> pieces);
std::vector<BYTE> RepeatedBytes(const std::vector<BYTE>& piece, size_t times);
// A recording of cGroups groups of 12 pictures of 6 bytes, each group after a sequence header
// (frame-rate code 3, 25 per second) and a GOP header: 86 bytes a group.
std::vector<BYTE> RecordingBytes(size_t cGroups);
// The bytes of a test file from tests/data; empty when it cannot be read.
std::vector<BYTE> TestDataBytes(const std::wstring& name);

// Appends m_source to a file in chunks. AppendNext writes the next chunk on the caller's
// thread; Start writes all remaining chunks from a thread, pausing between them.
class CChunkedWriter {
 public:
  CChunkedWriter(const std::wstring& path, const std::vector<BYTE>& source, size_t cbChunk);
  ~CChunkedWriter();  // joins the thread
  CChunkedWriter(const CChunkedWriter&) = delete;
  CChunkedWriter& operator=(const CChunkedWriter&) = delete;

  // false when everything was written already or the write failed.
  bool AppendNext();
  // Writes the rest from a thread, Sleep(dwPauseMs) between chunks.
  void Start(DWORD dwPauseMs);
  // Waits for the thread; true when every byte was written.
  bool Join();
  size_t Written() const { return m_written.load(); }
  bool Done() const { return m_written.load() >= m_source.size(); }

 private:
  const std::wstring m_path;
  const std::vector<BYTE> m_source;
  const size_t m_cbChunk;
  std::atomic<size_t> m_written;
  std::atomic<bool> m_failed;
  std::thread m_thread;
};
