// CMediaType and the AM_MEDIA_TYPE helpers: defaults, deep copies that own their format block
// and pUnk reference, partial matching and equality.
#include <gtest/gtest.h>
#include <string.h>

#include "streams.h"
#include "TestHResult.h"

namespace {

// Exercises CMediaType and the free functions that create, copy, free and delete AM_MEDIA_TYPE
// records. MakeType builds the types that most tests compare or copy, and CCountingUnknown makes
// ownership visible: its count is one for the test plus one for each record that holds it. The
// ownership tests follow that count through copy, assignment and release, while the matching tests
// run tables of types against one fixed type.
const GUID kSubA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kSubA in the last byte alone, so a comparison that stopped short of the full GUID
// would take the two for equal.
const GUID kSubB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
const GUID kFormat = {0x44444444, 0x5555, 0x6666, {1, 2, 3, 4, 5, 6, 7, 8}};

// An IUnknown that only counts references.
class CCountingUnknown : public IUnknown {
 public:
  virtual ~CCountingUnknown() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_cRef); }
  // Release only counts down and never deletes, so the object can live on the stack and its count
  // can be read after a record has let go.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_cRef); }
  LONG m_cRef = 1;
};

CMediaType MakeType(const GUID& major, const GUID& sub, const GUID& format, const char* bytes) {
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&format);
  // With null bytes the type keeps its format type but has no format block. Otherwise the block
  // holds the characters without the terminator: "abcdef" gives cbFormat 6.
  if (bytes != nullptr)
    mt.SetFormat(reinterpret_cast<BYTE*>(const_cast<char*>(bytes)),
                 static_cast<ULONG>(strlen(bytes)));
  return mt;
}

}  // namespace

TEST(MediaType, DefaultIsEmptyFixedSizeOfOne) {
  CMediaType mt;
  EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(mt.subtype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(mt.formattype, GUID_NULL));
  EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
  EXPECT_EQ(mt.bTemporalCompression, FALSE);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  EXPECT_EQ(mt.pUnk, nullptr);
  EXPECT_FALSE(mt.IsValid());
  EXPECT_TRUE(mt.IsPartiallySpecified());
}

TEST(MediaType, SettersAndSampleSize) {
  CMediaType mt(&MEDIATYPE_Stream);
  EXPECT_TRUE(mt.IsValid());
  EXPECT_TRUE(IsEqualGUID(*mt.Type(), MEDIATYPE_Stream));
  mt.SetSubtype(&kSubA);
  EXPECT_TRUE(IsEqualGUID(*mt.Subtype(), kSubA));
  mt.SetSampleSize(4096);
  EXPECT_EQ(mt.GetSampleSize(), 4096u);
  EXPECT_TRUE(mt.IsFixedSize());
  // A sample size of 0 stands for variable size, so this one call also clears the fixed-size flag.
  mt.SetSampleSize(0);
  EXPECT_FALSE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 0u);
  // Makes the type fixed-size again first; otherwise the check after SetVariableSize would pass
  // even if that call did nothing.
  mt.SetSampleSize(8);
  mt.SetVariableSize();
  EXPECT_FALSE(mt.IsFixedSize());
  mt.SetTemporalCompression(TRUE);
  EXPECT_TRUE(mt.IsTemporalCompressed());
}

TEST(MediaType, FormatBufferAllocResetAndRealloc) {
  CMediaType mt;
  BYTE* p = mt.AllocFormatBuffer(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(mt.FormatLength(), 16u);
  EXPECT_EQ(mt.Format(), p);
  memset(p, 0xAB, 16);
  // The block may move, so p must not be used from here on. Only the first 16 bytes are compared,
  // since the contents of the added 16 are not specified.
  BYTE* q = mt.ReallocFormatBuffer(32);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(mt.FormatLength(), 32u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(q[i], 0xAB) << i;
  BYTE bytes[3] = {1, 2, 3};
  EXPECT_TRUE(mt.SetFormat(bytes, 3));
  EXPECT_EQ(mt.FormatLength(), 3u);
  EXPECT_EQ(memcmp(mt.Format(), bytes, 3), 0);
  mt.ResetFormatBuffer();
  EXPECT_EQ(mt.FormatLength(), 0u);
  EXPECT_EQ(mt.Format(), nullptr);
}

TEST(MediaType, CopiesAreDeepAndOwnTheirReferences) {
  CCountingUnknown unk;
  CMediaType original = MakeType(MEDIATYPE_Stream, kSubA, kFormat, "abcdef");
  // A plain pointer store adds no reference, so the AddRef that follows is needed to balance the
  // release in FreeMediaType.
  original.pUnk = &unk;
  unk.AddRef();  // the reference the original owns
  {
    CMediaType copy(original);
    // One reference each for the test, the original and the copy; the assigned type below makes it
    // 4.
    EXPECT_EQ(unk.m_cRef, 3);
    EXPECT_NE(copy.pbFormat, original.pbFormat);
    EXPECT_EQ(copy.cbFormat, original.cbFormat);
    EXPECT_EQ(memcmp(copy.pbFormat, original.pbFormat, copy.cbFormat), 0);
    EXPECT_TRUE(copy == original);

    CMediaType assigned;
    assigned = original;
    EXPECT_EQ(unk.m_cRef, 4);
    EXPECT_NE(assigned.pbFormat, original.pbFormat);
    assigned = assigned;  // self-assignment keeps the block and the reference
    EXPECT_EQ(unk.m_cRef, 4);
    // Stops the test on a wrong length, so that memcmp does not read past a shorter block.
    ASSERT_EQ(assigned.cbFormat, 6u);
    EXPECT_EQ(memcmp(assigned.pbFormat, "abcdef", 6), 0);

    // Changing the copy leaves the original alone.
    copy.pbFormat[0] = 'X';
    EXPECT_EQ(original.pbFormat[0], 'a');
  }
  // Leaving the scope destroyed both copies, and each gave up one reference: 4 - 2 = 2.
  EXPECT_EQ(unk.m_cRef, 2);
  // Clears the pointers as well as releasing them, so the destructor of original finds nothing to
  // release a second time.
  FreeMediaType(original);
  EXPECT_EQ(unk.m_cRef, 1);
  EXPECT_EQ(original.pUnk, nullptr);
  EXPECT_EQ(original.pbFormat, nullptr);
  EXPECT_EQ(original.cbFormat, 0u);
}

TEST(MediaType, CreateCopyAndDeleteRecords) {
  CCountingUnknown unk;
  CMediaType source = MakeType(MEDIATYPE_Stream, kSubA, kFormat, "xyz");
  source.pUnk = &unk;
  unk.AddRef();
  AM_MEDIA_TYPE* pmt = CreateMediaType(&source);
  ASSERT_NE(pmt, nullptr);
  EXPECT_EQ(unk.m_cRef, 3);
  EXPECT_NE(pmt->pbFormat, source.pbFormat);
  // Left uninitialised on purpose: CopyMediaType treats its target as raw storage and overwrites
  // it without freeing earlier contents.
  AM_MEDIA_TYPE plain;
  ASSERT_HR(S_OK, CopyMediaType(&plain, pmt));
  EXPECT_EQ(unk.m_cRef, 4);
  // FreeMediaType releases only what the record holds, which suits one on the stack.
  // DeleteMediaType also frees the record itself, so it is for those from CreateMediaType. The
  // count goes 4, 3, 2.
  FreeMediaType(plain);
  DeleteMediaType(pmt);
  EXPECT_EQ(unk.m_cRef, 2);
  DeleteMediaType(nullptr);
  EXPECT_EQ(CreateMediaType(nullptr), nullptr);
  EXPECT_HR(E_POINTER, CopyMediaType(nullptr, &source));
  FreeMediaType(source);
}

// GUID_NULL in the partial type matches anything. Once a format type is given, the length and
// bytes of the format block must agree too, so "fm" does not match "fmt".
TEST(MediaType, MatchesPartialTable) {
  const CMediaType full = MakeType(MEDIATYPE_Stream, kSubA, kFormat, "fmt");
  struct Case {
    const char* label;
    CMediaType partial;
    BOOL expected;
  };
  Case cases[] = {
      {"all wildcards", MakeType(GUID_NULL, GUID_NULL, GUID_NULL, nullptr), TRUE},
      {"major only", MakeType(MEDIATYPE_Stream, GUID_NULL, GUID_NULL, nullptr), TRUE},
      {"other major", MakeType(MEDIATYPE_Video, GUID_NULL, GUID_NULL, nullptr), FALSE},
      {"major and sub", MakeType(MEDIATYPE_Stream, kSubA, GUID_NULL, nullptr), TRUE},
      {"other sub", MakeType(MEDIATYPE_Stream, kSubB, GUID_NULL, nullptr), FALSE},
      {"sub only", MakeType(GUID_NULL, kSubA, GUID_NULL, nullptr), TRUE},
      {"same format", MakeType(GUID_NULL, GUID_NULL, kFormat, "fmt"), TRUE},
      {"format bytes differ", MakeType(GUID_NULL, GUID_NULL, kFormat, "fmX"), FALSE},
      {"format length differs", MakeType(GUID_NULL, GUID_NULL, kFormat, "fm"), FALSE},
      {"other format type", MakeType(GUID_NULL, GUID_NULL, FORMAT_None, nullptr), FALSE},
  };
  for (const Case& c : cases) EXPECT_EQ(full.MatchesPartial(&c.partial), c.expected) << c.label;
}

TEST(MediaType, EqualityAndPartialSpecificationTable) {
  const CMediaType base = MakeType(MEDIATYPE_Stream, kSubA, kFormat, "fmt");
  CMediaType otherSize = base;
  otherSize.SetSampleSize(999);
  struct Case {
    const char* label;
    CMediaType other;
    bool equal;
  };
  Case cases[] = {
      {"identical", MakeType(MEDIATYPE_Stream, kSubA, kFormat, "fmt"), true},
      {"sample size is not compared", otherSize, true},
      {"major", MakeType(MEDIATYPE_Video, kSubA, kFormat, "fmt"), false},
      {"subtype", MakeType(MEDIATYPE_Stream, kSubB, kFormat, "fmt"), false},
      {"format type", MakeType(MEDIATYPE_Stream, kSubA, FORMAT_None, "fmt"), false},
      {"format bytes", MakeType(MEDIATYPE_Stream, kSubA, kFormat, "fmu"), false},
      {"no format", MakeType(MEDIATYPE_Stream, kSubA, kFormat, nullptr), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base == c.other, c.equal) << c.label;
    // operator!= is checked in its own right, so the two operators cannot drift apart.
    EXPECT_EQ(base != c.other, !c.equal) << c.label;
  }
  EXPECT_FALSE(base.IsPartiallySpecified());
  EXPECT_TRUE(MakeType(MEDIATYPE_Stream, kSubA, GUID_NULL, nullptr).IsPartiallySpecified());
  EXPECT_TRUE(MakeType(GUID_NULL, kSubA, kFormat, nullptr).IsPartiallySpecified());
  // A null subtype alone does not make a type partial; a null major type or a null format type
  // does.
  EXPECT_FALSE(MakeType(MEDIATYPE_Stream, GUID_NULL, kFormat, nullptr).IsPartiallySpecified());
}
