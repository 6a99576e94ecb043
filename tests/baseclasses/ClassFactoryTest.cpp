// The class factory and the table-driven class object lookup behind a module's
// DllGetClassObject and DllCanUnloadNow.
#include <gtest/gtest.h>

#include "TestSeams.h"
#include <stdint.h>

#include "TestGraph.h"
#include "ToySource.h"
#include "streams.h"
#include "TestHResult.h"

namespace {

// {9C8B7A65-4321-4FED-BCA9-876543210FED}
const CLSID kFailingClass = {
    0x9c8b7a65, 0x4321, 0x4fed, {0xbc, 0xa9, 0x87, 0x65, 0x43, 0x21, 0x0f, 0xed}};
// {9C8B7A65-4321-4FED-BCA9-876543210FEE}
const CLSID kNullClass = {
    0x9c8b7a65, 0x4321, 0x4fed, {0xbc, 0xa9, 0x87, 0x65, 0x43, 0x21, 0x0f, 0xee}};
// {9C8B7A65-4321-4FED-BCA9-876543210FEF}
const CLSID kUnknownClass = {
    0x9c8b7a65, 0x4321, 0x4fed, {0xbc, 0xa9, 0x87, 0x65, 0x43, 0x21, 0x0f, 0xef}};

// Builds an object and then reports failure: the factory must delete it.
CUnknown* CALLBACK CreateButFail(LPUNKNOWN pUnk, HRESULT* phr) {
  CUnknown* p = CreateToySource(pUnk, phr);
  *phr = E_ACCESSDENIED;
  // A non-null object goes back together with a failing code, so the caller has both to deal with:
  // it must report the code and dispose of the object, to which no reference is added here.
  return p;
}

// Leaves the HRESULT as the caller set it, so the null pointer is the only sign that nothing was
// built.
CUnknown* CALLBACK CreateNothing(LPUNKNOWN, HRESULT*) { return nullptr; }

// Index 1 counts calls made with bLoading true, index 0 those made with it false. The counts
// outlive a single test, so a test that reads them zeroes them first.
int g_initCalls[2] = {0, 0};
void CALLBACK CountInit(BOOL bLoading, const CLSID*) { g_initCalls[bLoading ? 1 : 0]++; }

// Only the first row has an init routine. The other two leave it null, so a walk over the table
// has to skip them.
CFactoryTemplate g_testTemplates[] = {
    {L"Toy source", &CLSID_ZelToySource, CreateToySource, CountInit, nullptr},
    {L"Failing", &kFailingClass, CreateButFail, nullptr, nullptr},
    {L"Null", &kNullClass, CreateNothing, nullptr, nullptr},
};
const int g_cTestTemplates = sizeof(g_testTemplates) / sizeof(g_testTemplates[0]);

// On success the caller owns one reference and must release it. A failed lookup gives null, which
// is why the tests assert the result before using it.
IClassFactory* GetFactory(REFCLSID clsid) {
  IClassFactory* pFactory = nullptr;
  HRESULT hr = ZelGetClassObjectFromTable(g_testTemplates, g_cTestTemplates, clsid,
                                          IID_IClassFactory, reinterpret_cast<void**>(&pFactory));
  return SUCCEEDED(hr) ? pFactory : nullptr;
}

// Leak check around each test: the live-object count is compared with its value at the start, not
// with zero, so objects that already existed don't matter.
class ClassFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { m_before = CBaseObject::ObjectsActive(); }
  void TearDown() override {
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_before);
    // This also catches a server lock left behind when the starting count is zero, because a lock
    // keeps the module loaded even with no live objects.
    EXPECT_EQ(ZelDllCanUnloadNow(), m_before == 0 ? S_OK : S_FALSE);
  }
  LONG m_before = 0;
};

}  // namespace

TEST_F(ClassFactoryTest, GetClassObjectResults) {
  struct Case {
    const char* label;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  // The last row is wrong in both ways and expects E_NOINTERFACE, which fixes the order of the
  // checks: the interface is judged before the class is looked up.
  const Case cases[] = {
      {"factory", &CLSID_ZelToySource, &IID_IClassFactory, S_OK},
      {"factory as IUnknown", &CLSID_ZelToySource, &IID_IUnknown, S_OK},
      {"unknown class", &kUnknownClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"other interface", &CLSID_ZelToySource, &IID_IBaseFilter, E_NOINTERFACE},
      {"other interface, unknown class", &kUnknownClass, &IID_IPin, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // Starting from garbage makes the null check below meaningful: a failing call must itself
    // clear the output.
    void* pv = kGarbagePointer;
    HRESULT hr =
        ZelGetClassObjectFromTable(g_testTemplates, g_cTestTemplates, *c.clsid, *c.iid, &pv);
    EXPECT_HR(hr, c.expected) << c.label;
    if (SUCCEEDED(hr)) {
      IUnknown* pUnk = static_cast<IUnknown*>(pv);
      EXPECT_EQ(RefCountOf(pUnk), 1u) << c.label;
      EXPECT_HR(S_FALSE, ZelDllCanUnloadNow()) << c.label;  // a factory is a live object
      pUnk->Release();
    } else {
      EXPECT_EQ(pv, nullptr) << c.label;
    }
  }
  EXPECT_HR(E_POINTER, ZelGetClassObjectFromTable(g_testTemplates, g_cTestTemplates,
                                                  CLSID_ZelToySource, IID_IClassFactory, nullptr));
}

TEST_F(ClassFactoryTest, CreateInstanceResults) {
  IClassFactory* pFactory = GetFactory(CLSID_ZelToySource);
  ASSERT_NE(pFactory, nullptr);
  IUnknown* pOuter = pFactory;  // any non-null outer unknown; never called for a refused request
  struct Case {
    const char* label;
    IUnknown* pOuter;
    const IID* iid;
    HRESULT expected;
  };
  // With an outer object, only IID_IUnknown may be requested. The last row asks for IBaseFilter
  // and must be refused, although the same request without an outer succeeds in the first row.
  const Case cases[] = {
      {"filter", nullptr, &IID_IBaseFilter, S_OK},
      {"unknown", nullptr, &IID_IUnknown, S_OK},
      {"interface the object lacks", nullptr, &IID_IMemInputPin, E_NOINTERFACE},
      {"outer unknown with another interface", pOuter, &IID_IBaseFilter, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    void* pv = kGarbagePointer;
    HRESULT hr = pFactory->CreateInstance(c.pOuter, *c.iid, &pv);
    EXPECT_HR(hr, c.expected) << c.label;
    if (SUCCEEDED(hr)) {
      IUnknown* pUnk = static_cast<IUnknown*>(pv);
      EXPECT_EQ(RefCountOf(pUnk), 1u) << c.label;
      EXPECT_EQ(pUnk->Release(), 0u) << c.label;
    } else {
      EXPECT_EQ(pv, nullptr) << c.label;
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_before + 1) << c.label;  // only the factory
  }
  EXPECT_HR(E_POINTER, pFactory->CreateInstance(nullptr, IID_IBaseFilter, nullptr));
  EXPECT_EQ(pFactory->Release(), 0u);
}

TEST_F(ClassFactoryTest, FailingConstructorsAreReportedAndCleanedUp) {
  struct Case {
    const char* label;
    const CLSID* clsid;
    HRESULT expected;
  };
  // The second creator returns null without setting an error, and the factory has to turn that
  // into E_OUTOFMEMORY rather than report success with no object.
  const Case cases[] = {
      {"object built, failure reported", &kFailingClass, E_ACCESSDENIED},
      {"no object, no failure", &kNullClass, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    IClassFactory* pFactory = GetFactory(*c.clsid);
    ASSERT_NE(pFactory, nullptr) << c.label;
    void* pv = kGarbagePointer;
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IUnknown, &pv), c.expected) << c.label;
    EXPECT_EQ(pv, nullptr) << c.label;
    // The toy source counts as two live objects, the filter and its pin, so one left undeleted
    // would show here as m_before + 3.
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_before + 1) << c.label;
    pFactory->Release();
  }
}

TEST_F(ClassFactoryTest, AggregatedCreationAnswersWithTheInnerUnknown) {
  IClassFactory* pFactory = GetFactory(CLSID_ZelToySource);
  ASSERT_NE(pFactory, nullptr);
  // The factory stands in for the outer object: the inner's delegating calls go to it.
  IUnknown* pInner = nullptr;
  ASSERT_HR(S_OK,
            pFactory->CreateInstance(pFactory, IID_IUnknown, reinterpret_cast<void**>(&pInner)));
  ASSERT_NE(pInner, nullptr);
  // The inner object's own unknown must differ from the outer's, since it is the handle that
  // controls the inner object's lifetime.
  EXPECT_NE(pInner, static_cast<IUnknown*>(pFactory));
  IBaseFilter* pFilter = nullptr;
  ASSERT_HR(S_OK, pInner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)));
  // AddRef through the inner filter interface lands on the outer (the factory).
  ULONG factoryRefs = RefCountOf(pFactory);
  pFilter->AddRef();
  EXPECT_EQ(RefCountOf(pFactory), factoryRefs + 1);
  pFilter->Release();
  pFilter->Release();  // the query's reference, also counted on the outer
  // The inner unknown keeps its own count, so this one release destroys the inner object. It comes
  // before the factory's release because the factory is the outer object that the inner one
  // delegates to.
  EXPECT_EQ(pInner->Release(), 0u);
  pFactory->Release();
}

TEST_F(ClassFactoryTest, LockServerHoldsTheModule) {
  IClassFactory* pFactory = GetFactory(CLSID_ZelToySource);
  ASSERT_NE(pFactory, nullptr);
  EXPECT_HR(S_OK, pFactory->LockServer(TRUE));
  pFactory->Release();
  // The object count is back at its starting value, so the S_FALSE below can't be blamed on the
  // released factory when that value is zero; the lock alone holds the module.
  EXPECT_EQ(CBaseObject::ObjectsActive(), m_before);
  EXPECT_TRUE(CClassFactory::IsLocked());
  EXPECT_HR(S_FALSE, ZelDllCanUnloadNow());
  // The lock doesn't belong to the factory that took it: a second factory instance can undo it.
  pFactory = GetFactory(CLSID_ZelToySource);
  ASSERT_NE(pFactory, nullptr);
  EXPECT_HR(S_OK, pFactory->LockServer(FALSE));
  pFactory->Release();
  EXPECT_FALSE(CClassFactory::IsLocked());
}

TEST_F(ClassFactoryTest, InitRoutinesRunOnAttachAndDetach) {
  g_initCalls[0] = g_initCalls[1] = 0;
  // Three rows but one routine, so loading adds exactly one to index 1 and leaves index 0 alone.
  ZelInitTemplates(g_testTemplates, g_cTestTemplates, TRUE);
  EXPECT_EQ(g_initCalls[1], 1);
  EXPECT_EQ(g_initCalls[0], 0);
  ZelInitTemplates(g_testTemplates, g_cTestTemplates, FALSE);
  EXPECT_EQ(g_initCalls[0], 1);
}
