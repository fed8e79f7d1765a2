#pragma once
// The handle-level exception barrier: every exported function that works on a
// handle's session (or its discovery object) runs its work through here, so
// that the handle is checked and held for the call, the target made on first
// use, no exception leaves the interface, and the handle's last error follows
// the call.

#include "api/c/connection_proxy.hpp"
#include "api/common/api_session.hpp"
#include "oxAPI.h"
#include "threading/process_end.hpp"
#include "utils/barrier/exception_barrier.hpp"

#include <string>
#include <utility>

namespace orvex {

namespace detail {
template <class Target>
Target& barrierTarget(OXConnectionProxy& proxy);

// Once the process is ending no call makes or uses a session: the exit
// ends them all before static objects go.
template <>
inline ApiSession& barrierTarget<ApiSession>(OXConnectionProxy& proxy) {
  if (threading::processEnding()) threading::throwProcessEnding();
  if (!proxy.session) proxy.session = std::make_unique<ApiSession>();
  return *proxy.session;
}

template <>
inline CoreDefaultDeviceConnectivity& barrierTarget<CoreDefaultDeviceConnectivity>(OXConnectionProxy& proxy) {
  return getDeviceConnectivity(proxy);
}
}  // namespace detail

// The work of apiExceptionBarrier on a handle the caller already holds.
template <class Target, class Operation>
OXResult_enum heldExceptionBarrier(OXConnectionProxy& proxy, Operation&& operation, bool storeText = true) {
  std::string errorText;
  const OXResult_enum code =
      runExceptionBarrier([&] { operation(detail::barrierTarget<Target>(proxy)); }, &errorText);
  if (storeText) storeLastError(proxy, std::move(errorText));
  return code;
}

// Target is ApiSession or CoreDefaultDeviceConnectivity; the operation takes
// a reference to it. A null, foreign or destroyed handle gives 0x800C and
// nothing is stored. With storeText the handle's last error becomes the
// failure's text, or empty after a success.
template <class Target, class Operation>
OXResult_enum apiExceptionBarrier(OXConnectionHandle handle, Operation&& operation, bool storeText = true) {
  const ProxyCall call(handle);
  if (!call) return OX_ERROR_CONNECTION;
  return heldExceptionBarrier<Target>(*call, std::forward<Operation>(operation), storeText);
}

// The common form: work against the handle's session, text stored.
template <class Operation>
OXResult_enum sessionBarrier(OXConnectionHandle handle, Operation&& operation) {
  return apiExceptionBarrier<ApiSession>(handle, std::forward<Operation>(operation), true);
}

}  // namespace orvex
