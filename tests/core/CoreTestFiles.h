// File helpers for the core tests, over the same Win32 calls on both targets: a temporary folder
// that removes what the test made in it, whole-file writes and appends, byte patterns, and a
// writer thread helper.
#pragma once

#include "ZelPlatform.h"

#include <string>
#include <vector>

using Bytes = std::vector<BYTE>;

// Deterministic bytes that differ from block to block, so a misplaced block is visible.
Bytes PatternBytes(size_t cb, unsigned seed = 1);

// Writes bytes at the end of the file, creating it if needed. False on any failure.
bool AppendBytes(const std::wstring& path, const Bytes& bytes);
// Creates (or truncates) the file and writes bytes. False on any failure.
bool WriteBytes(const std::wstring& path, const Bytes& bytes);
// The whole file, or an empty vector when it cannot be read.
Bytes ReadAllBytes(const std::wstring& path);

// A fresh folder under the system's temporary folder, removed with the files and folders made
// through File() and Folder() when the object goes.
class CTempFolder {
 public:
  CTempFolder();
  ~CTempFolder();
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  bool IsValid() const { return !m_root.empty(); }
  // A path inside the folder (relative names may hold '/'); the file is deleted at the end.
  std::wstring File(const std::wstring& name);
  // Creates a sub-folder; it is removed at the end (after the files inside it).
  std::wstring Folder(const std::wstring& name);

 private:
  std::wstring m_root;
  std::vector<std::wstring> m_files;
  std::vector<std::wstring> m_folders;
};

// The path of a fixture in tests/data.
std::wstring TestDataPath(const char* name);
