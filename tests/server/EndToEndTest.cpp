// The registered module as a host meets it: registration, CoCreateInstance by class identifier
// (so COM loads the module), Load of a file that a writer is still growing, the platform's filter
// graph with the test sink downstream, the end-of-writing signal, EC_COMPLETE, every byte once;
// then, with everything released, the module agrees to be unloaded and unregistration leaves no
// key behind.
#include <gtest/gtest.h>

#include "Owners.h"
#include "ServerTestUtil.h"
#include "TestFiles.h"
#include "TestGraph.h"
#include "TestSink.h"
#include "ZelPushSource.h"
#include "ZelSource.h"
#include "TestHResult.h"

namespace {

const DWORD kWait = 20000;  // bound for what should happen promptly
const LONG_PTR kEndOfStream = 38;

// Unregisters when the test ends early, so the real registry is left as it was found.
struct ScopedRegistration {
  const servertest::ServerModule* pModule;
  ~ScopedRegistration() { pModule->pfnUnregisterServer(); }
};

TEST(EndToEnd, RegisteredModulePlaysAGrowingFileThroughCom) {
  servertest::RegistrySandbox registry;
  CComInit com;
  ASSERT_TRUE(SUCCEEDED(com.Result()));
  std::string error;
  const servertest::ServerModule* pModule = servertest::LoadServerModule(&error);
  ASSERT_NE(nullptr, pModule) << error;
  ASSERT_HR(S_OK, pModule->pfnUnregisterServer());
  ASSERT_HR(S_OK, pModule->pfnRegisterServer());
  const ScopedRegistration registration{pModule};

  std::vector<BYTE> tone;
  ASSERT_TRUE(ReadFileBytes(TestDataPath(L"tone.aes"), &tone));
  CTempFolder dir;
  ASSERT_TRUE(dir.IsValid());
  const std::wstring path = dir.File(L"growing.aes");
  ASSERT_TRUE(WriteFileBytes(path, tone.data(), 4096));
  ASSERT_TRUE(WriteStreamInfoSidecar(path, 3, 383));

  CInterfacePtr<IBaseFilter> pSource;
  CInterfacePtr<IFileSourceFilter> pFile;
  CInterfacePtr<IZelSourceControl> pControl;
  CInterfacePtr<CTestSink> pSink;
  {
    CTestGraph graph;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_ZelPushSource, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, pSource.ReceiveVoid()));
    ASSERT_HR(S_OK, pSource->QueryInterface(IID_IFileSourceFilter, pFile.ReceiveVoid()));
    ASSERT_HR(S_OK, pSource->QueryInterface(IID_IZelSourceControl, pControl.ReceiveVoid()));
    ASSERT_HR(S_OK, pFile->Load(path.c_str(), nullptr));

    pSink.Attach(CTestSink::Create());
    ASSERT_NE(nullptr, pSink.Get());
    ASSERT_HR(S_OK, graph.Create());
    ASSERT_HR(S_OK, graph.Add(pSource.Get(), L"ZelPushSource"));
    ASSERT_HR(S_OK, graph.Add(pSink->Filter(), L"sink"));
    ASSERT_HR(S_OK, graph.ConnectFilters(pSource.Get(), pSink->Filter()));
    ASSERT_HR(S_OK, graph.CancelDefaultHandling(EC_COMPLETE));

    CChunkedWriter writer(path, std::vector<BYTE>(tone.begin() + 4096, tone.end()), 9000);
    ASSERT_HR(S_OK, graph.Run());
    writer.Start(2);
    ASSERT_TRUE(writer.Join());
    ASSERT_HR(S_OK, pControl->SignalEndOfWriting());

    LONG_PTR p1 = 0;
    ASSERT_TRUE(graph.WaitForEvent(EC_COMPLETE, kWait, &p1));
    EXPECT_EQ(kEndOfStream, p1);
    EXPECT_FALSE(graph.WaitForEvent(EC_COMPLETE, 300)) << "EC_COMPLETE came twice";
    EXPECT_EQ(1, pSink->EndOfStreamCount());
    EXPECT_TRUE(pSink->Bytes() == tone) << "delivered " << pSink->Bytes().size() << " of "
                                        << tone.size() << " bytes, or not in order";
    EXPECT_HR(S_OK, graph.Stop());
    pControl.Reset();
    pFile.Reset();
    EXPECT_HR(S_FALSE, pModule->pfnCanUnloadNow()) << "the graph still holds the filter";
  }
  pSource.Reset();
  pSink.Reset();
  CoFreeUnusedLibraries();
  EXPECT_HR(S_OK, pModule->pfnCanUnloadNow());

  EXPECT_HR(S_OK, pModule->pfnUnregisterServer());
  EXPECT_FALSE(servertest::KeyExists(servertest::ServerKey()));
  EXPECT_FALSE(servertest::KeyExists(servertest::MapperRecordKey()));
}

}  // namespace
