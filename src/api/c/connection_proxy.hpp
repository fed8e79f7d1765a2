#pragma once
// The record behind the C interface's connection handle. Every exported
// function that takes a handle goes through getConnectionProxy first; the
// record itself is owned by the caller from oxAPIInit to oxAPIDestroy.

#include "oxAPI.h"

#include <cstdint>
#include <memory>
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

// The live handle behind `handle`, or null for a null, foreign or destroyed
// one. Only handles made by oxAPIInit and not yet destroyed are recognised;
// the memory behind any other pointer is never read.
OXConnectionProxy* getConnectionProxy(OXConnectionHandle handle) noexcept;

// A new handle, registered as live; null when memory is short.
OXConnectionProxy* makeConnectionProxy() noexcept;
// Unregisters and frees a live handle.
void destroyConnectionProxy(OXConnectionProxy* proxy) noexcept;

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
