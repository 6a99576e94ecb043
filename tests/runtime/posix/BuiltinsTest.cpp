// The native class table behind CoCreateInstance. Native only: the platform's own classes can be
// aggregated, ours refuse, and the set of classes a Windows installation knows differs.
#include "../RuntimeTestUtil.h"
#include "TestHResult.h"

namespace {

// Creates runtime classes through CoCreateInstance and checks the HRESULT together with what the
// call leaves in its output pointer. One test covers success for a table of class and interface
// pairs. The other three cover refusals: an outer object, an interface the class lacks and a class
// id that is not registered. Each refusal must also null the output.
class BuiltinsTest : public rt::ComTest {};

TEST_F(BuiltinsTest, EachRuntimeClassIsCreatedWithItsInterface) {
  const struct {
    const char* label;
    const CLSID* clsid;
    const IID* iid;
  } cases[] = {
      {"allocator", &CLSID_MemoryAllocator, &IID_IMemAllocator},
      {"graph", &CLSID_FilterGraph, &IID_IGraphBuilder},
      {"graph without thread", &CLSID_FilterGraphNoThread, &IID_IMediaControl},
      {"clock", &CLSID_SystemClock, &IID_IReferenceClock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Held as IUnknown whatever interface was asked for, which works because a COM interface
    // begins with the IUnknown methods.
    CInterfacePtr<IUnknown> obj;
    ASSERT_HR(S_OK,
              CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid, obj.ReceiveVoid()));
    EXPECT_NE(nullptr, obj.Get());
    CInterfacePtr<IUnknown> unk;
    EXPECT_HR(S_OK, obj->QueryInterface(IID_IUnknown, unk.ReceiveVoid()));
  }
}

TEST_F(BuiltinsTest, AggregationIsRefused) {
  CInterfacePtr<IGraphBuilder> outer;
  ASSERT_HR(S_OK, Create(CLSID_FilterGraph, IID_IGraphBuilder, &outer));
  for (const CLSID* clsid : {&CLSID_MemoryAllocator, &CLSID_FilterGraph, &CLSID_SystemClock}) {
    // Starts as garbage, so a null afterwards proves that the failed call cleared it.
    void* obj = rt::Garbage<void>();
    // COM lets an aggregating caller ask for nothing but IUnknown, so asking for it leaves the
    // outer object as the one reason to refuse.
    EXPECT_HR(CLASS_E_NOAGGREGATION,
              CoCreateInstance(*clsid, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &obj));
    EXPECT_EQ(nullptr, obj);
  }
}

TEST_F(BuiltinsTest, AnUnknownInterfaceIsRefusedWithoutALeak) {
  void* obj = rt::Garbage<void>();
  // The class itself exists, so the answer must be E_NOINTERFACE and not REGDB_E_CLASSNOTREG.
  EXPECT_HR(E_NOINTERFACE, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IBaseFilter, &obj));
  EXPECT_EQ(nullptr, obj);
}

TEST_F(BuiltinsTest, AnUnknownClassIsNotRegistered) {
  const CLSID made_up = {
      0x5a3c0e11, 0x7d2b, 0x4c9a, {0x9f, 0x10, 0x2e, 0x44, 0x61, 0x0b, 0x8c, 0x3d}};
  void* obj = rt::Garbage<void>();
  EXPECT_HR(REGDB_E_CLASSNOTREG,
            CoCreateInstance(made_up, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &obj));
  EXPECT_EQ(nullptr, obj);
}

}  // namespace
