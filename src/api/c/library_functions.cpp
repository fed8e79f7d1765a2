// The exported library, handle, connection, error and logging functions.

#include "api/c/api_barrier.hpp"
#include "api/c/connection_proxy.hpp"
#include "api/c/text_results.hpp"
#include "logging/logging.hpp"
#include "oxAPI.h"
#include "threading/process_end.hpp"
#include "utils/exceptions/result_codes.hpp"
#include "utils/numeric/version.hpp"

#include <cstring>
#include <string>

#ifndef OX_COMMIT_HASH
#define OX_COMMIT_HASH "0000000000000000000000000000000000000000"
#endif

namespace {

constexpr const char kVersionText[] = OXAPI_VERSION;
static_assert((OXAPI_VERSION_MAJOR % 100 * 100 + OXAPI_VERSION_MINOR % 100) * 100000 +
                      OXAPI_VERSION_BUILD % 100000 ==
                  OXAPI_REVISION,
              "the packed revision of the header agrees with its version fields");
constexpr const char kCommitHash[] = OX_COMMIT_HASH;
static_assert(sizeof(kCommitHash) == 41, "the commit identifier has 40 hexadecimal digits");

// Made when the library is loaded and never destroyed (any thread may list
// it while the process exits); the only implementation on offer.
const std::string& kImplementationName = *new const std::string(OX_IMPLEMENTATION_NAME);

// Ticks of the 210 MHz device clock per second, as the double nearest 1/210e6.
constexpr double kSecondsPerTick = 4.761904761904762e-9;

OXResult_enum connectHandle(OXConnectionHandle handle, const char* host, uint16_t port,
                            OXAPIVersion_enum level) {
  // Held across the connect and the clean-up after a failed one, so that no
  // other call sees the half-made session in between.
  const orvex::ProxyCall call(handle);
  if (!call) return OX_ERROR_CONNECTION;
  const OXResult_enum code =
      orvex::heldExceptionBarrier<orvex::ApiSession>(*call, [&](orvex::ApiSession& session) {
        const std::string hostText(host);
        session.connect(hostText, port, level, std::string());
        session.finishConnect();
      });
  if (code != OX_SUCCESS) orvex::dropApiSession(*call);
  return code;
}

}  // namespace

extern "C" {

OXResult_enum oxAPIInit(OXConnectionHandle* handle) {
  if (handle == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  const OXConnectionHandle made = orvex::makeConnectionProxy();
  if (made == nullptr) return OX_ERROR_MALLOC;
  *handle = made;
  return OX_SUCCESS;
}

OXResult_enum oxAPIDestroy(OXConnectionHandle handle) {
  return orvex::destroyConnectionProxy(handle) ? OX_SUCCESS : OX_ERROR_INVALID_ARGUMENT;
}

OXResult_enum oxAPIConnect(OXConnectionHandle handle, const char* host, uint16_t port) {
  if (host == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return connectHandle(handle, host, port, OX_API_LEVEL_1);
}

OXResult_enum oxAPIConnectEx(OXConnectionHandle handle, const char* host, uint16_t port,
                             OXAPIVersion_enum level, const char* implementation) {
  if (host == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  if (implementation != nullptr && kImplementationName != implementation) return OX_ERROR_CONNECTION;
  return connectHandle(handle, host, port, level);
}

OXResult_enum oxAPIDisconnect(OXConnectionHandle handle) {
  const orvex::ProxyCall call(handle);
  if (!call) return OX_ERROR_CONNECTION;
  // A handle without a session has no connection, and once the process is
  // ending its end closes the connection: nothing to do, and no session made
  // (an exit function of the program's may run after the sessions ended).
  if (!call->session || orvex::threading::processEnding()) {
    orvex::storeLastError(*call, {});
    return OX_SUCCESS;
  }
  return orvex::heldExceptionBarrier<orvex::ApiSession>(
      *call, [](orvex::ApiSession& session) { session.disconnect(); });
}

OXResult_enum oxAPIGetConnectionAPILevel(OXConnectionHandle handle, OXAPIVersion_enum* level) {
  if (level == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return orvex::sessionBarrier(
      handle, [&](orvex::ApiSession& session) { *level = session.client().connectionApiLevel(); });
}

OXResult_enum oxAPIGetVersion(const char** version) {
  if (version == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  *version = kVersionText;
  return OX_SUCCESS;
}

OXResult_enum oxAPIGetCommitHash(const char** commit) {
  if (commit == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  *commit = kCommitHash;
  return OX_SUCCESS;
}

OXResult_enum oxAPIGetRevision(uint32_t* revision) {
  if (revision == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  *revision = orvex::packDecimalVersion(orvex::ownVersion());
  return OX_SUCCESS;
}

OXResult_enum oxAPIListImplementations(char* buffer, uint32_t bufferSize) {
  if (buffer == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  if (kImplementationName.size() + 1 >= bufferSize) return OX_ERROR_LENGTH;
  return orvex::runExceptionBarrier([&] { orvex::fillBuffer(kImplementationName, buffer, bufferSize); });
}

OXResult_enum oxAPIGetError(OXResult_enum code, const char** message, int32_t* kind) {
  if (message == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  return orvex::runExceptionBarrier([&] {
    *message = orvex::resultMessage(code).c_str();
    if (kind != nullptr) *kind = orvex::resultBase(code);
  });
}

OXResult_enum oxAPIGetLastError(OXConnectionHandle handle, char* buffer, uint32_t bufferSize) {
  if (buffer == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  const orvex::ProxyCall call(handle);
  if (!call) return OX_ERROR_INVALID_ARGUMENT;
  return orvex::runExceptionBarrier([&] { orvex::getLastError(*call, buffer, bufferSize); });
}

void oxAPISetDebugLevel(int32_t severity) {
  orvex::runExceptionBarrier([&] {
    // Once the process is ending, the level is only stored: what a start
    // makes (Boost.Log's file collector among it) may be destroyed by the
    // exit under it.
    if (!orvex::threading::processEnding()) orvex::logging::initApiLogging("oxAPI");
    orvex::logging::setLogLevel(severity);
  });
}

void oxAPIWriteDebugLog(int32_t severity, const char* message) {
  if (message == nullptr) return;
  // Logging may fail like anything else; nothing may cross the C boundary.
  orvex::runExceptionBarrier([&] { OX_LOG(static_cast<orvex::logging::Severity>(severity)) << message; });
}

double oxAPISecondsTimeStamp(uint64_t timeStamp) {
  double seconds = 0.0;
  if (orvex::runExceptionBarrier([&] { seconds = static_cast<double>(timeStamp) * kSecondsPerTick; }) != 0) {
    return 0.0;
  }
  return seconds;
}

}  // extern "C"
