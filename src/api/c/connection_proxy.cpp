#include "api/c/connection_proxy.hpp"

#include "api/c/text_results.hpp"
#include "api/common/api_session.hpp"
#include "oxInterface/oxCore/session/DeviceConnectivity.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/process/fork_locks.hpp"
#include "utils/text/text_utils.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

OXConnectionProxy::OXConnectionProxy() { discoveryTexts.max_load_factor(1.0f); }

OXConnectionProxy::~OXConnectionProxy() { magic = 0; }

namespace orvex {
namespace {

// The handles made and not yet destroyed. A handle that the caller already
// destroyed (or never had) is recognised here without reading its memory.
// A handle is a token, not the record's address: the allocator hands a freed
// record's address to the next record, and a stale handle would then name a
// new one. Tokens count up and never recur, so a destroyed handle stays
// refused for the life of the process.
// Every exported call on a handle looks here, while only oxAPIInit and
// oxAPIDestroy change the table: a look-up takes its shard's lock shared, so
// that look-ups never wait for each other. The shards keep threads that work
// on handles of their own apart: one reader lock for all would still bounce
// its reader count between their caches on every call. The table owns the
// records together with the calls running on them, so that a handle
// destroyed by one thread while another waits for it stays readable until
// that call has seen it go.
class LiveHandles {
 public:
  struct alignas(64) Shard {
    std::shared_mutex mutex;
    std::unordered_map<const OXConnectionProxy*, std::shared_ptr<OXConnectionProxy>> handles;
  };

  Shard& shardOf(OXConnectionHandle handle) {
    // Every bit counts: handles made one after the other by different
    // threads then land in different shards.
    const uint64_t mixed =
        static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(handle)) * 0x9E3779B97F4A7C15u;
    return shards_[mixed >> (64 - kShardBits)];
  }

  // Every live record of this process; whether there is any.
  std::vector<std::shared_ptr<OXConnectionProxy>> all() {
    std::vector<std::shared_ptr<OXConnectionProxy>> records;
    for (Shard& shard : shards_) {
      std::shared_lock<std::shared_mutex> lock(shard.mutex);
      for (const auto& entry : shard.handles) {
        if (ours(*entry.second)) records.push_back(entry.second);
      }
    }
    return records;
  }
  bool any() {
    for (Shard& shard : shards_) {
      std::shared_lock<std::shared_mutex> lock(shard.mutex);
      for (const auto& entry : shard.handles) {
        if (ours(*entry.second)) return true;
      }
    }
    return false;
  }

  // A child of a fork inherits the records, but none of the threads behind
  // them, and shares their sockets with its parent: ending a session there
  // would join threads that do not exist, or shut down the parent's
  // connection. So the child counts as a process of its own and never
  // touches an inherited record: it stays in the table, unreachable, and
  // goes with the child's memory.
  uint64_t generation() const noexcept { return generation_.load(std::memory_order_relaxed); }
  bool ours(const OXConnectionProxy& proxy) const noexcept { return proxy.generation == generation(); }

  // Around a fork every shard is held, so that the child's copy of the
  // table is whole and none of its locks is held by a thread that the
  // child does not have. The child cannot release the copies (a reader-
  // writer lock knows its writer by a thread id that the child's thread no
  // longer has): it makes its locks anew.
  void holdForFork() {
    for (Shard& shard : shards_) shard.mutex.lock();
  }
  void releaseInParent() {
    for (auto shard = shards_.rbegin(); shard != shards_.rend(); ++shard) shard->mutex.unlock();
  }
  void remakeInChild() {
    generation_.fetch_add(1, std::memory_order_relaxed);
    for (Shard& shard : shards_) new (&shard.mutex) std::shared_mutex;
  }

  // A handle never handed out before. The tokens lie where no user-space
  // address of x86-64 can (bits 56 to 63 neither all clear nor all set), so
  // that no pointer to the caller's own memory ever equals one.
  OXConnectionHandle nextHandle() noexcept {
    const uint64_t token = kTokenBase + nextToken_.fetch_add(1, std::memory_order_relaxed);
    return reinterpret_cast<OXConnectionHandle>(static_cast<std::uintptr_t>(token));
  }

 private:
  // A fork's prepare handler holds every shard together with the library's
  // other process-wide locks; ThreadSanitizer's deadlock detector stops the
  // process when one thread holds more than 64 locks at once.
  static constexpr unsigned kShardBits = 5;
  static constexpr uint64_t kTokenBase = 0x5A00000000000000u;
  std::array<Shard, std::size_t{1} << kShardBits> shards_;
  std::atomic<uint64_t> nextToken_{1};
  std::atomic<uint64_t> generation_{0};
};

LiveHandles& liveHandles() {
  // Outlives every static destructor; held across forks with the library's
  // other process-wide locks, the first of them.
  static LiveHandles* live = [] {
    auto* made = new LiveHandles;
    process::registerForkLock(process::ForkLockOrder::handleTable,
                              process::ForkHeldLock{
                                  made,
                                  [](void* table) { static_cast<LiveHandles*>(table)->holdForFork(); },
                                  [](void* table) { static_cast<LiveHandles*>(table)->releaseInParent(); },
                                  [](void* table) { static_cast<LiveHandles*>(table)->remakeInChild(); },
                              });
    return made;
  }();
  return *live;
}

// Made and registered at load, before any thread of the library runs.
[[maybe_unused]] const LiveHandles& liveHandlesAtLoad = liveHandles();

// A program may end with handles alive: it returns from main or calls exit
// while modules run (an exception, Ctrl-C handled by returning, a script
// that never cleans up). Their threads must not go on into statics being
// destroyed, so every live handle's session (and with it its modules and
// their threads, its connection and its discovery) is ended first. Calls
// that other threads are making meanwhile must not hold that up: the end of
// the process is marked first, so that a call waiting on the data server
// ends at its next look (within a tenth of a second) and every later call
// is refused without making a session. The handles stay live: a call made
// later (from a static destructor of the program's) is refused, and
// oxAPIDestroy still succeeds.
//
// No step of the end waits without a bound. The exit may come from a signal
// handler on a thread that is inside a call (Ctrl-C or SIGTERM handled by
// calling exit): that thread holds its handle's lock below the handler, and
// waiting for it would wait for ever. A call on another thread lets go of
// its handle within a tenth of a second once the end is marked, unless it
// waits for something else. So the end leaves a session whose lock the
// exiting thread holds, or that it is not granted within kEndWaitBound in
// all, to the end of the process: its connection goes with the process.
// The modules of a session whose lock the exiting thread holds are still
// stopped, since their threads would go on into the statics the exit
// destroys: on a thread of their own, waited for within the same bound,
// since the call below the handler may hold what their stop needs.
constexpr std::chrono::seconds kEndWaitBound{5};
using EndClock = std::chrono::steady_clock;

void endModulesWithin(ApiSession& session, EndClock::time_point until) noexcept {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
  };
  try {
    auto outcome = std::make_shared<Outcome>();
    // The session is never destroyed: the handle keeps it for the rest of
    // the process, also when the stop outlasts the bound.
    std::thread([&session, outcome] {
      session.endModules();
      {
        const std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->done = true;
        outcome->ended.notify_all();
      }
      // Never ends: the end of a thread runs its thread-local destructors
      // (ours, the C++ run time's and the logging's), and the exit that
      // waited for this one destroys the statics they reach. The process
      // ends it.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    std::unique_lock<std::mutex> lock(outcome->mutex);
    outcome->ended.wait_until(lock, until, [&] { return outcome->done; });
  } catch (...) {
    // No thread to stop them on: they go with the process.
  }
}

std::atomic<bool> sessionsEndedAtExit{false};

void endLiveSessionsAtExit() {
  if (sessionsEndedAtExit.exchange(true)) return;
  threading::beginProcessEnd();
  std::vector<std::shared_ptr<OXConnectionProxy>> proxies;
  try {
    proxies = liveHandles().all();
  } catch (...) {
    return;
  }
  const auto until = EndClock::now() + kEndWaitBound;
  for (const auto& proxy : proxies) {
    if (proxy->callLock.heldByThisThread()) {
      if (proxy->session) endModulesWithin(*proxy->session, until);
      continue;
    }
    if (!proxy->callLock.tryLockUntil(until)) continue;
    std::unique_ptr<CoreDefaultDeviceConnectivity> connectivity;
    std::unique_ptr<ApiSession> session;
    {
      const std::lock_guard<threading::TicketLock> lock(proxy->callLock, std::adopt_lock);
      connectivity = std::move(proxy->deviceConnectivity);
      session = std::move(proxy->session);
    }
    connectivity.reset();
    session.reset();
  }
}

// exit destroys the thread-local objects of the thread that calls it before
// any object of static storage, and then runs the functions registered with
// atexit, the latest first. The guard, made on every thread that uses
// handles, is destroyed with its thread's other thread-local objects:
// - On the main thread that happens only inside exit (returning from main
//   is such an exit): the C library runs no thread-local destructor of the
//   main thread when it ends through pthread_exit. So the guard ends the
//   sessions there and then, before any function registered with atexit
//   runs. Registering the end instead would leave a gap until the exit
//   functions run, in which a module's thread can still make a static (a
//   function-local one, of ours or of a dependency), and a static made in
//   that gap is destroyed before the sessions end, under the thread that
//   still uses it.
// - Another thread cannot tell its own end from an exit that it calls, so
//   it registers the end at either (a few bytes of the C library's list of
//   exit functions per such thread; the first to run does the work, the
//   rest find nothing to do). An exit from it leaves the gap above open
//   for the length of its remaining thread-local destructors.
// An exit from a thread that never made a call on a handle ends them
// through the latest registration, of the first handle or of a thread that
// ended: after the statics made since then are gone.
struct ExitGuard {
  ExitGuard() = default;
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;
  ~ExitGuard() {
    if (sessionsEndedAtExit.load() || !liveHandles().any()) return;
    if (gettid() == getpid()) {
      endLiveSessionsAtExit();
      return;
    }
    std::atexit(&endLiveSessionsAtExit);
  }
};

void guardThisThread() noexcept {
  thread_local const ExitGuard guard;
  (void)&guard;
}

// Once per process, with the first handle; a child of a fork inherits it.
void registerProcessHandlers() noexcept {
  static const bool registered = [] {
    std::atexit(&endLiveSessionsAtExit);
    return true;
  }();
  (void)registered;
}

}  // namespace

std::shared_ptr<OXConnectionProxy> findConnectionProxy(OXConnectionHandle handle) noexcept {
  if (handle == nullptr) return nullptr;
  LiveHandles::Shard& shard = liveHandles().shardOf(handle);
  std::shared_lock<std::shared_mutex> lock(shard.mutex);
  const auto it = shard.handles.find(handle);
  if (it == shard.handles.end() || !liveHandles().ours(*it->second)) return nullptr;
  return it->second;
}

ProxyCall::ProxyCall(OXConnectionHandle handle) noexcept : pin_(findConnectionProxy(handle)) {
  if (!pin_) return;
  guardThisThread();
  lock_ = std::unique_lock<threading::TicketLock>(pin_->callLock);
  // Destroyed while this call waited for the one before it, or about to be.
  if (pin_->magic == OXConnectionProxy::kMagic && !pin_->closing.load()) proxy_ = pin_.get();
}

OXConnectionHandle makeConnectionProxy() noexcept {
  const process::CancelHold cancelHold;
  guardThisThread();
  registerProcessHandlers();
  try {
    auto proxy = std::make_shared<OXConnectionProxy>();
    proxy->generation = liveHandles().generation();
    const OXConnectionHandle handle = liveHandles().nextHandle();
    LiveHandles::Shard& shard = liveHandles().shardOf(handle);
    std::unique_lock<std::shared_mutex> lock(shard.mutex);
    shard.handles.emplace(handle, std::move(proxy));
    return handle;
  } catch (...) {
    return nullptr;
  }
}

bool destroyConnectionProxy(OXConnectionHandle handle) noexcept {
  if (handle == nullptr) return false;
  const process::CancelHold cancelHold;
  std::shared_ptr<OXConnectionProxy> proxy;
  {
    LiveHandles::Shard& shard = liveHandles().shardOf(handle);
    std::unique_lock<std::shared_mutex> lock(shard.mutex);
    const auto it = shard.handles.find(handle);
    if (it == shard.handles.end() || !liveHandles().ours(*it->second)) return false;
    proxy = std::move(it->second);
    shard.handles.erase(it);
  }
  proxy->closing = true;
  std::unique_ptr<CoreDefaultDeviceConnectivity> connectivity;
  std::unique_ptr<ApiSession> session;
  {
    const std::lock_guard<threading::TicketLock> lock(proxy->callLock);
    proxy->magic = 0;
    connectivity = std::move(proxy->deviceConnectivity);
    session = std::move(proxy->session);
  }
  // The session (and with it the modules and the connection) ends last, here
  // and not in whichever call happens to let go of the record.
  connectivity.reset();
  session.reset();
  return true;
}

CoreDefaultDeviceConnectivity& getDeviceConnectivity(OXConnectionProxy& proxy) {
  if (threading::processEnding()) threading::throwProcessEnding();
  if (!proxy.deviceConnectivity) proxy.deviceConnectivity = std::make_unique<CoreDefaultDeviceConnectivity>();
  return *proxy.deviceConnectivity;
}

void dropApiSession(OXConnectionProxy& proxy) noexcept { proxy.session.reset(); }

void storeLastError(OXConnectionProxy& proxy, std::string text) noexcept {
  // After a success the text is empty: nothing to check or copy.
  if (text.empty()) {
    proxy.lastError.clear();
    return;
  }
  // Failure texts quote paths, file names and server answers as they came;
  // the caller gets valid UTF-8, in lines where the message has them.
  try {
    proxy.lastError = printableUtf8(text);
  } catch (...) {
    proxy.lastError = std::move(text);
  }
}

std::pair<bool, std::string&> findOrAddDiscoveryText(OXConnectionProxy& proxy, const std::string& key) {
  auto [it, inserted] = proxy.discoveryTexts.try_emplace(key);
  return {!inserted, it->second};
}

void clearDiscoveryTexts(OXConnectionProxy& proxy) noexcept { proxy.discoveryTexts.clear(); }

void getLastError(const OXConnectionProxy& proxy, char* buffer, uint32_t bufferSize) {
  if (proxy.lastError.size() < bufferSize) {
    fillBuffer(proxy.lastError, buffer, bufferSize);
    return;
  }
  // Too long: the caller still gets as much as fits, whole characters only.
  if (bufferSize > 0) {
    std::string head = proxy.lastError;
    truncateUtf8(head, bufferSize - 1);
    fillBuffer(head, buffer, bufferSize);
  }
  OX_THROW(ApiLengthException());
}

}  // namespace orvex
