// The native CLSID_SystemClock: an IReferenceClock over the monotonic clock, in 100 ns units,
// with one-shot (event) and periodic (semaphore) advise requests served by a worker thread that
// starts with the first request. The filter graph hands it to its filters as their sync source.
#include "RuntimeUtil.h"

#include <atomic>
#include <thread>
#include <vector>

namespace ZelRuntime {
namespace {

using Clock = std::chrono::steady_clock;
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;  // 100 ns

REFERENCE_TIME Now() {
  return std::chrono::duration_cast<Ticks>(Clock::now().time_since_epoch()).count();
}

// The worker never sleeps longer than this at once, so far-away times need no overflow checks.
constexpr REFERENCE_TIME kMaxSleep = 10000000LL * 60;  // one minute

// Lock rule: m_lock guards m_advises, m_dwNextCookie, m_bStop and m_worker.
class CSystemClock final : public CSingleInterfaceObject<IReferenceClock, IID_IReferenceClock> {
 public:
  CSystemClock() = default;
  virtual ~CSystemClock() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_bStop = true;
    }
    m_changed.notify_all();
    if (m_worker.joinable()) m_worker.join();
  }
  CSystemClock(const CSystemClock&) = delete;
  CSystemClock& operator=(const CSystemClock&) = delete;

  // IReferenceClock
  // S_FALSE when the time has not moved since the previous call; it never goes backwards.
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    REFERENCE_TIME t = Now();
    REFERENCE_TIME prev = m_rtLast.load(std::memory_order_relaxed);
    while (t > prev && !m_rtLast.compare_exchange_weak(prev, t, std::memory_order_relaxed)) {
    }
    if (t <= prev) {
      *pTime = prev;
      return S_FALSE;
    }
    *pTime = t;
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (hEvent == 0 || baseTime + streamTime <= 0) return E_INVALIDARG;
    return Add(Advise{0, baseTime + streamTime, 0, reinterpret_cast<HANDLE>(hEvent)},
               pdwAdviseCookie);
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                              HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) override {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (hSemaphore == 0 || startTime < 0 || periodTime <= 0) return E_INVALIDARG;
    return Add(Advise{0, startTime, periodTime, reinterpret_cast<HANDLE>(hSemaphore)},
               pdwAdviseCookie);
  }
  // S_FALSE for a cookie that is not (or no longer) pending.
  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_advises.begin(); it != m_advises.end(); ++it)
      if (it->cookie == dwAdviseCookie) {
        m_advises.erase(it);
        return S_OK;
      }
    return S_FALSE;
  }

 private:
  struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for a one-shot event advise
    HANDLE handle;          // an event (one-shot) or a semaphore (periodic)
  };

  HRESULT Add(Advise a, DWORD_PTR* cookie) {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (!m_worker.joinable()) m_worker = std::thread([this] { Serve(); });
      a.cookie = ++m_dwNextCookie;
      m_advises.push_back(a);
      *cookie = a.cookie;
    }
    m_changed.notify_all();
    return S_OK;
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_bStop) {
      const REFERENCE_TIME now = Now();
      REFERENCE_TIME next = now + kMaxSleep;
      for (size_t i = 0; i < m_advises.size();) {
        Advise& a = m_advises[i];
        if (a.due <= now) {
          if (a.period == 0) {
            SetEvent(a.handle);
            m_advises.erase(m_advises.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
          }
          ReleaseSemaphore(a.handle, 1, nullptr);
          a.due += a.period;
        }
        if (a.due < next) next = a.due;
        ++i;
      }
      m_changed.wait_for(lock, Ticks(next - now));
    }
  }

  std::atomic<REFERENCE_TIME> m_rtLast{0};
  std::mutex m_lock;
  std::condition_variable m_changed;  // an advise was added, or the clock is going away
  std::vector<Advise> m_advises;
  DWORD_PTR m_dwNextCookie = 0;
  bool m_bStop = false;
  std::thread m_worker;
};

}  // namespace

HRESULT CreateSystemClock(REFIID iid, void** ppv) { return CreateObject<CSystemClock>(iid, ppv); }

}  // namespace ZelRuntime
