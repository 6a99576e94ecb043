// The Linux growth notifier: an inotify watch (IN_MODIFY, IN_CLOSE_WRITE) on the file, read by a
// thread of its own that checks the size on every change while armed and sets the event when the
// wanted size is there, and sets the closed event when a writer's handle was closed. Without a
// path, or when inotify refuses (instance or watch limits, a file system without notifications),
// the size is polled every 2 ms instead and no close is reported. On a network file system the
// safety poll asks the file system for the size (statx with AT_STATX_FORCE_SYNC) rather than
// taking the attributes the client cached, which can be a minute old.
//
// Lock rule: m_mutex guards m_bArmed, m_bQuit and m_llSize; the size check and SetEvent happen
// under it, so after Arm has reset the event, only a size seen for this arming sets it. The
// thread waits for arming on m_cvArmed, so no change wakes it while the reader is not waiting.
#include "core/GrowthWatch.h"
#include "PosixPath.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace {

// The backstop of a notified wait, for writes inotify does not see (shared mappings, other
// hosts of a network file system); the poll of a wait without notifications.
const DWORD NOTIFIED_POLL_MILLISECONDS = 100;
const DWORD POLLED_MILLISECONDS = 2;

class CPolledNotifier : public CGrowthNotifier {
 public:
  HANDLE Event() const override { return nullptr; }
  DWORD PollMilliseconds() const override { return POLLED_MILLISECONDS; }
  bool IsNotified() const override { return false; }
  void Arm(LONGLONG) override {}
  void Disarm() override {}
};

class CInotifyNotifier : public CGrowthNotifier {
 public:
  CInotifyNotifier(HANDLE hFile, int fdInotify, int fdQuit, HANDLE hEvent, HANDLE hClosed,
                   std::unique_ptr<char[]> remotePath)
      : m_hFile(hFile),
        m_fdInotify(fdInotify),
        m_fdQuit(fdQuit),
        m_hEvent(hEvent),
        m_hClosed(hClosed),
        m_remotePath(std::move(remotePath)),
        m_bThread(false),
        m_bArmed(false),
        m_bQuit(false),
        m_llSize(0) {}

  ~CInotifyNotifier() override {
    if (m_bThread) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
      }
      m_cvArmed.notify_one();
      const uint64_t one = 1;
      while (write(m_fdQuit, &one, sizeof(one)) < 0 && errno == EINTR) {
      }
      pthread_join(m_thread, nullptr);
    }
    close(m_fdInotify);
    close(m_fdQuit);
    CloseHandle(m_hEvent);
    CloseHandle(m_hClosed);
  }

  bool StartThread() {
    m_bThread = pthread_create(&m_thread, nullptr, &CInotifyNotifier::ThreadEntry, this) == 0;
    return m_bThread;
  }

  HANDLE Event() const override { return m_hEvent; }
  DWORD PollMilliseconds() const override { return NOTIFIED_POLL_MILLISECONDS; }
  bool IsNotified() const override { return true; }
  HANDLE ClosedEvent() const override { return m_hClosed; }

  bool FreshSize(LONGLONG* pllSize) const override {
    if (!m_remotePath) return false;
    struct statx stx;
    if (statx(AT_FDCWD, m_remotePath.get(), AT_STATX_FORCE_SYNC, STATX_SIZE, &stx) != 0 ||
        !(stx.stx_mask & STATX_SIZE)) {
      return false;  // renamed or unreachable: the handle's size
    }
    *pllSize = static_cast<LONGLONG>(stx.stx_size);
    return true;
  }

  void Arm(LONGLONG llSize) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ResetEvent(m_hEvent);
      m_llSize = llSize;
      m_bArmed = true;
    }
    m_cvArmed.notify_one();
  }

  void Disarm() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bArmed = false;
  }

 private:
  static void* ThreadEntry(void* pv) {
    static_cast<CInotifyNotifier*>(pv)->Run();
    return nullptr;
  }

  void Run() {
    // Changes while disarmed queue up in the watch (inotify merges repeats); the first poll of
    // an arming takes them, and the size check tells whether they matter.
    alignas(inotify_event) char buffer[4096];
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_cvArmed.wait(lock, [this] { return m_bArmed || m_bQuit; });
      if (m_bQuit) return;
      lock.unlock();
      pollfd afd[2] = {{m_fdInotify, POLLIN, 0}, {m_fdQuit, POLLIN, 0}};
      const int nReady = poll(afd, 2, -1);
      if (nReady < 0 && errno != EINTR) {
        // The watch is broken: leave the waits to the backstop poll.
        return;
      }
      bool bClosed = false;
      for (;;) {
        const ssize_t cb = read(m_fdInotify, buffer, sizeof(buffer));
        if (cb <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= cb;) {
          const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(buffer + at);
          bClosed = bClosed || (pEvent->mask & IN_CLOSE_WRITE) != 0;
          at += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        }
      }
      if (bClosed) SetEvent(m_hClosed);
      lock.lock();
      if (m_bQuit) return;
      if (m_bArmed) {
        LARGE_INTEGER liSize;
        liSize.QuadPart = 0;
        if (GetFileSizeEx(m_hFile, &liSize) && liSize.QuadPart >= m_llSize) {
          m_bArmed = false;
          SetEvent(m_hEvent);
        }
      }
    }
  }

  const HANDLE m_hFile;
  const int m_fdInotify;                       // non-blocking
  const int m_fdQuit;                          // an eventfd written once to end the thread
  const HANDLE m_hEvent;                       // auto reset
  const HANDLE m_hClosed;                      // auto reset: a writer's handle was closed
  const std::unique_ptr<char[]> m_remotePath;  // the path on a network file system, else NULL
  pthread_t m_thread;
  bool m_bThread;  // m_thread runs

  std::mutex m_mutex;
  std::condition_variable m_cvArmed;
  bool m_bArmed;
  bool m_bQuit;
  LONGLONG m_llSize;
};

// The inotify notifier, or NULL when it cannot be set up.
CGrowthNotifier* CreateInotifyNotifier(HANDLE hFile, LPCWSTR pszPath) {
  const std::unique_ptr<char[]> path = Utf8Path(pszPath);
  if (!path) return nullptr;
  const int fdInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fdInotify < 0) return nullptr;
  const int fdQuit = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const HANDLE hClosed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  const auto fail = [&]() -> CGrowthNotifier* {
    if (hClosed) CloseHandle(hClosed);
    if (hEvent) CloseHandle(hEvent);
    if (fdQuit >= 0) close(fdQuit);
    close(fdInotify);
    return nullptr;
  };
  if (fdQuit < 0 || !hEvent || !hClosed ||
      inotify_add_watch(fdInotify, path.get(), IN_MODIFY | IN_CLOSE_WRITE) < 0) {
    return fail();
  }
  struct statfs fs;
  std::unique_ptr<char[]> remotePath;
  if (statfs(path.get(), &fs) == 0 && IsNetworkFileSystem(fs)) {
    remotePath = Utf8Path(pszPath);
    if (!remotePath) return fail();
  }
  CInotifyNotifier* pNotifier = new (std::nothrow)
      CInotifyNotifier(hFile, fdInotify, fdQuit, hEvent, hClosed, std::move(remotePath));
  if (!pNotifier) return fail();
  if (!pNotifier->StartThread()) {
    delete pNotifier;  // closes the descriptors and the events
    return nullptr;
  }
  return pNotifier;
}

}  // namespace

CGrowthNotifier* CGrowthNotifier::Create(HANDLE hFile, LPCWSTR pszPath) {
  CGrowthNotifier* pNotifier = CreateInotifyNotifier(hFile, pszPath);
  if (!pNotifier) pNotifier = new (std::nothrow) CPolledNotifier();
  return pNotifier;
}
