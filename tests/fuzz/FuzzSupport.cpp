// The fuzz targets' shared support (see FuzzSupport.h).
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "TestFiles.h"
#include "core/WriteDoneEvent.h"

namespace {

// Gives the fuzz targets a temporary folder, argument values drawn from the input with a bias
// towards edge cases, and COM objects that count their references. FuzzInitialize has to run
// before FuzzSandbox, whose path comes from the folder it creates. During a run a CFuzzLeakCheck
// takes its baseline before the filter exists and compares after its release, while the Consume
// functions and CFuzzMediaType turn input bytes into arguments. The same bytes give the same
// values, so a failing input can be replayed.
std::unique_ptr<CTempFolder> g_pSandbox;

}  // namespace

// Ends in abort because libFuzzer treats that as a crash and keeps the input that caused it.
void FuzzFail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", condition, file, line);
  std::abort();
}

void FuzzInitialize() {
  if (g_pSandbox) return;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  g_pSandbox.reset(new CTempFolder());
  if (!g_pSandbox->IsValid()) FuzzFail("the sandbox folder can be created", __FILE__, __LINE__);
  // The sandbox goes when the process exits normally (libFuzzer's time or run limit).
  std::atexit([] { g_pSandbox.reset(); });
}

const std::wstring& FuzzSandbox() { return g_pSandbox->Path(); }

bool FuzzWriteFile(const std::wstring& path, const void* pData, size_t cb) {
  return WriteFileBytes(path, pData, cb);
}

void FuzzDeleteFile(const std::wstring& path) { DeleteFileW(path.c_str()); }

CFuzzLeakCheck::CFuzzLeakCheck() {
  // The slot is emptied before counting: an event left by an earlier run would otherwise be in the
  // baseline, and Check, which empties the slot too, would find one handle fewer.
  g_hWriteDoneEvent.Clear();
  m_lObjects = CBaseObject::ObjectsActive();
  m_lHandles = ZelOpenHandleCount();
}

void CFuzzLeakCheck::Check() const {
  // The newest Load leaves its event in the process-wide slot until the next filter empties it.
  g_hWriteDoneEvent.Clear();
  // The counts must be equal, so one release or close too many fails just as a leak does.
  FUZZ_CHECK(CBaseObject::ObjectsActive() == m_lObjects);
  FUZZ_CHECK(ZelOpenHandleCount() == m_lHandles);
}

GUID ConsumeGuid(FuzzedDataProvider& fdp) {
  switch (fdp.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
      return GUID_NULL;
    case 1:
      return MEDIATYPE_Stream;
    case 2:
      return MEDIATYPE_Video;
    case 3:
      return MEDIASUBTYPE_MPEG1Video;
    case 4:
      return MEDIASUBTYPE_MPEG1Audio;
    case 5:
      return FORMAT_None;
    case 6:
      return TIME_FORMAT_MEDIA_TIME;
    case 7:
      return TIME_FORMAT_FRAME;
    default: {
      GUID g;
      std::memset(&g, 0, sizeof(g));
      // Near the end of the input fewer than 16 bytes may come back; with 5 left, the first 5
      // bytes of the GUID are set and the rest stay zero.
      std::vector<BYTE> raw = fdp.ConsumeBytes<BYTE>(sizeof(g));
      if (!raw.empty()) std::memcpy(&g, raw.data(), raw.size());
      return g;
    }
  }
}

// Fourteen of the sixteen choices are boundary values or derived from the hint, and the last two
// take any 64-bit value. Exhausted input picks the lowest choice, 0.
LONGLONG ConsumeEdgyInt64(FuzzedDataProvider& fdp, LONGLONG llHint) {
  const LONGLONG llMax = std::numeric_limits<LONGLONG>::max();
  const LONGLONG llMin = std::numeric_limits<LONGLONG>::min();
  switch (fdp.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return -1;
    case 3:
      return llMax;
    case 4:
      return llMin;
    case 5:
      return llMax - 1;
    case 6:
      return llMin + 1;
    case 7:
      return 400000;
    // Wrapping (unsigned) arithmetic: the hint may be an extreme itself.
    case 8:
      return llHint;
    case 9:
      // With a hint of 250 this gives 249 and the next case 100000000; with the smallest LONGLONG
      // it wraps to the largest, where signed subtraction would be undefined.
      return static_cast<LONGLONG>(static_cast<ULONGLONG>(llHint) - 1u);
    case 10:
      return static_cast<LONGLONG>(static_cast<ULONGLONG>(llHint) * 400000u);
    case 11:
      // The largest value that fits in 32 bits, followed by the first that does not, for code that
      // keeps only the low half of a position.
      return 0xFFFFFFFFLL;
    case 12:
      return 0x100000000LL;
    case 13:
      return static_cast<LONGLONG>(fdp.ConsumeIntegral<int32_t>());
    default:
      return fdp.ConsumeIntegral<LONGLONG>();
  }
}

std::wstring ConsumeWideName(FuzzedDataProvider& fdp, size_t cchMax) {
  std::wstring name;
  while (name.size() < cchMax && fdp.remaining_bytes() > 0) {
    const uint8_t b = fdp.ConsumeIntegral<uint8_t>();
    wchar_t ch = static_cast<wchar_t>(b);
    // A byte below 0x80 is the character itself. A higher one is dropped and the next four supply
    // the character, of which a 2-byte wchar_t keeps the first two, so unpaired surrogates can
    // occur.
    if (b >= 0x80) {
      const uint32_t raw = fdp.ConsumeIntegral<uint32_t>();
      std::memcpy(&ch, &raw, sizeof(ch) < sizeof(raw) ? sizeof(ch) : sizeof(raw));
    }
    // A zero ends the name, since a path passed on as a C string would stop there and no longer
    // equal the full std::wstring.
    if (ch == L'\0') break;
    name.push_back(ch);
  }
  return name;
}

STDMETHODIMP CCountingUnknown::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown) {
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CCountingUnknown::AddRef() { return static_cast<ULONG>(++m_cRef); }

// Never deletes the object, which belongs to the target; the target compares Count() with 1 at the
// end to find references kept or dropped too often.
STDMETHODIMP_(ULONG) CCountingUnknown::Release() {
  FUZZ_CHECK(m_cRef > 0);
  return static_cast<ULONG>(--m_cRef);
}

// Owns what it puts into m_mt: the format block comes from CoTaskMemAlloc and pUnk holds a counted
// reference, both given back by the destructor. Copies made from Get() must therefore have their
// own block and reference.
CFuzzMediaType::CFuzzMediaType(FuzzedDataProvider& fdp, CCountingUnknown* pUnk) {
  std::memset(&m_mt, 0, sizeof(m_mt));
  m_mt.majortype = ConsumeGuid(fdp);
  m_mt.subtype = ConsumeGuid(fdp);
  m_mt.formattype = ConsumeGuid(fdp);
  m_mt.bFixedSizeSamples = fdp.ConsumeIntegral<BOOL>();
  m_mt.bTemporalCompression = fdp.ConsumeIntegral<BOOL>();
  m_mt.lSampleSize = fdp.ConsumeIntegral<ULONG>();
  if (pUnk && fdp.ConsumeBool()) {
    pUnk->AddRef();
    m_mt.pUnk = pUnk;
  }
  switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:  // no format block
      break;
    case 1: {  // a block of the given bytes
      const std::vector<BYTE> bytes =
          fdp.ConsumeBytes<BYTE>(fdp.ConsumeIntegralInRange<size_t>(1, 512));
      // Input that has run out yields no bytes; the type then keeps a null block and length 0.
      if (!bytes.empty()) {
        m_mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(bytes.size()));
        FUZZ_CHECK(m_mt.pbFormat != nullptr);
        std::memcpy(m_mt.pbFormat, bytes.data(), bytes.size());
        m_mt.cbFormat = static_cast<ULONG>(bytes.size());
      }
      break;
    }
    case 2:  // a length without a block: copies must treat it as no block
      m_mt.cbFormat = fdp.ConsumeIntegral<ULONG>();
      break;
    default:  // a block of length 0
      // One byte is allocated only to get a non-null pointer; cbFormat stays 0.
      m_mt.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(1));
      FUZZ_CHECK(m_mt.pbFormat != nullptr);
      break;
  }
}

CFuzzMediaType::~CFuzzMediaType() {
  if (m_mt.pbFormat) CoTaskMemFree(m_mt.pbFormat);
  if (m_mt.pUnk) m_mt.pUnk->Release();
}

std::vector<BYTE> CFuzzMediaType::FormatBytes() const {
  if (!m_mt.pbFormat || m_mt.cbFormat == 0) return std::vector<BYTE>();
  return std::vector<BYTE>(m_mt.pbFormat, m_mt.pbFormat + m_mt.cbFormat);
}

// A format block counts only with both a pointer and a length, so a length without a block equals
// a block of length 0. Blocks are compared by content, pUnk by identity.
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  const bool bBlockA = a.pbFormat && a.cbFormat;
  const bool bBlockB = b.pbFormat && b.cbFormat;
  if (bBlockA != bBlockB) return false;
  if (bBlockA &&
      (a.cbFormat != b.cbFormat || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) != 0)) {
    return false;
  }
  return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype &&
         a.bFixedSizeSamples == b.bFixedSizeSamples &&
         a.bTemporalCompression == b.bTemporalCompression && a.lSampleSize == b.lSampleSize &&
         a.pUnk == b.pUnk;
}

STDMETHODIMP CScriptedAllocator::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
    *ppv = static_cast<IMemAllocator*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CScriptedAllocator::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CScriptedAllocator::Release() {
  FUZZ_CHECK(m_cRef > 0);
  return static_cast<ULONG>(--m_cRef);
}

STDMETHODIMP CScriptedAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                               ALLOCATOR_PROPERTIES* pActual) {
  FUZZ_CHECK(pRequest != nullptr && pActual != nullptr);
  ++m_nSetPropertiesCalls;
  m_requested = *pRequest;
  // When m_bFillActual is false the caller's structure is left as it was, so a caller has to
  // initialise it; FuzzPinMedia then expects the granted size to be read as 0.
  if (m_bFillActual) *pActual = m_actual;
  return m_hrSetProperties;
}

STDMETHODIMP CScriptedAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  *pProps = m_actual;
  return S_OK;
}

STDMETHODIMP CScriptedAllocator::Commit() { return E_NOTIMPL; }
STDMETHODIMP CScriptedAllocator::Decommit() { return E_NOTIMPL; }

STDMETHODIMP CScriptedAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*,
                                           REFERENCE_TIME*, DWORD) {
  if (ppBuffer) *ppBuffer = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CScriptedAllocator::ReleaseBuffer(IMediaSample*) { return E_NOTIMPL; }
