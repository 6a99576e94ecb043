// The module's exports called in the built ZelPushSource.dll / .so: the class object lookup, the
// class factory (creation, aggregation, LockServer), DllCanUnloadNow while objects or locks are
// outstanding, and CLumLightUnknown::GetOwner. Every test starts and ends with nothing of the
// module alive (DllCanUnloadNow S_OK), so a leak shows in the test that caused it.
#include <gtest/gtest.h>

#include "TestSeams.h"

#include "ServerTestUtil.h"
#include "TestGraph.h"
#include "ZelPushSource.h"
#include "TestHResult.h"

namespace {

using servertest::ServerModule;

// {0E1F2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B}: a class no module serves.
const CLSID kOtherClass = {
    0x0E1F2A3B, 0x4C5D, 0x4E6F, {0x8A, 0x9B, 0x0C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};

// A minimal outer object for aggregation: counts its references and answers only IUnknown.
class COuterUnknown : public IUnknown {
 public:
  // Refusing all other interfaces means that the outer object never forwards a query to the
  // filter, so a test can only reach the filter through the pointer the factory returned.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The object lives on the stack, so Release only counts and never deletes. The count is there
  // for the tests to read through Count.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_cRef); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_cRef); }
  long Count() const { return m_cRef; }

 private:
  long m_cRef = 1;  // the test's own, on the stack
};

class ServerExports : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    m_pModule = servertest::LoadServerModule(&error);
    ASSERT_NE(m_pModule, nullptr) << error;
    // A failure here points to an earlier test as the source of the leak, before this one has
    // created anything.
    ASSERT_HR(S_OK, m_pModule->pfnCanUnloadNow()) << "something of the module is alive already";
  }
  void TearDown() override {
    if (m_pModule) {
      EXPECT_HR(S_OK, m_pModule->pfnCanUnloadNow()) << "the test left an object alive";
    }
  }

  // Returns a factory with one reference that the caller must release, or null on failure. The
  // expectation inside is not fatal, so callers assert on the result before using it.
  IClassFactory* Factory() {
    void* pv = kGarbagePointer;
    const HRESULT hr = m_pModule->pfnGetClassObject(CLSID_ZelPushSource, IID_IClassFactory, &pv);
    EXPECT_HR(S_OK, hr);
    return SUCCEEDED(hr) ? static_cast<IClassFactory*>(pv) : nullptr;
  }

  CComInit m_com;
  const ServerModule* m_pModule = nullptr;
};

// One request to the class object lookup. For a failing hr the test also demands that the result
// pointer was cleared.
struct ClassObjectCase {
  const char* label;
  const CLSID* clsid;
  const IID* iid;
  HRESULT hr;
};

const ClassObjectCase kClassObjectCases[] = {
    {"the filter's class, IClassFactory", &CLSID_ZelPushSource, &IID_IClassFactory, S_OK},
    {"the filter's class, IUnknown", &CLSID_ZelPushSource, &IID_IUnknown, S_OK},
    {"the filter's class, IBaseFilter", &CLSID_ZelPushSource, &IID_IBaseFilter, E_NOINTERFACE},
    {"the filter's class, IZelSourceControl", &CLSID_ZelPushSource, &IID_IZelSourceControl,
     E_NOINTERFACE},
    {"another class, IClassFactory", &kOtherClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
    {"CLSID_NULL, IUnknown", &CLSID_NULL, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
    // The interface is checked before the class.
    {"another class, IBaseFilter", &kOtherClass, &IID_IBaseFilter, E_NOINTERFACE},
};

TEST_F(ServerExports, DllGetClassObjectAnswersByClassAndInterface) {
  for (const ClassObjectCase& c : kClassObjectCases) {
    SCOPED_TRACE(c.label);
    // A fresh junk value in each round shows that the export writes the slot itself, with null on
    // failure.
    void* pv = kGarbagePointer;
    ASSERT_HR(c.hr, m_pModule->pfnGetClassObject(*c.clsid, *c.iid, &pv));
    if (FAILED(c.hr)) {
      EXPECT_EQ(nullptr, pv);
      continue;
    }
    ASSERT_NE(nullptr, pv);
    IUnknown* pUnk = static_cast<IUnknown*>(pv);
    IClassFactory* pFactory = nullptr;
    // Works for both successful rows, since the pointer is only treated as an IUnknown. The query
    // adds a second reference.
    EXPECT_HR(S_OK, pUnk->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&pFactory)));
    // A factory counts as a live object of the module.
    EXPECT_HR(S_FALSE, m_pModule->pfnCanUnloadNow());
    // The extra reference goes first, so that the last Release can return 0 and prove the initial
    // count was one.
    if (pFactory) pFactory->Release();
    EXPECT_EQ(0u, pUnk->Release()) << "the factory is handed out with exactly one reference";
  }
}

TEST_F(ServerExports, NullResultSlotsAreRefused) {
  EXPECT_HR(E_POINTER,
            m_pModule->pfnGetClassObject(CLSID_ZelPushSource, IID_IClassFactory, nullptr));
  IClassFactory* pFactory = Factory();
  ASSERT_NE(nullptr, pFactory);
  EXPECT_HR(E_POINTER, pFactory->CreateInstance(nullptr, IID_IBaseFilter, nullptr));
  pFactory->Release();
}

// One CreateInstance call. With aggregated set, the test passes an outer object, and the only
// interface that may then be requested is IUnknown.
struct CreateCase {
  const char* label;
  bool aggregated;
  const IID* iid;
  HRESULT hr;
};

const CreateCase kCreateCases[] = {
    {"IBaseFilter", false, &IID_IBaseFilter, S_OK},
    {"IUnknown", false, &IID_IUnknown, S_OK},
    {"IFileSourceFilter", false, &IID_IFileSourceFilter, S_OK},
    {"IZelSourceControl", false, &IID_IZelSourceControl, S_OK},
    // The object is made, fails the query and is destroyed again (TearDown shows it).
    {"an interface the filter lacks", false, &IID_IMemAllocator, E_NOINTERFACE},
    {"aggregated, IUnknown", true, &IID_IUnknown, S_OK},
    {"aggregated, IBaseFilter", true, &IID_IBaseFilter, E_NOINTERFACE},
    {"aggregated, IZelSourceControl", true, &IID_IZelSourceControl, E_NOINTERFACE},
};

TEST_F(ServerExports, ClassFactoryCreatesTheFilter) {
  IClassFactory* pFactory = Factory();
  ASSERT_NE(nullptr, pFactory);
  for (const CreateCase& c : kCreateCases) {
    SCOPED_TRACE(c.label);
    // A new outer object per case starts at a count of 1, so references left by one case cannot
    // hide in the next.
    COuterUnknown outer;
    void* pv = kGarbagePointer;
    ASSERT_HR(c.hr, pFactory->CreateInstance(c.aggregated ? &outer : nullptr, *c.iid, &pv));
    if (FAILED(c.hr)) {
      EXPECT_EQ(nullptr, pv);
      // A refused creation must not keep a reference on the outer object.
      EXPECT_EQ(1, outer.Count());
      continue;
    }
    ASSERT_NE(nullptr, pv);
    IUnknown* pUnk = static_cast<IUnknown*>(pv);
    IBaseFilter* pFilter = nullptr;
    // For an aggregated filter, pUnk is the inner unknown. It answers the query itself, although
    // the outer object would refuse IBaseFilter.
    ASSERT_HR(S_OK, pUnk->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)));
    CLSID clsid = CLSID_NULL;
    EXPECT_HR(S_OK, pFilter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_ZelPushSource, clsid));
    if (c.aggregated) {
      // The inner unknown's interfaces count their references on the outer object.
      EXPECT_EQ(2, outer.Count());
      // Releasing the filter interface lowers the outer count from 2 to 1. The inner unknown has
      // its own count, and its Release to 0 is what destroys the filter.
      pFilter->Release();
      EXPECT_EQ(1, outer.Count());
      EXPECT_EQ(0u, pUnk->Release());
    } else {
      pFilter->Release();
      EXPECT_EQ(0u, pUnk->Release());
    }
    EXPECT_HR(S_FALSE, m_pModule->pfnCanUnloadNow()) << "the factory is still held";
  }
  pFactory->Release();
}

TEST_F(ServerExports, CanUnloadNowWaitsForALiveFilter) {
  IClassFactory* pFactory = Factory();
  ASSERT_NE(nullptr, pFactory);
  IBaseFilter* pFilter = nullptr;
  ASSERT_HR(S_OK,
            pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)));
  // The factory goes first, so that the filter is the only thing left that can produce S_FALSE.
  pFactory->Release();
  EXPECT_HR(S_FALSE, m_pModule->pfnCanUnloadNow());
  pFilter->Release();
  EXPECT_HR(S_OK, m_pModule->pfnCanUnloadNow());
}

// Locks belong to the module and not to the factory that took them: two are taken through one
// factory and given back through two later ones. The count goes 2, 1, 0, and only 0 permits
// unloading.
TEST_F(ServerExports, CanUnloadNowWaitsForEveryServerLock) {
  IClassFactory* pFactory = Factory();
  ASSERT_NE(nullptr, pFactory);
  EXPECT_HR(S_OK, pFactory->LockServer(TRUE));
  EXPECT_HR(S_OK, pFactory->LockServer(TRUE));
  // Each factory is released before the check, because a live factory alone would already give
  // S_FALSE and hide the effect of the locks.
  pFactory->Release();
  EXPECT_HR(S_FALSE, m_pModule->pfnCanUnloadNow()) << "two locks, no object";

  pFactory = Factory();
  ASSERT_NE(nullptr, pFactory);
  EXPECT_HR(S_OK, pFactory->LockServer(FALSE));
  pFactory->Release();
  EXPECT_HR(S_FALSE, m_pModule->pfnCanUnloadNow()) << "one lock left";

  pFactory = Factory();
  ASSERT_NE(nullptr, pFactory);
  EXPECT_HR(S_OK, pFactory->LockServer(FALSE));
  pFactory->Release();
  EXPECT_HR(S_OK, m_pModule->pfnCanUnloadNow());
}

// The layout GetOwner reads: two fields the module never touches, then the owner.
struct LumLightObject {
  void* pFirst;
  void* pSecond;
  // Follows two pointers, so it sits at offset 16 in a 64-bit build and 8 in a 32-bit one. Adding
  // or reordering fields would break the match with the export.
  IUnknown* pOwner;
};

TEST_F(ServerExports, GetOwnerReturnsTheThirdFieldWithoutAReference) {
  COuterUnknown owner;
  void* const kFilled = kGarbagePointer;
  const struct {
    const char* label;
    IUnknown* pOwner;
  } cases[] = {{"null owner", nullptr}, {"an owner", &owner}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The first two fields hold junk, so an export that read the wrong slot would return neither
    // null nor the owner.
    const LumLightObject object = {kFilled, kFilled, c.pOwner};
    EXPECT_EQ(c.pOwner, m_pModule->pfnGetOwner(&object));
    // The count stays at 1: the caller gets a borrowed pointer and must not release it.
    EXPECT_EQ(1, owner.Count());
  }
}

}  // namespace
