// In-process activation behind the native CoCreateInstance: first the class objects the process
// registered itself (CoRegisterClassObject), then the server named by
// CLSID\{clsid}\InprocServer32, which is loaded once, asked for its class object through
// DllGetClassObject, and stays loaded until CoFreeUnusedLibraries finds that its
// DllCanUnloadNow says S_OK. There are no apartments here, so ThreadingModel is not consulted.
#include <mutex>
#include <string>
#include <vector>

#include "Builtins.h"
#include "Owners.h"

namespace {

typedef HRESULT(STDAPICALLTYPE* PfnGetClassObject)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* PfnCanUnloadNow)();

const HRESULT kErrorInDll = static_cast<HRESULT>(0x800401F9L);  // CO_E_ERRORINDLL

struct Server {
  std::wstring path;
  HMODULE module = nullptr;
  PfnGetClassObject getClassObject = nullptr;
  PfnCanUnloadNow canUnloadNow = nullptr;
  int busy = 0;  // activations in progress, which the unloader must not race with
};

// Lock rule: g_lock guards g_servers and each entry's busy count; it is held while a server is
// loaded, asked DllCanUnloadNow and unloaded, never while its class factory runs.
std::mutex g_lock;
std::vector<Server*> g_servers;

// The default value of CLSID\{clsid}\InprocServer32, or false when the class is not registered.
bool RegisteredServerPath(REFCLSID rclsid, std::wstring* path) {
  WCHAR clsid[CHARS_IN_GUID];
  StringFromGUID2(rclsid, clsid, CHARS_IN_GUID);
  const std::wstring keyName = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
  CScopedKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE, key.Receive()) !=
      ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0;
  DWORD cb = 0;
  bool found =
      RegQueryValueExW(key.Get(), nullptr, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && cb > sizeof(WCHAR);
  if (found) {
    std::wstring text(cb / sizeof(WCHAR) + 1, L'\0');
    cb = static_cast<DWORD>(text.size() * sizeof(WCHAR));
    found = RegQueryValueExW(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]),
                             &cb) == ERROR_SUCCESS;
    text.resize(wcsnlen(text.c_str(), text.size()));
    *path = text;
    found = found && !path->empty();
  }
  return found;
}

// Finds or loads the server and marks it busy. Lock rule: g_lock held.
HRESULT AcquireServerLocked(const std::wstring& path, Server** ppServer) {
  for (Server* s : g_servers) {
    if (s->path == path) {
      ++s->busy;
      *ppServer = s;
      return S_OK;
    }
  }
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  Server* s = new Server;
  s->path = path;
  s->module = module;
  s->getClassObject = reinterpret_cast<PfnGetClassObject>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  s->canUnloadNow = reinterpret_cast<PfnCanUnloadNow>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  if (s->getClassObject == nullptr) {
    FreeLibrary(module);
    delete s;
    return kErrorInDll;
  }
  s->busy = 1;
  g_servers.push_back(s);
  *ppServer = s;
  return S_OK;
}

// Class objects registered by the process. Lock rule: g_classesLock guards g_classes and the
// cookie counter; it is held only to find, add or remove an entry (and AddRef it), never while a
// class object is called, so a factory may register or revoke classes itself.
struct ClassObject {
  CLSID clsid;
  DWORD cookie;
  IUnknown* pUnk;  // one reference
};
std::mutex g_classesLock;
std::vector<ClassObject> g_classes;
DWORD g_lastCookie = 0;

// The factory registered for the class, with one reference; nullptr when there is none.
IUnknown* RegisteredClassObject(REFCLSID rclsid) {
  std::lock_guard<std::mutex> lock(g_classesLock);
  for (const ClassObject& c : g_classes) {
    if (IsEqualCLSID(c.clsid, rclsid)) {
      c.pUnk->AddRef();
      return c.pUnk;
    }
  }
  return nullptr;
}

// The instance from a class object: its IClassFactory creates it.
HRESULT CreateFromClassObject(IUnknown* pClassObject, IUnknown* pUnkOuter, REFIID riid,
                              void** ppv) {
  IClassFactory* factory = nullptr;
  HRESULT hr = pClassObject->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr) && factory == nullptr) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) {
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
  }
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

}  // namespace

HRESULT ZelRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD* pdwCookie) {
  std::lock_guard<std::mutex> lock(g_classesLock);
  // Cookies are never 0 and never reused while one is registered.
  DWORD cookie = g_lastCookie;
  for (bool taken = true; taken;) {
    if (++cookie == 0) cookie = 1;
    taken = false;
    for (const ClassObject& c : g_classes) taken = taken || c.cookie == cookie;
  }
  g_lastCookie = cookie;
  pUnk->AddRef();
  g_classes.push_back(ClassObject{rclsid, cookie, pUnk});
  *pdwCookie = cookie;
  return S_OK;
}

HRESULT ZelRevokeClassObject(DWORD dwRegister) {
  IUnknown* pUnk = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_classesLock);
    for (auto it = g_classes.begin(); it != g_classes.end(); ++it) {
      if (it->cookie == dwRegister) {
        pUnk = it->pUnk;
        g_classes.erase(it);
        break;
      }
    }
  }
  if (pUnk == nullptr) return E_INVALIDARG;
  pUnk->Release();  // outside the lock: the last reference may run any code
  return S_OK;
}

HRESULT ZelCreateProcessClassInstance(REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid,
                                      void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IUnknown* pClassObject = RegisteredClassObject(rclsid);
  if (pClassObject == nullptr) return REGDB_E_CLASSNOTREG;
  const HRESULT hr = CreateFromClassObject(pClassObject, pUnkOuter, riid, ppv);
  pClassObject->Release();
  return hr;
}

HRESULT ZelCreateRegisteredInstance(REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  std::wstring path;
  if (!RegisteredServerPath(rclsid, &path)) return REGDB_E_CLASSNOTREG;
  Server* server = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    const HRESULT hr = AcquireServerLocked(path, &server);
    if (FAILED(hr)) return hr;
  }
  IUnknown* pClassObject = nullptr;
  HRESULT hr =
      server->getClassObject(rclsid, IID_IClassFactory, reinterpret_cast<void**>(&pClassObject));
  if (SUCCEEDED(hr) && pClassObject == nullptr) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) {
    hr = CreateFromClassObject(pClassObject, pUnkOuter, riid, ppv);
    pClassObject->Release();
  }
  if (FAILED(hr)) *ppv = nullptr;
  std::lock_guard<std::mutex> lock(g_lock);
  --server->busy;
  return hr;
}

void ZelFreeUnusedRegisteredLibraries() {
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto it = g_servers.begin(); it != g_servers.end();) {
    Server* s = *it;
    if (s->busy == 0 && s->canUnloadNow != nullptr && s->canUnloadNow() == S_OK) {
      FreeLibrary(s->module);
      delete s;
      it = g_servers.erase(it);
    } else {
      ++it;
    }
  }
}

extern "C" LONG ZelLoadedServerCount(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  return static_cast<LONG>(g_servers.size());
}
