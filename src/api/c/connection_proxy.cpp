#include "api/c/connection_proxy.hpp"

#include "api/c/text_results.hpp"
#include "api/common/api_session.hpp"
#include "oxInterface/oxCore/DeviceConnectivity.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_set>

OXConnectionProxy::OXConnectionProxy() { discoveryTexts.max_load_factor(1.0f); }

OXConnectionProxy::~OXConnectionProxy() { magic = 0; }

namespace orvex {
namespace {

// The handles made and not yet destroyed. A handle that the caller already
// destroyed (or never had) is recognised here without reading its memory.
// Every exported call on a handle looks here, while only oxAPIInit and
// oxAPIDestroy change the table: a look-up takes its shard's lock shared, so
// that look-ups never wait for each other. The shards keep threads that work
// on handles of their own apart: one reader lock for all would still bounce
// its reader count between their caches on every call.
class LiveHandles {
 public:
  struct alignas(64) Shard {
    std::shared_mutex mutex;
    std::unordered_set<const OXConnectionProxy*> handles;
  };

  Shard& shardOf(const OXConnectionProxy* proxy) {
    // Every bit of the address counts: the allocator serves each thread from
    // an arena of its own, and handles made by different threads may share
    // their low bits.
    const uint64_t mixed =
        static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(proxy)) * 0x9E3779B97F4A7C15u;
    return shards_[mixed >> (64 - kShardBits)];
  }

 private:
  static constexpr unsigned kShardBits = 6;
  std::array<Shard, std::size_t{1} << kShardBits> shards_;
};

LiveHandles& liveHandles() {
  static LiveHandles* live = new LiveHandles;  // outlives every static destructor
  return *live;
}

}  // namespace

OXConnectionProxy* getConnectionProxy(OXConnectionHandle handle) noexcept {
  if (handle == nullptr) return nullptr;
  LiveHandles::Shard& shard = liveHandles().shardOf(handle);
  std::shared_lock<std::shared_mutex> lock(shard.mutex);
  if (shard.handles.count(handle) == 0) return nullptr;
  // A handle being torn down is still registered while its magic is zero.
  return handle->magic == OXConnectionProxy::kMagic ? handle : nullptr;
}

OXConnectionProxy* makeConnectionProxy() noexcept {
  try {
    auto proxy = std::make_unique<OXConnectionProxy>();
    LiveHandles::Shard& shard = liveHandles().shardOf(proxy.get());
    std::unique_lock<std::shared_mutex> lock(shard.mutex);
    shard.handles.insert(proxy.get());
    return proxy.release();
  } catch (...) {
    return nullptr;
  }
}

void destroyConnectionProxy(OXConnectionProxy* proxy) noexcept {
  proxy->magic = 0;
  {
    LiveHandles::Shard& shard = liveHandles().shardOf(proxy);
    std::unique_lock<std::shared_mutex> lock(shard.mutex);
    shard.handles.erase(proxy);
  }
  delete proxy;
}

CoreDefaultDeviceConnectivity& getDeviceConnectivity(OXConnectionProxy& proxy) {
  if (!proxy.deviceConnectivity) proxy.deviceConnectivity = std::make_unique<CoreDefaultDeviceConnectivity>();
  return *proxy.deviceConnectivity;
}

void dropApiSession(OXConnectionProxy& proxy) noexcept { proxy.session.reset(); }

void storeLastError(OXConnectionProxy& proxy, std::string text) noexcept { proxy.lastError = std::move(text); }

std::pair<bool, std::string&> findOrAddDiscoveryText(OXConnectionProxy& proxy, const std::string& key) {
  auto [it, inserted] = proxy.discoveryTexts.try_emplace(key);
  return {!inserted, it->second};
}

void clearDiscoveryTexts(OXConnectionProxy& proxy) noexcept { proxy.discoveryTexts.clear(); }

void getLastError(const OXConnectionProxy& proxy, char* buffer, uint32_t bufferSize) {
  if (proxy.lastError.size() >= bufferSize) OX_THROW(ApiLengthException());
  fillBuffer(proxy.lastError, buffer, bufferSize);
}

}  // namespace orvex
