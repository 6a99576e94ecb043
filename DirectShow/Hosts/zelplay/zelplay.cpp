// zelplay: plays an elementary-stream file through the filter, optionally while a writer thread
// grows it, and prints progress and a summary. Written as the example of how a host uses the
// filter: create it, Load the file, connect its pin, run the graph, signal the end of writing
// through IZelSourceControl, wait for EC_COMPLETE. With --live it opts into the follow mode
// (IZelFollowControl) and reports how soon the last appended byte was delivered. It also registers
// and unregisters the module (--register, --unregister), and creates the filter through COM when
// its class is registered.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FileSink.h"
#include "HostSupport.h"
#include "ZelPushSource.h"

namespace {

const char kUsage[] =
    "usage: zelplay [--out FILE] [--follow SOURCE [--rate BYTES_PER_S] [--chunk BYTES]\n"
    "               [--hold MS]] [--live] [--module PATH] MEDIAFILE\n"
    "       zelplay [--module PATH] --register | --unregister\n"
    "  --out FILE      write the delivered bytes to FILE (default: count only)\n"
    "  --follow SOURCE create MEDIAFILE and grow it from SOURCE while playing, then signal\n"
    "                  the end of writing (the writer's side, simulated)\n"
    "  --rate N        writer speed in bytes per second (default 4194304)\n"
    "  --chunk N       writer chunk size in bytes (default 65536)\n"
    "  --hold MS       the writer holds the end-of-writing signal until every byte was\n"
    "                  delivered or MS ms have passed (default 0; with --live 2000)\n"
    "  --live          follow the file live: wake on growth, partial blocks, and the\n"
    "                  waiting / resumed events (IZelFollowControl)\n"
    "  --module PATH   the filter module to load (default: beside this program); given,\n"
    "                  it is used even when the filter's class is registered\n"
    "  --register      register the module (its DllRegisterServer) and exit\n"
    "  --unregister    unregister the module (its DllUnregisterServer) and exit\n"
    "Without --module the filter is created through CoCreateInstance when its class is\n"
    "registered, else from the module beside this program; stderr says which.\n";

enum class Action { Play, Register, Unregister };

struct Options {
  std::wstring out, follow, module, media;
  double rate = 4.0 * 1024 * 1024;
  DWORD chunk = 64 * 1024;
  DWORD hold = 0;
  bool holdGiven = false;
  bool live = false;
  Action action = Action::Play;
};

int Fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "zelplay: %s\n", message.c_str());
  return code;
}

std::string Hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

bool ParseNumber(const std::wstring& s, double* pValue) {
  if (s.empty()) return false;
  wchar_t* end = nullptr;
  double v = std::wcstod(s.c_str(), &end);
  if (!end || *end != L'\0' || !(v > 0)) return false;
  *pValue = v;
  return true;
}

// Returns an empty string when the arguments are good, else the complaint.
std::string ParseArguments(const std::vector<std::wstring>& args, Options* o) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    auto value = [&](std::wstring* pOut) -> bool {
      if (i + 1 >= args.size()) return false;
      *pOut = args[++i];
      return true;
    };
    std::wstring v;
    if (a == L"--out") {
      if (!value(&o->out)) return "--out needs a file";
    } else if (a == L"--follow") {
      if (!value(&o->follow)) return "--follow needs a source file";
    } else if (a == L"--module") {
      if (!value(&o->module)) return "--module needs a path";
    } else if (a == L"--rate") {
      if (!value(&v) || !ParseNumber(v, &o->rate)) return "--rate needs a positive number";
    } else if (a == L"--chunk") {
      double c = 0;
      if (!value(&v) || !ParseNumber(v, &c) || c > 64.0 * 1024 * 1024) {
        return "--chunk needs a size from 1 to 67108864";
      }
      o->chunk = static_cast<DWORD>(c);
    } else if (a == L"--hold") {
      double h = 0;
      if (!value(&v) || !ParseNumber(v, &h) || h > 3600000.0) {
        return "--hold needs a time from 1 to 3600000 ms";
      }
      o->hold = static_cast<DWORD>(h);
      o->holdGiven = true;
    } else if (a == L"--live") {
      o->live = true;
    } else if (a == L"--register" || a == L"--unregister") {
      const Action wanted = a == L"--register" ? Action::Register : Action::Unregister;
      if (o->action != Action::Play && o->action != wanted) {
        return "--register and --unregister exclude each other";
      }
      o->action = wanted;
    } else if (a == L"--help" || a == L"-h") {
      return "help";
    } else if (a.size() > 1 && a[0] == L'-') {
      return "unknown option " + Narrow(a);
    } else if (o->media.empty()) {
      o->media = a;
    } else {
      return "more than one media file given";
    }
  }
  if (o->action != Action::Play) {
    if (!o->media.empty() || !o->out.empty() || !o->follow.empty() || o->live) {
      return "--register and --unregister take no media file, --out, --follow or --live";
    }
    return std::string();
  }
  if (o->media.empty()) return "no media file given";
  if ((o->rate != 4.0 * 1024 * 1024 || o->chunk != 64 * 1024 || o->holdGiven) &&
      o->follow.empty()) {
    return "--rate, --chunk and --hold go with --follow";
  }
  if (o->live && !o->holdGiven) o->hold = 2000;
  return std::string();
}

// The writer's side, simulated: appends the source to the media file at a steady rate, then
// declares the end of writing (after holding it back up to `hold` ms while bytes are undelivered).
struct Writer {
  std::vector<BYTE> data;
  HANDLE hFile = nullptr;
  double rate = 0;
  DWORD chunk = 0;
  DWORD hold = 0;
  IZelSourceControl* pControl = nullptr;
  const CFileSink* pSink = nullptr;
  volatile LONG cancel = 0;
  LONGLONG written = 0;
  LONGLONG lastWrite = 0;  // performance counter when the last chunk was written
  LONGLONG signalled = 0;  // performance counter when the end of writing was signalled
  HRESULT hr = S_OK;
};

DWORD WINAPI WriterThread(LPVOID p) {
  Writer* w = static_cast<Writer*>(p);
  LARGE_INTEGER freq, start, now;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&start);
  size_t pos = 0;
  while (pos < w->data.size() && !w->cancel) {
    DWORD n = static_cast<DWORD>(std::min<size_t>(w->chunk, w->data.size() - pos));
    DWORD done = 0;
    if (!WriteFile(w->hFile, w->data.data() + pos, n, &done, nullptr) || done != n) {
      w->hr = HRESULT_FROM_WIN32(GetLastError());
      break;
    }
    pos += n;
    w->written = static_cast<LONGLONG>(pos);
    QueryPerformanceCounter(&now);
    w->lastWrite = now.QuadPart;
    // Pace to the rate: sleep until this many bytes are due.
    for (;;) {
      QueryPerformanceCounter(&now);
      double due = static_cast<double>(now.QuadPart - start.QuadPart) /
                   static_cast<double>(freq.QuadPart) * w->rate;
      if (due >= static_cast<double>(pos) || w->cancel) break;
      double ms = (static_cast<double>(pos) - due) * 1000.0 / w->rate;
      Sleep(static_cast<DWORD>(ms < 1 ? 1 : (ms > 50 ? 50 : ms)));
    }
  }
  FlushFileBuffers(w->hFile);
  const DWORD holdStart = GetTickCount();
  while (w->hold && !w->cancel && w->pSink->Bytes() < w->written &&
         GetTickCount() - holdStart < w->hold) {
    Sleep(1);
  }
  QueryPerformanceCounter(&now);
  w->signalled = now.QuadPart;
  w->pControl->SignalEndOfWriting();
  return 0;
}

bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>* pData, DWORD* pError) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *pError = GetLastError();
    return false;
  }
  LARGE_INTEGER size;
  size.QuadPart = 0;
  GetFileSizeEx(h, &size);
  pData->resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  bool ok = pData->empty() ||
            (ReadFile(h, pData->data(), static_cast<DWORD>(pData->size()), &got, nullptr) &&
             got == pData->size());
  if (!ok) *pError = GetLastError();
  CloseHandle(h);
  return ok;
}

template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

IPin* FirstPin(IBaseFilter* pFilter) {
  IEnumPins* pEnum = nullptr;
  IPin* pPin = nullptr;
  if (SUCCEEDED(pFilter->EnumPins(&pEnum))) {
    ULONG got = 0;
    if (pEnum->Next(1, &pPin, &got) != S_OK) pPin = nullptr;
    pEnum->Release();
  }
  return pPin;
}

// The registered server of the filter's class (InprocServer32), empty when it is not registered.
std::wstring RegisteredServer() {
  WCHAR clsid[64];
  if (StringFromGUID2(CLSID_ZelPushSource, clsid, 64) == 0) return std::wstring();
  const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) {
    return std::wstring();
  }
  std::vector<WCHAR> path(32768, L'\0');
  DWORD cb = static_cast<DWORD>((path.size() - 1) * sizeof(WCHAR));
  DWORD type = 0;
  const LONG status =
      RegQueryValueExW(hKey, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path.data()), &cb);
  RegCloseKey(hKey);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::wstring();
  return std::wstring(path.data());
}

// --register / --unregister: the module's own exports, as regsvr32 calls them.
int RunRegistration(const Options& opt) {
  ZelModule module;
  std::string err = LoadZelModule(opt.module, &module);
  if (!err.empty()) return Fail(err);
  const bool bRegister = opt.action == Action::Register;
  PfnDllRegisterServer pfn = bRegister ? module.pfnRegisterServer : module.pfnUnregisterServer;
  int status = 0;
  if (!pfn) {
    status = Fail(Narrow(module.path) + " exports no " +
                  (bRegister ? "DllRegisterServer" : "DllUnregisterServer"));
  } else {
    const HRESULT hr = pfn();
    if (FAILED(hr)) {
      status = Fail(std::string(bRegister ? "registering " : "unregistering ") +
                    Narrow(module.path) + " failed: " + Hex(hr));
    } else {
      std::printf("zelplay: %s %s\n", bRegister ? "registered" : "unregistered",
                  Narrow(module.path).c_str());
    }
  }
  FreeZelModule(&module);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::string err = ParseArguments(WideArguments(argc, argv), &opt);
  if (err == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!err.empty()) {
    std::fprintf(stderr, "zelplay: %s\n%s", err.c_str(), kUsage);
    return 2;
  }
  if (opt.action != Action::Play) {
    CoInitialize(nullptr);
    const int status = RunRegistration(opt);
    CoUninitialize();
    return status;
  }

  Writer writer;
  if (!opt.follow.empty()) {
    DWORD e = 0;
    if (!ReadWholeFile(opt.follow, &writer.data, &e)) {
      return Fail("cannot read " + Narrow(opt.follow) + ": " + Hex(HRESULT_FROM_WIN32(e)));
    }
    writer.hFile = CreateFileW(opt.media.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer.hFile == INVALID_HANDLE_VALUE) {
      return Fail("cannot create " + Narrow(opt.media) + ": " +
                  Hex(HRESULT_FROM_WIN32(GetLastError())));
    }
    writer.rate = opt.rate;
    writer.chunk = opt.chunk;
    writer.hold = opt.hold;
  }

  HANDLE hOut = nullptr;
  if (!opt.out.empty()) {
    hOut = CreateFileW(opt.out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hOut == INVALID_HANDLE_VALUE) {
      return Fail("cannot create " + Narrow(opt.out) + ": " +
                  Hex(HRESULT_FROM_WIN32(GetLastError())));
    }
  }

  CoInitialize(nullptr);
  int status = 1;
  ZelModule module;
  IClassFactory* pFactory = nullptr;
  IBaseFilter* pSource = nullptr;
  IFileSourceFilter* pFileSource = nullptr;
  IZelSourceControl* pControl = nullptr;
  IGraphBuilder* pGraph = nullptr;
  IMediaControl* pMediaControl = nullptr;
  IMediaEventEx* pEvents = nullptr;
  IPin* pOut = nullptr;
  CFileSink* pSink = nullptr;
  HANDLE hWriter = nullptr;
  HRESULT hr = S_OK;
  std::string how = "stopped";
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);

  do {
    // A host creates the filter by its class identifier. When the class is not registered (or
    // a module was named), zelplay loads the module itself and asks its class object.
    const std::wstring registered = opt.module.empty() ? RegisteredServer() : std::wstring();
    if (!registered.empty()) {
      hr = CoCreateInstance(CLSID_ZelPushSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(&pSource));
      if (SUCCEEDED(hr)) {
        std::fprintf(stderr, "zelplay: filter created through CoCreateInstance (registered: %s)\n",
                     Narrow(registered).c_str());
      } else {
        pSource = nullptr;
        std::fprintf(stderr,
                     "zelplay: the registered filter cannot be created (%s); "
                     "loading the module directly\n",
                     Hex(hr).c_str());
      }
    }
    if (!pSource) {
      err = LoadZelModule(opt.module, &module);
      if (!err.empty()) {
        Fail(err);
        break;
      }
      hr = module.pfnGetClassObject(CLSID_ZelPushSource, IID_IClassFactory,
                                    reinterpret_cast<void**>(&pFactory));
      if (SUCCEEDED(hr)) {
        hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&pSource));
      }
      if (FAILED(hr)) {
        Fail("cannot create the filter: " + Hex(hr));
        break;
      }
      std::fprintf(stderr, "zelplay: filter created from %s (%s)\n", Narrow(module.path).c_str(),
                   opt.module.empty() ? "class not registered" : "--module");
    }
    pSource->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&pFileSource));
    pSource->QueryInterface(IID_IZelSourceControl, reinterpret_cast<void**>(&pControl));
    if (!pFileSource || !pControl) {
      Fail("the filter lacks IFileSourceFilter or IZelSourceControl");
      break;
    }
    hr = pFileSource->Load(opt.media.c_str(), nullptr);
    if (FAILED(hr)) {
      Fail("cannot load " + Narrow(opt.media) + ": " + Hex(hr));
      break;
    }
    if (opt.live) {
      IZelFollowControl* pFollow = nullptr;
      pSource->QueryInterface(IID_IZelFollowControl, reinterpret_cast<void**>(&pFollow));
      hr = pFollow ? pFollow->SetFollowMode(ZEL_FOLLOW_ALL) : E_NOINTERFACE;
      SafeRelease(pFollow);
      if (FAILED(hr)) {
        Fail("the filter refuses the live follow mode: " + Hex(hr));
        break;
      }
    }

    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&pGraph));
    if (FAILED(hr)) {
      Fail("cannot create the filter graph: " + Hex(hr));
      break;
    }
    HRESULT hrSink = S_OK;
    pSink = new CFileSink(hOut, &hrSink);
    pSink->AddRef();
    pOut = FirstPin(pSource);
    if (FAILED(hrSink) || !pOut || FAILED(hr = pGraph->AddFilter(pSource, L"ZelPushSource")) ||
        FAILED(hr = pGraph->AddFilter(pSink, L"zelplay sink")) ||
        FAILED(hr = pGraph->ConnectDirect(pOut, pSink->InputPin(), nullptr))) {
      Fail("cannot connect the graph: " + Hex(FAILED(hrSink) ? hrSink : hr));
      break;
    }
    pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&pMediaControl));
    pGraph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&pEvents));
    if (!pMediaControl || !pEvents) {
      Fail("the filter graph lacks IMediaControl or IMediaEventEx");
      break;
    }
    // Our source sends EC_COMPLETE itself; take it as it comes rather than waiting for renderers.
    pEvents->CancelDefaultHandling(EC_COMPLETE);

    if (writer.hFile) {
      writer.pControl = pControl;
      writer.pSink = pSink;
      hWriter = CreateThread(nullptr, 0, WriterThread, &writer, 0, nullptr);
      if (!hWriter) {
        Fail("cannot start the writer thread");
        break;
      }
    } else {
      // Nobody writes this file any more: say so, or the reader waits for a writer at its end.
      pControl->SignalEndOfWriting();
    }
    QueryPerformanceCounter(&t0);
    hr = pMediaControl->Run();
    if (FAILED(hr)) {
      Fail("cannot run the graph: " + Hex(hr));
      break;
    }

    const bool tty = StderrIsTerminal();
    DWORD lastPrint = GetTickCount();
    bool liveWaiting = false;  // between EC_ZEL_WAITING and EC_ZEL_DATA_RESUMED
    for (;;) {
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      if (pEvents->GetEvent(&code, &p1, &p2, 100) == S_OK) {
        pEvents->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE) {
          how = "EC_COMPLETE";
          status = 0;
          break;
        }
        if (code == EC_ERRORABORT || code == EC_USERABORT) {
          how = code == EC_ERRORABORT ? "EC_ERRORABORT" : "EC_USERABORT";
          break;
        }
        if (code == EC_ZEL_WAITING) liveWaiting = true;
        if (code == EC_ZEL_DATA_RESUMED) liveWaiting = false;
      }
      if (GetTickCount() - lastPrint >= (tty ? 100u : 1000u)) {
        lastPrint = GetTickCount();
        QueryPerformanceCounter(&t1);
        double s =
            static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(freq.QuadPart);
        LONGLONG bytes = pSink->Bytes();
        bool waiting = opt.live ? liveWaiting : pSink->MillisecondsSinceLastSample() > 500;
        std::fprintf(stderr, "%s%lld bytes, %lld samples, %.1f MB/s%s%s", tty ? "\r" : "",
                     static_cast<long long>(bytes), static_cast<long long>(pSink->Samples()),
                     s > 0 ? bytes / s / 1e6 : 0.0, waiting ? ", waiting for writer" : "",
                     tty ? "\x1b[K" : "\n");
      }
    }
    QueryPerformanceCounter(&t1);
    if (tty) std::fputs("\r\x1b[K", stderr);
  } while (false);

  if (pMediaControl) pMediaControl->Stop();
  if (hWriter) {
    writer.cancel = 1;
    WaitForSingleObject(hWriter, INFINITE);
    CloseHandle(hWriter);
  }
  if (status == 0) {
    double s = static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(freq.QuadPart);
    LONGLONG bytes = pSink->Bytes();
    if (pSink->WriteError() != S_OK) {
      status = Fail("writing " + Narrow(opt.out) + " failed: " + Hex(pSink->WriteError()));
    } else {
      std::printf("zelplay: %lld bytes in %lld samples, %.3f s, %.1f MB/s, ended with %s\n",
                  static_cast<long long>(bytes), static_cast<long long>(pSink->Samples()), s,
                  s > 0 ? bytes / s / 1e6 : 0.0, how.c_str());
      if (writer.hFile && writer.lastWrite != 0 && bytes == writer.written) {
        const LONGLONG delivered = pSink->LastSampleCounter();
        std::printf(
            "zelplay: last appended byte delivered %.3f ms after it was written (%s, %s "
            "the end-of-writing signal)\n",
            static_cast<double>(delivered - writer.lastWrite) * 1000.0 /
                static_cast<double>(freq.QuadPart),
            opt.live ? "live" : "default mode",
            delivered < writer.signalled ? "before" : "released by");
      }
    }
  } else if (how != "stopped") {
    Fail("the stream ended with " + how);
  }

  SafeRelease(pOut);
  SafeRelease(pEvents);
  SafeRelease(pMediaControl);
  SafeRelease(pGraph);
  if (pSink) pSink->Release();
  SafeRelease(pControl);
  SafeRelease(pFileSource);
  SafeRelease(pSource);
  SafeRelease(pFactory);
  if (writer.hFile && writer.hFile != INVALID_HANDLE_VALUE) CloseHandle(writer.hFile);
  if (hOut) CloseHandle(hOut);
  if (writer.hr != S_OK && status == 0) status = Fail("the writer failed: " + Hex(writer.hr));
  CoUninitialize();
  FreeZelModule(&module);
  return status;
}
