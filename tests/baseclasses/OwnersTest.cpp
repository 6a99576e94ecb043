// The shared owners: references balanced through copies, moves, Attach/Detach and QueryInterface;
// handles, task memory and media type records released exactly when the owner lets go; the last
// error as HRESULT.
#include <gtest/gtest.h>

#include "Owners.h"
#include "TestFiles.h"
#include "streams.h"
#include "TestHResult.h"

namespace {

// A counted object whose count the test reads.
class CCounted : public CUnknown {
 public:
  CCounted() : CUnknown(L"counted", nullptr) {}
  ULONG Count() const { return static_cast<ULONG>(m_cRef); }
};

HANDLE OpenExclusive(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

}  // namespace

TEST(Owners, InterfacePtrBalancesReferences) {
  CCounted* pObject = new CCounted;
  IUnknown* pUnk = reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(pObject));
  pUnk->AddRef();  // the test's own reference
  {
    CInterfacePtr<IUnknown> a(pUnk);
    EXPECT_EQ(pObject->Count(), 2u);
    CInterfacePtr<IUnknown> b = a;
    EXPECT_EQ(pObject->Count(), 3u);
    CInterfacePtr<IUnknown> c = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(pObject->Count(), 3u);
    CInterfacePtr<IUnknown> d;
    ASSERT_HR(S_OK, a.QueryInterface(IID_IUnknown, &d));
    EXPECT_EQ(d.Get(), pUnk);
    EXPECT_EQ(pObject->Count(), 4u);
    d = c;  // replaces a reference by another
    EXPECT_EQ(pObject->Count(), 4u);
    IUnknown* pDetached = c.Detach();
    EXPECT_EQ(pObject->Count(), 4u);
    CInterfacePtr<IUnknown> e;
    e.Attach(pDetached);  // adopts without adding
    EXPECT_EQ(pObject->Count(), 4u);
    CInterfacePtr<IUnknown> empty;
    CInterfacePtr<IUnknown> out(pUnk);
    EXPECT_HR(E_POINTER, empty.QueryInterface(IID_IUnknown, &out));
    EXPECT_FALSE(out);  // the out-owner let its reference go
  }
  EXPECT_EQ(pObject->Count(), 1u);
  EXPECT_EQ(pUnk->Release(), 0u);
}

TEST(Owners, ScopedHandleClosesOnResetAndDestructionButNotOnDetach) {
  CTempFolder folder;
  ASSERT_TRUE(folder.IsValid());
  const std::wstring path = folder.File(L"held.bin");
  ASSERT_TRUE(WriteFileBytes(path, NumberedBytes(16)));
  {
    CScopedHandle held(OpenExclusive(path));
    ASSERT_TRUE(held.IsValid());
    EXPECT_EQ(OpenExclusive(path), INVALID_HANDLE_VALUE);  // shared with nobody while held
    held.Reset();
    EXPECT_FALSE(held);
    held.Reset(OpenExclusive(path));
    ASSERT_TRUE(held.IsValid());
  }
  CScopedHandle again(OpenExclusive(path));
  ASSERT_TRUE(again.IsValid());
  HANDLE h = again.Detach();
  EXPECT_EQ(OpenExclusive(path), INVALID_HANDLE_VALUE);  // detached: still open
  EXPECT_TRUE(CloseHandle(h));
  CScopedHandle invalid(INVALID_HANDLE_VALUE);  // nothing held: nothing to close
  EXPECT_FALSE(invalid.IsValid());
}

TEST(Owners, TaskMemRefusesAnOverflowingCount) {
  CTaskMem<WCHAR> text;
  ASSERT_TRUE(text.Allocate(8));
  text.Get()[0] = L'x';
  EXPECT_FALSE(text.Allocate(static_cast<size_t>(-1) / 2));
  EXPECT_FALSE(text);
}

TEST(Owners, MediaTypePtrFreesTheRecordItsFormatAndItsUnknown) {
  CCounted* pObject = new CCounted;
  IUnknown* pUnk = reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(pObject));
  pUnk->AddRef();  // the test's own reference
  {
    CMediaType mt;
    BYTE format[4] = {1, 2, 3, 4};
    ASSERT_TRUE(mt.SetFormat(format, sizeof(format)));
    pUnk->AddRef();
    mt.pUnk = pUnk;  // the type's own reference
    CMediaTypePtr copy(CreateMediaType(&mt));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->pbFormat, mt.pbFormat);
    EXPECT_EQ(pObject->Count(), 3u);
    CMediaTypePtr moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(pObject->Count(), 3u);
    moved.Reset();
    EXPECT_FALSE(moved);
    EXPECT_EQ(pObject->Count(), 2u);
    *moved.Receive() = CreateMediaType(&mt);
    AM_MEDIA_TYPE* pKept = moved.Detach();
    EXPECT_EQ(pObject->Count(), 3u);  // detached: still held
    DeleteMediaType(pKept);
    EXPECT_EQ(pObject->Count(), 2u);
  }
  EXPECT_EQ(pObject->Count(), 1u);
  EXPECT_EQ(pUnk->Release(), 0u);
}

TEST(Owners, LastErrorAsHResult) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_HR(static_cast<HRESULT>(0x80070002), HResultFromLastError());
  SetLastError(ERROR_SUCCESS);
  EXPECT_HR(E_FAIL, HResultFromLastError());
  EXPECT_HR(E_OUTOFMEMORY, HResultFromLastError(E_OUTOFMEMORY));  // the caller's "no reason"
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(HResultFromLastError(E_OUTOFMEMORY), static_cast<HRESULT>(0x80070005));
}
