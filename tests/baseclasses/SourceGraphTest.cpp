// The toy CSourceStream source and the test sink in a filter graph, driven through
// IGraphBuilder, IMediaControl and IMediaEvent: interfaces and identity, enumerators, the
// unconnected pin, connection, allocator negotiation, state changes with the worker, streaming,
// refusal and flushing. Nothing built on the base classes may be left alive afterwards.
#include <gtest/gtest.h>

#include "TestSeams.h"
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ToyGraphTest.h"
#include "streams.h"
#include "TestHResult.h"

namespace {

// Runs a source filter with one output pin against a sink that records what it receives, first as
// bare filters and then inside a real filter graph. The fixture supplies both filters and their
// pins; a test sets up the stream and the sink, connects, changes state and then reads the sink's
// records and the pin's counters. Reference counts taken before and after a step show who holds
// whom. Samples arrive on the source's worker thread, so tests wait for samples, events or a
// blocked Receive before they check, and stop the graph before they read final counts.
const DWORD kWait = 20000;  // generous bound for "arrives promptly"

// A non-null pointer for pre-filling output parameters. A method that forgets to write its output
// on failure leaves this value behind and fails the check for nullptr. It must never be
// dereferenced or released.
template <class T>
T* Garbage() {
  return reinterpret_cast<T*>(kGarbagePointer);
}

class SourceGraphTest : public ToyGraphTest {
 protected:
  void SetUp() override {
    ToyGraphTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the failure has to
    // be checked here before m_pSource and m_pSink are used.
    if (HasFatalFailure()) return;
    m_pOut = m_pSource->Stream();
    m_pIn = m_pSink->InputPin();
  }

  // A null pmt leaves the choice of type to the pins. The assertion returns only from this helper,
  // so a test carries on after a failed connection and fails at its next check.
  void BuildAndConnect(const AM_MEDIA_TYPE* pmt = nullptr) {
    BuildGraph();
    ASSERT_HR(S_OK, m_graph.ConnectDirect(m_pOut, m_pIn, pmt));
  }
  // The source's EC_COMPLETE as the filter sent it.
  void ExpectSourceComplete() {
    // Starts at -1 because the expected S_OK is 0: a value that was never written would otherwise
    // pass.
    LONG_PTR p1 = -1;
    LONG_PTR p2 = 0;
    ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kWait, &p1, &p2));
    EXPECT_EQ(p1, static_cast<LONG_PTR>(S_OK));
    EXPECT_EQ(p2, reinterpret_cast<LONG_PTR>(m_pSource->Filter()));
  }

  // Both pin pointers are borrowed from their filters without a reference, so they are valid only
  // while m_pSource and m_pSink live.
  CToyStream* m_pOut = nullptr;
  CTestSinkPin* m_pIn = nullptr;
};

// Sets the major type and subtype only. The format type stays GUID_NULL, so as a connection
// request this counts as a partial type, and the sample size stays at the default of 1.
CMediaType ToyType() {
  CMediaType mt(&MEDIATYPE_Stream);
  mt.SetSubtype(&MEDIASUBTYPE_ZelToy);
  return mt;
}

// One row of an interface table: the interface asked for and the answer expected.
struct InterfaceCase {
  const IID* iid;
  const char* label;
  HRESULT expected;
};

// Queries pObject for each row's interface, the output pre-filled with garbage: the expected
// result, NULL on failure, and on success exactly one reference more on pFilter (a pin counts its
// references on its filter), which is dropped again.
template <size_t N>
void ExpectInterfaces(IUnknown* pObject, IBaseFilter* pFilter, const InterfaceCase (&cases)[N]) {
  for (const InterfaceCase& c : cases) {
    void* pv = kGarbagePointer;
    EXPECT_HR(c.expected, pObject->QueryInterface(*c.iid, &pv)) << c.label;
    if (c.expected == S_OK) {
      ASSERT_NE(pv, nullptr) << c.label;
      // The expected 2 is the filter's single reference plus the one just handed out, so this
      // helper works only while nothing else, such as a graph or an enumerator, holds the filter.
      EXPECT_EQ(RefCountOf(pFilter), 2u) << c.label;
      // Each COM interface begins with the IUnknown methods, so the pointer can be released
      // without knowing its type. Without this the next row would see 3 references.
      static_cast<IUnknown*>(pv)->Release();
    } else {
      EXPECT_EQ(pv, nullptr) << c.label;
    }
  }
}

}  // namespace

// --- interfaces and identity ----------------------------------------------------------------

TEST_F(SourceGraphTest, FilterInterfaces) {
  const InterfaceCase cases[] = {
      {&IID_IUnknown, "IUnknown", S_OK},
      {&IID_IBaseFilter, "IBaseFilter", S_OK},
      {&IID_IMediaFilter, "IMediaFilter", S_OK},
      {&IID_IPersist, "IPersist", S_OK},
      {&IID_IAMovieSetup, "IAMovieSetup", S_OK},
      {&IID_IPin, "IPin", E_NOINTERFACE},
      {&IID_IMediaSeeking, "IMediaSeeking", E_NOINTERFACE},
      {&IID_IMemInputPin, "IMemInputPin", E_NOINTERFACE},
  };
  IBaseFilter* pFilter = m_pSource->Filter();
  // The filter is both the object asked and the object whose count is read; the pin test passes
  // two different ones.
  ExpectInterfaces(pFilter, pFilter, cases);
  CLSID clsid = GUID_NULL;
  EXPECT_HR(S_OK, pFilter->GetClassID(&clsid));
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_ZelToySource));
  EXPECT_HR(E_POINTER, pFilter->GetClassID(nullptr));
  LPWSTR pVendor = Garbage<WCHAR>();
  EXPECT_HR(E_NOTIMPL, pFilter->QueryVendorInfo(&pVendor));
  IAMovieSetup* pSetup = nullptr;
  ASSERT_HR(S_OK, pFilter->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&pSetup)));
  // S_FALSE is still a success code: a filter without setup data has nothing to register, and that
  // is no error.
  EXPECT_HR(S_FALSE, pSetup->Register());  // no setup data
  pSetup->Release();
}

TEST_F(SourceGraphTest, PinInterfacesCountOnTheFilter) {
  const InterfaceCase cases[] = {
      {&IID_IUnknown, "IUnknown", S_OK},
      {&IID_IPin, "IPin", S_OK},
      {&IID_IQualityControl, "IQualityControl", S_OK},
      {&IID_IMemInputPin, "IMemInputPin", E_NOINTERFACE},
      {&IID_IBaseFilter, "IBaseFilter", E_NOINTERFACE},
      {&IID_IMediaSeeking, "IMediaSeeking", E_NOINTERFACE},
  };
  // The conversion picks the pin's IPin base, so the calls below go through the interface as a
  // client's would.
  IPin* pPin = m_pOut;
  IBaseFilter* pFilter = m_pSource->Filter();
  ExpectInterfaces(pPin, pFilter, cases);  // the pin's references are the filter's
  EXPECT_EQ(RefCountOf(pFilter), 1u);
  EXPECT_HR(E_POINTER, pPin->QueryInterface(IID_IPin, nullptr));

  // The pin is an object of its own: its IUnknown is not the filter's.
  IUnknown* pPinUnk = nullptr;
  IUnknown* pFilterUnk = nullptr;
  ASSERT_HR(S_OK, pPin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pPinUnk)));
  ASSERT_HR(S_OK, pFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pFilterUnk)));
  // COM identity is decided by the IUnknown pointer alone. The two must differ although the pin
  // and the filter share one reference count.
  EXPECT_NE(pPinUnk, pFilterUnk);
  pPinUnk->Release();
  pFilterUnk->Release();

  // The sink's input pin adds IMemInputPin.
  void* pv = nullptr;
  ASSERT_HR(S_OK, static_cast<IPin*>(m_pIn)->QueryInterface(IID_IMemInputPin, &pv));
  EXPECT_EQ(RefCountOf(m_pSink->Filter()), 2u);
  static_cast<IUnknown*>(pv)->Release();
}

TEST_F(SourceGraphTest, PinAndFilterInformation) {
  PIN_INFO info;
  info.pFilter = Garbage<IBaseFilter>();
  ASSERT_HR(S_OK, m_pOut->QueryPinInfo(&info));
  EXPECT_EQ(info.pFilter, m_pSource->Filter());
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_STREQ(info.achName, L"Out");
  EXPECT_EQ(RefCountOf(m_pSource->Filter()), 2u);
  // QueryPinInfo hands out the filter with a reference, which the caller must release; that is why
  // the count was 2 just above.
  info.pFilter->Release();
  EXPECT_HR(E_POINTER, m_pOut->QueryPinInfo(nullptr));

  // Preset to the opposite direction, so the check passes only if the call writes the value.
  PIN_DIRECTION dir = PINDIR_OUTPUT;
  EXPECT_HR(S_OK, static_cast<IPin*>(m_pIn)->QueryDirection(&dir));
  EXPECT_EQ(dir, PINDIR_INPUT);
  EXPECT_HR(E_POINTER, m_pOut->QueryDirection(nullptr));

  LPWSTR id = Garbage<WCHAR>();
  ASSERT_HR(S_OK, m_pOut->QueryId(&id));
  EXPECT_STREQ(id, L"Out");
  // The id string is allocated for the caller with the COM task allocator, so it has to be freed
  // with CoTaskMemFree.
  CoTaskMemFree(id);
  EXPECT_HR(E_POINTER, m_pOut->QueryId(nullptr));

  IPin* pFound = Garbage<IPin>();
  EXPECT_HR(S_OK, m_pSource->Filter()->FindPin(L"Out", &pFound));
  EXPECT_EQ(pFound, static_cast<IPin*>(m_pOut));
  pFound->Release();
  // Garbage again, so the nullptr check shows that a failed search clears the output. The
  // successful search after it overwrites that pointer and returns a reference to release.
  pFound = Garbage<IPin>();
  EXPECT_HR(VFW_E_NOT_FOUND, m_pSource->Filter()->FindPin(L"Missing", &pFound));
  EXPECT_EQ(pFound, nullptr);
  EXPECT_HR(S_OK, m_pSink->Filter()->FindPin(L"In", &pFound));
  pFound->Release();
  EXPECT_HR(E_POINTER, m_pSource->Filter()->FindPin(L"Out", nullptr));

  FILTER_INFO finfo;
  finfo.pGraph = Garbage<IFilterGraph>();
  // Before the filter joins a graph this succeeds with a null graph and an empty name, so there is
  // nothing to release here.
  ASSERT_HR(S_OK, m_pSource->Filter()->QueryFilterInfo(&finfo));
  EXPECT_EQ(finfo.pGraph, nullptr);
  EXPECT_STREQ(finfo.achName, L"");
  EXPECT_HR(E_POINTER, m_pSource->Filter()->QueryFilterInfo(nullptr));

  BuildGraph();
  finfo.pGraph = nullptr;
  ASSERT_HR(S_OK, m_pSource->Filter()->QueryFilterInfo(&finfo));
  EXPECT_STREQ(finfo.achName, L"Toy");
  ASSERT_NE(finfo.pGraph, nullptr);
  // IFilterGraph and IGraphBuilder pointers to one graph need not be equal as addresses, so the
  // comparison goes by object identity.
  EXPECT_TRUE(IsEqualObject(finfo.pGraph, m_graph.Builder()));
  finfo.pGraph->Release();
}

// --- enumerators ----------------------------------------------------------------------------

TEST_F(SourceGraphTest, EnumPinsNextSkipResetClone) {
  IEnumPins* pEnum = Garbage<IEnumPins>();
  ASSERT_HR(S_OK, m_pSource->Filter()->EnumPins(&pEnum));
  EXPECT_EQ(RefCountOf(m_pSource->Filter()), 2u);  // the enumerator holds the filter
  EXPECT_HR(E_POINTER, m_pSource->Filter()->EnumPins(nullptr));

  IPin* pins[2] = {Garbage<IPin>(), Garbage<IPin>()};
  // 99 is a value no call here can return, so the checks show that the count is written even when
  // nothing is fetched.
  ULONG fetched = 99;
  EXPECT_HR(S_OK, pEnum->Next(1, pins, &fetched));
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(pins[0], static_cast<IPin*>(m_pOut));
  // One reference each for the fixture, the enumerator and the pin just returned, all counted on
  // the filter.
  EXPECT_EQ(RefCountOf(m_pSource->Filter()), 3u);
  pins[0]->Release();
  fetched = 99;
  EXPECT_HR(S_FALSE, pEnum->Next(1, pins, &fetched));
  EXPECT_EQ(fetched, 0u);
  // The fetched count may be left out only when one item is asked for, because a caller asking for
  // more could not tell how many slots were filled.
  EXPECT_HR(E_INVALIDARG, pEnum->Next(2, pins, nullptr));
  EXPECT_HR(E_POINTER, pEnum->Next(1, nullptr, &fetched));

  EXPECT_HR(S_OK, pEnum->Reset());
  // Asking for 2 with one pin left gives S_FALSE, yet the first slot is filled and holds a
  // reference that must be released. S_FALSE means fewer than asked, not none.
  EXPECT_HR(S_FALSE, pEnum->Next(2, pins, &fetched));
  EXPECT_EQ(fetched, 1u);
  pins[0]->Release();

  EXPECT_HR(S_OK, pEnum->Reset());
  EXPECT_HR(S_OK, pEnum->Skip(1));
  EXPECT_HR(S_FALSE, pEnum->Skip(1));
  EXPECT_HR(S_OK, pEnum->Reset());
  // Skipping past the end reports S_FALSE in the same way: 2 asked, 1 available.
  EXPECT_HR(S_FALSE, pEnum->Skip(2));

  // A clone starts where its original stands.
  EXPECT_HR(S_OK, pEnum->Reset());
  IEnumPins* pAtStart = Garbage<IEnumPins>();
  ASSERT_HR(S_OK, pEnum->Clone(&pAtStart));
  EXPECT_HR(S_OK, pEnum->Skip(1));
  IEnumPins* pAtEnd = Garbage<IEnumPins>();
  ASSERT_HR(S_OK, pEnum->Clone(&pAtEnd));
  // This clone was taken before the Skip, so it still has the pin to give, while the one taken
  // after it is at its end. Each clone keeps its own position.
  EXPECT_HR(S_OK, pAtStart->Next(1, pins, &fetched));
  pins[0]->Release();
  EXPECT_HR(S_FALSE, pAtEnd->Next(1, pins, &fetched));
  EXPECT_HR(E_POINTER, pEnum->Clone(nullptr));
  // Reaching 0 shows that each enumerator is a separate object with a count of its own. Their
  // references on the filter go with them, which brings the filter back to 1.
  EXPECT_EQ(pAtStart->Release(), 0u);
  EXPECT_EQ(pAtEnd->Release(), 0u);
  EXPECT_EQ(pEnum->Release(), 0u);
  EXPECT_EQ(RefCountOf(m_pSource->Filter()), 1u);
}

TEST_F(SourceGraphTest, EnumPinsIsOutOfSyncAfterThePinsChange) {
  IEnumPins* pEnum = nullptr;
  ASSERT_HR(S_OK, m_pSource->Filter()->EnumPins(&pEnum));
  HRESULT hr = E_FAIL;
  // Constructing a stream adds it to the source's pins, and deleting it takes it out again. That
  // change is what puts the existing enumerator out of step.
  CToyStream* pSecond = new CToyStream(&hr, m_pSource);
  ASSERT_HR(S_OK, hr);
  EXPECT_EQ(m_pSource->GetPinCount(), 2);

  IPin* pins[2] = {nullptr, nullptr};
  ULONG fetched = 99;
  IEnumPins* pClone = Garbage<IEnumPins>();
  // A stale enumerator refuses Next, Skip and Clone and still clears their outputs. Only Reset
  // brings it back in step, after which it lists both pins in the order they were added.
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Next(1, pins, &fetched));
  EXPECT_EQ(fetched, 0u);
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Skip(1));
  EXPECT_HR(VFW_E_ENUM_OUT_OF_SYNC, pEnum->Clone(&pClone));
  EXPECT_EQ(pClone, nullptr);
  EXPECT_HR(S_OK, pEnum->Reset());
  EXPECT_HR(S_OK, pEnum->Next(2, pins, &fetched));
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(pins[0], static_cast<IPin*>(m_pOut));
  EXPECT_EQ(pins[1], static_cast<IPin*>(pSecond));
  pins[0]->Release();
  pins[1]->Release();
  pEnum->Release();

  // Deleted only after the enumerator and the returned pin references are gone, so nothing is left
  // pointing at the pin.
  delete pSecond;
  EXPECT_EQ(m_pSource->GetPinCount(), 1);
  EXPECT_EQ(m_pSource->GetPin(0), static_cast<CBasePin*>(m_pOut));
  // An index past the end or below zero gives nullptr, not a failure.
  EXPECT_EQ(m_pSource->GetPin(1), nullptr);
  EXPECT_EQ(m_pSource->GetPin(-1), nullptr);
}

TEST_F(SourceGraphTest, EnumMediaTypesNextSkipResetClone) {
  IEnumMediaTypes* pEnum = Garbage<IEnumMediaTypes>();
  ASSERT_HR(S_OK, m_pOut->EnumMediaTypes(&pEnum));
  EXPECT_EQ(RefCountOf(m_pSource->Filter()), 2u);  // the enumerator holds the pin
  EXPECT_HR(E_POINTER, m_pOut->EnumMediaTypes(nullptr));

  AM_MEDIA_TYPE* types[2] = {Garbage<AM_MEDIA_TYPE>(), Garbage<AM_MEDIA_TYPE>()};
  ULONG fetched = 99;
  ASSERT_HR(S_OK, pEnum->Next(1, types, &fetched));
  EXPECT_EQ(fetched, 1u);
  EXPECT_TRUE(IsEqualGUID(types[0]->majortype, MEDIATYPE_Stream));
  EXPECT_TRUE(IsEqualGUID(types[0]->subtype, MEDIASUBTYPE_ZelToy));
  // Each type returned by Next is a separate record owned by the caller. DeleteMediaType frees it
  // with its format block.
  DeleteMediaType(types[0]);
  EXPECT_HR(S_FALSE, pEnum->Next(1, types, &fetched));
  EXPECT_EQ(fetched, 0u);
  EXPECT_HR(E_INVALIDARG, pEnum->Next(2, types, nullptr));
  EXPECT_HR(E_POINTER, pEnum->Next(1, nullptr, &fetched));

  EXPECT_HR(S_OK, pEnum->Reset());
  EXPECT_HR(S_FALSE, pEnum->Next(2, types, &fetched));
  EXPECT_EQ(fetched, 1u);
  DeleteMediaType(types[0]);

  EXPECT_HR(S_OK, pEnum->Reset());
  EXPECT_HR(S_OK, pEnum->Skip(1));
  EXPECT_HR(S_FALSE, pEnum->Skip(1));
  EXPECT_HR(S_OK, pEnum->Reset());
  IEnumMediaTypes* pClone = Garbage<IEnumMediaTypes>();
  ASSERT_HR(S_OK, pEnum->Clone(&pClone));
  // A null fetched count is accepted here because exactly one type is asked for.
  ASSERT_HR(S_OK, pClone->Next(1, types, nullptr));
  DeleteMediaType(types[0]);
  EXPECT_EQ(pClone->Release(), 0u);
  EXPECT_EQ(pEnum->Release(), 0u);
  EXPECT_EQ(RefCountOf(m_pSource->Filter()), 1u);

  // The sink's pin offers what it is told to, in order.
  ASSERT_HR(S_OK, m_pIn->EnumMediaTypes(&pEnum));
  // Without offers the sink's pin still returns an enumerator, but an empty one, so a client needs
  // no special case for it.
  EXPECT_HR(S_FALSE, pEnum->Next(1, types, &fetched));
  pEnum->Release();
  CMediaType a(&MEDIATYPE_Stream);
  CMediaType b(&MEDIATYPE_Video);
  m_pSink->OfferMediaTypes({a, b});
  ASSERT_HR(S_OK, m_pIn->EnumMediaTypes(&pEnum));
  ASSERT_HR(S_OK, pEnum->Next(2, types, &fetched));
  EXPECT_TRUE(IsEqualGUID(types[0]->majortype, MEDIATYPE_Stream));
  EXPECT_TRUE(IsEqualGUID(types[1]->majortype, MEDIATYPE_Video));
  DeleteMediaType(types[0]);
  DeleteMediaType(types[1]);
  pEnum->Release();
}

// --- the unconnected pin --------------------------------------------------------------------

TEST_F(SourceGraphTest, UnconnectedPinResults) {
  IPin* pPeer = Garbage<IPin>();
  EXPECT_HR(VFW_E_NOT_CONNECTED, m_pOut->ConnectedTo(&pPeer));
  EXPECT_EQ(pPeer, nullptr);
  EXPECT_HR(E_POINTER, m_pOut->ConnectedTo(nullptr));

  AM_MEDIA_TYPE mt;
  // Fills the record with junk so that the checks below prove each field was set. The call fails,
  // yet leaves a default type with null pointers that needs no freeing.
  memset(&mt, 0xCD, sizeof(mt));
  EXPECT_HR(VFW_E_NOT_CONNECTED, m_pOut->ConnectionMediaType(&mt));
  EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(mt.subtype, GUID_NULL));
  EXPECT_EQ(mt.bFixedSizeSamples, TRUE);
  EXPECT_EQ(mt.lSampleSize, 1u);
  EXPECT_EQ(mt.cbFormat, 0u);
  EXPECT_EQ(mt.pbFormat, nullptr);
  EXPECT_EQ(mt.pUnk, nullptr);
  EXPECT_HR(E_POINTER, m_pOut->ConnectionMediaType(nullptr));

  CMediaType toy = ToyType();
  CMediaType otherSub(&MEDIATYPE_Stream);
  // A major type GUID serves as the subtype here; all that matters is that it is not the toy's
  // subtype.
  otherSub.SetSubtype(&MEDIATYPE_Video);
  CMediaType video(&MEDIATYPE_Video);
  struct Case {
    const char* label;
    HRESULT actual;
    HRESULT expected;
  };
  // The calls run while this table is being initialised, in row order, so a row can affect later
  // ones. NewSegment(0, 100, 1.0) sets the stop time that is read after the loop.
  const Case cases[] = {
      {"Disconnect", m_pOut->Disconnect(), S_FALSE},
      {"QueryAccept own type", m_pOut->QueryAccept(&toy), S_OK},
      {"QueryAccept other subtype", m_pOut->QueryAccept(&otherSub), S_FALSE},
      {"QueryAccept other major", m_pOut->QueryAccept(&video), S_FALSE},
      {"QueryAccept null", m_pOut->QueryAccept(nullptr), E_POINTER},
      {"EndOfStream on output", m_pOut->EndOfStream(), E_UNEXPECTED},
      {"BeginFlush on output", m_pOut->BeginFlush(), E_UNEXPECTED},
      {"EndFlush on output", m_pOut->EndFlush(), E_UNEXPECTED},
      {"NewSegment on output", m_pOut->NewSegment(0, 100, 1.0), S_OK},
      {"ReceiveConnection on output", m_pOut->ReceiveConnection(m_pIn, &toy), E_UNEXPECTED},
      {"ReceiveConnection null", m_pOut->ReceiveConnection(nullptr, &toy), E_POINTER},
      {"QueryInternalConnections", m_pOut->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL},
      {"Connect null", m_pOut->Connect(nullptr, nullptr), E_POINTER},
      {"DeliverEndOfStream", m_pOut->DeliverEndOfStream(), VFW_E_NOT_CONNECTED},
      {"DeliverBeginFlush", m_pOut->DeliverBeginFlush(), VFW_E_NOT_CONNECTED},
      {"DeliverEndFlush", m_pOut->DeliverEndFlush(), VFW_E_NOT_CONNECTED},
      {"DeliverNewSegment", m_pOut->DeliverNewSegment(0, 1, 1.0), VFW_E_NOT_CONNECTED},
      {"input EndOfStream", m_pIn->EndOfStream(), S_OK},
      {"input ReceiveConnection null type", m_pIn->ReceiveConnection(m_pOut, nullptr), E_POINTER},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.label;
  IMediaSample* pSample = Garbage<IMediaSample>();
  // No allocator exists before a connection, so the request for a buffer fails and the sample
  // pointer is cleared.
  EXPECT_HR(E_NOINTERFACE, m_pOut->GetDeliveryBuffer(&pSample, nullptr, nullptr, 0));
  EXPECT_EQ(pSample, nullptr);
  // Still 100 from NewSegment: the later DeliverNewSegment with stop time 1 failed for want of a
  // peer and did not change the pin's own values.
  EXPECT_EQ(m_pOut->CurrentStopTime(), 100);

  // An unconnected pin is left alone by state changes: no worker.
  FILTER_STATE fs = State_Running;
  // The filter itself pauses normally; only the start of the worker depends on the connection.
  EXPECT_HR(S_OK, m_pSource->Filter()->Pause());
  EXPECT_HR(S_OK, m_pSource->Filter()->GetState(0, &fs));
  EXPECT_EQ(fs, State_Paused);
  EXPECT_FALSE(m_pOut->ThreadExists());
  EXPECT_EQ(m_pOut->m_threadCreates.load(), 0);
  EXPECT_HR(S_OK, m_pSource->Filter()->Stop());
  EXPECT_HR(S_OK, m_pSource->Filter()->GetState(0, &fs));
  EXPECT_EQ(fs, State_Stopped);
  EXPECT_HR(E_POINTER, m_pSource->Filter()->GetState(0, nullptr));
}

// --- connection -----------------------------------------------------------------------------

TEST_F(SourceGraphTest, ConnectWithFullPartialOrNoType) {
  BuildGraph();
  CMediaType majorOnly(&MEDIATYPE_Stream);
  CMediaType toy = ToyType();
  CMediaType video(&MEDIATYPE_Video);
  CMediaType withFormat = ToyType();
  // With a format type set the type is fully specified, so it is tried as it stands and the
  // refusal is VFW_E_TYPE_NOT_ACCEPTED. A partial type that nothing fits gives
  // VFW_E_NO_ACCEPTABLE_TYPES instead.
  withFormat.SetFormatType(&FORMAT_None);
  CMediaType bigSamples = ToyType();
  // The size marks where a type came from: 777 can only be the sink's offer, 1 the source's own
  // type. It does not affect whether types count as equal.
  bigSamples.SetSampleSize(777);
  CMediaType otherSub(&MEDIATYPE_Stream);
  otherSub.SetSubtype(&MEDIATYPE_Video);
  struct Case {
    const char* label;
    const AM_MEDIA_TYPE* pmt;
    std::vector<CMediaType> sinkOffers;
    HRESULT expected;
    ULONG sampleSize;  // of the connection type, showing whose type was taken
  };
  // In the last row the sink's offer fits the requested major type but has a subtype the source
  // refuses, so the search moves on to the source's own type and ends with sample size 1.
  const Case cases[] = {
      {"no type", nullptr, {}, S_OK, 1},
      {"major type only", &majorOnly, {}, S_OK, 1},
      {"major type and subtype", &toy, {}, S_OK, 1},
      {"other major type", &video, {}, VFW_E_NO_ACCEPTABLE_TYPES, 0},
      {"full type the source refuses", &withFormat, {}, VFW_E_TYPE_NOT_ACCEPTED, 0},
      {"the peer's types come first", nullptr, {bigSamples}, S_OK, 777},
      {"then ours", &majorOnly, {otherSub}, S_OK, 1},
  };
  IBaseFilter* pSourceFilter = m_pSource->Filter();
  IBaseFilter* pSinkFilter = m_pSink->Filter();
  for (const Case& c : cases) {
    m_pSink->OfferMediaTypes(c.sinkOffers);
    // Counted afresh for each row because the graph holds references too; only the differences
    // matter.
    ULONG sourceRefs = RefCountOf(pSourceFilter);
    ULONG sinkRefs = RefCountOf(pSinkFilter);
    HRESULT hr = m_graph.ConnectDirect(m_pOut, m_pIn, c.pmt);
    EXPECT_HR(hr, c.expected) << c.label;
    if (FAILED(hr)) {
      // A failed attempt must leave no trace: neither pin connected and no reference kept on
      // either side, or the next row could not connect.
      EXPECT_FALSE(m_pOut->IsConnected()) << c.label;
      EXPECT_FALSE(m_pIn->IsConnected()) << c.label;
      EXPECT_EQ(RefCountOf(pSourceFilter), sourceRefs) << c.label;
      EXPECT_EQ(RefCountOf(pSinkFilter), sinkRefs) << c.label;
      continue;
    }
    IPin* pPeer = nullptr;
    ASSERT_HR(S_OK, m_pOut->ConnectedTo(&pPeer)) << c.label;
    EXPECT_EQ(pPeer, static_cast<IPin*>(m_pIn)) << c.label;
    pPeer->Release();
    ASSERT_HR(S_OK, m_pIn->ConnectedTo(&pPeer)) << c.label;
    EXPECT_EQ(pPeer, static_cast<IPin*>(m_pOut)) << c.label;
    pPeer->Release();
    // The sink holds the source's pin; the source holds the sink's IPin and IMemInputPin.
    EXPECT_EQ(RefCountOf(pSourceFilter), sourceRefs + 1) << c.label;
    EXPECT_EQ(RefCountOf(pSinkFilter), sinkRefs + 2) << c.label;

    AM_MEDIA_TYPE outType;
    AM_MEDIA_TYPE inType;
    ASSERT_HR(S_OK, m_pOut->ConnectionMediaType(&outType)) << c.label;
    ASSERT_HR(S_OK, m_pIn->ConnectionMediaType(&inType)) << c.label;
    EXPECT_TRUE(IsEqualGUID(outType.majortype, MEDIATYPE_Stream)) << c.label;
    EXPECT_TRUE(IsEqualGUID(outType.subtype, MEDIASUBTYPE_ZelToy)) << c.label;
    EXPECT_EQ(outType.lSampleSize, c.sampleSize) << c.label;
    // Equality ignores the sample size, so the size of each side is checked separately. The
    // temporaries make deep copies, and the two records still have to be freed below.
    EXPECT_TRUE(CMediaType(outType) == CMediaType(inType)) << c.label;
    EXPECT_EQ(inType.lSampleSize, c.sampleSize) << c.label;
    FreeMediaType(outType);
    FreeMediaType(inType);

    EXPECT_HR(VFW_E_ALREADY_CONNECTED, m_pOut->Connect(m_pIn, nullptr)) << c.label;
    EXPECT_HR(VFW_E_ALREADY_CONNECTED, m_pIn->ReceiveConnection(m_pOut, &toy)) << c.label;

    // Each end is disconnected on its own, since disconnecting one pin does not disconnect its
    // peer. Both are needed before the next row can connect.
    EXPECT_HR(S_OK, m_graph.Builder()->Disconnect(m_pOut)) << c.label;
    EXPECT_HR(S_OK, m_graph.Builder()->Disconnect(m_pIn)) << c.label;
    EXPECT_EQ(RefCountOf(pSourceFilter), sourceRefs) << c.label;
    EXPECT_EQ(RefCountOf(pSinkFilter), sinkRefs) << c.label;
  }
}

TEST_F(SourceGraphTest, ConnectionIsRefusedWhileActiveOrBetweenOutputs) {
  // The filters are paused directly, without a graph, so the refusal comes from the pins' own
  // state checks. Each side is tested with the other one stopped.
  EXPECT_HR(S_OK, m_pSource->Filter()->Pause());
  EXPECT_HR(VFW_E_NOT_STOPPED, m_pOut->Connect(m_pIn, nullptr));
  EXPECT_HR(S_OK, m_pSource->Filter()->Stop());
  EXPECT_HR(S_OK, m_pSink->Filter()->Pause());
  CMediaType toy = ToyType();
  EXPECT_HR(VFW_E_NOT_STOPPED, m_pIn->ReceiveConnection(m_pOut, &toy));
  EXPECT_HR(S_OK, m_pSink->Filter()->Stop());

  CToySource* pOther = CToySource::Create();
  ASSERT_NE(pOther, nullptr);
  EXPECT_HR(VFW_E_INVALID_DIRECTION, m_pOut->Connect(pOther->Stream(), nullptr));
  EXPECT_FALSE(m_pOut->IsConnected());
  // A result of 0 shows that the refused connection kept no reference on the other source.
  EXPECT_EQ(pOther->Filter()->Release(), 0u);

  BuildAndConnect();
  ASSERT_HR(S_OK, m_graph.Pause());
  // Disconnecting while paused would take the peer and allocator from under a running worker, so
  // both pins refuse until the graph is stopped.
  EXPECT_HR(VFW_E_NOT_STOPPED, m_pOut->Disconnect());
  EXPECT_HR(VFW_E_NOT_STOPPED, m_pIn->Disconnect());
  ASSERT_HR(S_OK, m_graph.Stop());
}

// --- allocator negotiation ------------------------------------------------------------------

TEST_F(SourceGraphTest, AllocatorNegotiation) {
  const long kMiB = 1024 * 1024;
  struct Case {
    const char* label;
    CTestSink::AllocatorOffer offer;
    long limitBuffers;
    long limitBytes;
    long expectBuffers;
    long expectBytes;
    bool expectSinkAllocator;
  };
  // The source asks for 12 buffers of 1 MiB each time. In the last row the sink's limits cut that
  // to 4 buffers of 64 KiB, and the source must accept the granted figures, not insist on its
  // request.
  const Case cases[] = {
      {"the sink's allocator", CTestSink::AllocatorOffer::Own, 0, 0, 12, kMiB, true},
      {"the source's own when the sink has none", CTestSink::AllocatorOffer::None, 0, 0, 12, kMiB,
       false},
      {"the sink grants less", CTestSink::AllocatorOffer::Scripted, 4, 64 * 1024, 4, 64 * 1024,
       true},
  };
  BuildGraph();
  m_pOut->SetRequest(12, kMiB);
  for (const Case& c : cases) {
    m_pSink->SetAllocatorOffer(c.offer);
    m_pSink->SetGrantLimits(c.limitBuffers, c.limitBytes);
    ASSERT_HR(S_OK, m_graph.ConnectDirect(m_pOut, m_pIn, nullptr)) << c.label;
    ALLOCATOR_PROPERTIES granted = m_pOut->Granted();
    EXPECT_EQ(granted.cBuffers, c.expectBuffers) << c.label;
    EXPECT_EQ(granted.cbBuffer, c.expectBytes) << c.label;
    EXPECT_EQ(granted.cbAlign, 1) << c.label;
    EXPECT_EQ(granted.cbPrefix, 0) << c.label;
    ALLOCATOR_PROPERTIES notified = {};
    // The sink must be told of the same allocator and figures that the source recorded, whichever
    // side supplied it.
    ASSERT_HR(S_OK, m_pSink->NegotiatedProperties(&notified)) << c.label;
    EXPECT_EQ(notified.cBuffers, granted.cBuffers) << c.label;
    EXPECT_EQ(notified.cbBuffer, granted.cbBuffer) << c.label;
    EXPECT_EQ(m_pSink->UsesOfferedAllocator(), c.expectSinkAllocator) << c.label;

    // Samples come from the agreed allocator once the filter is active.
    ASSERT_HR(S_OK, m_graph.Pause()) << c.label;
    ASSERT_TRUE(m_pSink->WaitForSamples(1, kWait)) << c.label;
    EXPECT_EQ(m_pSink->Samples()[0].cbBuffer, c.expectBytes) << c.label;
    ASSERT_HR(S_OK, m_graph.Stop()) << c.label;
    // Empties the records so that Samples()[0] in the next row is a sample from that row's
    // allocator.
    m_pSink->ClearRecords();

    EXPECT_HR(S_OK, m_graph.Builder()->Disconnect(m_pOut)) << c.label;
    EXPECT_HR(S_OK, m_graph.Builder()->Disconnect(m_pIn)) << c.label;
  }
}

TEST_F(SourceGraphTest, AllocatorRequestStartsFromThePeersRequirements) {
  struct Case {
    const char* label;
    ALLOCATOR_PROPERTIES stated;
    long expectAlign;
  };
  // A stated alignment of 0 is raised to 1 before the source sees it, as an alignment of 0 would
  // be meaningless; {5, 200, 16, 8} passes through unchanged.
  const Case cases[] = {
      {"alignment defaults to 1", {3, 100, 0, 0}, 1},
      {"stated alignment", {5, 200, 16, 8}, 16},
  };
  BuildGraph();
  for (const Case& c : cases) {
    m_pSink->SetAllocatorRequirements(c.stated);
    ASSERT_HR(S_OK, m_graph.ConnectDirect(m_pOut, m_pIn, nullptr)) << c.label;
    // Requested() shows the properties as the source received them from the peer, before it put in
    // its own wishes.
    ALLOCATOR_PROPERTIES seen = m_pOut->Requested();
    EXPECT_EQ(seen.cBuffers, c.stated.cBuffers) << c.label;
    EXPECT_EQ(seen.cbBuffer, c.stated.cbBuffer) << c.label;
    EXPECT_EQ(seen.cbAlign, c.expectAlign) << c.label;
    EXPECT_EQ(seen.cbPrefix, c.stated.cbPrefix) << c.label;
    EXPECT_HR(S_OK, m_graph.Builder()->Disconnect(m_pOut)) << c.label;
    EXPECT_HR(S_OK, m_graph.Builder()->Disconnect(m_pIn)) << c.label;
  }
}

// --- streaming and state changes ------------------------------------------------------------

TEST_F(SourceGraphTest, PushesNumberedBuffersThenEndOfStreamAndComplete) {
  m_pOut->SetBufferCount(5);
  m_pOut->SetRequest(3, 256);
  BuildAndConnect();
  // By default the graph handles EC_COMPLETE itself. Cancelling that lets the filter's own event,
  // with the filter in its second parameter, reach the test.
  ASSERT_HR(S_OK, m_graph.CancelDefaultHandling(EC_COMPLETE));
  // The toy sends EC_COMPLETE as soon as its stream ends, so it is taken while paused: a graph
  // going to running deletes the EC_COMPLETE it still holds.
  ASSERT_HR(S_OK, m_graph.Pause());
  ExpectSourceComplete();
  ASSERT_TRUE(m_pSink->WaitForEndOfStream(kWait));
  ASSERT_HR(S_OK, m_graph.Run());

  std::vector<CTestSink::Sample> samples = m_pSink->Samples();
  std::vector<BYTE> bytes = m_pSink->Bytes();
  ASSERT_EQ(samples.size(), 5u);
  ASSERT_EQ(bytes.size(), 5u * 256u);
  for (size_t i = 0; i < samples.size(); i++) {
    const CTestSink::Sample& s = samples[i];
    // Offsets run through the collected bytes without gaps: sample 2 starts at 512 and ends before
    // 768.
    EXPECT_EQ(s.offset, i * 256) << i;
    EXPECT_EQ(s.lActual, 256) << i;
    EXPECT_TRUE(s.bSyncPoint) << i;
    // Only the first sample after a start is marked as a discontinuity; the rest follow on
    // directly.
    EXPECT_EQ(s.bDiscontinuity, i == 0) << i;
    EXPECT_FALSE(s.bTimeSet) << i;
    unsigned index = 0;
    // The first four bytes of each buffer hold its index. memcpy reads them without relying on
    // alignment.
    memcpy(&index, &bytes[s.offset], 4);
    EXPECT_EQ(index, i);
    // The last byte carries on the pattern modulo 256: buffer 0 ends in 255 and buffer 1 in 0. It
    // shows that the buffer was filled to its end.
    EXPECT_EQ(bytes[s.offset + 255], static_cast<BYTE>(i + 255)) << i;
  }
  std::vector<CTestSink::Segment> segments = m_pSink->Segments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].tStart, 0);
  // Times are in units of 100 ns, so this stop time is one second.
  EXPECT_EQ(segments[0].tStop, 10000000);
  EXPECT_EQ(segments[0].dRate, 1.0);
  EXPECT_EQ(m_pSink->EndOfStreamCount(), 1);
  // A timeout of 0 only polls: the end of stream has already been seen, so the event must be set
  // by now.
  EXPECT_EQ(WaitForSingleObject(m_pSink->EndOfStreamEvent(), 0), WAIT_OBJECT_0);

  // The worker waits for its next command after the end: stopping ends it.
  ASSERT_HR(S_OK, m_graph.Stop());
  EXPECT_FALSE(m_pOut->ThreadExists());
  EXPECT_EQ(m_pOut->m_threadCreates.load(), 1);
  EXPECT_EQ(m_pOut->m_threadDestroys.load(), 1);
}

TEST_F(SourceGraphTest, StateChangesStartAndEndTheWorker) {
  m_pOut->SetBufferCount(3);
  BuildAndConnect();
  ASSERT_HR(S_OK, m_graph.CancelDefaultHandling(EC_COMPLETE));
  FILTER_STATE fs = State_Running;
  for (int cycle = 1; cycle <= 3; cycle++) {
    // Clears the sink's records only. The pin's counters keep adding up, which is why they are
    // compared with cycle while the sink's counts are the same each time.
    m_pSink->ClearRecords();
    ASSERT_HR(S_OK, m_graph.Pause()) << cycle;
    EXPECT_HR(S_OK, m_pSource->Filter()->GetState(0, &fs));
    EXPECT_EQ(fs, State_Paused) << cycle;
    EXPECT_TRUE(m_pOut->ThreadExists()) << cycle;
    EXPECT_EQ(m_pOut->m_threadCreates.load(), cycle);
    // Samples flow while paused.
    ExpectSourceComplete();
    // The completion event comes after the last buffer, so all 3 samples must be there without a
    // further wait.
    ASSERT_EQ(m_pSink->SampleCount(), 3u) << cycle;

    // Running changes nothing for the worker.
    ASSERT_HR(S_OK, m_graph.Run()) << cycle;
    EXPECT_HR(S_OK, m_pSource->Filter()->GetState(0, &fs));
    EXPECT_EQ(fs, State_Running) << cycle;
    EXPECT_EQ(m_pOut->m_threadCreates.load(), cycle);
    // Still one start per cycle: going from paused to running neither starts a second thread nor
    // begins the stream again.
    EXPECT_EQ(m_pOut->m_startPlays.load(), cycle);

    ASSERT_HR(S_OK, m_graph.Stop()) << cycle;
    EXPECT_HR(S_OK, m_pSource->Filter()->GetState(0, &fs));
    EXPECT_EQ(fs, State_Stopped) << cycle;
    EXPECT_FALSE(m_pOut->ThreadExists()) << cycle;
    EXPECT_EQ(m_pOut->m_threadDestroys.load(), cycle);
    EXPECT_EQ(m_pSink->Segments().size(), 1u) << cycle;
    EXPECT_EQ(m_pSink->EndOfStreamCount(), 1) << cycle;
  }
  // The whole stream again each time: the worker starts over at buffer 0.
  EXPECT_EQ(m_pOut->m_filled.load(), 9u);
  OAFilterState graphState = State_Running;
  EXPECT_HR(S_OK, m_graph.GetState(1000, &graphState));
  EXPECT_EQ(graphState, State_Stopped);
}

TEST_F(SourceGraphTest, StopEndsAnEndlessStream) {
  // A buffer count of 0 makes the stream endless, so only a stop, a flush or a refusal can end the
  // loop.
  m_pOut->SetBufferCount(0);
  m_pOut->SetRequest(2, 64);
  BuildAndConnect();
  for (int cycle = 1; cycle <= 3; cycle++) {
    ASSERT_HR(S_OK, m_graph.Run()) << cycle;
    // The records are not cleared between cycles, so the target is a running total: 20, 40, then
    // 60.
    ASSERT_TRUE(m_pSink->WaitForSamples(static_cast<size_t>(cycle) * 20, kWait)) << cycle;
    ASSERT_HR(S_OK, m_graph.Stop()) << cycle;
    EXPECT_FALSE(m_pOut->ThreadExists()) << cycle;
    // A stream cut short by a stop is not finished, so the sink must not be told that it ended.
    EXPECT_EQ(m_pSink->EndOfStreamCount(), 0) << cycle;
  }
  EXPECT_EQ(m_pOut->m_threadCreates.load(), 3);
  EXPECT_EQ(m_pOut->m_threadDestroys.load(), 3);
}

TEST_F(SourceGraphTest, RefusedDeliveryEndsTheLoopQuietly) {
  struct Case {
    const char* label;
    HRESULT refusal;
  };
  const Case cases[] = {
      {"S_FALSE", S_FALSE},
      {"an error", E_FAIL},
  };
  m_pOut->SetBufferCount(0);
  BuildAndConnect();
  ASSERT_HR(S_OK, m_graph.CancelDefaultHandling(EC_COMPLETE));
  for (const Case& c : cases) {
    m_pSink->ClearRecords();
    // The sink takes 2 samples and answers the next with the refusal. S_FALSE and an error must
    // both end the loop without an end of stream or a completion event.
    m_pSink->RefuseSamples(c.refusal, 2);
    ASSERT_HR(S_OK, m_graph.Run()) << c.label;
    ASSERT_TRUE(m_pSink->WaitForSamples(2, kWait)) << c.label;
    // Subtracting unsigned tick counts gives the right elapsed time even if the counter wraps
    // during the wait.
    DWORD start = GetTickCount();
    while (m_pSink->RefusedCount() == 0 && GetTickCount() - start < kWait) Sleep(1);
    ASSERT_EQ(m_pSink->RefusedCount(), 1u) << c.label;  // the loop stopped at the first refusal
    ASSERT_HR(S_OK, m_graph.Stop()) << c.label;
    EXPECT_EQ(m_pSink->SampleCount(), 2u) << c.label;
    // Checked again after the stop, when the worker has ended and can deliver nothing more: no
    // sample may have been offered after the refusal.
    EXPECT_EQ(m_pSink->RefusedCount(), 1u) << c.label;
    EXPECT_EQ(m_pSink->EndOfStreamCount(), 0) << c.label;
    EXPECT_EQ(m_graph.DrainEvents(EC_COMPLETE), 0) << c.label;
  }
}

TEST_F(SourceGraphTest, FlushStopAndRestartTheLoop) {
  m_pOut->SetBufferCount(0);
  m_pOut->SetRequest(2, 64);
  BuildAndConnect();
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitForSamples(3, kWait));

  // The sequence a repositioning pin uses: flush, stop the loop, end the flush, restart it.
  EXPECT_HR(S_OK, m_pOut->DeliverBeginFlush());
  EXPECT_EQ(m_pOut->SendCommand(CSourceStream::CMD_STOP), static_cast<DWORD>(S_OK));
  EXPECT_HR(S_OK, m_pOut->DeliverEndFlush());
  // Read while the loop is stopped, so the number cannot change before CMD_RUN is sent.
  size_t before = m_pSink->SampleCount();
  EXPECT_EQ(m_pOut->SendCommand(CSourceStream::CMD_RUN), static_cast<DWORD>(S_OK));
  ASSERT_TRUE(m_pSink->WaitForSamples(before + 3, kWait));
  EXPECT_EQ(m_pSink->BeginFlushCount(), 1);
  EXPECT_EQ(m_pSink->EndFlushCount(), 1);
  // Two starts of play and two segments, but one thread creation: the restart reuses the same
  // worker.
  EXPECT_EQ(m_pOut->m_startPlays.load(), 2);
  EXPECT_EQ(m_pSink->Segments().size(), 2u);
  EXPECT_EQ(m_pOut->m_threadCreates.load(), 1);
  // Commands the loop does not know are answered, and the loop goes on.
  EXPECT_EQ(m_pOut->SendCommand(CSourceStream::CMD_PAUSE), static_cast<DWORD>(S_OK));
  EXPECT_EQ(m_pOut->SendCommand(CSourceStream::CMD_INIT), static_cast<DWORD>(E_UNEXPECTED));
  ASSERT_HR(S_OK, m_graph.Stop());
  EXPECT_FALSE(m_pOut->ThreadExists());
}

TEST_F(SourceGraphTest, EndWorkerEndsARunningWorkerOnceAndThenDoesNothing) {
  m_pOut->SetBufferCount(0);
  m_pOut->SetRequest(2, 64);
  BuildAndConnect();
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitForSamples(2, kWait));
  // Ends the worker behind the graph's back: the graph still counts as running, and its later Stop
  // has to cope with a thread that is already gone.
  EXPECT_HR(S_OK, m_pOut->EndWorker());
  EXPECT_FALSE(m_pOut->ThreadExists());
  EXPECT_EQ(m_pOut->m_threadDestroys.load(), 1);
  const size_t delivered = m_pSink->SampleCount();
  EXPECT_HR(S_OK, m_pOut->EndWorker());  // no worker: nothing to end
  // With no thread to answer, the command fails at once instead of waiting for a reply.
  EXPECT_EQ(m_pOut->SendCommand(CSourceStream::CMD_RUN), static_cast<DWORD>(E_FAIL));
  ASSERT_HR(S_OK, m_graph.Stop());  // Inactive finds no worker either
  EXPECT_EQ(m_pOut->m_threadDestroys.load(), 1);
  // Compared with the count taken after the worker ended, which shows that neither the second
  // EndWorker nor Stop delivered anything more.
  EXPECT_EQ(m_pSink->SampleCount(), delivered);
}

TEST_F(SourceGraphTest, BlockedDownstreamIsReleasedByFlushAndByStop) {
  m_pOut->SetBufferCount(0);
  m_pOut->SetRequest(2, 64);
  // Set before the graph runs, so that the very first delivery blocks and no sample can get
  // through.
  m_pSink->BlockInReceive(true);
  BuildAndConnect();
  ASSERT_HR(S_OK, m_graph.Run());
  ASSERT_TRUE(m_pSink->WaitUntilBlocked(kWait));
  EXPECT_HR(S_OK, m_pOut->DeliverBeginFlush());  // the blocked Receive refuses: the loop ends
  EXPECT_EQ(m_pOut->SendCommand(CSourceStream::CMD_STOP), static_cast<DWORD>(S_OK));
  EXPECT_HR(S_OK, m_pOut->DeliverEndFlush());
  // The blocked sample was turned away by the flush, so it does not count as received.
  EXPECT_EQ(m_pSink->SampleCount(), 0u);
  EXPECT_EQ(m_pOut->SendCommand(CSourceStream::CMD_RUN), static_cast<DWORD>(S_OK));
  ASSERT_TRUE(m_pSink->WaitUntilBlocked(kWait));
  // Stopping the graph stops the sink first, which releases the worker.
  ASSERT_HR(S_OK, m_graph.Stop());
  EXPECT_FALSE(m_pOut->ThreadExists());
  // At least two rejections: one sample blocked when the flush began and one blocked when the
  // graph stopped.
  EXPECT_GE(m_pSink->RejectedCount(), 2u);
}

TEST_F(SourceGraphTest, FailedThreadStartFailsThePause) {
  m_pOut->FailThreadCreate(E_ACCESSDENIED);
  BuildAndConnect();
  // The filter is paused directly so that the exact error can be seen; for the graph's Pause
  // further down only failure is checked.
  EXPECT_HR(E_ACCESSDENIED, m_pSource->Filter()->Pause());
  FILTER_STATE fs = State_Running;
  EXPECT_HR(S_OK, m_pSource->Filter()->GetState(0, &fs));
  EXPECT_EQ(fs, State_Stopped);
  EXPECT_FALSE(m_pOut->ThreadExists());
  EXPECT_EQ(m_pOut->m_threadCreates.load(), 1);
  // The create and destroy counters stay paired even when the start fails, so whatever is set up
  // for a thread gets its clean-up.
  EXPECT_EQ(m_pOut->m_threadDestroys.load(), 1);
  EXPECT_TRUE(FAILED(m_graph.Pause()));
  m_graph.Stop();
  EXPECT_FALSE(m_pOut->ThreadExists());
  // S_OK lifts the scripted failure. The Pause that follows shows that the failed attempts left
  // nothing behind to block a new worker.
  m_pOut->FailThreadCreate(S_OK);
  ASSERT_HR(S_OK, m_graph.Pause());
  EXPECT_TRUE(m_pOut->ThreadExists());
  ASSERT_HR(S_OK, m_graph.Stop());
}

TEST_F(SourceGraphTest, CallWorkerWithoutThreadFails) {
  // Connected but never paused, so no worker exists. Both commands must fail at once and not wait
  // for an answer that nobody would give.
  BuildAndConnect();
  EXPECT_EQ(m_pOut->SendCommand(CSourceStream::CMD_RUN), static_cast<DWORD>(E_FAIL));
  EXPECT_EQ(m_pOut->SendCommand(CSourceStream::CMD_STOP), static_cast<DWORD>(E_FAIL));
}

// --- graph membership, events and the clock -------------------------------------------------

TEST_F(SourceGraphTest, NotifyEventNamesTheFilterForComplete) {
  EXPECT_HR(E_NOTIMPL, m_pSource->NotifyEvent(EC_COMPLETE, S_OK, 0));  // no graph
  BuildGraph();
  ASSERT_HR(S_OK, m_graph.CancelDefaultHandling(EC_COMPLETE));
  // The first parameter, 38, passes through unchanged, but the 1234 is replaced: for EC_COMPLETE
  // the second parameter becomes the source's own filter pointer.
  EXPECT_HR(S_OK, m_pSource->NotifyEvent(EC_COMPLETE, 38, 1234));
  LONG_PTR p1 = 0;
  LONG_PTR p2 = 0;
  ASSERT_TRUE(m_graph.WaitForEvent(EC_COMPLETE, kWait, &p1, &p2));
  EXPECT_EQ(p1, 38);
  EXPECT_EQ(p2, reinterpret_cast<LONG_PTR>(m_pSource->Filter()));
}

TEST_F(SourceGraphTest, JoinFilterGraphHoldsNoReference) {
  BuildGraph();
  CToySource* pOther = CToySource::Create();
  ASSERT_NE(pOther, nullptr);
  ULONG graphRefs = RefCountOf(m_graph.Builder());
  // A graph holds references to its filters, so a counted reference back would form a cycle that
  // keeps both alive. The filter keeps a plain pointer instead, and the graph's count stays the
  // same.
  EXPECT_HR(S_OK, pOther->Filter()->JoinFilterGraph(m_graph.Builder(), L"Joined"));
  EXPECT_EQ(RefCountOf(m_graph.Builder()), graphRefs);
  EXPECT_EQ(pOther->GetFilterGraph(), static_cast<IFilterGraph*>(m_graph.Builder()));
  FILTER_INFO info;
  ASSERT_HR(S_OK, pOther->Filter()->QueryFilterInfo(&info));
  EXPECT_STREQ(info.achName, L"Joined");
  // A caller that asks for the graph does get a reference of its own, unlike the filter, and has
  // to release it.
  EXPECT_EQ(RefCountOf(m_graph.Builder()), graphRefs + 1);
  info.pGraph->Release();
  // A null graph means leaving. Since the filter's pointer is not counted, it has to be cleared
  // while the graph is still alive; after that NotifyEvent has nowhere to send its event.
  EXPECT_HR(S_OK, pOther->Filter()->JoinFilterGraph(nullptr, nullptr));
  EXPECT_EQ(pOther->GetFilterGraph(), nullptr);
  EXPECT_HR(E_NOTIMPL, pOther->NotifyEvent(EC_COMPLETE, 0, 0));
  EXPECT_EQ(pOther->Filter()->Release(), 0u);
}

TEST_F(SourceGraphTest, SyncSourceIsHeldWithOneReference) {
  IReferenceClock* pClock = nullptr;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IReferenceClock, reinterpret_cast<void**>(&pClock)));
  IBaseFilter* pFilter = m_pSource->Filter();
  IReferenceClock* pGot = Garbage<IReferenceClock>();
  EXPECT_HR(S_OK, pFilter->GetSyncSource(&pGot));
  // Having no clock is a normal answer: the call succeeds and clears the pointer. StreamTime,
  // which needs a clock to compute a time, fails with VFW_E_NO_CLOCK.
  EXPECT_EQ(pGot, nullptr);
  CRefTime t;
  EXPECT_HR(VFW_E_NO_CLOCK, m_pSource->StreamTime(t));
  ULONG refs = RefCountOf(pClock);
  EXPECT_HR(S_OK, pFilter->SetSyncSource(pClock));
  // The clock is held with a counted reference, unlike the graph, since nothing else guarantees
  // that it outlives the filter.
  EXPECT_EQ(RefCountOf(pClock), refs + 1);
  EXPECT_HR(S_OK, pFilter->GetSyncSource(&pGot));
  EXPECT_EQ(pGot, pClock);
  pGot->Release();
  EXPECT_HR(S_OK, m_pSource->StreamTime(t));
  EXPECT_HR(E_POINTER, pFilter->GetSyncSource(nullptr));
  // Setting a null clock drops the filter's reference, which brings the count back to where it
  // began before the test releases its own.
  EXPECT_HR(S_OK, pFilter->SetSyncSource(nullptr));
  EXPECT_EQ(RefCountOf(pClock), refs);
  pClock->Release();
}
