#pragma once
// What a client session needs of the node data model, the poll helpers and the
// node-property rules. The first two plug their implementations in through
// ClientSessionServices; a session made without them still runs every
// single-node command. The rules default to the process-wide device rules.

#include "api/common/node_path.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "utils/time/timeout.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

class ClientSession;
class NodeProps;

using OxNodes = std::vector<std::unique_ptr<OxNode>>;

// An empty node of the event's value type for the API level, with one empty
// chunk; throws for value types it does not know.
using EmptyNodeFactory =
    std::function<std::unique_ptr<OxNode>(const OXEvent& event, OXAPIVersion_enum apiLevel)>;

// Device-specific rework of vector data in results (scaling of raw samples).
using VectorDataPostProcessing = std::function<void(ClientSession& session, OxNode& node)>;

class MissingSampleHandler;
class PollDataBuffer;

// Makes the session's poll buffer and missing-sample handler when its first
// poll command needs them.
class PollHelperFactory {
 public:
  virtual ~PollHelperFactory() = default;
  virtual std::unique_ptr<PollDataBuffer> makePollDataBuffer(ClientSession& session,
                                                             OXEvent& eventBuffer) = 0;
  virtual std::unique_ptr<MissingSampleHandler> makeMissingSampleHandler() = 0;
};

// Time limits of the multi-node read on servers that deliver node values only
// as poll data.
struct PolledGetTimeouts {
  std::chrono::milliseconds overall{60000};
  std::chrono::milliseconds inactivity{10000};
  std::chrono::milliseconds pollInterval{100};
};

struct ClientSessionServices {
  EmptyNodeFactory makeEmptyNode;
  VectorDataPostProcessing postProcessVectorData;
  // The rules a vector write asks for the node's preprocessor. Left empty, a
  // session takes the process-wide device rules (sharedDeviceNodeProps).
  std::shared_ptr<const NodeProps> nodeProps;
  std::shared_ptr<PollHelperFactory> pollHelpers;
  PolledGetTimeouts polledGetTimeouts;
  // Bytes of streamed events of other paths that a multi-node read keeps for
  // the next polls. Beyond it the oldest kept events are dropped (and the
  // loss logged), so heavy streaming during a long read cannot exhaust memory.
  std::size_t setAsideLimitBytes = std::size_t{256} << 20;
};

// The services every new session starts with unless it is given its own,
// built afresh for each session so that no thread can see them half made.
ClientSessionServices defaultClientSessionServices();

// The device node-property rules shared by every session of the process, with
// the library's value preprocessors registered. Built on the first call (from
// "node_props.xml" in the working directory when there is one, else from the
// copy built into the library) and kept until the process ends; a call that
// fails to build them leaves the next call to try again.
std::shared_ptr<const NodeProps> sharedDeviceNodeProps();

}  // namespace orvex
