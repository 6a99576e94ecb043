// IGraphBuilder::Render on the native graph, with probe filters made available as a program
// makes its own filters available: class objects of the process (CoRegisterClassObject) and
// records in the filter mapper. Render uses a filter already in the graph before the mapper's,
// the mapper's by merit (never one of MERIT_DO_NOT_USE), removes again each filter it added that
// leads to no renderer, and says VFW_S_PARTIAL_RENDER when only some outputs of a filter render.
// Native only: the platform's graph under Wine would try its own registered filters as well.
#include "../GraphFixture.h"

#include <memory>

#include "TestClassFactory.h"
#include "TestGraph.h"

using namespace graphtest;

namespace {

// Makes probe filters of one kind, at most a number of them, and keeps each it made.
class CProbeFactory final : public CTestClassFactory {
 public:
  CProbeFactory(const std::string& tag, CCallLog* log, const ProbeOptions& options,
                size_t maxInstances = 8)
      : m_tag(tag), m_pLog(log), m_options(options), m_maxInstances(maxInstances) {}

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    if (m_made.size() >= m_maxInstances) return E_OUTOFMEMORY;
    m_made.push_back(MakeProbe(m_tag + std::to_string(m_made.size()), m_pLog, m_options));
    return m_made.back()->QueryInterface(riid, ppv);
  }

  const std::vector<ProbeRef>& Made() const { return m_made; }
  REFCLSID Clsid() const { return m_options.clsid; }

 private:
  const std::string m_tag;
  CCallLog* const m_pLog;
  const ProbeOptions m_options;
  const size_t m_maxInstances;
  std::vector<ProbeRef> m_made;
};

ProbeOptions Kind(int inputs, int outputs, REFCLSID clsid, HRESULT receive = S_OK) {
  ProbeOptions o{inputs, outputs, S_OK, S_OK, -1};
  o.receiveResult = receive;
  o.clsid = clsid;
  return o;
}

const CLSID kTransform = {
    0x2f6a0c11, 0x51d2, 0x4b7e, {0x9a, 0x31, 0x0c, 0x42, 0x7d, 0x18, 0xe5, 0x01}};
const CLSID kRenderer = {
    0x2f6a0c11, 0x51d2, 0x4b7e, {0x9a, 0x31, 0x0c, 0x42, 0x7d, 0x18, 0xe5, 0x02}};
const CLSID kRefuser = {
    0x2f6a0c11, 0x51d2, 0x4b7e, {0x9a, 0x31, 0x0c, 0x42, 0x7d, 0x18, 0xe5, 0x03}};
const CLSID kUnused = {
    0x2f6a0c11, 0x51d2, 0x4b7e, {0x9a, 0x31, 0x0c, 0x42, 0x7d, 0x18, 0xe5, 0x04}};
const CLSID kSplitter = {
    0x2f6a0c11, 0x51d2, 0x4b7e, {0x9a, 0x31, 0x0c, 0x42, 0x7d, 0x18, 0xe5, 0x05}};

class RenderTest : public FilterGraphTest {
 protected:
  void SetUp() override {
    FilterGraphTest::SetUp();
    ASSERT_HR(S_OK, Create(CLSID_FilterMapper2, IID_IFilterMapper2, &m_pMapper));
  }
  void TearDown() override {
    for (const Registered& r : m_registered) {
      EXPECT_HR(S_OK, CoRevokeClassObject(r.cookie));
      EXPECT_HR(S_OK, m_pMapper->UnregisterFilter(nullptr, nullptr, r.pFactory->Clsid()));
    }
    m_pMapper.Reset();
    FilterGraphTest::TearDown();
    // The graph let go of every filter Render made, kept or removed again.
    for (const Registered& r : m_registered) {
      EXPECT_EQ(1u, r.pFactory->RefCount());
      for (const ProbeRef& f : r.pFactory->Made()) EXPECT_EQ(1u, f->RefCount()) << f->Tag();
    }
  }

  // Makes the kind available under the name: a class object, and a mapper record with the merit
  // and the kind's pins, which take any type.
  CProbeFactory* Register(const std::string& tag, const ProbeOptions& options, DWORD merit,
                          const wchar_t* name, size_t maxInstances = 8) {
    m_factories.push_back(std::make_unique<CProbeFactory>(tag, &m_log, options, maxInstances));
    CProbeFactory* f = m_factories.back().get();
    DWORD cookie = 0;
    EXPECT_HR(S_OK, CoRegisterClassObject(options.clsid, f, CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie));
    static const REGPINTYPES any = {&GUID_NULL, &GUID_NULL};
    std::vector<REGFILTERPINS2> pins;
    for (int i = 0; i < options.inputs + options.outputs; ++i) {
      const DWORD flags = i < options.inputs ? 0 : REG_PINFLAG_B_OUTPUT;
      pins.push_back(REGFILTERPINS2{flags, 1, 1, &any, 0, nullptr, &CLSID_NULL});
    }
    REGFILTER2 rf = {};
    rf.dwVersion = 2;
    rf.dwMerit = merit;
    rf.cPins2 = static_cast<ULONG>(pins.size());
    rf.rgPins2 = pins.data();
    EXPECT_HR(S_OK, m_pMapper->RegisterFilter(options.clsid, name, nullptr, nullptr, nullptr, &rf));
    m_registered.push_back(Registered{f, cookie});
    return f;
  }

  // The filter the pin is connected to; nullptr when it is not.
  IBaseFilter* PeerFilter(IPin* pin) {
    CInterfacePtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.Receive())) || !peer) return nullptr;
    PIN_INFO info = {};
    if (FAILED(peer->QueryPinInfo(&info))) return nullptr;
    info.pFilter->Release();  // the graph holds it
    return info.pFilter;
  }

  struct Registered {
    CProbeFactory* pFactory;
    DWORD cookie;
  };
  CInterfacePtr<IFilterMapper2> m_pMapper;
  std::vector<std::unique_ptr<CProbeFactory>> m_factories;
  std::vector<Registered> m_registered;
};

TEST_F(RenderTest, AFilterInTheGraphComesBeforeTheMappers) {
  CProbeFactory* renderer = Register("r", Kind(1, 0, kRenderer), MERIT_PREFERRED, L"Renderer");
  probe::CProbeFilter* src = Add("src", Source());
  probe::CProbeFilter* sink = Add("sink", Sink());
  EXPECT_HR(S_OK, m_pGraph->Render(src->Output(0)));
  EXPECT_EQ(PeerFilter(src->Output(0)), static_cast<IBaseFilter*>(sink));
  EXPECT_TRUE(renderer->Made().empty());
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, m_pGraph->Render(src->Output(0)));
}

// The mapper's filters by merit: one whose input refuses is tried first and removed again, one of
// MERIT_DO_NOT_USE never; a class already in the chain is not used twice in it.
TEST_F(RenderTest, MappersFiltersByMeritWithRefusersRemovedAgain) {
  CProbeFactory* refuser =
      Register("x", Kind(1, 0, kRefuser, VFW_E_TYPE_NOT_ACCEPTED), MERIT_PREFERRED, L"Refuser");
  CProbeFactory* transform = Register("t", Kind(1, 1, kTransform), MERIT_NORMAL, L"Transform");
  CProbeFactory* renderer = Register("r", Kind(1, 0, kRenderer), MERIT_UNLIKELY, L"Renderer");
  CProbeFactory* unused = Register("u", Kind(1, 0, kUnused), MERIT_DO_NOT_USE, L"Unused");
  probe::CProbeFilter* src = Add("src", Source());
  EXPECT_HR(S_OK, m_pGraph->Render(src->Output(0)));
  EXPECT_EQ(FilterNamesOf(m_pGraph.Get()),
            (std::vector<std::wstring>{L"src", L"Transform", L"Renderer"}));
  ASSERT_FALSE(transform->Made().empty());
  probe::CProbeFilter* t = transform->Made().front().get();
  EXPECT_EQ(PeerFilter(src->Output(0)), static_cast<IBaseFilter*>(t));
  ASSERT_EQ(renderer->Made().size(), 1u);
  EXPECT_EQ(PeerFilter(t->Output(0)), static_cast<IBaseFilter*>(renderer->Made()[0].get()));
  EXPECT_EQ(refuser->Made().size(), 2u);    // before the transform, and before the renderer
  EXPECT_EQ(transform->Made().size(), 1u);  // not made again for its own output
  EXPECT_TRUE(unused->Made().empty());
}

// Nothing renders: every filter added is removed again, the pin is left unconnected.
TEST_F(RenderTest, NothingRendersAndTheGraphIsLeftAsItWas) {
  CProbeFactory* transform = Register("t", Kind(1, 1, kTransform), MERIT_NORMAL, L"Transform");
  probe::CProbeFilter* src = Add("src", Source());
  EXPECT_HR(VFW_E_CANNOT_RENDER, m_pGraph->Render(src->Output(0)));
  EXPECT_EQ(FilterNamesOf(m_pGraph.Get()), std::vector<std::wstring>{L"src"});
  EXPECT_EQ(PeerFilter(src->Output(0)), nullptr);
  EXPECT_EQ(transform->Made().size(), 1u);
}

// A splitter's two outputs, and one renderer to be had: the first renders, the second does not.
TEST_F(RenderTest, SomeOutputsRenderedIsAPartialRender) {
  Register("s", Kind(1, 2, kSplitter), MERIT_PREFERRED, L"Splitter");
  CProbeFactory* renderer = Register("r", Kind(1, 0, kRenderer), MERIT_NORMAL, L"Renderer", 1);
  probe::CProbeFilter* src = Add("src", Source());
  EXPECT_HR(VFW_S_PARTIAL_RENDER, m_pGraph->Render(src->Output(0)));
  EXPECT_EQ(FilterNamesOf(m_pGraph.Get()),
            (std::vector<std::wstring>{L"src", L"Splitter", L"Renderer"}));
  ASSERT_EQ(renderer->Made().size(), 1u);
}

TEST_F(RenderTest, ArgumentsAreChecked) {
  probe::CProbeFilter* sink = Add("sink", Sink());
  EXPECT_HR(E_POINTER, m_pGraph->Render(nullptr));
  EXPECT_HR(VFW_E_INVALID_DIRECTION, m_pGraph->Render(sink->Input(0)));
  ProbeRef outside = MakeProbe("outside", &m_log, Source());
  EXPECT_HR(VFW_E_NOT_IN_GRAPH, m_pGraph->Render(outside->Output(0)));
}

}  // namespace
