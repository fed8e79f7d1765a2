#pragma once
// An orchestrator for tests. It listens on 127.0.0.1 (port chosen by the
// system) on an event loop of its own thread, sends its own 256-byte header
// on every connection and then serves Orchestrator over two-party RPC:
// getKernelInfo from a table of devices, getSelfKernelInfo from the kernel
// set for itself. It records every request and can be switched to answer
// wrongly in the ways an orchestrator may.

#include "orvex/session/session_protocol.capnp.h"
#include "support/loopback_listener.hpp"

#include <kj/async-io.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orvex::testing {

enum class OrchestratorFault {
  none,
  errorReply,   // every reply is the error alternative (code kErrorCode)
  nullResult,   // replies without their result
  protocolTwo,  // kernels are described with protocol 2
  shortUid,     // kernels are described with a uid of 15 bytes
  noAnswer,     // requests are never answered
};

// How the orchestrator describes one kernel.
struct OrchestratorKernel {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::array<uint8_t, 16> uid{};
  uint16_t protocol = 1;
  uint16_t extra = 0;
};

// A kernel on loopback at `port` whose uid is 16 times `uidByte`, speaking Cap'n Proto.
inline OrchestratorKernel kernelAt(uint16_t port, uint8_t uidByte) {
  OrchestratorKernel kernel;
  kernel.port = port;
  kernel.uid.fill(uidByte);
  return kernel;
}

// What one request carried; serial, code and flag for getKernelInfo only.
struct OrchestratorRequest {
  uint16_t method = 0;
  std::string serial;
  uint16_t code = 0;
  bool flag = false;
};

class TestOrchestrator {
 public:
  static constexpr uint32_t kErrorCode = 0x4711;
  static constexpr uint16_t kGetKernelInfo = 0;
  static constexpr uint16_t kGetSelfKernelInfo = 1;

  // `self` answers getSelfKernelInfo.
  explicit TestOrchestrator(OrchestratorKernel self = OrchestratorKernel{});
  ~TestOrchestrator();
  TestOrchestrator(const TestOrchestrator&) = delete;
  TestOrchestrator& operator=(const TestOrchestrator&) = delete;

  uint16_t port() const { return listener_.port(); }

  // Routes the device with this serial text (as sent, e.g. "DEV8047") to a kernel.
  void addDevice(const std::string& serial, OrchestratorKernel kernel);
  void setFault(OrchestratorFault fault);

  std::vector<OrchestratorRequest> requests() const;
  std::size_t connections() const;

  // The message of the error reply for a device the table lacks.
  static std::string unknownDeviceMessage(const std::string& serial);

  class Server;

 private:
  kj::Promise<void> serve(kj::Own<kj::AsyncIoStream> stream);

  OrchestratorKernel self_;
  mutable std::mutex mutex_;
  OrchestratorFault fault_ = OrchestratorFault::none;
  std::map<std::string, OrchestratorKernel> devices_;
  std::vector<OrchestratorRequest> requests_;
  std::size_t connections_ = 0;
  // Last: its connections use everything above, and end first.
  LoopbackListener listener_;
};

}  // namespace orvex::testing
