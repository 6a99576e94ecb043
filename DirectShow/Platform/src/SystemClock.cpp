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

// Lock rule: mu_ guards advises_, nextCookie_, stop_ and worker_.
class SystemClock final : public SingleInterfaceObject<IReferenceClock, IID_IReferenceClock> {
 public:
  SystemClock() = default;
  virtual ~SystemClock() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  // IReferenceClock
  // S_FALSE when the time has not moved since the previous call; it never goes backwards.
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    REFERENCE_TIME t = Now();
    REFERENCE_TIME prev = last_.load(std::memory_order_relaxed);
    while (t > prev && !last_.compare_exchange_weak(prev, t, std::memory_order_relaxed)) {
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
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = advises_.begin(); it != advises_.end(); ++it)
      if (it->cookie == dwAdviseCookie) {
        advises_.erase(it);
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
      std::lock_guard<std::mutex> lock(mu_);
      if (!worker_.joinable()) worker_ = std::thread([this] { Serve(); });
      a.cookie = ++nextCookie_;
      advises_.push_back(a);
      *cookie = a.cookie;
    }
    changed_.notify_all();
    return S_OK;
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop_) {
      const REFERENCE_TIME now = Now();
      REFERENCE_TIME next = now + kMaxSleep;
      for (size_t i = 0; i < advises_.size();) {
        Advise& a = advises_[i];
        if (a.due <= now) {
          if (a.period == 0) {
            SetEvent(a.handle);
            advises_.erase(advises_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
          }
          ReleaseSemaphore(a.handle, 1, nullptr);
          a.due += a.period;
        }
        if (a.due < next) next = a.due;
        ++i;
      }
      changed_.wait_for(lock, Ticks(next - now));
    }
  }

  std::atomic<REFERENCE_TIME> last_{0};
  std::mutex mu_;
  std::condition_variable changed_;  // an advise was added, or the clock is going away
  std::vector<Advise> advises_;
  DWORD_PTR nextCookie_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace

HRESULT CreateSystemClock(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* c = new (std::nothrow) SystemClock;
  if (!c) return E_OUTOFMEMORY;
  HRESULT hr = c->QueryInterface(iid, ppv);
  c->Release();
  return hr;
}

}  // namespace ZelRuntime
