// The native filter mapper: IFilterMapper2 over the registry stand-in, with the monikers and the
// moniker enumerator that EnumMatchingFilters hands out. Every call reads or writes the registry
// afresh, so mappers in other processes (a registering program, say) are seen at once. Objects
// are free-threaded: they hold no state that changes after construction except their counts.
#include "FilterMapper.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "RuntimeUtil.h"

namespace {

// The category that lists the categories made with CreateCategory.
const GUID kActiveMovieCategories = {
    0xda4e3da0, 0xd07d, 0x11d0, {0xbd, 0x50, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
// The default category's own merit (it is the category automatic graph building searches).
const DWORD kLegacyCategoryMerit = MERIT_NORMAL;
// Stored as the first word of each FilterData value. DecodeFilterData rejects a record that starts
// with anything else, so changing this number makes existing registrations unreadable.
const uint32_t kFilterDataMagic = 0x3264667a;  // "zfd2"

// Returns the braced text form, which is 38 characters plus a terminator. It serves both as key
// names and as CLSID values, and CLSIDFromString must be able to read it back.
std::wstring GuidText(REFGUID guid) {
  WCHAR text[CHARS_IN_GUID];
  StringFromGUID2(guid, text, CHARS_IN_GUID);
  return text;
}

// The path is relative to HKEY_CLASSES_ROOT. Filter records and the list of categories share this
// layout: below an ordinary category each subkey is one filter instance, and below
// kActiveMovieCategories each subkey names one category.
std::wstring InstanceKeyPath(REFGUID category) {
  return L"CLSID\\" + GuidText(category) + L"\\Instance";
}

// --- registry access ---------------------------------------------------------------------------

bool ReadString(HKEY key, const WCHAR* name, std::wstring* out) {
  DWORD type = 0;
  DWORD cb = 0;
  // The first query passes no buffer and only learns the type and the size in bytes; the second
  // one fetches the text.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  // The extra character keeps the text terminated even if the value was stored without a null. A
  // 10-byte value gives a buffer of 6 characters.
  std::wstring text(cb / sizeof(WCHAR) + 1, L'\0');
  cb = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &cb) !=
      ERROR_SUCCESS) {
    return false;
  }
  // Cuts at the first null but looks no further than the bytes the query returned, so the stored
  // terminator does not become part of the string.
  text.resize(wcsnlen(text.c_str(), cb / sizeof(WCHAR)));
  *out = text;
  return true;
}

// An existing value of zero length succeeds with an empty string, and the second query is skipped
// because there is nothing to fetch. The content of out is meaningful only when the result is
// true.
bool ReadBinary(HKEY key, const WCHAR* name, std::string* out) {
  DWORD type = 0;
  DWORD cb = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS ||
      type != REG_BINARY) {
    return false;
  }
  out->assign(cb, '\0');
  return cb == 0 || RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&(*out)[0]),
                                     &cb) == ERROR_SUCCESS;
}

// The byte count includes the terminating null, as REG_SZ expects: "ab" is written as 6 bytes.
LSTATUS WriteString(HKEY key, const WCHAR* name, const std::wstring& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

// Collects the names first so that callers can open the subkeys afterwards. Any enumeration error,
// not just the end of the list, stops the loop, and the names found so far are returned.
std::vector<std::wstring> SubKeyNames(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    // Registry key names have at most 255 characters, so 256 leaves room for the terminator.
    WCHAR name[256];
    // Must be set again on each round, because the call replaces it with the length of the name it
    // returned, without the terminator.
    DWORD cch = sizeof(name) / sizeof(name[0]);
    if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    names.emplace_back(name, cch);
  }
  return names;
}

// --- the filter record -------------------------------------------------------------------------

struct PinRecord {
  // The direction is held here too: a pin with REG_PINFLAG_B_OUTPUT is an output, and one without
  // it is an input.
  DWORD flags = 0;  // REG_PINFLAG_B_*
  // Saved and restored with the record, but matching does not look at it. Version-1 registrations
  // leave it at 0.
  UINT instances = 0;
  // Flat list of pairs, so its size must stay even; the encoder writes half of it as the type
  // count.
  std::vector<GUID> types;  // major, subtype, major, subtype, ...
  std::vector<REGPINMEDIUM> mediums;
  GUID category = GUID_NULL;  // GUID_NULL: none
  std::wstring name;          // version-1 records only
};

// Merit and pins come from the FilterData value, the class from the CLSID value, and the category
// fields and instance from where the record was found. DecodeFilterData fills only the first two.
struct FilterRecord {
  CLSID clsid = CLSID_NULL;
  DWORD merit = 0;
  std::vector<PinRecord> pins;
  GUID category = GUID_NULL;
  DWORD categoryMerit = 0;
  std::wstring instance;
};

// Turns a missing GUID pointer into GUID_NULL, which matching later treats as a wildcard on the
// registered side. The result refers to the caller's GUID or the global one, so callers copy it.
const GUID& OrNull(const GUID* guid) { return guid != nullptr ? *guid : GUID_NULL; }

// Converts the version-1 pin array, whose properties are separate booleans, to the common record.
// On E_POINTER the pins converted so far stay in the vector; RegisterFilter then returns without
// using them.
HRESULT PinsFromVersion1(const REGFILTER2& rf, std::vector<PinRecord>* pins) {
  if (rf.cPins != 0 && rf.rgPins == nullptr) return E_POINTER;
  for (ULONG i = 0; i < rf.cPins; ++i) {
    const REGFILTERPINS& in = rf.rgPins[i];
    if (in.nMediaTypes != 0 && in.lpMediaType == nullptr) return E_POINTER;
    PinRecord pin;
    // A pin with bOutput and bMany set gets REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY. With
    // bOutput clear it counts as an input pin.
    pin.flags = (in.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
                (in.bOutput ? REG_PINFLAG_B_OUTPUT : 0) | (in.bZero ? REG_PINFLAG_B_ZERO : 0) |
                (in.bMany ? REG_PINFLAG_B_MANY : 0);
    for (UINT t = 0; t < in.nMediaTypes; ++t) {
      pin.types.push_back(OrNull(in.lpMediaType[t].clsMajorType));
      pin.types.push_back(OrNull(in.lpMediaType[t].clsMinorType));
    }
    if (in.strName != nullptr) pin.name = in.strName;
    pins->push_back(pin);
  }
  return S_OK;
}

// Version-2 pins already carry flag bits, so these are taken over unchanged. They also bring
// mediums and a pin category, while the name stays empty.
HRESULT PinsFromVersion2(const REGFILTER2& rf, std::vector<PinRecord>* pins) {
  if (rf.cPins2 != 0 && rf.rgPins2 == nullptr) return E_POINTER;
  for (ULONG i = 0; i < rf.cPins2; ++i) {
    const REGFILTERPINS2& in = rf.rgPins2[i];
    // A null array is acceptable as long as its count is zero.
    if ((in.nMediaTypes != 0 && in.lpMediaType == nullptr) ||
        (in.nMediums != 0 && in.lpMedium == nullptr)) {
      return E_POINTER;
    }
    PinRecord pin;
    pin.flags = in.dwFlags;
    pin.instances = in.cInstances;
    for (UINT t = 0; t < in.nMediaTypes; ++t) {
      pin.types.push_back(OrNull(in.lpMediaType[t].clsMajorType));
      pin.types.push_back(OrNull(in.lpMediaType[t].clsMinorType));
    }
    pin.mediums.assign(in.lpMedium, in.lpMedium + in.nMediums);
    pin.category = OrNull(in.clsPinCategory);
    pins->push_back(pin);
  }
  return S_OK;
}

// FilterData: little-endian words. Magic, merit, pin count; per pin: flags, instances, type
// count and the types (two GUIDs each), medium count and the mediums (GUID, two words), the pin
// category GUID, the length of the UTF-8 name and the name.
class CFilterDataEncoder {
 public:
  // Shifting out one byte at a time, lowest first, makes the layout independent of the host's byte
  // order: 0x3264667a becomes 7a 66 64 32.
  void Word(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  // Takes 16 bytes: Data1 as a word, Data2 and Data3 sharing the next word with Data2 in the low
  // half, then Data4 byte for byte. The decoder's Guid undoes exactly this.
  void Guid(REFGUID g) {
    Word(g.Data1);
    Word(static_cast<uint32_t>(g.Data2) | (static_cast<uint32_t>(g.Data3) << 16));
    m_bytes.append(reinterpret_cast<const char*>(g.Data4), 8);
  }
  // The length written in front counts UTF-8 bytes, not characters, and no terminator is stored.
  // An empty string, or one that cannot be converted, becomes a single zero word.
  void Text(const std::wstring& s) {
    std::string utf8;
    if (!s.empty()) {
      const int cb = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr,
                                         0, nullptr, nullptr);
      if (cb > 0) {
        utf8.resize(static_cast<size_t>(cb));
        WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), &utf8[0], cb,
                            nullptr, nullptr);
      }
    }
    Word(static_cast<uint32_t>(utf8.size()));
    m_bytes += utf8;
  }
  const std::string& Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

// Reads from a string it does not own, which must outlive the decoder. Each read checks the
// remaining length before it moves m_pos, so m_pos never passes the end and the unsigned
// subtractions cannot wrap. After a failed read the position may lie inside a field, so the caller
// has to give up on the record.
class CFilterDataDecoder {
 public:
  explicit CFilterDataDecoder(const std::string& bytes) : m_bytes(bytes) {}
  bool Word(uint32_t* v) {
    if (m_bytes.size() - m_pos < 4) return false;
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
      // Without the step through unsigned char, a byte of 0x80 or more would be sign-extended
      // where char is signed and would set the higher bits.
      out |= static_cast<uint32_t>(static_cast<unsigned char>(m_bytes[m_pos + i])) << (8 * i);
    }
    m_pos += 4;
    *v = out;
    return true;
  }
  bool Guid(GUID* g) {
    uint32_t d1 = 0;
    uint32_t d23 = 0;
    if (!Word(&d1) || !Word(&d23) || m_bytes.size() - m_pos < 8) return false;
    g->Data1 = d1;
    g->Data2 = static_cast<uint16_t>(d23 & 0xFFFF);
    g->Data3 = static_cast<uint16_t>(d23 >> 16);
    memcpy(g->Data4, m_bytes.data() + m_pos, 8);
    m_pos += 8;
    return true;
  }
  bool Text(std::wstring* s) {
    uint32_t cb = 0;
    // The length comes from the stored data, so it is checked against what is left before it is
    // used.
    if (!Word(&cb) || m_bytes.size() - m_pos < cb) return false;
    s->clear();
    // MultiByteToWideChar fails for a length of zero, so an empty name has to bypass it.
    if (cb != 0) {
      const char* utf8 = m_bytes.data() + m_pos;
      const int cch = MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(cb), nullptr, 0);
      if (cch <= 0) return false;
      s->resize(static_cast<size_t>(cch));
      MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(cb), &(*s)[0], cch);
    }
    m_pos += cb;
    return true;
  }
  // Counts are bounded by what is left, so a damaged record cannot ask for huge allocations.
  bool Count(uint32_t* n, size_t minBytesEach) {
    // minBytesEach is the smallest encoded size of one element. Dividing the remaining bytes,
    // rather than multiplying the count, avoids overflow: with 70 bytes left and 32 per element, a
    // count of 2 passes and 3 fails.
    return Word(n) && (m_bytes.size() - m_pos) / minBytesEach >= *n;
  }
  bool AtEnd() const { return m_pos == m_bytes.size(); }

 private:
  const std::string& m_bytes;
  size_t m_pos = 0;
};

// The order of writes must mirror the reads in DecodeFilterData. A filter without pins takes 12
// bytes; one pin with one media type, no medium and no name adds 68, for 80 in all.
std::string EncodeFilterData(DWORD merit, const std::vector<PinRecord>& pins) {
  CFilterDataEncoder e;
  e.Word(kFilterDataMagic);
  e.Word(merit);
  e.Word(static_cast<uint32_t>(pins.size()));
  for (const PinRecord& pin : pins) {
    e.Word(pin.flags);
    e.Word(pin.instances);
    // Counts pairs, not GUIDs, so the decoder doubles it again.
    e.Word(static_cast<uint32_t>(pin.types.size() / 2));
    for (const GUID& g : pin.types) e.Guid(g);
    e.Word(static_cast<uint32_t>(pin.mediums.size()));
    for (const REGPINMEDIUM& m : pin.mediums) {
      e.Guid(m.clsMedium);
      e.Word(m.dw1);
      e.Word(m.dw2);
    }
    e.Guid(pin.category);
    e.Text(pin.name);
  }
  return e.Bytes();
}

// Sets only merit and pins. When it returns false the record may be half filled and must be
// dropped, as ReadCategory does.
bool DecodeFilterData(const std::string& bytes, FilterRecord* record) {
  CFilterDataDecoder d(bytes);
  uint32_t magic = 0;
  uint32_t pinCount = 0;
  // 36 bytes is the smallest pin: flags, instances, two counts and the name length at 4 each, plus
  // 16 for the category GUID.
  if (!d.Word(&magic) || magic != kFilterDataMagic || !d.Word(&record->merit) ||
      !d.Count(&pinCount, 36)) {
    return false;
  }
  record->pins.assign(pinCount, PinRecord());
  for (PinRecord& pin : record->pins) {
    uint32_t types = 0;
    uint32_t mediums = 0;
    // One media type is two GUIDs, hence 32 bytes.
    if (!d.Word(&pin.flags) || !d.Word(&pin.instances) || !d.Count(&types, 32)) return false;
    pin.types.assign(types * 2, GUID_NULL);
    for (GUID& g : pin.types) {
      if (!d.Guid(&g)) return false;
    }
    // One medium is a GUID and two words, hence 24 bytes.
    if (!d.Count(&mediums, 24)) return false;
    pin.mediums.assign(mediums, REGPINMEDIUM());
    for (REGPINMEDIUM& m : pin.mediums) {
      if (!d.Guid(&m.clsMedium) || !d.Word(&m.dw1) || !d.Word(&m.dw2)) return false;
    }
    if (!d.Guid(&pin.category) || !d.Text(&pin.name)) return false;
  }
  // Bytes left over after the last pin also make the record invalid.
  return d.AtEnd();
}

// --- matching ----------------------------------------------------------------------------------

// A requested GUID_NULL matches anything; a registered GUID_NULL matches anything unless an
// exact match is asked for.
bool GuidMatches(REFGUID wanted, REFGUID registered, BOOL exact) {
  // If a specific type is wanted and GUID_NULL is registered, the pair matches with exact FALSE
  // and fails with exact TRUE. A wanted GUID_NULL matches in both cases.
  return wanted == GUID_NULL || wanted == registered || (!exact && registered == GUID_NULL);
}

// One requested pair that fits one registered pair is enough. count is in pairs, so a count of 2
// reads types[0] to types[3]. A pin registered without types fails any actual type request, even
// an inexact one.
bool PinTypesMatch(const PinRecord& pin, DWORD count, const GUID* types, BOOL exact) {
  if (count == 0 || types == nullptr) return true;
  for (DWORD q = 0; q < count; ++q) {
    for (size_t t = 0; t + 1 < pin.types.size(); t += 2) {
      if (GuidMatches(types[2 * q], pin.types[t], exact) &&
          GuidMatches(types[2 * q + 1], pin.types[t + 1], exact)) {
        return true;
      }
    }
  }
  return false;
}

// Unlike types, mediums have no GUID_NULL wildcard: all three fields must be equal. A pin that
// registered no mediums accepts any requested one unless an exact match is asked for.
bool PinMediumMatches(const PinRecord& pin, const REGPINMEDIUM* medium, BOOL exact) {
  if (medium == nullptr) return true;
  if (pin.mediums.empty()) return !exact;
  for (const REGPINMEDIUM& m : pin.mediums) {
    if (m.clsMedium == medium->clsMedium && m.dw1 == medium->dw1 && m.dw2 == medium->dw2) {
      return true;
    }
  }
  return false;
}

// The request for one direction of pins. The pointers belong to the caller of EnumMatchingFilters,
// so a Side must not be kept beyond that call.
struct Side {
  BOOL needed;
  DWORD cTypes;
  const GUID* types;
  const REGPINMEDIUM* medium;
  const CLSID* category;
  BOOL render;  // input side only
};

// A filter with no pin of the direction satisfies the side only when no such pin is needed;
// otherwise one of its pins of that direction must meet every condition.
bool SideMatches(const FilterRecord& f, bool output, const Side& side, BOOL exact) {
  bool anyPin = false;
  for (const PinRecord& pin : f.pins) {
    if (((pin.flags & REG_PINFLAG_B_OUTPUT) != 0) != output) continue;
    // Set before the conditions are tested, so a filter that has pins of this direction but no
    // fitting one fails even when the side is not needed.
    anyPin = true;
    // All conditions have to hold for the same pin; they cannot be met by several pins together.
    if (side.render && (pin.flags & REG_PINFLAG_B_RENDERER) == 0) continue;
    if (!PinTypesMatch(pin, side.cTypes, side.types, exact)) continue;
    if (!PinMediumMatches(pin, side.medium, exact)) continue;
    if (side.category != nullptr && !GuidMatches(*side.category, pin.category, exact)) continue;
    return true;
  }
  // A filter with only output pins passes the input side when needed is FALSE, whatever input
  // types were requested, and fails when it is TRUE.
  return !anyPin && !side.needed;
}

// --- monikers ----------------------------------------------------------------------------------

class CFilterMoniker final : public IMoniker {
 public:
  // Copies everything that identifies the filter, so the moniker does not depend on the mapper or
  // on an open registry key.
  CFilterMoniker(REFGUID category, const std::wstring& instance, REFCLSID clsid)
      : m_category(category), m_instance(instance), m_clsid(clsid) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMoniker) {
      *ppv = static_cast<IMoniker*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_cRef.AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The destructor is private, so deletion has to be supplied from inside the class.
    return m_cRef.Release([this] { delete this; });
  }

  // IPersist: the moniker's own class is not creatable here.
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_NULL;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // IMoniker
  HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker* pmkToLeft, REFIID riidResult,
                                         void** ppvResult) override {
    if (ppvResult == nullptr) return E_POINTER;
    *ppvResult = nullptr;
    if (pmkToLeft != nullptr) return E_INVALIDARG;
    // Binding uses the stored class directly and does not read the filter record again. Only
    // in-process servers are considered.
    return CoCreateInstance(m_clsid, nullptr, CLSCTX_INPROC_SERVER, riidResult, ppvResult);
  }
  HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppvObj) override {
    if (ppvObj != nullptr) *ppvObj = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** ppmkReduced) override {
    if (ppmkReduced == nullptr) return E_POINTER;
    *ppmkReduced = this;
    // The result is this same object, so the caller receives a reference of its own to release.
    AddRef();
    return MK_S_REDUCED_TO_SELF;
  }
  HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker** ppmkComposite) override {
    if (ppmkComposite != nullptr) *ppmkComposite = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker** ppenumMoniker) override {
    if (ppenumMoniker == nullptr) return E_POINTER;
    *ppenumMoniker = nullptr;  // a simple moniker has no parts
    return S_OK;
  }
  // Compares display names without regard to case, which also works against other moniker
  // implementations. A moniker that cannot give its name counts as different, not as an error.
  HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pmkOtherMoniker) override {
    if (pmkOtherMoniker == nullptr) return E_INVALIDARG;
    LPOLESTR other = nullptr;
    if (FAILED(pmkOtherMoniker->GetDisplayName(nullptr, nullptr, &other))) return S_FALSE;
    const bool same = _wcsicmp(other, DisplayName().c_str()) == 0;
    // GetDisplayName hands over memory that the caller must free.
    CoTaskMemFree(other);
    return same ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) override {
    if (pdwHash == nullptr) return E_POINTER;
    DWORD h = 0;
    for (WCHAR c : DisplayName()) {
      // Folds ASCII capitals because IsEqual ignores case and equal monikers need equal hashes.
      // Both "ab" and "AB" give 97 * 31 + 98 = 3105; longer names simply wrap around in the DWORD.
      const WCHAR folded = (c >= L'A' && c <= L'Z') ? static_cast<WCHAR>(c - L'A' + L'a') : c;
      h = h * 31 + static_cast<DWORD>(folded);
    }
    *pdwHash = h;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) override {
    if (ppmk != nullptr) *ppmk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker** ppmkPrefix) override {
    if (ppmkPrefix != nullptr) *ppmkPrefix = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker** ppmkRelPath) override {
    if (ppmkRelPath != nullptr) *ppmkRelPath = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*,
                                           LPOLESTR* ppszDisplayName) override {
    // The string is allocated with CoTaskMemAlloc and becomes the caller's to free. The bind
    // context and left moniker play no part in the name.
    if (ppszDisplayName == nullptr) return E_POINTER;
    const std::wstring name = DisplayName();
    *ppszDisplayName = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
    if (*ppszDisplayName == nullptr) return E_OUTOFMEMORY;
    // wstring::copy writes no terminator, so it is added separately.
    name.copy(*ppszDisplayName, name.size());
    (*ppszDisplayName)[name.size()] = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* pchEaten,
                                             IMoniker** ppmkOut) override {
    if (pchEaten != nullptr) *pchEaten = 0;
    if (ppmkOut != nullptr) *ppmkOut = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) override {
    if (pdwMksys == nullptr) return E_POINTER;
    *pdwMksys = 0;  // MKSYS_NONE
    return S_FALSE;
  }

 private:
  // A success code, so SUCCEEDED is true for the result of Reduce.
  static constexpr HRESULT MK_S_REDUCED_TO_SELF = 0x000401E2;

  ~CFilterMoniker() = default;
  // Category and instance are the same two parts that locate the record in the registry, so the
  // name identifies one registration, not just one filter class.
  std::wstring DisplayName() const {
    return L"@device:sw:" + GuidText(m_category) + L"\\" + m_instance;
  }

  // Starts at 1: the code that creates the moniker owns that reference and must hand it on or
  // release it.
  ZelRuntime::CRefCount m_cRef{1};
  const GUID m_category;
  const std::wstring m_instance;
  const CLSID m_clsid;
};

// Walks a fixed list built by EnumMatchingFilters. Filters registered or removed later do not
// change an existing enumerator; a new enumeration is needed to see them.
class CEnumFilterMonikers final
    : public ZelRuntime::CSingleInterfaceObject<IEnumMoniker, IID_IEnumMoniker> {
 public:
  explicit CEnumFilterMonikers(std::vector<CInterfacePtr<IMoniker>> monikers, size_t position = 0)
      : m_monikers(std::move(monikers)), m_position(position) {}

  // Lock rule: an enumerator is used by one thread at a time, as COM enumerators are.
  HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override {
    // The fetched count may be omitted only when one item is requested, since S_OK or S_FALSE then
    // already tells how many came back.
    if (rgelt == nullptr || (celt != 1 && pceltFetched == nullptr)) return E_POINTER;
    ULONG fetched = 0;
    while (fetched < celt && m_position < m_monikers.size()) {
      rgelt[fetched] = m_monikers[m_position++].Get();
      // Each returned moniker carries a reference for the caller, apart from the one the list
      // keeps.
      rgelt[fetched]->AddRef();
      ++fetched;
    }
    if (pceltFetched != nullptr) *pceltFetched = fetched;
    // With 3 monikers left, a request for 5 returns 3 and S_FALSE.
    return fetched == celt ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override {
    const size_t left = m_monikers.size() - m_position;
    // Stops at the end of the list, so m_position never exceeds the size and the subtraction above
    // cannot wrap.
    m_position += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    m_position = 0;
    return S_OK;
  }
  // The copy starts at the current position and then advances on its own.
  HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** ppenum) override {
    if (ppenum == nullptr) return E_POINTER;
    *ppenum = new CEnumFilterMonikers(m_monikers, m_position);
    return S_OK;
  }

 private:
  ~CEnumFilterMonikers() = default;

  const std::vector<CInterfacePtr<IMoniker>> m_monikers;
  size_t m_position;
};

// --- the mapper --------------------------------------------------------------------------------

struct Category {
  GUID clsid;
  DWORD merit;
};

// The default category comes first and needs no registry entry. The order matters, because
// EnumMatchingFilters keeps the first matching record of a class.
std::vector<Category> KnownCategories() {
  std::vector<Category> out{{CLSID_LegacyAmFilterCategory, kLegacyCategoryMerit}};
  CScopedKey list;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, InstanceKeyPath(kActiveMovieCategories).c_str(), 0, KEY_READ,
                    list.Receive()) != ERROR_SUCCESS) {
    return out;
  }
  for (const std::wstring& name : SubKeyNames(list.Get())) {
    // This merit stands when the entry cannot be opened or its Merit value is absent or malformed.
    Category c{GUID_NULL, MERIT_NORMAL};
    // Skips key names that are not GUIDs. The default category is skipped as well, so it is not
    // read twice and a merit stored for it has no effect.
    if (FAILED(CLSIDFromString(name.c_str(), &c.clsid)) ||
        c.clsid == CLSID_LegacyAmFilterCategory) {
      continue;
    }
    CScopedKey entry;
    if (RegOpenKeyExW(list.Get(), name.c_str(), 0, KEY_READ, entry.Receive()) == ERROR_SUCCESS) {
      DWORD type = 0;
      DWORD cb = sizeof(c.merit);
      DWORD merit = 0;
      // Reads into a local first, so c.merit changes only once type and size have been verified.
      if (RegQueryValueExW(entry.Get(), L"Merit", nullptr, &type, reinterpret_cast<BYTE*>(&merit),
                           &cb) == ERROR_SUCCESS &&
          type == REG_DWORD && cb == sizeof(merit)) {
        c.merit = merit;
      }
    }
    out.push_back(c);
  }
  return out;
}

// The readable records of one category; damaged ones are skipped.
void ReadCategory(const Category& category, std::vector<FilterRecord>* out) {
  CScopedKey instances;
  // A category without an Instance key has no filters, which is not an error.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, InstanceKeyPath(category.clsid).c_str(), 0, KEY_READ,
                    instances.Receive()) != ERROR_SUCCESS) {
    return;
  }
  for (const std::wstring& name : SubKeyNames(instances.Get())) {
    CScopedKey key;
    if (RegOpenKeyExW(instances.Get(), name.c_str(), 0, KEY_READ, key.Receive()) != ERROR_SUCCESS) {
      continue;
    }
    // A new record for each key, so nothing from a partly decoded one carries over to the next.
    FilterRecord record;
    std::wstring clsid;
    std::string data;
    // The class is taken from the CLSID value and not from the key name, because RegisterFilter
    // accepts any instance name.
    if (!ReadString(key.Get(), L"CLSID", &clsid) ||
        FAILED(CLSIDFromString(clsid.c_str(), &record.clsid)) ||
        !ReadBinary(key.Get(), L"FilterData", &data) || !DecodeFilterData(data, &record)) {
      continue;
    }
    record.category = category.clsid;
    record.categoryMerit = category.merit;
    record.instance = name;
    out->push_back(record);
  }
}

class CFilterMapper2 final
    : public ZelRuntime::CSingleInterfaceObject<IFilterMapper2, IID_IFilterMapper2> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                           LPCWSTR Description) override {
    if (Description == nullptr) return E_POINTER;
    CScopedKey key;
    const std::wstring path =
        InstanceKeyPath(kActiveMovieCategories) + L"\\" + GuidText(clsidCategory);
    // RegCreateKeyExW opens the key if it already exists, so creating a category again replaces
    // its description and merit.
    LSTATUS status =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, key.Receive(), nullptr);
    // Each step runs only if the previous ones succeeded, so status keeps the first error. Values
    // already written are not rolled back.
    if (status == ERROR_SUCCESS) status = WriteString(key.Get(), L"FriendlyName", Description);
    if (status == ERROR_SUCCESS) status = WriteString(key.Get(), L"CLSID", GuidText(clsidCategory));
    if (status == ERROR_SUCCESS) {
      status = RegSetValueExW(key.Get(), L"Merit", 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&dwCategoryMerit), sizeof(DWORD));
    }
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
  }

  // Finds the record only if given the same category and instance name as at registration. Filter
  // matters only when szInstance is null, since its GUID is then the key name. A record that does
  // not exist yields a failure code.
  HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                             REFCLSID Filter) override {
    const std::wstring path = RecordPath(pclsidCategory, szInstance, Filter);
    return HRESULT_FROM_WIN32(
        static_cast<unsigned long>(RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str())));
  }

  HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                           const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                           const REGFILTER2* prf2) override {
    if (Name == nullptr || prf2 == nullptr) return E_POINTER;
    if (ppMoniker != nullptr && *ppMoniker != nullptr) return E_NOTIMPL;  // caller-chosen place
    std::vector<PinRecord> pins;
    // dwVersion tells which member of the structure's union is valid, so no pin field may be read
    // before it is checked.
    HRESULT hr = prf2->dwVersion == 1   ? PinsFromVersion1(*prf2, &pins)
                 : prf2->dwVersion == 2 ? PinsFromVersion2(*prf2, &pins)
                                        : E_INVALIDARG;
    if (FAILED(hr)) return hr;
    // Validation and encoding finish before the registry is touched, so a bad argument leaves no
    // partial key behind.
    const std::string data = EncodeFilterData(prf2->dwMerit, pins);
    CScopedKey key;
    LSTATUS status = RegCreateKeyExW(
        HKEY_CLASSES_ROOT, RecordPath(pclsidCategory, szInstance, clsidFilter).c_str(), 0, nullptr,
        REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.Receive(), nullptr);
    if (status == ERROR_SUCCESS) status = WriteString(key.Get(), L"FriendlyName", Name);
    if (status == ERROR_SUCCESS) status = WriteString(key.Get(), L"CLSID", GuidText(clsidFilter));
    // FilterData is written last. ReadCategory ignores a key without it, so a new registration
    // does not show up in enumerations until it is complete.
    if (status == ERROR_SUCCESS) {
      status = RegSetValueExW(key.Get(), L"FilterData", 0, REG_BINARY,
                              reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size()));
    }
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<unsigned long>(status));
    // Built from the same category and instance as the key path, so it equals the moniker a later
    // enumeration returns for this record. The caller owns its reference.
    if (ppMoniker != nullptr) {
      *ppMoniker =
          new CFilterMoniker(pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory,
                             InstanceName(szInstance, clsidFilter), clsidFilter);
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                      BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                      const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                      BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                      const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    if (dwFlags != 0) return E_INVALIDARG;
    const Side input{bInputNeeded, cInputTypes, pInputTypes, pMedIn, pPinCategoryIn, bRender};
    const Side output{bOutputNeeded, cOutputTypes, pOutputTypes, pMedOut, pPinCategoryOut, FALSE};

    std::vector<FilterRecord> records;
    // Reads all categories in full on each call; filtering happens only afterwards.
    for (const Category& category : KnownCategories()) ReadCategory(category, &records);
    std::vector<FilterRecord> matches;
    for (const FilterRecord& f : records) {
      if (f.merit < dwMerit) continue;
      // Filters in a category of merit MERIT_DO_NOT_USE or lower stay hidden, whatever their own
      // merit, unless the caller's limit is that low too. A dwMerit of 0 therefore shows them.
      if (dwMerit > MERIT_DO_NOT_USE && f.categoryMerit <= MERIT_DO_NOT_USE) continue;
      // Compares only with filters already accepted. If a class is registered in two categories
      // and its first record fails to match, the second still gets its chance.
      const bool seen = std::any_of(matches.begin(), matches.end(),
                                    [&](const FilterRecord& m) { return m.clsid == f.clsid; });
      if (seen || !SideMatches(f, false, input, bExactMatch) ||
          !SideMatches(f, true, output, bExactMatch)) {
        continue;
      }
      matches.push_back(f);
    }
    // Highest merit first. The stable sort keeps filters of equal merit in the order in which
    // their categories were read.
    std::stable_sort(
        matches.begin(), matches.end(),
        [](const FilterRecord& a, const FilterRecord& b) { return a.merit > b.merit; });
    std::vector<CInterfacePtr<IMoniker>> monikers;
    for (const FilterRecord& f : matches) {
      monikers.emplace_back();
      // Attach takes over the reference the new moniker starts with; adding another would leak it.
      monikers.back().Attach(new CFilterMoniker(f.category, f.instance, f.clsid));
    }
    *ppEnum = new CEnumFilterMonikers(std::move(monikers));
    // Finding no filter is still S_OK; the caller gets an enumerator with nothing in it.
    return S_OK;
  }

 private:
  ~CFilterMapper2() = default;

  // Without an instance name the filter's own GUID is used, so one class has one default record
  // per category.
  static std::wstring InstanceName(LPCOLESTR szInstance, REFCLSID filter) {
    return szInstance != nullptr ? std::wstring(szInstance) : GuidText(filter);
  }
  // Registering and unregistering both build their key here, which keeps them pointing at the same
  // record. A null category means the default one.
  static std::wstring RecordPath(const CLSID* category, LPCOLESTR szInstance, REFCLSID filter) {
    return InstanceKeyPath(category ? *category : CLSID_LegacyAmFilterCategory) + L"\\" +
           InstanceName(szInstance, filter);
  }
};

}  // namespace

namespace ZelRuntime {

// The way in from outside, as the mapper class itself is local to the unnamed namespace.
HRESULT CreateFilterMapper(REFIID iid, void** ppv) {
  return CreateObject<CFilterMapper2>(iid, ppv);
}

bool RegisteredFilterRecord(IMoniker* pMoniker, std::wstring* pName, CLSID* pClsid) {
  static const wchar_t kPrefix[] = L"@device:sw:";
  const size_t cchPrefix = sizeof(kPrefix) / sizeof(kPrefix[0]) - 1;
  LPOLESTR display = nullptr;
  if (pMoniker == nullptr || FAILED(pMoniker->GetDisplayName(nullptr, nullptr, &display))) {
    return false;
  }
  const std::wstring text(display);
  CoTaskMemFree(display);
  const size_t slash = text.find(L'\\', cchPrefix);
  if (text.compare(0, cchPrefix, kPrefix) != 0 || slash == std::wstring::npos) {
    return false;
  }
  const std::wstring path =
      L"CLSID\\" + text.substr(cchPrefix, slash - cchPrefix) + L"\\Instance" + text.substr(slash);
  CScopedKey key;
  std::wstring clsid;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Receive()) ==
             ERROR_SUCCESS &&
         ReadString(key.Get(), L"FriendlyName", pName) && ReadString(key.Get(), L"CLSID", &clsid) &&
         SUCCEEDED(CLSIDFromString(clsid.c_str(), pClsid));
}

}  // namespace ZelRuntime
