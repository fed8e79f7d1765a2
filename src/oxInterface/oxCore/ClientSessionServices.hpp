#pragma once
// What a client session needs of the node data model, the poll helpers and the
// node-property rules. The first two plug their implementations in through
// ClientSessionServices; a session made without them still runs every
// single-node command. The rules default to the process-wide device rules.

#include "api/common/node_path.hpp"
#include "oxAPI.h"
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

// The sample records of single-sample reads, laid out as the connections
// write them.
struct CoreDemodSample {
  uint64_t timeStamp;
  double x;
  double y;
  double frequency;
  double phase;
  uint32_t dioBits;
  uint32_t triggerBits;
  double auxIn0;
  double auxIn1;
};
static_assert(sizeof(CoreDemodSample) == 64);

struct CoreAuxInSample {
  uint64_t timeStamp;
  double channel0;
  double channel1;
};
static_assert(sizeof(CoreAuxInSample) == 24);

struct CoreDioSample {
  uint64_t timeStamp;
  uint32_t bits;
  uint32_t reserved;
};
static_assert(sizeof(CoreDioSample) == 16);

// The operations of a node's data that the session and its poll commands use.
class OxNode {
 public:
  virtual ~OxNode() = default;
  // Stored lower-cased.
  virtual void setName(const std::string& path) = 0;
  virtual const std::string& name() const = 0;
  // Seconds per timestamp tick.
  virtual void setTimebase(double seconds) = 0;
  // Keeps exactly that many chunks, appending fresh ones or dropping the oldest.
  virtual void setChunkCount(std::size_t count) = 0;
  virtual void appendData(const OXEvent& event) = 0;
  virtual void setLastTimestamp(uint64_t timestamp) = 0;
  // Whether every value carries its own timestamp.
  virtual bool isTimestamped() const = 0;
  virtual bool lastChunkHasSamples() const = 0;
  // Moves `timestamp` towards a time all nodes can agree on; true when this
  // node already holds data up to it.
  virtual bool alignTimestamp(uint64_t& timestamp) = 0;
};

using OxNodes = std::vector<std::unique_ptr<OxNode>>;

// An empty node of the event's value type for the API level, with one empty
// chunk; throws for value types it does not know.
using EmptyNodeFactory =
    std::function<std::unique_ptr<OxNode>(const OXEvent& event, OXAPIVersion_enum apiLevel)>;

// Device-specific rework of vector data in results (scaling of raw samples).
using VectorDataPostProcessing = std::function<void(ClientSession& session, OxNode& node)>;

// The last device timestamp seen per device, for nodes whose values carry no
// timestamp of their own.
class DeviceTimestamps {
 public:
  void clear() noexcept { timestamps_.clear(); }
  // The device's last timestamp (1 when none is known yet); for "/ox/" paths
  // the host's monotonic clock in microseconds since first use.
  uint64_t timestampFor(const NodePath& path) const;
  void update(const std::string& deviceId, uint64_t timestamp) { timestamps_[deviceId] = timestamp; }

 private:
  std::map<std::string, uint64_t> timestamps_;
};

// The first level of a path when it names a device ("dev" and a digit, any
// case), lower-cased; empty otherwise.
std::string extractDeviceId(const std::string& path);

// Per-session state of the poll helpers that the session resets on
// disconnect and trims on unsubscribe.
class PollDataBuffer {
 public:
  virtual ~PollDataBuffer() = default;
  virtual void clear() = 0;
  virtual void forget(const std::vector<std::string>& paths) = 0;
  virtual void resetWithFlag(bool flag) = 0;
};

class MissingSampleHandler {
 public:
  virtual ~MissingSampleHandler() = default;
  virtual void clear() = 0;
  virtual void forget(const std::vector<std::string>& paths) = 0;
};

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

// The services every new session starts with unless it is given its own;
// filled in once by the parts that provide them, before sessions are made.
ClientSessionServices& defaultClientSessionServices();

// The device node-property rules shared by every session of the process, with
// the library's value preprocessors registered. Built on the first call (from
// "node_props.xml" in the working directory when there is one, else from the
// copy built into the library) and kept until the process ends; a call that
// fails to build them leaves the next call to try again.
std::shared_ptr<const NodeProps> sharedDeviceNodeProps();

}  // namespace orvex
