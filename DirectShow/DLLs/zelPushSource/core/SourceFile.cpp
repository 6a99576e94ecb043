// The source record: the path's one copy, its kind and the opened file.
#include "SourceFile.h"

#include "GrowingFile.h"
#include "StreamStatus.h"

#include <cwchar>
#include <new>

HRESULT CSourceFile::Resolve(LPCWSTR pszPath) {
  if (!pszPath) return E_POINTER;
  const size_t cch = std::wcslen(pszPath);
  std::unique_ptr<WCHAR[]> pszCopy(new (std::nothrow) WCHAR[cch + 1]);
  if (!pszCopy) return E_OUTOFMEMORY;
  std::wmemcpy(pszCopy.get(), pszPath, cch + 1);
  // The old record is untouched until the copy exists, so a failed allocation leaves it whole and
  // pszPath may even be this record's own Path().
  m_hFile.Reset();
  m_pszPath = std::move(pszCopy);
  m_cchResolved = ResolvedPathLength(m_pszPath.get());
  m_eKind = SourceKindOfName(m_pszPath.get(), m_cchResolved);
  return S_OK;
}

HRESULT CSourceFile::Open() {
  if (!m_pszPath) return E_SOURCE_FAILED;
  m_hFile.Reset();
  HANDLE hFile = nullptr;
  const HRESULT hr = OpenSourceFile(m_pszPath.get(), &hFile);
  // On any other result the record holds no handle, since the earlier one is already closed.
  if (hr == S_OK) m_hFile.Reset(hFile);
  return hr;
}

HRESULT CSourceFile::Reopen(HANDLE* phFile) const {
  if (!phFile) return E_POINTER;
  if (!m_pszPath) return E_SOURCE_FAILED;
  // Needs only the path, so it works before Open and after TakeFile.
  return OpenSourceFile(m_pszPath.get(), phFile);
}
