// Checks that the platform's COM and DirectShow declarations carry the published values and
// layout: GUIDs, HRESULTs and flag values, structure layout, and the vtable slot of every method.
// Run on both targets, the same tables prove the native declarations against the SDK's.
#include "ZelPlatform.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Holds the platform's declarations against literal tables of GUID text, constant values, record
// sizes and offsets, and vtable slots. Each row pairs what the compiler sees with the expected
// figure and a printable name. The test after each table walks it with EXPECT_EQ, so a bad row is
// reported by name and the remaining rows still run. GuidText serves the GUID table by turning a
// binary GUID into narrow text that can be compared and printed. The tables are constant and the
// tests share no other state, so they can run in any order.
std::string GuidText(REFGUID guid) {
  // Room for 38 visible characters (two braces, four hyphens, 32 hex digits) and the terminator,
  // 39 in all.
  OLECHAR buffer[CHARS_IN_GUID];
  // The returned count includes the terminator; it is 0 if the text does not fit.
  const int written = StringFromGUID2(guid, buffer, CHARS_IN_GUID);
  std::string text;
  // Stops before the terminator: a count of 39 copies indices 0 to 37. A count of 0 copies
  // nothing, and the empty string then fails the caller's comparison.
  for (int i = 0; i + 1 < written; ++i) {
    // Narrowing loses nothing here, because braces, hyphens and hex digits are all ASCII.
    text += static_cast<char>(buffer[i]);
  }
  return text;
}

// One GUID to check. The name is kept as text because a mismatch would otherwise show two GUID
// strings without saying which constant they belong to.
struct GuidCase {
  const char* name;
  // Address of the declared constant itself, so the test reads the definition that the program
  // really links.
  const GUID* guid;
  // Must be in braces with upper-case hex digits, the form StringFromGUID2 writes, since the
  // strings are compared case-sensitively.
  const char* text;
};

// A row needs the same identifier twice, as text and as an address; keep the two in step, or a
// failure names the wrong constant.
const GuidCase kGuids[] = {
    {"IID_IUnknown", &IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
    {"IID_IClassFactory", &IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
    {"IID_IPersist", &IID_IPersist, "{0000010C-0000-0000-C000-000000000046}"},
    {"IID_IDispatch", &IID_IDispatch, "{00020400-0000-0000-C000-000000000046}"},
    {"IID_IEnumMoniker", &IID_IEnumMoniker, "{00000102-0000-0000-C000-000000000046}"},
    {"IID_IPin", &IID_IPin, "{56A86891-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IBaseFilter", &IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IMediaFilter", &IID_IMediaFilter, "{56A86899-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IMemInputPin", &IID_IMemInputPin, "{56A8689D-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IMediaSample", &IID_IMediaSample, "{56A8689A-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IMemAllocator", &IID_IMemAllocator, "{56A8689C-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IEnumMediaTypes", &IID_IEnumMediaTypes, "{89C31040-846B-11CE-97D3-00AA0055595A}"},
    {"IID_IMediaSeeking", &IID_IMediaSeeking, "{36B73880-C2C8-11CF-8B46-00805F6CEF60}"},
    {"IID_IMediaSample2", &IID_IMediaSample2, "{36B73884-C2C8-11CF-8B46-00805F6CEF60}"},
    {"IID_IFileSourceFilter", &IID_IFileSourceFilter, "{56A868A6-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IMediaControl", &IID_IMediaControl, "{56A868B1-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IMediaEventEx", &IID_IMediaEventEx, "{56A868C0-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IMediaEventSink", &IID_IMediaEventSink, "{56A868A2-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IAMovieSetup", &IID_IAMovieSetup, "{A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20}"},
    {"IID_IAMFilterMiscFlags", &IID_IAMFilterMiscFlags, "{2DD74950-A890-11D1-ABE8-00A0C905F375}"},
    {"IID_IFilterMapper", &IID_IFilterMapper, "{56A868A3-0AD4-11CE-B03A-0020AF0BA770}"},
    {"IID_IFilterMapper2", &IID_IFilterMapper2, "{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}"},
    {"CLSID_FilterGraph", &CLSID_FilterGraph, "{E436EBB3-524F-11CE-9F53-0020AF0BA770}"},
    {"CLSID_MemoryAllocator", &CLSID_MemoryAllocator, "{1E651CC0-B199-11D0-8212-00C04FC32C45}"},
    {"CLSID_FilterMapper2", &CLSID_FilterMapper2, "{CDA42200-BD88-11D0-BD4E-00A0C911CE86}"},
    {"CLSID_LegacyAmFilterCategory", &CLSID_LegacyAmFilterCategory,
     "{083863F1-70DE-11D0-BD40-00A0C911CE86}"},
    {"MEDIATYPE_Stream", &MEDIATYPE_Stream, "{E436EB83-524F-11CE-9F53-0020AF0BA770}"},
    {"MEDIATYPE_Video", &MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"},
    {"MEDIATYPE_Audio", &MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"},
    {"MEDIASUBTYPE_MPEG1Video", &MEDIASUBTYPE_MPEG1Video, "{E436EB86-524F-11CE-9F53-0020AF0BA770}"},
    {"MEDIASUBTYPE_MPEG1Audio", &MEDIASUBTYPE_MPEG1Audio, "{E436EB87-524F-11CE-9F53-0020AF0BA770}"},
    {"MEDIASUBTYPE_NULL", &MEDIASUBTYPE_NULL, "{00000000-0000-0000-0000-000000000000}"},
    {"FORMAT_None", &FORMAT_None, "{0F6417D6-C318-11D0-A43F-00A0C9223196}"},
    {"TIME_FORMAT_NONE", &TIME_FORMAT_NONE, "{00000000-0000-0000-0000-000000000000}"},
    {"TIME_FORMAT_FRAME", &TIME_FORMAT_FRAME, "{7B785570-8C82-11CF-BC0C-00AA00AC74F6}"},
    {"TIME_FORMAT_MEDIA_TIME", &TIME_FORMAT_MEDIA_TIME, "{7B785574-8C82-11CF-BC0C-00AA00AC74F6}"},
};

TEST(ComDeclarations, GuidsHaveThePublishedValues) {
  for (const GuidCase& c : kGuids) {
    // GuidText returns a std::string, so this compares characters and not the addresses of two C
    // strings.
    EXPECT_EQ(GuidText(*c.guid), c.text) << c.name;
  }
}

// Changes one byte of a GUID at a time and expects inequality each time. A comparison that looked
// only at Data1, for example, would pass for bytes 0 to 3 and fail from byte 4 on.
TEST(ComDeclarations, GuidComparisonLooksAtEveryByte) {
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_NULL, GUID_NULL));
  EXPECT_TRUE(MEDIATYPE_Stream == MEDIATYPE_Stream);
  for (size_t byte = 0; byte < sizeof(GUID); ++byte) {
    // A fresh copy each pass keeps the difference to a single byte. If the changes piled up, an
    // earlier changed byte would hide the fact that the current one is ignored.
    GUID changed = MEDIATYPE_Stream;
    // Flipping a bit is sure to change the byte, whatever it held, while storing a fixed value
    // might match it. On a little-endian target byte 0 goes from 0x83 to 0x82. Access through
    // unsigned char is allowed for any object type.
    reinterpret_cast<unsigned char*>(&changed)[byte] ^= 0x01;
    EXPECT_FALSE(IsEqualGUID(changed, MEDIATYPE_Stream)) << "byte " << byte;
    // The operator is checked as well as the function, since the two need not share an
    // implementation.
    EXPECT_TRUE(changed != MEDIATYPE_Stream) << "byte " << byte;
  }
}

// One numeric constant to check. Both sides are widened to 64 bits so that negative HRESULTs and
// unsigned flags fit the same table without changing value.
struct ValueCase {
  const char* name;
  int64_t value;
  int64_t expected;
};

// The # operator takes the argument before macro expansion, so a failure prints EC_COMPLETE and
// not the number behind it. Use this form for flags, enumerators and counts, whose expected values
// are positive.
#define ZEL_VALUE(name, expected) \
  { #name, static_cast < int64_t>(name), static_cast < int64_t>(expected) }
// Takes the expected HRESULT as its unsigned bit pattern. The inner cast to int32_t restores the
// sign before widening: 0x80004003u is 2147500035, becomes -2147467261, and so equals E_POINTER.
// Without that cast every failure code would be compared with a positive number. Success codes
// have the top bit clear and come out the same either way.
#define ZEL_HR(name, bits) \
  { #name, static_cast < int64_t>(name), static_cast < int64_t>(static_cast <int32_t>(bits)) }

// HRESULTs belong in ZEL_HR rows and other constants in ZEL_VALUE rows; a failure code put in a
// ZEL_VALUE row with its hex literal would not match, because the literal stays positive.
const ValueCase kValues[] = {
    ZEL_HR(S_OK, 0x00000000u),
    ZEL_HR(S_FALSE, 0x00000001u),
    ZEL_HR(E_POINTER, 0x80004003u),
    ZEL_HR(E_NOINTERFACE, 0x80004002u),
    ZEL_HR(E_NOTIMPL, 0x80004001u),
    ZEL_HR(E_OUTOFMEMORY, 0x8007000Eu),
    ZEL_HR(E_INVALIDARG, 0x80070057u),
    ZEL_HR(E_FAIL, 0x80004005u),
    ZEL_HR(E_UNEXPECTED, 0x8000FFFFu),
    ZEL_HR(CLASS_E_NOAGGREGATION, 0x80040110u),
    ZEL_HR(CLASS_E_CLASSNOTAVAILABLE, 0x80040111u),
    ZEL_HR(REGDB_E_CLASSNOTREG, 0x80040154u),
    ZEL_HR(CO_E_NOTINITIALIZED, 0x800401F0u),
    ZEL_HR(SELFREG_E_CLASS, 0x80040201u),
    ZEL_HR(RPC_E_CHANGED_MODE, 0x80010106u),
    ZEL_HR(VFW_E_INVALIDMEDIATYPE, 0x80040200u),
    ZEL_HR(VFW_E_ALREADY_CONNECTED, 0x80040204u),
    ZEL_HR(VFW_E_NOT_CONNECTED, 0x80040209u),
    ZEL_HR(VFW_E_NO_ALLOCATOR, 0x8004020Au),
    ZEL_HR(VFW_E_NOT_COMMITTED, 0x80040211u),
    ZEL_HR(VFW_E_NOT_STOPPED, 0x80040224u),
    ZEL_HR(VFW_E_WRONG_STATE, 0x80040227u),
    ZEL_HR(VFW_E_TYPE_NOT_ACCEPTED, 0x8004022Au),
    ZEL_HR(VFW_E_TIMEOUT, 0x8004022Eu),
    ZEL_HR(VFW_E_NO_TIME_FORMAT, 0x80040261u),
    ZEL_HR(VFW_E_PIN_ALREADY_BLOCKED, 0x80040294u),
    ZEL_HR(VFW_S_NO_MORE_ITEMS, 0x00040103u),
    ZEL_HR(VFW_S_STATE_INTERMEDIATE, 0x00040237u),
    ZEL_HR(VFW_S_CANT_CUE, 0x00040268u),
    ZEL_VALUE(EC_COMPLETE, 0x01),
    ZEL_VALUE(EC_USERABORT, 0x02),
    ZEL_VALUE(EC_ERRORABORT, 0x03),
    ZEL_VALUE(EC_STREAM_ERROR_STOPPED, 0x06),
    ZEL_VALUE(EC_CLOCK_CHANGED, 0x0D),
    ZEL_VALUE(EC_PAUSED, 0x0E),
    ZEL_VALUE(EC_USER, 0x8000),
    ZEL_VALUE(AM_SEEKING_AbsolutePositioning, 0x1),
    ZEL_VALUE(AM_SEEKING_IncrementalPositioning, 0x3),
    ZEL_VALUE(AM_SEEKING_PositioningBitsMask, 0x3),
    ZEL_VALUE(AM_SEEKING_ReturnTime, 0x8),
    ZEL_VALUE(AM_SEEKING_NoFlush, 0x20),
    ZEL_VALUE(AM_SEEKING_CanDoSegments, 0x80),
    ZEL_VALUE(AM_SEEKING_Source, 0x100),
    ZEL_VALUE(MERIT_NORMAL, 0x600000),
    ZEL_VALUE(MERIT_DO_NOT_USE, 0x200000),
    ZEL_VALUE(MERIT_HW_COMPRESSOR, 0x100050),
    ZEL_VALUE(AM_GBF_NOWAIT, 4),
    ZEL_VALUE(AM_SAMPLE_DATADISCONTINUITY, 0x4),
    ZEL_VALUE(AM_SAMPLE_TIMEVALID, 0x10),
    ZEL_VALUE(AM_SAMPLE_STOPVALID, 0x100),
    ZEL_VALUE(REG_PINFLAG_B_OUTPUT, 0x8),
    ZEL_VALUE(PINDIR_OUTPUT, 1),
    ZEL_VALUE(State_Running, 2),
    ZEL_VALUE(CLSCTX_INPROC_SERVER, 0x1),
    ZEL_VALUE(CLSCTX_INPROC, 0x3),
    ZEL_VALUE(CLSCTX_ALL, 0x17),
    ZEL_VALUE(COINIT_APARTMENTTHREADED, 0x2),
    ZEL_VALUE(MAX_PIN_NAME, 128),
    ZEL_VALUE(CHARS_IN_GUID, 39),
};

TEST(ComDeclarations, ConstantsHaveThePublishedValues) {
  for (const ValueCase& c : kValues) {
    // A failure shows both sides as 64-bit decimals, so the streamed name is what leads back to
    // the row.
    EXPECT_EQ(c.value, c.expected) << c.name;
  }
}

// Pins the width and sign of the type, which the widened values in kValues cannot fully show: a
// 64-bit HRESULT holding the same negative numbers would pass there.
TEST(ComDeclarations, HresultsAreThirtyTwoBitSigned) {
  // Matters where long has 8 bytes, as on 64-bit Linux and macOS; an HRESULT declared as plain
  // long would fail here.
  EXPECT_EQ(sizeof(HRESULT), 4u);
  EXPECT_TRUE(FAILED(VFW_E_NOT_CONNECTED));
  // A success code other than S_OK must still count as success, so code that tests for S_OK alone
  // treats it differently from SUCCEEDED.
  EXPECT_TRUE(SUCCEEDED(VFW_S_NO_MORE_ITEMS));
  // Compares the constant directly, so the result does not depend on any cast inside the FAILED
  // macro.
  EXPECT_LT(REGDB_E_CLASSNOTREG, 0);
}

// The published layouts for 64-bit and for 32-bit x86 Windows (pointers of 8 and 4 bytes; in both,
// 8-byte members aligned to 8).
struct LayoutCase {
  // Built by the macros below as "AM_MEDIA_TYPE.pUnk" for an offset or "sizeof GUID" for a size.
  const char* name;
  // Computed by the compiler for the current target, with its real padding and alignment.
  size_t actual;
  // Both expectations sit in every row, so one table serves both pointer sizes and the test picks
  // the column.
  size_t expected64;
  size_t expected32;
};

// Gives the byte offset of a member. Adjacent string literals join, so type, dot and member become
// one name.
#define ZEL_OFFSET(type, member, expected64, expected32) \
  { #type "." #member, offsetof(type, member), expected64, expected32 }
// Gives the whole size including tail padding, so it also catches a wrong alignment that leaves
// the member offsets unchanged.
#define ZEL_SIZE(type, expected64, expected32) \
  { "sizeof " #type, sizeof(type), expected64, expected32 }

// Expected figures follow from member sizes and alignment. In AM_MEDIA_TYPE the 16-byte formattype
// starts at 44 and ends at 60. With 4-byte pointers pUnk follows at 60, cbFormat at 64 and
// pbFormat at 68, for a size of 72. With 8-byte pointers pUnk moves up to 64, cbFormat is at 72,
// pbFormat is padded to 80, and the size is 88. REGFILTER2 lists cPins and cPins2 at the same
// offset because the two versions of the record overlap.
const LayoutCase kLayout[] = {
    ZEL_SIZE(GUID, 16, 16),
    ZEL_OFFSET(GUID, Data4, 8, 8),
    ZEL_SIZE(AM_MEDIA_TYPE, 88, 72),
    ZEL_OFFSET(AM_MEDIA_TYPE, subtype, 16, 16),
    ZEL_OFFSET(AM_MEDIA_TYPE, bFixedSizeSamples, 32, 32),
    ZEL_OFFSET(AM_MEDIA_TYPE, bTemporalCompression, 36, 36),
    ZEL_OFFSET(AM_MEDIA_TYPE, lSampleSize, 40, 40),
    ZEL_OFFSET(AM_MEDIA_TYPE, formattype, 44, 44),
    ZEL_OFFSET(AM_MEDIA_TYPE, pUnk, 64, 60),
    ZEL_OFFSET(AM_MEDIA_TYPE, cbFormat, 72, 64),
    ZEL_OFFSET(AM_MEDIA_TYPE, pbFormat, 80, 68),
    ZEL_SIZE(ALLOCATOR_PROPERTIES, 16, 16),
    ZEL_OFFSET(ALLOCATOR_PROPERTIES, cbBuffer, 4, 4),
    ZEL_OFFSET(ALLOCATOR_PROPERTIES, cbAlign, 8, 8),
    ZEL_OFFSET(ALLOCATOR_PROPERTIES, cbPrefix, 12, 12),
    ZEL_OFFSET(PIN_INFO, dir, 8, 4),
    ZEL_OFFSET(PIN_INFO, achName, 12, 8),
    ZEL_OFFSET(FILTER_INFO, pGraph, MAX_FILTER_NAME * sizeof(WCHAR),
               MAX_FILTER_NAME * sizeof(WCHAR)),
    ZEL_SIZE(Quality, 24, 24),
    ZEL_OFFSET(Quality, Late, 8, 8),
    ZEL_OFFSET(Quality, TimeStamp, 16, 16),
    ZEL_SIZE(REGFILTER2, 24, 16),
    ZEL_OFFSET(REGFILTER2, cPins, 8, 8),
    ZEL_OFFSET(REGFILTER2, cPins2, 8, 8),
    ZEL_OFFSET(REGFILTER2, rgPins, 16, 12),
    ZEL_OFFSET(REGFILTER2, rgPins2, 16, 12),
    ZEL_SIZE(REGFILTERPINS, 56, 36),
    ZEL_OFFSET(REGFILTERPINS, clsConnectsToFilter, 24, 20),
    ZEL_OFFSET(REGFILTERPINS, lpMediaType, 48, 32),
    ZEL_SIZE(REGFILTERPINS2, 48, 28),
    ZEL_OFFSET(REGFILTERPINS2, lpMediaType, 16, 12),
    ZEL_OFFSET(REGFILTERPINS2, lpMedium, 32, 20),
    ZEL_OFFSET(REGFILTERPINS2, clsPinCategory, 40, 24),
    ZEL_SIZE(REGPINTYPES, 16, 8),
    ZEL_SIZE(REGPINMEDIUM, 24, 24),
    ZEL_SIZE(AM_SAMPLE2_PROPERTIES, 64, 48),
    ZEL_OFFSET(AM_SAMPLE2_PROPERTIES, tStart, 16, 16),
    ZEL_OFFSET(AM_SAMPLE2_PROPERTIES, pMediaType, 40, 36),
    ZEL_OFFSET(AM_SAMPLE2_PROPERTIES, cbBuffer, 56, 44),
};

TEST(ComDeclarations, RecordsHaveThePublishedLayout) {
  // The choice below has only two outcomes, so any other pointer size would silently be compared
  // with the 32-bit column; this stops the build instead.
  static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "64- or 32-bit layouts only");
  for (const LayoutCase& c : kLayout) {
    EXPECT_EQ(c.actual, sizeof(void*) == 8 ? c.expected64 : c.expected32) << c.name;
  }
}

// Both our compilers follow the Itanium C++ ABI, where a pointer to a virtual member function
// holds one plus the method's byte offset in the vtable.
template <typename Method>
size_t SlotOf(Method method) {
  // Such a pointer is two words, the function word and the adjustment to this. A compiler with
  // another representation stops here at build time rather than yielding meaningless slots.
  static_assert(sizeof(Method) == 2 * sizeof(uintptr_t), "Itanium member pointer expected");
  uintptr_t words[2];
  // A member pointer cannot be cast to an integer, so its bytes are copied out.
  std::memcpy(words, &method, sizeof(words));
  // Undoes the encoding. With 8-byte pointers, IUnknown::Release is at byte 16 and stored as 17,
  // and (17 - 1) / 8 gives slot 2. This holds for virtual methods only; for others the first word
  // is a plain function address.
  return (words[0] - 1) / sizeof(void*);
}

// One interface method to check. Slots count from 0 and include inherited methods, so
// QueryInterface is slot 0 in each COM interface.
struct SlotCase {
  const char* name;
  size_t actual;
  size_t expected;
};

// The method name must not be overloaded in the interface, because &iface::method would then leave
// the template argument ambiguous and the row would not compile.
#define ZEL_SLOT(iface, method, expected) \
  { #iface "::" #method, SlotOf(&iface::method), expected }

// An interface's own methods start after those of its base. IUnknown fills slots 0 to 2, so
// IPersist::GetClassID is 3, IMediaFilter runs from 4 to 9 and IBaseFilter from 10 to 14.
// IMediaControl starts at 7 because it comes after the seven slots of IDispatch, and IMediaEventEx
// continues IMediaEvent at 13.
const SlotCase kSlots[] = {
    ZEL_SLOT(IUnknown, AddRef, 1),
    ZEL_SLOT(IUnknown, Release, 2),
    ZEL_SLOT(IClassFactory, CreateInstance, 3),
    ZEL_SLOT(IClassFactory, LockServer, 4),
    ZEL_SLOT(IPersist, GetClassID, 3),
    ZEL_SLOT(IDispatch, GetTypeInfoCount, 3),
    ZEL_SLOT(IDispatch, GetIDsOfNames, 5),
    ZEL_SLOT(IDispatch, Invoke, 6),
    ZEL_SLOT(IEnumMoniker, Next, 3),
    ZEL_SLOT(IEnumMoniker, Clone, 6),
    ZEL_SLOT(IMoniker, BindToObject, 8),
    ZEL_SLOT(IMoniker, BindToStorage, 9),
    ZEL_SLOT(IMoniker, IsEqual, 13),
    ZEL_SLOT(IMoniker, Hash, 14),
    ZEL_SLOT(IMoniker, GetDisplayName, 20),
    ZEL_SLOT(IMoniker, IsSystemMoniker, 22),
    ZEL_SLOT(IReferenceClock, GetTime, 3),
    ZEL_SLOT(IReferenceClock, AdviseTime, 4),
    ZEL_SLOT(IReferenceClock, AdvisePeriodic, 5),
    ZEL_SLOT(IReferenceClock, Unadvise, 6),
    ZEL_SLOT(IMediaFilter, Stop, 4),
    ZEL_SLOT(IMediaFilter, Pause, 5),
    ZEL_SLOT(IMediaFilter, Run, 6),
    ZEL_SLOT(IMediaFilter, GetState, 7),
    ZEL_SLOT(IMediaFilter, SetSyncSource, 8),
    ZEL_SLOT(IMediaFilter, GetSyncSource, 9),
    ZEL_SLOT(IBaseFilter, EnumPins, 10),
    ZEL_SLOT(IBaseFilter, FindPin, 11),
    ZEL_SLOT(IBaseFilter, QueryFilterInfo, 12),
    ZEL_SLOT(IBaseFilter, JoinFilterGraph, 13),
    ZEL_SLOT(IBaseFilter, QueryVendorInfo, 14),
    ZEL_SLOT(IEnumFilters, Next, 3),
    ZEL_SLOT(IEnumFilters, Skip, 4),
    ZEL_SLOT(IEnumFilters, Reset, 5),
    ZEL_SLOT(IEnumFilters, Clone, 6),
    ZEL_SLOT(IEnumPins, Next, 3),
    ZEL_SLOT(IEnumPins, Clone, 6),
    ZEL_SLOT(IEnumMediaTypes, Next, 3),
    ZEL_SLOT(IEnumMediaTypes, Skip, 4),
    ZEL_SLOT(IEnumMediaTypes, Reset, 5),
    ZEL_SLOT(IEnumMediaTypes, Clone, 6),
    ZEL_SLOT(IPin, Connect, 3),
    ZEL_SLOT(IPin, ReceiveConnection, 4),
    ZEL_SLOT(IPin, Disconnect, 5),
    ZEL_SLOT(IPin, ConnectedTo, 6),
    ZEL_SLOT(IPin, ConnectionMediaType, 7),
    ZEL_SLOT(IPin, QueryPinInfo, 8),
    ZEL_SLOT(IPin, QueryDirection, 9),
    ZEL_SLOT(IPin, QueryId, 10),
    ZEL_SLOT(IPin, QueryAccept, 11),
    ZEL_SLOT(IPin, EnumMediaTypes, 12),
    ZEL_SLOT(IPin, QueryInternalConnections, 13),
    ZEL_SLOT(IPin, EndOfStream, 14),
    ZEL_SLOT(IPin, BeginFlush, 15),
    ZEL_SLOT(IPin, EndFlush, 16),
    ZEL_SLOT(IPin, NewSegment, 17),
    ZEL_SLOT(IFilterGraph, AddFilter, 3),
    ZEL_SLOT(IFilterGraph, RemoveFilter, 4),
    ZEL_SLOT(IFilterGraph, EnumFilters, 5),
    ZEL_SLOT(IFilterGraph, FindFilterByName, 6),
    ZEL_SLOT(IFilterGraph, ConnectDirect, 7),
    ZEL_SLOT(IFilterGraph, Reconnect, 8),
    ZEL_SLOT(IFilterGraph, Disconnect, 9),
    ZEL_SLOT(IFilterGraph, SetDefaultSyncSource, 10),
    ZEL_SLOT(IGraphBuilder, Connect, 11),
    ZEL_SLOT(IGraphBuilder, Render, 12),
    ZEL_SLOT(IGraphBuilder, RenderFile, 13),
    ZEL_SLOT(IGraphBuilder, AddSourceFilter, 14),
    ZEL_SLOT(IGraphBuilder, SetLogFile, 15),
    ZEL_SLOT(IGraphBuilder, Abort, 16),
    ZEL_SLOT(IGraphBuilder, ShouldOperationContinue, 17),
    ZEL_SLOT(IMemAllocator, SetProperties, 3),
    ZEL_SLOT(IMemAllocator, GetProperties, 4),
    ZEL_SLOT(IMemAllocator, Commit, 5),
    ZEL_SLOT(IMemAllocator, Decommit, 6),
    ZEL_SLOT(IMemAllocator, GetBuffer, 7),
    ZEL_SLOT(IMemAllocator, ReleaseBuffer, 8),
    ZEL_SLOT(IMediaSample, GetPointer, 3),
    ZEL_SLOT(IMediaSample, GetSize, 4),
    ZEL_SLOT(IMediaSample, GetTime, 5),
    ZEL_SLOT(IMediaSample, SetTime, 6),
    ZEL_SLOT(IMediaSample, IsSyncPoint, 7),
    ZEL_SLOT(IMediaSample, SetSyncPoint, 8),
    ZEL_SLOT(IMediaSample, IsPreroll, 9),
    ZEL_SLOT(IMediaSample, SetPreroll, 10),
    ZEL_SLOT(IMediaSample, GetActualDataLength, 11),
    ZEL_SLOT(IMediaSample, SetActualDataLength, 12),
    ZEL_SLOT(IMediaSample, GetMediaType, 13),
    ZEL_SLOT(IMediaSample, SetMediaType, 14),
    ZEL_SLOT(IMediaSample, IsDiscontinuity, 15),
    ZEL_SLOT(IMediaSample, SetDiscontinuity, 16),
    ZEL_SLOT(IMediaSample, GetMediaTime, 17),
    ZEL_SLOT(IMediaSample, SetMediaTime, 18),
    ZEL_SLOT(IMediaSample2, GetProperties, 19),
    ZEL_SLOT(IMediaSample2, SetProperties, 20),
    ZEL_SLOT(IMemInputPin, GetAllocator, 3),
    ZEL_SLOT(IMemInputPin, NotifyAllocator, 4),
    ZEL_SLOT(IMemInputPin, GetAllocatorRequirements, 5),
    ZEL_SLOT(IMemInputPin, Receive, 6),
    ZEL_SLOT(IMemInputPin, ReceiveMultiple, 7),
    ZEL_SLOT(IMemInputPin, ReceiveCanBlock, 8),
    ZEL_SLOT(IQualityControl, Notify, 3),
    ZEL_SLOT(IQualityControl, SetSink, 4),
    ZEL_SLOT(IMediaSeeking, GetCapabilities, 3),
    ZEL_SLOT(IMediaSeeking, CheckCapabilities, 4),
    ZEL_SLOT(IMediaSeeking, IsFormatSupported, 5),
    ZEL_SLOT(IMediaSeeking, QueryPreferredFormat, 6),
    ZEL_SLOT(IMediaSeeking, GetTimeFormat, 7),
    ZEL_SLOT(IMediaSeeking, IsUsingTimeFormat, 8),
    ZEL_SLOT(IMediaSeeking, SetTimeFormat, 9),
    ZEL_SLOT(IMediaSeeking, GetDuration, 10),
    ZEL_SLOT(IMediaSeeking, GetStopPosition, 11),
    ZEL_SLOT(IMediaSeeking, GetCurrentPosition, 12),
    ZEL_SLOT(IMediaSeeking, ConvertTimeFormat, 13),
    ZEL_SLOT(IMediaSeeking, SetPositions, 14),
    ZEL_SLOT(IMediaSeeking, GetPositions, 15),
    ZEL_SLOT(IMediaSeeking, GetAvailable, 16),
    ZEL_SLOT(IMediaSeeking, SetRate, 17),
    ZEL_SLOT(IMediaSeeking, GetRate, 18),
    ZEL_SLOT(IMediaSeeking, GetPreroll, 19),
    ZEL_SLOT(IFileSourceFilter, Load, 3),
    ZEL_SLOT(IFileSourceFilter, GetCurFile, 4),
    ZEL_SLOT(IMediaControl, Run, 7),
    ZEL_SLOT(IMediaControl, Pause, 8),
    ZEL_SLOT(IMediaControl, Stop, 9),
    ZEL_SLOT(IMediaControl, GetState, 10),
    ZEL_SLOT(IMediaControl, RenderFile, 11),
    ZEL_SLOT(IMediaControl, AddSourceFilter, 12),
    ZEL_SLOT(IMediaControl, get_FilterCollection, 13),
    ZEL_SLOT(IMediaControl, get_RegFilterCollection, 14),
    ZEL_SLOT(IMediaControl, StopWhenReady, 15),
    ZEL_SLOT(IMediaEvent, GetEventHandle, 7),
    ZEL_SLOT(IMediaEvent, GetEvent, 8),
    ZEL_SLOT(IMediaEvent, WaitForCompletion, 9),
    ZEL_SLOT(IMediaEvent, CancelDefaultHandling, 10),
    ZEL_SLOT(IMediaEvent, RestoreDefaultHandling, 11),
    ZEL_SLOT(IMediaEvent, FreeEventParams, 12),
    ZEL_SLOT(IMediaEventEx, SetNotifyWindow, 13),
    ZEL_SLOT(IMediaEventEx, SetNotifyFlags, 14),
    ZEL_SLOT(IMediaEventEx, GetNotifyFlags, 15),
    ZEL_SLOT(IMediaEventSink, Notify, 3),
    ZEL_SLOT(IAMovieSetup, Register, 3),
    ZEL_SLOT(IAMovieSetup, Unregister, 4),
    ZEL_SLOT(IAMFilterMiscFlags, GetMiscFlags, 3),
    ZEL_SLOT(IEnumRegFilters, Next, 3),
    ZEL_SLOT(IEnumRegFilters, Clone, 6),
    ZEL_SLOT(IFilterMapper, RegisterFilter, 3),
    ZEL_SLOT(IFilterMapper, RegisterFilterInstance, 4),
    ZEL_SLOT(IFilterMapper, RegisterPin, 5),
    ZEL_SLOT(IFilterMapper, RegisterPinType, 6),
    ZEL_SLOT(IFilterMapper, UnregisterFilter, 7),
    ZEL_SLOT(IFilterMapper, UnregisterFilterInstance, 8),
    ZEL_SLOT(IFilterMapper, UnregisterPin, 9),
    ZEL_SLOT(IFilterMapper, EnumMatchingFilters, 10),
    ZEL_SLOT(IFilterMapper2, CreateCategory, 3),
    ZEL_SLOT(IFilterMapper2, UnregisterFilter, 4),
    ZEL_SLOT(IFilterMapper2, RegisterFilter, 5),
    ZEL_SLOT(IFilterMapper2, EnumMatchingFilters, 6),
};

// COM callers built elsewhere reach a method by its slot number alone, so inserting, removing or
// reordering a declaration makes them call the wrong function. One inserted method shifts all
// later slots, so when several rows of an interface fail, look at the lowest slot first.
TEST(ComDeclarations, MethodsSitInThePublishedVtableSlots) {
  for (const SlotCase& c : kSlots) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
}

}  // namespace
