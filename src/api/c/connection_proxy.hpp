#pragma once
// The record behind the C interface's connection handle. Every exported
// function that takes a handle holds it through a ProxyCall for the whole
// call, so that calls on one handle never overlap whatever threads make them.
// The caller owns the handle from oxAPIInit to oxAPIDestroy; the record
// itself goes when the last call that holds it ends. The handle the caller
// holds is a token of the live-handle table, never the record's address.

#include "oxAPI.h"
#include "threading/process_end.hpp"
#include "threading/ticket_lock.hpp"
#include "utils/process/cancel_hold.hpp"

#include <atomic>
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
  // The process that made the handle, counted in forks: a child of a fork
  // inherits the record, but the threads and the connection behind it are
  // its parent's.
  uint64_t generation = 0;
  // Held by every call on the handle for the whole call. A caller that shares
  // one handle between threads must not be able to corrupt it (the last
  // error, the receive queue and the discovery texts are one per handle).
  // Waiting calls take it in the order they came.
  orvex::threading::TicketLock callLock;
  // Set by oxAPIDestroy before it waits for its turn: the calls queued
  // before it then leave without running.
  std::atomic<bool> closing{false};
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
// in this process and not yet destroyed are recognised (a child of a fork
// recognises none of its parent's); the memory behind any other pointer is
// never read. The handle is not locked: ProxyCall does that.
std::shared_ptr<OXConnectionProxy> findConnectionProxy(OXConnectionHandle handle) noexcept;

// One call's hold on a handle: the handle kept alive and its call lock held
// until the end of the scope, the thread marked as inside an interface call
// and its cancellation held off. Empty for a handle that is not live, also
// for one destroyed while this call waited for the lock.
class ProxyCall {
 public:
  explicit ProxyCall(OXConnectionHandle handle) noexcept;
  ProxyCall(const ProxyCall&) = delete;
  ProxyCall& operator=(const ProxyCall&) = delete;

  explicit operator bool() const noexcept { return proxy_ != nullptr; }
  OXConnectionProxy& operator*() const noexcept { return *proxy_; }
  OXConnectionProxy* operator->() const noexcept { return proxy_; }

 private:
  process::CancelHold cancelHold_;
  threading::InterfaceCallScope scope_;
  std::shared_ptr<OXConnectionProxy> pin_;
  std::unique_lock<threading::TicketLock> lock_;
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

// Refuses, once the process is ending, to make or use the discovery object.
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
