// Checks the COM services the module and its hosts rely on, with the behaviour both targets
// share: apartment initialisation, activation failures, class objects registered by the process,
// task memory, GUID strings and BSTRs.
#include "ZelPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include "TestClassFactory.h"
#include "TestHResult.h"

namespace {

// Apartment state is per thread: each case runs on a fresh thread so no earlier test's
// initialisation leaks in.
template <typename Body>
void OnFreshThread(Body body) {
  std::thread worker(body);
  // Waits for the body, so lambdas may use the caller's locals and their failures are recorded
  // before the test ends. Destroying a thread that is still joinable would terminate the process.
  worker.join();
}

// The activation tests share this class ID. The one that registers it also revokes it, so the test
// that expects it to be unknown works in either order.
const CLSID kUnknownClass = {
    0x1b2c3d4e, 0x5f60, 0x4172, {0x83, 0x94, 0xa5, 0xb6, 0xc7, 0xd8, 0xe9, 0xfa}};

TEST(ComApartment, RepeatedInitialisationIsCountedAndModelChangesAreRefused) {
  OnFreshThread([] {
    EXPECT_HR(S_OK, CoInitialize(nullptr));
    // S_FALSE is a success and raises the count to 2, so it needs a CoUninitialize of its own.
    EXPECT_HR(S_FALSE, CoInitialize(nullptr));
    EXPECT_HR(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
    // Still initialised once: the refused call did not count.
    EXPECT_HR(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
    // S_OK here, not S_FALSE, shows that the count reached zero and the thread was free to choose
    // the other model.
    EXPECT_HR(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
  });
}

TEST(ComActivation, UninitialisedThreadCannotCreateObjects) {
  OnFreshThread([] {
    // A non-null marker, never dereferenced: the null check below then proves that the failing
    // call cleared the result.
    IUnknown* unknown = reinterpret_cast<IUnknown*>(&unknown);
    EXPECT_HR(CO_E_NOTINITIALIZED,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)));
    EXPECT_EQ(unknown, nullptr);
  });
}

TEST(ComActivation, UnknownClassIsNotRegistered) {
  OnFreshThread([] {
    // An uninitialised thread would get CO_E_NOTINITIALIZED instead of the error under test.
    // ASSERT_HR leaves only the lambda, not the whole test.
    ASSERT_HR(S_OK, CoInitialize(nullptr));
    IUnknown* unknown = reinterpret_cast<IUnknown*>(&unknown);
    EXPECT_HR(REGDB_E_CLASSNOTREG,
              CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)));
    EXPECT_EQ(unknown, nullptr);
    // The class is still unregistered, yet the missing result pointer is the error reported.
    EXPECT_HR(E_POINTER, CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IUnknown, nullptr));
    CoFreeUnusedLibraries();
    CoUninitialize();
  });
}

// A class factory whose objects are the factory itself, counting what it made.
class CCountingFactory final : public CTestClassFactory {
 public:
  // Aggregation is refused before counting, so m_cCreated counts only the requests that reach
  // QueryInterface. The reference that QueryInterface adds belongs to the caller.
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    ++m_cCreated;
    return QueryInterface(riid, ppv);
  }

  std::atomic<int> m_cCreated{0};
};

// A registered class object serves CoCreateInstance until it is revoked, which releases it; a
// cookie that is not registered (any more) is refused.
TEST(ComActivation, RegisteredClassObjectServesUntilRevoked) {
  OnFreshThread([] {
    // Lives on this thread's stack, so its registration must be revoked before the lambda ends.
    CCountingFactory factory;
    DWORD cookie = 0;
    EXPECT_HR(CO_E_NOTINITIALIZED,
              CoRegisterClassObject(kUnknownClass, &factory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie));
    ASSERT_HR(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    ASSERT_HR(S_OK, CoRegisterClassObject(kUnknownClass, &factory, CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie));
    EXPECT_NE(cookie, 0u);
    // Two rounds show that a REGCLS_MULTIPLEUSE registration keeps serving after its first use.
    for (int i = 1; i <= 2; ++i) {
      IUnknown* made = nullptr;
      ASSERT_HR(S_OK, CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                       reinterpret_cast<void**>(&made)));
      // The same address proves that the call reached this very factory.
      EXPECT_EQ(made, static_cast<IUnknown*>(&factory));
      EXPECT_EQ(factory.m_cCreated.load(), i);
      made->Release();
    }
    EXPECT_HR(S_OK, CoRevokeClassObject(cookie));
    // Only the factory's initial reference is left: the registration's and those of both created
    // objects are gone.
    EXPECT_EQ(factory.RefCount(), 1u);
    IUnknown* made = nullptr;
    EXPECT_HR(REGDB_E_CLASSNOTREG, CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IUnknown, reinterpret_cast<void**>(&made)));
    // Still 2, so the revoked factory was not asked again.
    EXPECT_EQ(factory.m_cCreated.load(), 2);
    EXPECT_HR(E_INVALIDARG, CoRevokeClassObject(cookie));
    CoUninitialize();
  });
}

TEST(ComTaskMemory, AllocReallocFreeFollowTheDocumentedEdgeCases) {
  // A request for zero bytes yields a real block, which must be freed like any other.
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
  CoTaskMemFree(nullptr);

  auto* bytes = static_cast<unsigned char*>(CoTaskMemRealloc(nullptr, 16));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 16; ++i) {
    // The values 0 to 105 all differ, so a lost or shifted byte shows after the block grows.
    bytes[i] = static_cast<unsigned char>(i * 7);
  }
  // On success the old pointer is no longer valid; only grown may be used or freed from here on.
  auto* grown = static_cast<unsigned char*>(CoTaskMemRealloc(bytes, 1 << 20));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;
  }
  grown[(1 << 20) - 1] = 0xAB;
  // Resizing to zero frees the block and returns null, so freeing grown afterwards would be a
  // double free.
  EXPECT_EQ(CoTaskMemRealloc(grown, 0), nullptr);
}

TEST(ComStrings, StringFromGuid2NeedsRoomForTheWholeString) {
  // The extra element is a guard: it must still hold '#' after the call that is told of only
  // CHARS_IN_GUID elements.
  OLECHAR buffer[CHARS_IN_GUID + 1];
  for (OLECHAR& c : buffer) {
    c = L'#';
  }
  EXPECT_EQ(StringFromGUID2(IID_IMediaSeeking, buffer, CHARS_IN_GUID - 1), 0);
  EXPECT_EQ(StringFromGUID2(IID_IMediaSeeking, buffer, CHARS_IN_GUID), CHARS_IN_GUID);
  EXPECT_EQ(buffer[CHARS_IN_GUID - 1], 0);
  EXPECT_EQ(buffer[CHARS_IN_GUID], L'#');
}

TEST(ComStrings, GuidStringsRoundTripInEitherCase) {
  const OLECHAR* const forms[] = {
      L"{36B73880-C2C8-11CF-8B46-00805F6CEF60}",
      L"{36b73880-c2c8-11cf-8b46-00805f6cef60}",
  };
  for (const OLECHAR* form : forms) {
    // Starts as the null GUID, so the comparison passes only if the call wrote the parsed value.
    CLSID clsid = CLSID_NULL;
    EXPECT_HR(S_OK, CLSIDFromString(form, &clsid));
    EXPECT_TRUE(IsEqualGUID(clsid, IID_IMediaSeeking));
    IID iid = IID_NULL;
    EXPECT_HR(S_OK, IIDFromString(form, &iid));
    EXPECT_TRUE(IsEqualGUID(iid, IID_IMediaSeeking));
  }

  LPOLESTR text = nullptr;
  ASSERT_HR(S_OK, StringFromCLSID(CLSID_MemoryAllocator, &text));
  CLSID back = CLSID_NULL;
  EXPECT_HR(S_OK, CLSIDFromString(text, &back));
  EXPECT_TRUE(IsEqualGUID(back, CLSID_MemoryAllocator));
  // StringFromCLSID allocates the text with the task allocator, and the caller must free it.
  CoTaskMemFree(text);
}

TEST(ComStrings, MalformedGuidStringsAreRejected) {
  // In order: a digit that is not hex, a digit too few, no fourth hyphen, no closing brace, no
  // first hyphen.
  const OLECHAR* const malformed[] = {
      L"{36B73880-C2C8-11CF-8B46-00805F6CEF6G}", L"{36B73880-C2C8-11CF-8B46-00805F6CEF6}",
      L"{36B73880-C2C8-11CF-8B4600805F6CEF60}",  L"{36B73880-C2C8-11CF-8B46-00805F6CEF60",
      L"{36B73880C2C8-11CF-8B46-00805F6CEF60}",
  };
  for (const OLECHAR* text : malformed) {
    CLSID clsid = IID_IMediaSeeking;
    EXPECT_HR(CO_E_CLASSSTRING, CLSIDFromString(text, &clsid));
  }
}

TEST(ComStrings, BstrKnowsItsLengthAndIsTerminated) {
  BSTR name = SysAllocString(L"Output Stream 0");
  ASSERT_NE(name, nullptr);
  // The length leaves out the terminator, which the next check finds at index 15.
  EXPECT_EQ(SysStringLen(name), 15u);
  EXPECT_EQ(name[15], 0);
  SysFreeString(name);

  // Scanning for a terminator would stop after one character; the explicit count of 3 keeps the
  // embedded zero and the 'b'.
  const OLECHAR withNul[] = {L'a', 0, L'b'};
  BSTR counted = SysAllocStringLen(withNul, 3);
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(SysStringLen(counted), 3u);
  EXPECT_EQ(counted[2], L'b');
  EXPECT_EQ(counted[3], 0);
  SysFreeString(counted);

  // Null is valid input throughout: it gives a null string, a length of 0 and a free that does
  // nothing.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

}  // namespace
