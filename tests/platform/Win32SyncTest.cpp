// Events, semaphores, waits, threads, critical sections and interlocked operations, checked
// against the documented Win32 behaviour (on Windows these prove the tests; natively, the
// stand-in). Bounds on time are generous; "exactly once" is one signalled wait followed by a
// short wait that must time out.
#include "PlatformTestUtil.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr DWORD kPrompt = 5000;  // "wakes promptly" bound in ms
constexpr DWORD kShort = 100;    // a wait that is expected to time out

// The subtraction is unsigned, so start must be an earlier GetTickCount64 value.
ULONGLONG ElapsedMs(ULONGLONG start) { return GetTickCount64() - start; }

// Waits on an event, then posts a semaphore: one post per release seen.
struct Waiter {
  // Both handles are borrowed from the test. The struct is passed to the threads by address, so it
  // and the handles must stay alive until those threads end.
  HANDLE event;
  HANDLE released;
};

// Posting to the semaphore lets the test count how many waits were released without needing to
// know which thread it was. Exit code 1 marks a failed wait, which posts nothing.
DWORD WINAPI WaitThenPost(LPVOID p) {
  Waiter* w = static_cast<Waiter*>(p);
  if (WaitForSingleObject(w->event, INFINITE) != WAIT_OBJECT_0) return 1;
  ReleaseSemaphore(w->released, 1, nullptr);
  return 0;
}

// The pointer carries the number itself and is never dereferenced.
DWORD WINAPI ReturnParameter(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(p)); }

// The thread stores its id before it waits, and the test reads it only after the thread has ended,
// so the field needs no lock.
struct Gate {
  HANDLE go;
  DWORD seenThreadId;
};

// Keeps its thread alive until the test sets the event. The result 7 differs from both the failure
// value and a zeroed variable, so the test can tell that it came from here.
DWORD WINAPI WaitForGate(LPVOID p) {
  Gate* g = static_cast<Gate*>(p);
  g->seenThreadId = GetCurrentThreadId();
  return WaitForSingleObject(g->go, INFINITE) == WAIT_OBJECT_0 ? 7u : 1u;
}

// Returns null on failure, otherwise a handle that the caller must close. CreateThread always gets
// somewhere to store the id, even when the caller does not want it.
HANDLE StartThread(LPTHREAD_START_ROUTINE fn, void* arg, DWORD flags = 0, DWORD* id = nullptr) {
  DWORD ignored = 0;
  return CreateThread(nullptr, 0, fn, arg, flags, id ? id : &ignored);
}

}  // namespace

TEST(Win32Events, ManualResetStaysSignalledUntilReset) {
  CScopedHandle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(e.IsValid());
  EXPECT_EQ(WaitForSingleObject(e.Get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(e.Get()));
  EXPECT_EQ(WaitForSingleObject(e.Get(), 0), WAIT_OBJECT_0);
  // The repeated wait shows that the first one did not consume the signal.
  EXPECT_EQ(WaitForSingleObject(e.Get(), 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(e.Get()));
  EXPECT_EQ(WaitForSingleObject(e.Get(), 0), WAIT_TIMEOUT);
}

TEST(Win32Events, AutoResetIsConsumedByOneWait) {
  // Created already signalled (the third argument), so the first wait succeeds without SetEvent.
  CScopedHandle e(CreateEventA(nullptr, FALSE, TRUE, nullptr));
  ASSERT_TRUE(e.IsValid());
  EXPECT_EQ(WaitForSingleObject(e.Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.Get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(e.Get()));
  ASSERT_TRUE(SetEvent(e.Get()));  // setting twice does not count twice
  EXPECT_EQ(WaitForSingleObject(e.Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.Get(), 0), WAIT_TIMEOUT);
}

TEST(Win32Events, AutoResetReleasesExactlyOneOfTwoWaiters) {
  CScopedHandle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // The maximum of 2 equals the number of waiters, so each of them can post once.
  CScopedHandle released(CreateSemaphoreW(nullptr, 0, 2, nullptr));
  ASSERT_TRUE(e.IsValid() && released.IsValid());
  Waiter w{e.Get(), released.Get()};
  CScopedHandle t1(StartThread(WaitThenPost, &w));
  CScopedHandle t2(StartThread(WaitThenPost, &w));
  ASSERT_TRUE(t1.IsValid() && t2.IsValid());

  // The threads need not be waiting yet: an auto-reset event stays set until one wait consumes it,
  // so a late thread still finds it.
  ASSERT_TRUE(SetEvent(e.Get()));
  EXPECT_EQ(WaitForSingleObject(released.Get(), kPrompt), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(released.Get(), kShort), WAIT_TIMEOUT);

  // Set again only after the first release has been seen. Two sets in a row could merge into one
  // and leave the second thread waiting for ever.
  ASSERT_TRUE(SetEvent(e.Get()));
  EXPECT_EQ(WaitForSingleObject(released.Get(), kPrompt), WAIT_OBJECT_0);
  HANDLE threads[] = {t1.Get(), t2.Get()};
  // Both threads must have ended before the struct and handles they use go out of scope.
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, kPrompt), WAIT_OBJECT_0);
}

TEST(Win32Events, ManualResetReleasesEveryWaiter) {
  CScopedHandle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  CScopedHandle released(CreateSemaphoreW(nullptr, 0, 3, nullptr));
  ASSERT_TRUE(e.IsValid() && released.IsValid());
  Waiter w{e.Get(), released.Get()};
  std::vector<CScopedHandle> threads(3);
  for (CScopedHandle& t : threads) t.Reset(StartThread(WaitThenPost, &w));
  // A manual-reset event stays set, so threads that reach their wait after this line pass as well.
  // No start-up step is needed.
  ASSERT_TRUE(SetEvent(e.Get()));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(WaitForSingleObject(released.Get(), kPrompt), WAIT_OBJECT_0);
  for (CScopedHandle& t : threads) EXPECT_EQ(WaitForSingleObject(t.Get(), kPrompt), WAIT_OBJECT_0);
}

TEST(Win32Waits, TimeOutTakesAboutTheTimeAsked) {
  CScopedHandle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(e.IsValid());
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(WaitForSingleObject(e.Get(), 60), WAIT_TIMEOUT);
  // Windows may end a wait up to a timer tick early.
  EXPECT_GE(ElapsedMs(start), 60u - 16u);
}

TEST(Win32Waits, SetFromAnotherThreadWakesAnInfiniteWait) {
  CScopedHandle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  CScopedHandle released(CreateSemaphoreW(nullptr, 0, 1, nullptr));
  Waiter w{e.Get(), released.Get()};
  CScopedHandle t(StartThread(WaitThenPost, &w));
  ASSERT_TRUE(t.IsValid());
  const ULONGLONG start = GetTickCount64();
  // It does not matter whether the thread is already waiting or gets there later, because the
  // signal is kept until its wait takes it.
  ASSERT_TRUE(SetEvent(e.Get()));
  EXPECT_EQ(WaitForSingleObject(released.Get(), kPrompt), WAIT_OBJECT_0);
  EXPECT_LT(ElapsedMs(start), 1000u);
  EXPECT_EQ(WaitForSingleObject(t.Get(), kPrompt), WAIT_OBJECT_0);
}

TEST(Win32Waits, WaitAnyReportsTheLowestSignalledIndex) {
  struct Case {
    std::vector<int> signalled;
    DWORD expected;
  };
  // The row {3, 2} sets event 3 first and still expects index 2: position in the array decides,
  // not the order in which the events were set.
  const Case cases[] = {
      {{}, WAIT_TIMEOUT},          {{0}, WAIT_OBJECT_0},        {{2}, WAIT_OBJECT_0 + 2},
      {{1, 3}, WAIT_OBJECT_0 + 1}, {{3, 2}, WAIT_OBJECT_0 + 2}, {{0, 1, 2, 3}, WAIT_OBJECT_0},
  };
  for (const Case& c : cases) {
    std::vector<CScopedHandle> events(4);
    HANDLE handles[4];
    for (int i = 0; i < 4; ++i) {
      events[i].Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      handles[i] = events[i].Get();
    }
    for (int i : c.signalled) SetEvent(handles[i]);
    EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 0), c.expected)
        << "first signalled " << (c.signalled.empty() ? -1 : c.signalled[0]);
  }
}

TEST(Win32Waits, WaitAnyConsumesOnlyTheAutoResetObjectItReports) {
  CScopedHandle a(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  CScopedHandle b(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  HANDLE handles[] = {a.Get(), b.Get()};
  // Both events start signalled. The first call takes only the one at index 0, so the second call
  // finds index 1 and the third finds nothing.
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Win32Waits, WaitAllNeedsEveryObjectAndConsumesThemTogether) {
  CScopedHandle a(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  CScopedHandle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE handles[] = {a.Get(), b.Get()};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a.Get(), 0), WAIT_OBJECT_0) << "a failed wait-all must not consume";
  // The single wait above used up the first event, so both have to be set for the wait-all to
  // succeed.
  SetEvent(a.Get());
  SetEvent(b.Get());
  EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a.Get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b.Get(), 0), WAIT_TIMEOUT);
}

TEST(Win32Waits, BadArgumentsFail) {
  // Signalled from the start, so a call that overlooked a bad count could return success at once
  // instead of WAIT_FAILED.
  CScopedHandle e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE handles[MAXIMUM_WAIT_OBJECTS + 1];
  for (HANDLE& h : handles) h = e.Get();
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(0, handles, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, handles, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(Win32Semaphores, CountsReleasesUpToTheMaximum) {
  CScopedHandle s(CreateSemaphoreW(nullptr, 1, 3, nullptr));
  ASSERT_TRUE(s.IsValid());
  LONG previous = -1;
  // The count goes from 1 to 3, the maximum, and the call reports the count before the release.
  ASSERT_TRUE(ReleaseSemaphore(s.Get(), 2, &previous));
  EXPECT_EQ(previous, 1);
  SetLastError(0);
  // A release that would pass the maximum is refused and adds nothing, so exactly three waits
  // succeed below.
  EXPECT_FALSE(ReleaseSemaphore(s.Get(), 1, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s.Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s.Get(), 0), WAIT_TIMEOUT);

  struct Bad {
    LONG initial, maximum;
  };
  // A negative start, a start above the maximum, and a maximum of 0 are all refused. Failure here
  // is null, not INVALID_HANDLE_VALUE as with CreateFileW.
  for (const Bad& b : {Bad{-1, 1}, Bad{2, 1}, Bad{0, 0}}) {
    SetLastError(0);
    EXPECT_EQ(CreateSemaphoreW(nullptr, b.initial, b.maximum, nullptr), nullptr)
        << b.initial << "/" << b.maximum;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(Win32Threads, HandleIsSignalledWithTheExitCodeWhenTheThreadEnds) {
  CScopedHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Gate gate{go.Get(), 0};
  DWORD id = 0;
  CScopedHandle t(StartThread(WaitForGate, &gate, 0, &id));
  ASSERT_TRUE(t.IsValid());
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(t.Get(), kShort), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t.Get(), &code));
  // While the thread runs, the call succeeds and gives STILL_ACTIVE in place of an exit code.
  EXPECT_EQ(code, STILL_ACTIVE);

  SetEvent(go.Get());
  // An ASSERT, because the exit code and the stored id below are final only once the thread has
  // ended.
  ASSERT_EQ(WaitForSingleObject(t.Get(), kPrompt), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t.Get(), 0), WAIT_OBJECT_0) << "a thread handle stays signalled";
  ASSERT_TRUE(GetExitCodeThread(t.Get(), &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(gate.seenThreadId, id);
}

TEST(Win32Threads, SuspendedThreadRunsOnlyAfterResume) {
  // The number 42 travels inside the pointer argument and comes back as the exit code, which
  // proves that the routine ran.
  CScopedHandle t(StartThread(ReturnParameter, reinterpret_cast<void*>(static_cast<UINT_PTR>(42)),
                              CREATE_SUSPENDED));
  ASSERT_TRUE(t.IsValid());
  EXPECT_EQ(WaitForSingleObject(t.Get(), kShort), WAIT_TIMEOUT);
  // ResumeThread returns the suspend count before the call: 1 for a thread created suspended. It
  // drops to 0 and the thread runs.
  EXPECT_EQ(ResumeThread(t.Get()), 1u);
  ASSERT_EQ(WaitForSingleObject(t.Get(), kPrompt), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t.Get(), &code));
  EXPECT_EQ(code, 42u);
}

TEST(Win32Threads, PriorityIsReportedBack) {
  CScopedHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Gate gate{go.Get(), 0};
  // The gate holds the thread alive while its priority is read and changed.
  CScopedHandle t(StartThread(WaitForGate, &gate));
  ASSERT_TRUE(t.IsValid());
  EXPECT_EQ(GetThreadPriority(t.Get()), THREAD_PRIORITY_NORMAL);
  EXPECT_TRUE(SetThreadPriority(t.Get(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_EQ(GetThreadPriority(t.Get()), THREAD_PRIORITY_BELOW_NORMAL);
  SetEvent(go.Get());
  EXPECT_EQ(WaitForSingleObject(t.Get(), kPrompt), WAIT_OBJECT_0);
}

namespace {

// The interlocked field is changed only by interlocked calls and the plain one only inside the
// critical section, so each total tests one mechanism. TryOnOtherThread reads tryResult after
// waiting for the thread that writes it.
struct Shared {
  CRITICAL_SECTION cs;
  LONG interlocked;
  long plain;
  HANDLE entered;
  HANDLE leave;
  BOOL tryResult;
};

DWORD WINAPI TryFromOtherThread(LPVOID p) {
  Shared* s = static_cast<Shared*>(p);
  s->tryResult = TryEnterCriticalSection(&s->cs);
  // Leaves again after a successful try, since only the owning thread may do so and the section
  // must be free for the next step.
  if (s->tryResult) LeaveCriticalSection(&s->cs);
  return 0;
}

// Each round adds 1, takes 1 away and adds 2 to the interlocked field, a net gain of 2, and adds 1
// to the plain one. The interlocked calls stay outside the section so that they compete directly
// with the other threads.
DWORD WINAPI Hammer(LPVOID p) {
  Shared* s = static_cast<Shared*>(p);
  for (int i = 0; i < 20000; ++i) {
    InterlockedIncrement(&s->interlocked);
    EnterCriticalSection(&s->cs);
    ++s->plain;
    LeaveCriticalSection(&s->cs);
    InterlockedDecrement(&s->interlocked);
    InterlockedExchangeAdd(&s->interlocked, 2);
  }
  return 0;
}

// The try needs a thread of its own, because on the owner's thread it would succeed as one more
// entry.
BOOL TryOnOtherThread(Shared* s) {
  CScopedHandle t(StartThread(TryFromOtherThread, s));
  WaitForSingleObject(t.Get(), kPrompt);
  return s->tryResult;
}

}  // namespace

TEST(Win32CriticalSection, IsReentrantForItsOwnerOnly) {
  Shared s{};
  InitializeCriticalSection(&s.cs);
  EnterCriticalSection(&s.cs);
  EnterCriticalSection(&s.cs);
  // A successful try counts as an entry: the section is now held three times and needs three
  // leaves before another thread can get in.
  EXPECT_TRUE(TryEnterCriticalSection(&s.cs));
  EXPECT_FALSE(TryOnOtherThread(&s));
  LeaveCriticalSection(&s.cs);
  LeaveCriticalSection(&s.cs);
  EXPECT_FALSE(TryOnOtherThread(&s)) << "still held once";
  LeaveCriticalSection(&s.cs);
  EXPECT_TRUE(TryOnOtherThread(&s));
  DeleteCriticalSection(&s.cs);
}

TEST(Win32CriticalSection, AndInterlockedKeepCountsExactUnderContention) {
  Shared s{};
  InitializeCriticalSection(&s.cs);
  std::vector<CScopedHandle> threads(4);
  std::vector<HANDLE> raw;
  for (CScopedHandle& t : threads) {
    t.Reset(StartThread(Hammer, &s));
    // WaitForMultipleObjects needs a plain array of handles; the scoped handles keep ownership.
    raw.push_back(t.Get());
  }
  ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(raw.size()), raw.data(), TRUE, 60000),
            WAIT_OBJECT_0);
  EXPECT_EQ(s.plain, 4 * 20000);
  // Exchanging 0 for 0 never changes the value, so this is an atomic read. Four threads with 20000
  // rounds of net 2 give 160000.
  EXPECT_EQ(InterlockedCompareExchange(&s.interlocked, 0, 0), 4 * 20000 * 2);
  DeleteCriticalSection(&s.cs);
}

TEST(Win32Interlocked, ReturnValuesFollowTheDocumentation) {
  LONG v = 5;
  // Increment and decrement return the new value, while exchange, exchange-add and
  // compare-exchange return the old one. Each line starts from the value the previous one left.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedExchangeAdd(&v, -4), 9);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 4), 5) << "no exchange when different";
  EXPECT_EQ(v, 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 5), 5);
  EXPECT_EQ(v, 1);
  LONG top = 0x7FFFFFFF;
  EXPECT_EQ(InterlockedIncrement(&top), static_cast<LONG>(0x80000000u))
      << "wraps like two's complement";

  int a = 0, b = 0;
  PVOID p = &a;
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), static_cast<PVOID>(&a));
  // The pointer holds the address of b, so comparing it with that of a must change nothing. The
  // next exchange names b and goes through.
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &a), static_cast<PVOID>(&b));
  EXPECT_EQ(p, static_cast<PVOID>(&b));
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), static_cast<PVOID>(&b));
  EXPECT_EQ(p, static_cast<PVOID>(&a));
}

TEST(Win32Time, CountersAreMonotonicAndAgreeWithSleep) {
  LARGE_INTEGER frequency, before, after;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  ASSERT_GT(frequency.QuadPart, 0);
  ASSERT_TRUE(QueryPerformanceCounter(&before));
  const ULONGLONG tickBefore = GetTickCount64();
  Sleep(50);
  ASSERT_TRUE(QueryPerformanceCounter(&after));
  // Counter ticks divided by the frequency give seconds, and the factor 1000 makes them
  // milliseconds.
  const double ms = static_cast<double>(after.QuadPart - before.QuadPart) * 1000.0 /
                    static_cast<double>(frequency.QuadPart);
  // Allows for a sleep that ends up to one timer tick of about 16 ms early. The upper bound is
  // wide so that a busy machine does not fail the test.
  EXPECT_GE(ms, 50.0 - 16.0);
  EXPECT_LT(ms, 10000.0);
  EXPECT_GE(GetTickCount64(), tickBefore);
  // These two calls only give up the processor and have no result to check here, so the test asks
  // just that they return.
  Sleep(0);
  SwitchToThread();
}
