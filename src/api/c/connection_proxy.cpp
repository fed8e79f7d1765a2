#include "api/c/connection_proxy.hpp"

#include "api/c/text_results.hpp"
#include "api/common/api_session.hpp"
#include "oxInterface/oxCore/DeviceConnectivity.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

OXConnectionProxy::OXConnectionProxy() { discoveryTexts.max_load_factor(1.0f); }

OXConnectionProxy::~OXConnectionProxy() { magic = 0; }

namespace orvex {
namespace {

// The handles made and not yet destroyed. A handle that the caller already
// destroyed (or never had) is recognised here without reading its memory.
struct LiveHandles {
  std::mutex mutex;
  std::unordered_set<const OXConnectionProxy*> handles;
};

LiveHandles& liveHandles() {
  static LiveHandles* live = new LiveHandles;  // outlives every static destructor
  return *live;
}

}  // namespace

OXConnectionProxy* getConnectionProxy(OXConnectionHandle handle) noexcept {
  if (handle == nullptr) return nullptr;
  LiveHandles& live = liveHandles();
  std::lock_guard<std::mutex> lock(live.mutex);
  if (live.handles.count(handle) == 0) return nullptr;
  // A handle being torn down is still registered while its magic is zero.
  return handle->magic == OXConnectionProxy::kMagic ? handle : nullptr;
}

OXConnectionProxy* makeConnectionProxy() noexcept {
  try {
    auto proxy = std::make_unique<OXConnectionProxy>();
    LiveHandles& live = liveHandles();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.handles.insert(proxy.get());
    return proxy.release();
  } catch (...) {
    return nullptr;
  }
}

void destroyConnectionProxy(OXConnectionProxy* proxy) noexcept {
  proxy->magic = 0;
  {
    LiveHandles& live = liveHandles();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.handles.erase(proxy);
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
