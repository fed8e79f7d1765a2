// The exported discovery functions and the MEM-file reader.

#include "api/c/api_barrier.hpp"
#include "api/c/connection_proxy.hpp"
#include "api/c/text_results.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/session/DeviceConnectivity.hpp"
#include "utils/barrier/exception_barrier.hpp"
#include "utils/mem/mem_file.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/join.hpp>

#include <string>

using orvex::CoreDefaultDeviceConnectivity;

namespace {

// Discovery texts are kept per device: a text answers for the device it was
// asked for, whatever was asked before. The NUL keeps device ids and
// property names from running into each other.
std::string deviceTextKey(const char* kind, const std::string& deviceId) {
  std::string key(kind);
  key += '\0';
  key += boost::algorithm::to_upper_copy(deviceId);
  return key;
}

// Runs the work with the handle's discovery object, then stores the failure's
// text (empty after a success) as the handle's last error.
template <class Work>
OXResult_enum discoveryBarrier(OXConnectionProxy& proxy, Work&& work) {
  std::string errorText;
  const OXResult_enum code = orvex::runExceptionBarrier([&] { work(proxy); }, &errorText);
  orvex::storeLastError(proxy, std::move(errorText));
  return code;
}

// The kept text of `key`, made by `source` when not yet kept. A failed
// source keeps nothing, so that asking again asks again.
template <class Source>
const char* keptText(OXConnectionProxy& proxy, const std::string& key, Source&& source) {
  auto [present, text] = orvex::findOrAddDiscoveryText(proxy, key);
  if (!present) {
    try {
      text = source(orvex::getDeviceConnectivity(proxy));
    } catch (...) {
      proxy.discoveryTexts.erase(key);
      throw;
    }
  }
  return text.c_str();
}

}  // namespace

extern "C" {

OXResult_enum oxAPIDiscoveryFindAll(OXConnectionHandle handle, char* buffer, uint32_t bufferSize) {
  if (buffer == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return orvex::apiExceptionBarrier<CoreDefaultDeviceConnectivity>(
      handle, [&](CoreDefaultDeviceConnectivity& connectivity) {
        orvex::copyTextToBuffer(boost::algorithm::join(connectivity.findAll(), "\n"), buffer, bufferSize,
                                "the list of devices found");
      });
}

OXResult_enum oxAPIDiscoveryFind(OXConnectionHandle handle, const char* address, const char** deviceId) {
  const orvex::ProxyCall call(handle);
  if (!call || address == nullptr || deviceId == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return discoveryBarrier(*call, [&](OXConnectionProxy& p) {
    orvex::clearDiscoveryTexts(p);
    std::string& text = orvex::findOrAddDiscoveryText(p, "reserved/deviceId").second;
    text = orvex::getDeviceConnectivity(p).find(address);
    *deviceId = text.c_str();
  });
}

OXResult_enum oxAPIDiscoveryGet(OXConnectionHandle handle, const char* deviceId, const char** propsJson) {
  const orvex::ProxyCall call(handle);
  if (!call || deviceId == nullptr || propsJson == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return discoveryBarrier(*call, [&](OXConnectionProxy& p) {
    const std::string id(deviceId);
    *propsJson = keptText(p, deviceTextKey("reserved/json", id),
                          [&](CoreDefaultDeviceConnectivity& c) { return c.getJson(id); });
  });
}

OXResult_enum oxAPIDiscoveryGetValueI(OXConnectionHandle handle, const char* deviceId, const char* propName,
                                      int64_t* value) {
  if (deviceId == nullptr || propName == nullptr || value == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return orvex::apiExceptionBarrier<CoreDefaultDeviceConnectivity>(
      handle, [&](CoreDefaultDeviceConnectivity& c) { *value = c.getPropInteger(deviceId, propName); });
}

OXResult_enum oxAPIDiscoveryGetValueS(OXConnectionHandle handle, const char* deviceId, const char* propName,
                                      const char** value) {
  const orvex::ProxyCall call(handle);
  if (!call || deviceId == nullptr || propName == nullptr || value == nullptr)
    return OX_ERROR_INVALID_ARGUMENT;
  return discoveryBarrier(*call, [&](OXConnectionProxy& p) {
    const std::string id(deviceId);
    const std::string name(propName);
    *value = keptText(p, deviceTextKey(name.c_str(), id),
                      [&](CoreDefaultDeviceConnectivity& c) { return c.getPropString(id, name); });
  });
}

OXResult_enum ReadMEMFile(const char* fileName, uint8_t* buffer, uint32_t bufferSize, int32_t* count) {
  if (buffer == nullptr || fileName == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  OXResult_enum fileResult = OX_SUCCESS;
  const OXResult_enum code = orvex::runExceptionBarrier(
      [&] { fileResult = orvex::utils::writeBuffer(fileName, buffer, bufferSize, count); });
  return code != OX_SUCCESS ? code : fileResult;
}

}  // extern "C"
