// The native COM runtime: per-thread apartment bookkeeping, in-process activation through the
// process's class objects and the built-in and registered class hooks, task memory (with a
// fault-injection seam for tests), the GUID string conversions and BSTRs. There is no
// marshalling: every object is called directly from whichever thread holds it, as in the
// multithreaded apartment.
#include "ZelPlatform.h"

#include "Builtins.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

enum class EApartment { None, SingleThreaded, MultiThreaded };

// Each thread owns its copy through t_com, so no lock guards it. While initCount is zero, model is
// None; CoInitializeEx and CoUninitialize change the two together.
struct ThreadComState {
  EApartment model = EApartment::None;
  ULONG initCount = 0;
};

thread_local ThreadComState t_com;

// Threads currently inside a multithreaded apartment. While there is one, a thread that never
// initialised COM belongs to that apartment implicitly and may still create objects.
std::atomic<LONG> g_mtaThreads{0};

// Allocations left before task memory starts failing; negative means never.
std::atomic<LONG> g_allocationsBeforeFailure{-1};

// Grants or refuses one allocation. With 2 stored, two calls succeed, taking the counter to 1 and
// then 0, and later calls fail until a new value is stored.
bool TakeAllocationPermit() {
  LONG left = g_allocationsBeforeFailure.load();
  for (;;) {
    if (left < 0) {
      return true;
    }
    if (left == 0) {
      return false;
    }
    // A failed exchange reloads left, so the tests above run again on the fresh value. A plain
    // decrement could let two threads race from 1 past 0 to -1, which would switch the failures
    // off.
    if (g_allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) {
      return true;
    }
  }
}

const wchar_t kHexDigits[] = L"0123456789ABCDEF";

// Writes the highest digit first, zero-padded, and leaves out just past the last digit without
// adding a NUL. For example, 0x2F with 4 digits uses shifts 12, 8, 4 and 0 and gives 002F.
void PutHex(OLECHAR*& out, uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    *out++ = static_cast<OLECHAR>(kHexDigits[(value >> shift) & 0xF]);
  }
}

int HexValue(OLECHAR c) {
  if (c >= L'0' && c <= L'9') {
    return static_cast<int>(c - L'0');
  }
  if (c >= L'a' && c <= L'f') {
    return static_cast<int>(c - L'a') + 10;
  }
  if (c >= L'A' && c <= L'F') {
    return static_cast<int>(c - L'A') + 10;
  }
  return -1;
}

// Moves in and sets *value only when every digit is valid. A NUL is not a hex digit, so a short
// string ends the loop at its terminator and nothing beyond it is read. At most 8 digits fit in
// the result.
bool ReadHex(const OLECHAR*& in, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexValue(in[i]);
    if (d < 0) {
      return false;
    }
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  in += digits;
  *value = v;
  return true;
}

bool Expect(const OLECHAR*& in, OLECHAR c) {
  if (*in != c) {
    return false;
  }
  ++in;
  return true;
}

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case), nothing after it.
bool ParseBracedGuid(const OLECHAR* in, GUID* guid) {
  uint32_t d1 = 0;
  uint32_t d2 = 0;
  uint32_t d3 = 0;
  uint32_t b = 0;
  GUID g = {};
  // Evaluation stops at the first mismatch, which keeps the later reads from running past the end
  // of a short string.
  if (!Expect(in, L'{') || !ReadHex(in, 8, &d1) || !Expect(in, L'-') || !ReadHex(in, 4, &d2) ||
      !Expect(in, L'-') || !ReadHex(in, 4, &d3) || !Expect(in, L'-')) {
    return false;
  }
  g.Data1 = d1;
  g.Data2 = static_cast<uint16_t>(d2);
  g.Data3 = static_cast<uint16_t>(d3);
  // Data4 is text in two groups, two bytes and then six, so the hyphen is expected before the byte
  // at index 2.
  for (int i = 0; i < 8; ++i) {
    if (i == 2 && !Expect(in, L'-')) {
      return false;
    }
    if (!ReadHex(in, 2, &b)) {
      return false;
    }
    g.Data4[i] = static_cast<uint8_t>(b);
  }
  if (!Expect(in, L'}') || *in != 0) {
    return false;
  }
  *guid = g;
  return true;
}

// CLSIDFromString and IIDFromString: E_INVALIDARG without a result; a null string is the null
// GUID; text that is not a braced GUID is hrBadText (the result is then the null GUID).
HRESULT GuidFromString(LPCOLESTR lpsz, GUID* pGuid, HRESULT hrBadText) {
  if (pGuid == nullptr) {
    return E_INVALIDARG;
  }
  *pGuid = GUID_NULL;
  if (lpsz == nullptr) {
    return S_OK;
  }
  return ParseBracedGuid(lpsz, pGuid) ? S_OK : hrBadText;
}

// A BSTR is preceded by its length in bytes, without the terminating NUL.
struct BstrHeader {
  UINT byteLength;
};

// Valid only for a non-null pointer made by SysAllocStringLen, since it steps back over the header
// stored there. Callers test for null first.
BstrHeader* HeaderOf(BSTR bstr) {
  return reinterpret_cast<BstrHeader*>(reinterpret_cast<BYTE*>(bstr) - sizeof(BstrHeader));
}

}  // namespace

extern "C" {

// S_OK and S_FALSE both raise the thread's count and each needs its own CoUninitialize.
// RPC_E_CHANGED_MODE leaves the count alone and must not be balanced by one.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr) {
    return E_INVALIDARG;
  }
  const EApartment wanted = (dwCoInit & COINIT_APARTMENTTHREADED) != 0 ? EApartment::SingleThreaded
                                                                       : EApartment::MultiThreaded;
  if (t_com.initCount == 0) {
    t_com.model = wanted;
    t_com.initCount = 1;
    // Nested calls do not reach this point, so a thread is counted once however often it
    // initialises.
    if (wanted == EApartment::MultiThreaded) {
      ++g_mtaThreads;
    }
    return S_OK;
  }
  if (t_com.model != wanted) {
    return RPC_E_CHANGED_MODE;
  }
  ++t_com.initCount;
  return S_FALSE;
}

HRESULT CoInitialize(LPVOID pvReserved) {
  return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
  if (t_com.initCount == 0) {
    return;
  }
  if (--t_com.initCount == 0) {
    // The model must be read before it is reset below, or the multithreaded count would never come
    // down.
    if (t_com.model == EApartment::MultiThreaded) {
      --g_mtaThreads;
    }
    t_com.model = EApartment::None;
  }
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
  if (ppv == nullptr) {
    return E_POINTER;
  }
  *ppv = nullptr;
  if (t_com.initCount == 0 && g_mtaThreads.load() == 0) {
    return CO_E_NOTINITIALIZED;
  }
  if ((dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) {
    return REGDB_E_CLASSNOTREG;
  }
  // Sources are tried in order, and only REGDB_E_CLASSNOTREG moves on to the next. Any other
  // result, including a failure such as E_NOINTERFACE, is final.
  HRESULT hr = ZelCreateProcessClassInstance(rclsid, pUnkOuter, riid, ppv);
  if (hr != REGDB_E_CLASSNOTREG) {
    return hr;
  }
  hr = ZelCreateBuiltinInstance(rclsid, pUnkOuter, riid, ppv);
  if (hr != REGDB_E_CLASSNOTREG) {
    return hr;
  }
  *ppv = nullptr;
  return ZelCreateRegisteredInstance(rclsid, pUnkOuter, riid, ppv);
}

void CoFreeUnusedLibraries() { ZelFreeUnusedRegisteredLibraries(); }

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                              LPDWORD lpdwRegister) {
  if (lpdwRegister == nullptr || pUnk == nullptr) {
    return E_INVALIDARG;
  }
  *lpdwRegister = 0;
  if (t_com.initCount == 0 && g_mtaThreads.load() == 0) {
    return CO_E_NOTINITIALIZED;
  }
  if (flags != REGCLS_MULTIPLEUSE ||
      (dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0) {
    return E_INVALIDARG;
  }
  return ZelRegisterClassObject(rclsid, pUnk, lpdwRegister);
}

HRESULT CoRevokeClassObject(DWORD dwRegister) { return ZelRevokeClassObject(dwRegister); }

LPVOID CoTaskMemAlloc(SIZE_T cb) {
  if (!TakeAllocationPermit()) {
    return nullptr;
  }
  // A zero-byte request still gets a unique block, so null from here means failure only.
  return std::malloc(cb != 0 ? cb : 1);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
  if (pv == nullptr) {
    return CoTaskMemAlloc(cb);
  }
  // Resizing to zero frees the block and uses no permit; the null returned here is not a failure.
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  // On refusal, as when realloc fails, the old block stays valid and still belongs to the caller.
  if (!TakeAllocationPermit()) {
    return nullptr;
  }
  return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

void ZelSetCoTaskMemAllocFailAfter(LONG n) { g_allocationsBeforeFailure.store(n < 0 ? -1 : n); }

// Returns the characters written including the NUL: 32 hex digits, 4 hyphens, 2 braces and the NUL
// make 39. A buffer that is too small is left untouched and gives 0.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (lpsz == nullptr || cchMax < CHARS_IN_GUID) {
    return 0;
  }
  OLECHAR* out = lpsz;
  *out++ = L'{';
  PutHex(out, rguid.Data1, 8);
  *out++ = L'-';
  PutHex(out, rguid.Data2, 4);
  *out++ = L'-';
  PutHex(out, rguid.Data3, 4);
  *out++ = L'-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) {
      *out++ = L'-';
    }
    PutHex(out, rguid.Data4[i], 2);
  }
  *out++ = L'}';
  *out = 0;
  return CHARS_IN_GUID;
}

// On success the caller owns the string and releases it with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (lplpsz == nullptr) {
    return E_INVALIDARG;
  }
  *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(CHARS_IN_GUID * sizeof(OLECHAR)));
  if (*lplpsz == nullptr) {
    return E_OUTOFMEMORY;
  }
  StringFromGUID2(rclsid, *lplpsz, CHARS_IN_GUID);
  return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  return GuidFromString(lpsz, pclsid, CO_E_CLASSSTRING);
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  return GuidFromString(lpsz, lpiid, E_INVALIDARG);
}

// Allocates header, text and terminator in one block and returns a pointer to the text. With a
// 2-byte OLECHAR, 3 characters take 4 + 6 + 2 = 12 bytes and byteLength is 6. It calls malloc
// directly, so the task memory failure counter does not affect it.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  const SIZE_T bytes = static_cast<SIZE_T>(ui) * sizeof(OLECHAR);
  void* block = std::malloc(sizeof(BstrHeader) + bytes + sizeof(OLECHAR));
  if (block == nullptr) {
    return nullptr;
  }
  static_cast<BstrHeader*>(block)->byteLength = static_cast<UINT>(bytes);
  BSTR bstr = reinterpret_cast<BSTR>(static_cast<BYTE*>(block) + sizeof(BstrHeader));
  if (strIn != nullptr) {
    // Copying by count keeps embedded NULs; a null strIn instead gives a zeroed buffer for the
    // caller to fill.
    std::memcpy(bstr, strIn, bytes);
  } else {
    std::memset(bstr, 0, bytes);
  }
  bstr[ui] = 0;
  return bstr;
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) {
    return nullptr;
  }
  UINT length = 0;
  while (psz[length] != 0) {
    ++length;
  }
  return SysAllocStringLen(psz, length);
}

void SysFreeString(BSTR bstrString) {
  if (bstrString != nullptr) {
    // The block begins at the header, so that address, not the text pointer, must go to free.
    std::free(HeaderOf(bstrString));
  }
}

// Uses the stored length instead of scanning, so embedded NULs are counted; a null BSTR has length
// 0.
UINT SysStringLen(BSTR pbstr) {
  return pbstr != nullptr ? HeaderOf(pbstr)->byteLength / sizeof(OLECHAR) : 0;
}

}  // extern "C"
