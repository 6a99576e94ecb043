// The portable part of the host support: the filter from the module's class object and the
// text forms.
#include "HostSupport.h"

#include <cstdio>

#include "Owners.h"
#include "ZelPushSource.h"

HRESULT CZelModule::CreateFilter(IBaseFilter** ppFilter) const {
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  if (!m_pfnGetClassObject) return E_UNEXPECTED;
  CInterfacePtr<IClassFactory> pFactory;
  const HRESULT hr =
      m_pfnGetClassObject(CLSID_ZelPushSource, IID_IClassFactory, pFactory.ReceiveVoid());
  if (FAILED(hr)) return hr;
  return pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
}

LONGLONG PerformanceCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double PerformanceSeconds() {
  static const LONGLONG s_llFrequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  return static_cast<double>(PerformanceCounter()) / static_cast<double>(s_llFrequency);
}

std::string Narrow(const std::wstring& s) {
  int cb = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (cb <= 0) return std::string();
  std::string out(static_cast<size_t>(cb), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, &out[0], cb, nullptr, nullptr);
  out.resize(static_cast<size_t>(cb - 1));
  return out;
}

std::string ErrorWords(HRESULT hr) {
  const DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  WCHAR text[512];
  DWORD n = FormatMessageW(kFlags, nullptr, static_cast<DWORD>(hr), 0, text, 512, nullptr);
  // Not every system keeps the texts of Win32 codes under their HRESULTs too.
  if (n == 0 && HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    n = FormatMessageW(kFlags, nullptr, static_cast<DWORD>(HRESULT_CODE(hr)), 0, text, 512,
                       nullptr);
  }
  std::wstring words(text, n);
  // One line, as part of a sentence: no line breaks, no final period, and a capital that only
  // starts the sentence in lower case ("File not found." becomes "file not found").
  for (wchar_t& c : words) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  while (!words.empty() && (words.back() == L' ' || words.back() == L'.')) words.pop_back();
  if (words.size() > 1 && words[0] >= L'A' && words[0] <= L'Z' && words[1] >= L'a' &&
      words[1] <= L'z') {
    words[0] = static_cast<wchar_t>(words[0] - L'A' + L'a');
  }
  return Narrow(words);
}

std::string HResultText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(hr));
  const std::string words = ErrorWords(hr);
  return words.empty() ? std::string(code) : words + " (" + code + ")";
}
