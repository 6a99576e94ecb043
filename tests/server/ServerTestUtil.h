// Helpers for the in-process server tests: the built module (ZelPushSource.dll or .so from the
// folder of the test program) with its exports, reading the registry, and a registry of the
// test's own. Natively each RegistrySandbox is a fresh registry file; on Windows it is the real
// registry, so a test that registers unregisters again before it ends.
#pragma once

#include <string>
#include <vector>

#include "ZelPlatform.h"

namespace servertest {

typedef HRESULT(STDAPICALLTYPE* PfnGetClassObject)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* PfnServerCall)();
// CLumLightUnknown::GetOwner called through its export. On x64 both calling conventions pass a
// member function's `this` as the first argument and return a pointer in the same register; on
// 32-bit x86 a member function is __thiscall (`this` in ECX), which the pointer says.
#if defined(_WIN32) && !defined(_WIN64)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"  // GCC applies it, and says it is not a method
typedef IUnknown*(__thiscall* PfnGetOwner)(const void* pThis);
#pragma GCC diagnostic pop
#else
typedef IUnknown* (*PfnGetOwner)(const void* pThis);
#endif

struct ServerModule {
  HMODULE hModule = nullptr;
  std::wstring path;  // as the module reports it (GetModuleFileNameW)
  PfnGetClassObject pfnGetClassObject = nullptr;
  PfnServerCall pfnCanUnloadNow = nullptr;
  PfnServerCall pfnRegisterServer = nullptr;
  PfnServerCall pfnUnregisterServer = nullptr;
  PfnGetOwner pfnGetOwner = nullptr;
};

// --- per platform (posix/ and windows/ ServerPlatform.cpp) -------------------------------------
extern const wchar_t kModuleFileName[];  // ZelPushSource.so / ZelPushSource.dll
extern const char kGetOwnerExport[];     // the export name of CLumLightUnknown::GetOwner

class RegistrySandbox {
 public:
  RegistrySandbox();
  ~RegistrySandbox();
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

 private:
  std::string m_file;
  std::string m_previous;
  bool m_hadPrevious = false;
};

// --- both platforms (ServerTestUtil.cpp) -------------------------------------------------------
// The module, loaded once for the process and kept loaded; NULL (with *pError) when it cannot be
// loaded or lacks one of its exports.
const ServerModule* LoadServerModule(std::string* pError);

// The braced text form of a GUID.
std::wstring GuidText(REFGUID guid);
// CLSID\{F9EDBB5E-...}, the filter's COM server key, and its mapper record in the default
// category, CLSID\{083863F1-...}\Instance\{F9EDBB5E-...}.
std::wstring ServerKey();
std::wstring MapperRecordKey();

// Under HKEY_CLASSES_ROOT.
bool KeyExists(const std::wstring& key);
// A REG_SZ value; an empty name is the default value.
bool ReadString(const std::wstring& key, const wchar_t* pValueName, std::wstring* pText);
std::vector<std::wstring> SubKeys(const std::wstring& key);
// Mapper records in the default category whose CLSID value names the class.
int MapperRecordsFor(REFCLSID clsid);

// Display names of the monikers EnumMatchingFilters returns for filters with an output pin of
// the major type, at least the merit.
HRESULT MatchingFilterNames(REFGUID outputMajorType, DWORD dwMerit, BOOL bInputNeeded,
                            std::vector<std::wstring>* pNames);

// Case-insensitive comparison of paths as Windows compares them.
bool SamePath(const std::wstring& a, const std::wstring& b);

}  // namespace servertest
