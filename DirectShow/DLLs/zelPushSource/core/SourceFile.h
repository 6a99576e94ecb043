// CSourceFile: the source as a filter's Load decides it, once. It holds the path as Load received
// it (the one copy of it), how much of it names the file the system opens (ResolvedPathLength),
// the kind that resolved name names, and the file opened for reading. The probe reads the opened
// file; the pin's reader takes the handle over and borrows the path for its change
// notifications; the timeshift mode's indexer opens a handle of its own by the same path when it
// first needs one, and so does the payload output for the first header. Nobody parses or opens the
// path again.
#pragma once

#include "ZelPlatform.h"
#include "Owners.h"
#include "SourcePath.h"

#include <cstddef>
#include <memory>

class CSourceFile {
 public:
  CSourceFile() = default;
  CSourceFile(CSourceFile&&) noexcept = default;
  CSourceFile& operator=(CSourceFile&&) noexcept = default;
  CSourceFile(const CSourceFile&) = delete;
  CSourceFile& operator=(const CSourceFile&) = delete;

  // Copies pszPath and decides its kind; opens nothing. S_OK; E_POINTER for NULL; E_OUTOFMEMORY.
  // A record resolved before is emptied first (its handle closed).
  HRESULT Resolve(LPCWSTR pszPath);
  // Opens the resolved path with OpenSourceFile (its results; E_SOURCE_FAILED before Resolve).
  // The handle is the record's until TakeFile; a handle opened before is closed first.
  HRESULT Open();
  // A handle of the caller's own on the same file, opened by the path as Open opens it.
  HRESULT Reopen(HANDLE* phFile) const;

  // The path as given, NULL before Resolve; it lives as long as the record.
  LPCWSTR Path() const { return m_pszPath.get(); }
  // How many leading characters of Path() name the file that opening it opens.
  size_t ResolvedLength() const { return m_cchResolved; }
  ESourceKind Kind() const { return m_eKind; }
  // The handle Open gave, until TakeFile hands it on; NULL otherwise.
  HANDLE File() const { return m_hFile.Get(); }
  HANDLE TakeFile() { return m_hFile.Detach(); }

 private:
  std::unique_ptr<WCHAR[]> m_pszPath;
  size_t m_cchResolved = 0;
  ESourceKind m_eKind = ESourceKind::Other;
  CScopedHandle m_hFile;
};
