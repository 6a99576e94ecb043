// What zelplay needs that differs between Windows and Linux: loading the module at run time,
// the wide command line, and whether stderr is a terminal.
#pragma once

#include <string>
#include <vector>

#include "ZelPlatform.h"

typedef HRESULT(STDAPICALLTYPE* PfnDllGetClassObject)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* PfnDllCanUnloadNow)();
typedef HRESULT(STDAPICALLTYPE* PfnDllRegisterServer)();

struct ZelModule {
  void* handle = nullptr;
  PfnDllGetClassObject pfnGetClassObject = nullptr;
  PfnDllCanUnloadNow pfnCanUnloadNow = nullptr;
  PfnDllRegisterServer pfnRegisterServer = nullptr;
  PfnDllRegisterServer pfnUnregisterServer = nullptr;
  std::wstring path;
};

// Loads the module from `path`, or when it is empty from the folder of the running program.
// Returns a message on failure, empty on success.
std::string LoadZelModule(const std::wstring& path, ZelModule* pModule);
void FreeZelModule(ZelModule* pModule);

std::vector<std::wstring> WideArguments(int argc, char** argv);
bool StderrIsTerminal();
std::string Narrow(const std::wstring& s);
