// CUnknown and GetInterface: query rules, reference counting, the live-object count, and
// aggregation through the non-delegating unknown (an outer object owning the toy source).
#include <gtest/gtest.h>

#include "TestSeams.h"
#include <stdint.h>

#include "TestGraph.h"
#include "ToySource.h"
#include "streams.h"
#include "TestHResult.h"

namespace {

// An outer object that aggregates the toy source and exposes its IBaseFilter as its own.
class COuter : public CUnknown {
 public:
  explicit COuter(HRESULT* phr) : CUnknown(NAME("Outer"), nullptr), m_pInner(nullptr) {
    m_pInner = CreateToySource(GetOwner(), phr);
    if (m_pInner != nullptr) m_pInner->NonDelegatingAddRef();
  }
  ~COuter() override {
    if (m_pInner != nullptr) m_pInner->NonDelegatingRelease();
  }
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    if (IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter))
      return m_pInner->NonDelegatingQueryInterface(riid, ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  LONG Refs() const { return m_cRef; }
  CUnknown* m_pInner;
};

}  // namespace

TEST(ComBase, GetInterfaceAddsOneReference) {
  LONG before = CBaseObject::ObjectsActive();
  CToySource* pSource = CToySource::Create();
  ASSERT_NE(pSource, nullptr);
  EXPECT_HR(E_POINTER, GetInterface(pSource->Filter(), nullptr));
  void* pv = kGarbagePointer;
  EXPECT_HR(S_OK, GetInterface(pSource->Filter(), &pv));
  EXPECT_EQ(pv, static_cast<void*>(pSource->Filter()));
  EXPECT_EQ(RefCountOf(pSource->Filter()), 2u);
  pSource->Filter()->Release();
  EXPECT_EQ(pSource->Filter()->Release(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(ComBase, LiveObjectCountCoversFilterAndPins) {
  LONG before = CBaseObject::ObjectsActive();
  CToySource* pSource = CToySource::Create();
  ASSERT_NE(pSource, nullptr);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);  // the filter and its pin
  pSource->Filter()->Release();
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(ComBase, QueryInterfaceRules) {
  CToySource* pSource = CToySource::Create();
  ASSERT_NE(pSource, nullptr);
  IBaseFilter* pFilter = pSource->Filter();
  void* pv = kGarbagePointer;
  EXPECT_HR(E_NOINTERFACE, pFilter->QueryInterface(IID_IPin, &pv));
  EXPECT_EQ(pv, nullptr);
  EXPECT_HR(E_POINTER, pFilter->QueryInterface(IID_IUnknown, nullptr));

  // Identity: IUnknown is the same through every interface; every interface reaches every other.
  IUnknown* pUnk1 = nullptr;
  IUnknown* pUnk2 = nullptr;
  IMediaFilter* pMediaFilter = nullptr;
  ASSERT_HR(S_OK, pFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk1)));
  ASSERT_HR(S_OK,
            pFilter->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&pMediaFilter)));
  ASSERT_HR(S_OK, pMediaFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk2)));
  EXPECT_EQ(pUnk1, pUnk2);
  EXPECT_EQ(pUnk1, reinterpret_cast<IUnknown*>(static_cast<INonDelegatingUnknown*>(pSource)));
  EXPECT_TRUE(IsEqualObject(pFilter, pMediaFilter));
  EXPECT_EQ(RefCountOf(pFilter), 4u);
  pUnk1->Release();
  pUnk2->Release();
  pMediaFilter->Release();
  EXPECT_EQ(pFilter->Release(), 0u);
}

TEST(ComBase, AggregatedObjectDelegatesToItsOwner) {
  LONG before = CBaseObject::ObjectsActive();
  HRESULT hr = E_FAIL;
  COuter* pOuter = new COuter(&hr);
  ASSERT_HR(S_OK, hr);
  pOuter->NonDelegatingAddRef();
  IUnknown* pOuterUnk = pOuter->GetOwner();

  IBaseFilter* pFilter = nullptr;
  ASSERT_HR(S_OK, pOuterUnk->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)));
  EXPECT_EQ(pOuter->Refs(), 2);  // the inner interface counts on the outer object

  // Through the inner interface, IUnknown is the outer's, and the outer's interfaces answer.
  IUnknown* pUnk = nullptr;
  ASSERT_HR(S_OK, pFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk)));
  EXPECT_EQ(pUnk, pOuterUnk);
  pUnk->Release();

  // Pins count on their filter, hence on the outer object too.
  IPin* pPin = nullptr;
  ASSERT_HR(S_OK, pFilter->FindPin(L"Out", &pPin));
  EXPECT_EQ(pOuter->Refs(), 3);
  pPin->Release();
  EXPECT_EQ(pOuter->Refs(), 2);

  // What the inner filter does not know is the outer's decision (here: no IPersist).
  void* pv = kGarbagePointer;
  EXPECT_HR(E_NOINTERFACE, pFilter->QueryInterface(IID_IPersist, &pv));
  EXPECT_EQ(pv, nullptr);

  pFilter->Release();
  EXPECT_EQ(pOuter->Refs(), 1);
  EXPECT_EQ(pOuterUnk->Release(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}
