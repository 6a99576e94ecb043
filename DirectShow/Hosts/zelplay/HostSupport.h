// What a host program of the filter needs around it: the module loaded at run time (the DLL on
// Windows, the .so natively) and the filter made from its class object, the wide command line,
// whether stderr is a terminal, and the text forms of wide strings and HRESULTs. HostSupport.cpp
// holds the portable part; posix/ and windows/HostPlatform.cpp the rest.
#pragma once

#include <string>
#include <vector>

#include "ZelPlatform.h"

typedef HRESULT(STDAPICALLTYPE* PfnDllGetClassObject)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* PfnDllRegisterServer)();

// The filter module, loaded until the object goes. Free it only after every object it made is
// released (and, for a host that called CoInitialize, after CoUninitialize).
class CZelModule {
 public:
  CZelModule() = default;
  ~CZelModule() { Free(); }
  CZelModule(const CZelModule&) = delete;
  CZelModule& operator=(const CZelModule&) = delete;

  // Loads the module from `path`, or when it is empty from the folder of the running program.
  // Returns a message on failure, empty on success.
  std::string Load(const std::wstring& path);
  void Free();

  // The module's full path (valid once loaded).
  const std::wstring& Path() const { return m_path; }
  // A new filter from the module's class object, with one reference for the caller.
  HRESULT CreateFilter(IBaseFilter** ppFilter) const;
  // DllRegisterServer / DllUnregisterServer; NULL when the module does not export it.
  PfnDllRegisterServer RegisterServer() const { return m_pfnRegisterServer; }
  PfnDllRegisterServer UnregisterServer() const { return m_pfnUnregisterServer; }

 private:
  void* m_pHandle = nullptr;
  PfnDllGetClassObject m_pfnGetClassObject = nullptr;
  PfnDllRegisterServer m_pfnRegisterServer = nullptr;
  PfnDllRegisterServer m_pfnUnregisterServer = nullptr;
  std::wstring m_path;
};

// The performance counter now (QueryPerformanceCounter): the hosts' time stamps.
LONGLONG PerformanceCounter();
// The performance counter now in seconds: the benchmarks' clock.
double PerformanceSeconds();
// The command line as wide strings (argv[0] first).
std::vector<std::wstring> WideArguments(int argc, char** argv);
bool StderrIsTerminal();
// UTF-8 of a wide string.
std::string Narrow(const std::wstring& s);
// The system's words for an error (FormatMessageW), in lower case without the final period:
// "file not found"; empty when the system has none.
std::string ErrorWords(HRESULT hr);
// The words and the code, "file not found (0x80070002)"; the code alone when there are no words.
std::string HResultText(HRESULT hr);
