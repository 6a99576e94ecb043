// zelwriter: a recorder stand-in for the tests, the benchmarks and the demo. It appends a source
// file to a target file in chunks at a given rate, in a process of its own, and then keeps the
// target open for a while or closes it. Its handles share reading and writing, as a recorder's
// do. Variants: every chunk through a handle opened and closed for it (--reopen-per-chunk), or two
// handles of which the first writes the first half and closes early (--two-handles).
//
// usage: zelwriter [--chunk BYTES] [--rate BYTES_PER_S] [--hold-open SECONDS] [--hold-until FILE]
//                  [--reopen-per-chunk | --two-handles] SOURCE TARGET
// The target is created when missing and appended to otherwise. Lines on stdout say when the
// target was opened ("opened"), when the first of two handles was closed ("closed-first") and
// when the last handle was closed ("closed"), so a caller can follow the phases. Exit status 0
// when every byte was written, 1 on a failure, 2 for a bad argument.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZelPlatform.h"

namespace {

struct Options {
  DWORD cbChunk = 64 * 1024;
  double dRate = 4.0 * 1024 * 1024;
  double dHoldSeconds = 0;
  std::wstring holdUntil;  // hold the last handle open until this file exists
  bool bReopen = false;
  bool bTwoHandles = false;
  std::wstring source;
  std::wstring target;
};

const char kUsage[] =
    "usage: zelwriter [--chunk BYTES] [--rate BYTES_PER_S] [--hold-open SECONDS]\n"
    "                 [--hold-until FILE] [--reopen-per-chunk | --two-handles] SOURCE TARGET\n";

std::wstring Widen(const char* psz) {
  const int cch = MultiByteToWideChar(CP_UTF8, 0, psz, -1, nullptr, 0);
  if (cch <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(cch), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, psz, -1, &out[0], cch);
  out.resize(static_cast<size_t>(cch - 1));
  return out;
}

bool Number(const char* psz, double dMax, double* pValue) {
  char* pEnd = nullptr;
  const double d = std::strtod(psz, &pEnd);
  if (!pEnd || *pEnd != '\0' || !(d >= 0) || d > dMax) return false;
  *pValue = d;
  return true;
}

bool Parse(int argc, char** argv, Options* o) {
  std::vector<std::wstring> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool bValue = i + 1 < argc;
    double d = 0;
    if (a == "--chunk" && bValue) {
      if (!Number(argv[++i], 64.0 * 1024 * 1024, &d) || d < 1) return false;
      o->cbChunk = static_cast<DWORD>(d);
    } else if (a == "--rate" && bValue) {
      if (!Number(argv[++i], 1e12, &o->dRate) || o->dRate <= 0) return false;
    } else if (a == "--hold-open" && bValue) {
      if (!Number(argv[++i], 86400, &o->dHoldSeconds)) return false;
    } else if (a == "--hold-until" && bValue) {
      o->holdUntil = Widen(argv[++i]);
    } else if (a == "--reopen-per-chunk") {
      o->bReopen = true;
    } else if (a == "--two-handles") {
      o->bTwoHandles = true;
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else {
      files.push_back(Widen(argv[i]));
    }
  }
  if (files.size() != 2 || (o->bReopen && o->bTwoHandles)) return false;
  o->source = files[0];
  o->target = files[1];
  return true;
}

bool ReadSource(const std::wstring& path, std::vector<BYTE>* pData) {
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  size.QuadPart = 0;
  bool ok = GetFileSizeEx(h, &size) != FALSE;
  pData->resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  ok = ok && (pData->empty() ||
              (ReadFile(h, pData->data(), static_cast<DWORD>(pData->size()), &got, nullptr) &&
               got == pData->size()));
  CloseHandle(h);
  return ok;
}

// A reader that checks for writers on Windows (the end-on-writer-close mode) opens the file for a
// few microseconds sharing reading only; an open that meets that gets a sharing violation, so a
// writer that reopens the file tries again, as robust writers do.
HANDLE OpenTarget(const std::wstring& path) {
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100; ++attempt) {
    h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(1);
  }
  if (h == INVALID_HANDLE_VALUE) return h;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  SetFilePointerEx(h, zero, nullptr, FILE_END);
  return h;
}

void Say(const char* pszPhase) {
  std::printf("%s\n", pszPhase);
  std::fflush(stdout);
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int Run(const Options& o) {
  std::vector<BYTE> data;
  if (!ReadSource(o.source, &data)) {
    std::fprintf(stderr, "zelwriter: cannot read the source\n");
    return 1;
  }
  // hLast writes (and holds) to the end; with two handles hFirst writes the first half.
  HANDLE hLast = OpenTarget(o.target);
  HANDLE hFirst = o.bTwoHandles ? OpenTarget(o.target) : INVALID_HANDLE_VALUE;
  if (hLast == INVALID_HANDLE_VALUE || (o.bTwoHandles && hFirst == INVALID_HANDLE_VALUE)) {
    std::fprintf(stderr, "zelwriter: cannot open the target (error %lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  if (o.bReopen) {
    CloseHandle(hLast);
    hLast = INVALID_HANDLE_VALUE;
  }
  Say("opened");
  const ULONGLONG ullStart = GetTickCount64();
  size_t pos = 0;
  while (pos < data.size()) {
    const DWORD cb = static_cast<DWORD>(std::min<size_t>(o.cbChunk, data.size() - pos));
    HANDLE h = hFirst != INVALID_HANDLE_VALUE ? hFirst : hLast;
    if (o.bReopen) h = OpenTarget(o.target);
    DWORD done = 0;
    const bool ok = h != INVALID_HANDLE_VALUE &&
                    WriteFile(h, data.data() + pos, cb, &done, nullptr) && done == cb;
    if (o.bReopen && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) {
      std::fprintf(stderr, "zelwriter: writing failed (error %lu)\n",
                   static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    pos += cb;
    if (hFirst != INVALID_HANDLE_VALUE && pos >= data.size() / 2) {
      // The second handle writes at the end of the file as the first left it.
      LARGE_INTEGER zero;
      zero.QuadPart = 0;
      SetFilePointerEx(hLast, zero, nullptr, FILE_END);
      CloseHandle(hFirst);
      hFirst = INVALID_HANDLE_VALUE;
      Say("closed-first");
    }
    // Paced to the rate: sleep until this many bytes are due.
    for (;;) {
      const double dDue = static_cast<double>(GetTickCount64() - ullStart) / 1000.0 * o.dRate;
      if (dDue >= static_cast<double>(pos) || pos >= data.size()) break;
      const double dMs = (static_cast<double>(pos) - dDue) * 1000.0 / o.dRate;
      Sleep(static_cast<DWORD>(dMs < 1 ? 1 : (dMs > 50 ? 50 : dMs)));
    }
  }
  const ULONGLONG ullHoldEnd = GetTickCount64() + static_cast<ULONGLONG>(o.dHoldSeconds * 1000);
  while (GetTickCount64() < ullHoldEnd) Sleep(5);
  while (!o.holdUntil.empty() && !FileExists(o.holdUntil)) Sleep(5);
  if (hFirst != INVALID_HANDLE_VALUE) CloseHandle(hFirst);
  if (hLast != INVALID_HANDLE_VALUE) CloseHandle(hLast);
  Say("closed");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return Run(o);
}
