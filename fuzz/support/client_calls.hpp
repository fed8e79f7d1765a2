#pragma once
// The calls the connection target makes on a connected client. The seed
// writer makes the same calls against the simulated data server and keeps
// what the server sent, so that the seeds answer exactly these requests.

#include "api/common/node_path.hpp"
#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "io/protocol/session/binmsg/client/event_filling.hpp"

#include "fuzz_support.hpp"

#include <chrono>
#include <cstring>

namespace orvex::fuzz {

inline void checkEvent(const OXEvent& e) {
  OX_FUZZ_CHECK(std::memchr(e.path, 0, OX_EVENT_PATH_SIZE) != nullptr);
  if (e.valueType != 0) OX_FUZZ_CHECK(e.value == e.data);
  // A vector event holds one block; a larger count would walk its readers
  // past the bytes it brought.
  if (binmsg::isVectorValueType(e.valueType)) OX_FUZZ_CHECK(e.count <= 1);
}

// Each call may be refused; the next one is made all the same.
inline void runClientCalls(BinmsgConnection& connection, OXEvent& event,
                           std::chrono::milliseconds pollTimeout) {
  const NodePath value("/dev8000/oscs/0/freq");
  const NodePath sample("/dev8000/demods/0/sample");
  const NodePath scope("/dev8000/scopes/0/wave");
  refusedOrDone([&] { (void)connection.getDoubleData(value); });
  refusedOrDone([&] { (void)connection.getIntegerData(value); });
  refusedOrDone([&] { (void)connection.getComplexData(NodePath("/dev8000/qas/0/rotations/0")); });
  refusedOrDone([&] { (void)connection.getBinaryData(NodePath("/dev8000/features/serial")); });
  refusedOrDone([&] { (void)connection.setDoubleData(value, 1.5e6, SetValueMode::Sync); });
  refusedOrDone([&] { (void)connection.listNodes(NodePaths(NodePath("/dev8000")), 0); });
  refusedOrDone([&] { connection.subscribe(sample); });
  refusedOrDone([&] { connection.subscribe(scope); });
  for (int i = 0; i < 4; ++i) {
    refusedOrDone([&] {
      connection.poll(event, pollTimeout);
      checkEvent(event);
    });
  }
  refusedOrDone([&] { (void)connection.getNodes(NodePaths(NodePath("/dev8000")), 0); });
  refusedOrDone([&] { connection.sync(); });
  refusedOrDone([&] { connection.disconnect(); });
}

}  // namespace orvex::fuzz
