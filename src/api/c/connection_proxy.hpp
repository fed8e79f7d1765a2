#pragma once
// The record behind the C interface's connection handle. Every exported
// function that takes a handle holds it through a ProxyCall for the whole
// call, so that calls on one handle never overlap whatever threads make them.
// The caller owns the handle from oxAPIInit to oxAPIDestroy; the record
// itself goes when the last call that holds it ends. The handle the caller
// holds is a token of the live-handle table, never the record's address.

#include "oxAPI.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace orvex {
class ApiSession;
class CoreDefaultDeviceConnectivity;
}  // namespace orvex

struct OXConnectionProxy {
  static constexpr uint32_t kMagic = 0x6D41C7C3;

  OXConnectionProxy();
  // Zeroes the magic first; then the members go in reverse order, so that the
  // session (and with it the modules and the connection) ends last.
  ~OXConnectionProxy();
  OXConnectionProxy(const OXConnectionProxy&) = delete;
  OXConnectionProxy& operator=(const OXConnectionProxy&) = delete;

  uint32_t magic = kMagic;
  // Held by every call on the handle for the whole call. A caller that shares
  // one handle between threads must not be able to corrupt it (the last
  // error, the receive queue and the discovery texts are one per handle).
  std::mutex callMutex;
  // Made by the first call that needs it; dropped after a failed connect.
  std::unique_ptr<orvex::ApiSession> session;
  // Made by the first discovery call.
  std::unique_ptr<orvex::CoreDefaultDeviceConnectivity> deviceConnectivity;
  std::string lastError;
  // Texts handed to the caller as pointers by the discovery functions. A
  // pointer stays valid until its entry is replaced, the map is cleared or
  // the handle is destroyed (the map's nodes never move).
  std::unordered_map<std::string, std::string> discoveryTexts;
};

namespace orvex {

// The live handle behind `handle`, kept alive while the result is held, or
// null for a null, foreign or destroyed one. Only handles made by oxAPIInit
// and not yet destroyed are recognised; the memory behind any other pointer
// is never read. The handle is not locked: ProxyCall does that.
std::shared_ptr<OXConnectionProxy> findConnectionProxy(OXConnectionHandle handle) noexcept;

// One call's hold on a handle: the handle kept alive and its call lock held
// until the end of the scope. Empty for a handle that is not live, also for
// one destroyed while this call waited for the lock.
class ProxyCall {
 public:
  explicit ProxyCall(OXConnectionHandle handle) noexcept;
  ProxyCall(const ProxyCall&) = delete;
  ProxyCall& operator=(const ProxyCall&) = delete;

  explicit operator bool() const noexcept { return proxy_ != nullptr; }
  OXConnectionProxy& operator*() const noexcept { return *proxy_; }
  OXConnectionProxy* operator->() const noexcept { return proxy_; }

 private:
  std::shared_ptr<OXConnectionProxy> pin_;
  std::unique_lock<std::mutex> lock_;
  OXConnectionProxy* proxy_ = nullptr;
};

// A new handle, registered as live; null when memory is short. The handle
// is a token that names the record and is never handed out again, not the
// record's address.
OXConnectionHandle makeConnectionProxy() noexcept;
// Unregisters a live handle, waits for the call running on it (if any), ends
// its session and discovery object and lets calls waiting on it fail. False
// for a handle that is not live.
bool destroyConnectionProxy(OXConnectionHandle handle) noexcept;

CoreDefaultDeviceConnectivity& getDeviceConnectivity(OXConnectionProxy& proxy);
void dropApiSession(OXConnectionProxy& proxy) noexcept;
void storeLastError(OXConnectionProxy& proxy, std::string text) noexcept;

// The entry of `key`, made empty when missing; the flag tells whether it
// was there already.
std::pair<bool, std::string&> findOrAddDiscoveryText(OXConnectionProxy& proxy, const std::string& key);
// Drops every entry (every pointer handed out before) and keeps the buckets.
void clearDiscoveryTexts(OXConnectionProxy& proxy) noexcept;

// The work of oxAPIGetLastError: copies the last error into the buffer when
// it fits with its terminator, else throws ApiLengthException.
void getLastError(const OXConnectionProxy& proxy, char* buffer, uint32_t bufferSize);

}  // namespace orvex
