#pragma once
// The peers of the Cap'n Proto session target and the calls it makes: a
// test orchestrator that routes the device to a test kernel, a kernel of its
// own for the orchestrator, and a broker connection from the connection
// factory. The seed writer makes the same calls against the same peers
// answering from their node trees, and keeps what each call was answered.

#include "api/common/node_path.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"

#include "capnpkernel/test_kernel.hpp"
#include "orchestrator/test_orchestrator.hpp"

#include "fuzz_support.hpp"

#include <chrono>
#include <complex>
#include <cstring>
#include <memory>

namespace orvex::fuzz {

// Made once for all inputs (threads and listening sockets each).
struct CapnpSessionPeers {
  CapnpSessionPeers() { orchestrator.addDevice("DEV8000", testing::kernelAt(device.port(), 0x10)); }
  testing::TestKernel self;
  testing::TestKernel device;
  testing::TestOrchestrator orchestrator{testing::kernelAt(self.port(), 0xAA)};
  MainClientConnectionFactory factory;
};

inline void checkSessionEvent(const OXEvent& e) {
  OX_FUZZ_CHECK(std::memchr(e.path, 0, OX_EVENT_PATH_SIZE) != nullptr);
  if (e.valueType != 0) OX_FUZZ_CHECK(e.value == e.data);
}

// Each call may be refused; the next one is made all the same.
inline void runSessionCalls(ClientConnection& connection, OXEvent& event) {
  using namespace std::chrono_literals;
  const NodePath value("/dev8000/oscs/0/freq");
  const NodePath sample("/dev8000/demods/0/sample");
  refusedOrDone([&] { (void)connection.getIntegerData(NodePath("/ox/about/revision")); });
  refusedOrDone([&] { (void)connection.getDoubleData(value); });
  refusedOrDone([&] { (void)connection.getIntegerData(value); });
  refusedOrDone([&] { (void)connection.getComplexData(NodePath("/dev8000/qas/0/rotations/0")); });
  refusedOrDone([&] { (void)connection.getBinaryData(NodePath("/dev8000/features/serial")); });
  refusedOrDone([&] { (void)connection.setDoubleData(value, 1.5e6, SetValueMode::Sync); });
  refusedOrDone([&] { (void)connection.setComplexData(value, {1.0, -1.0}, SetValueMode::Plain); });
  refusedOrDone([&] {
    const double values[3] = {1.0, 2.0, 3.0};
    connection.setVector(NodePath("/dev8000/awgs/0/waveform/waves/0"), values, 2, 3, SetValueMode::Sync);
  });
  refusedOrDone([&] { (void)connection.listNodes(NodePaths(NodePath("/dev8000")), 0); });
  refusedOrDone([&] { (void)connection.listNodesJson(NodePaths(NodePath("/dev8000/oscs")), 0); });
  refusedOrDone([&] { connection.subscribe(sample); });
  for (int i = 0; i < 3; ++i) {
    refusedOrDone([&] {
      connection.poll(event, 5ms);
      checkSessionEvent(event);
    });
  }
  refusedOrDone([&] {
    for (const auto& node : connection.getNodes(NodePaths(NodePath("/dev8000/demods/0")), 0)) {
      // A reply of a few kilobytes fills a few events, never an endless row.
      int fills = 0;
      do {
        node->fill(event);
        checkSessionEvent(event);
        OX_FUZZ_CHECK(++fills <= 1024);
      } while (node->hasMore());
    }
  });
  refusedOrDone([&] { (void)connection.unsubscribe(sample); });
  refusedOrDone([&] { connection.sync(); });
  refusedOrDone([&] { connection.disconnect(); });
}

}  // namespace orvex::fuzz
