#pragma once
// An in-memory ClientConnection for tests of the client session: it records
// every call as a line of text, answers from a script of values, and delivers
// scripted events and exceptions.

#include "api/common/node_path.hpp"
#include "device/common/device_serial.hpp"
#include "io/protocol/session/common/client_connection.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/session/ClientSessionServices.hpp"

#include <chrono>
#include <complex>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvex::testing {

// A complete event as the connection hands it out: header fields and the
// used bytes of the value area.
struct ScriptedEvent {
  uint32_t valueType = 0;
  uint32_t count = 0;
  std::string path;  // written upper-cased, as connections do
  std::vector<uint8_t> data;

  void fillInto(OXEvent& event) const;
};

// `count` doubles with timestamps (kind 32), starting at timestamp `first`.
ScriptedEvent doubleEvent(const std::string& path, std::vector<double> values, uint64_t first = 1);

struct AsyncReply {
  uint16_t command;
  uint16_t result;
  uint32_t tag;
};
// Asynchronous replies (kind 50) on a path.
ScriptedEvent replyEvent(const std::string& path, const std::vector<AsyncReply>& replies);

// One piece of a vector value (kind 67) of uint8 elements.
ScriptedEvent vectorPieceEvent(const std::string& path, uint32_t pieceIndex, uint32_t elements, bool last);

// What the scripted server knows and does; shared by a connection and its clones.
struct Script {
  // Calls in order, e.g. "setDoubleData /dev1/x 1.5 mode=0".
  std::vector<std::string> calls;

  std::map<std::string, double> doubles;
  std::map<std::string, int64_t> integers;
  std::map<std::string, std::complex<double>> complexes;
  std::map<std::string, std::string> bytes;
  // The value a synchronous set reports; none when empty.
  std::optional<double> reportedDouble;
  std::optional<int64_t> reportedInteger;
  std::map<std::string, std::vector<std::string>> listings;
  std::vector<std::string> unsubscribed;
  // The bytes of every vector written, in order.
  std::vector<std::vector<uint8_t>> vectors;

  bool newGetSupport = false;
  bool kt2Server = false;
  bool transactionSupport = false;
  bool asyncGetAnswersTrue = true;

  // Thrown by the next call of the named operation ("connect", "getDoubleData", ...).
  std::map<std::string, std::exception_ptr> failures;

  // Handed out by poll in order; an empty queue leaves the event empty. A
  // thread other than the polling one queues through queueEvent.
  std::deque<ScriptedEvent> events;
  // How long a poll of an empty queue waits at most: a real connection
  // waits its whole time-out, a driver of many runs may not.
  std::optional<std::chrono::milliseconds> longestEmptyPoll;
  // The answers to reads of nodes that the maps do not hold (the listing of
  // a path without one is the path itself); without them such reads are
  // refused as the server refuses an unknown node.
  std::optional<double> anyDouble;
  std::optional<int64_t> anyInteger;
  std::optional<std::string> anyBytes;
  bool listPathsAsThemselves = false;
  // Called for each asyncGetValueAsPollData (path, tag); may queue events.
  std::function<void(Script&, const std::string&, uint32_t)> onAsyncGet;
  // Events that getNodes returns, one lazy event each.
  std::vector<ScriptedEvent> nodeEvents;
  // Time-outs of the polls, in order.
  std::vector<std::chrono::milliseconds> pollTimeouts;

  std::size_t count(const std::string& prefix) const;
  // Queues an event while another thread may be polling.
  void queueEvent(ScriptedEvent event);
  std::size_t queuedEvents() const;

  // Guards `events` between queueEvent and poll, and `pollTimeouts`
  // between polls of several threads.
  mutable std::mutex eventsMutex;
};

class ScriptedConnection : public ClientConnection {
 public:
  explicit ScriptedConnection(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  std::unique_ptr<ClientConnection> clone() override;
  void connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) override;
  bool isConnected() const override { return connected_; }
  int64_t getIntegerData(const NodePath& path) override;
  void disconnect() override;
  bool isKt2Server() override { return script_->kt2Server; }
  void setCancelCallback(std::weak_ptr<CancelCallback>) override { note("setCancelCallback"); }
  void setProgressCallback(std::weak_ptr<ProgressCallback>) override { note("setProgressCallback"); }
  OXAPIVersion_enum connectionApiLevel() const override { return level_; }
  void updateDevices() override { note("updateDevices"); }
  void disconnectDevice(const DeviceSerial& serial) override;
  void sync() override { note("sync"); }
  void echoDevice(const DeviceSerial& serial) override;
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                     const std::string& params) override;
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) override;
  JsonString listNodesJson(const NodePaths& paths, uint32_t flags) override;
  bool hasNewGetSupport() const override { return script_->newGetSupport; }
  std::vector<std::unique_ptr<LazyNodeEvent>> getNodes(const NodePaths& paths, uint32_t flags) override;
  void getSample(const NodePath& path, void* out, std::size_t size, uint16_t valueType) override;
  double getDoubleData(const NodePath& path) override;
  std::complex<double> getComplexData(const NodePath& path) override;
  std::vector<uint8_t> getBinaryData(const NodePath& path) override;
  std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) override;
  std::optional<std::complex<double>> setComplexData(const NodePath& path, const std::complex<double>& value,
                                                     SetValueMode mode) override;
  std::optional<int64_t> setIntegerData(const NodePath& path, int64_t value, SetValueMode mode) override;
  void setBinaryData(const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode) override;
  void setStringData(const NodePath& path, const std::string& value, SetValueMode mode) override;
  bool hasTransactionSupport() override { return script_->transactionSupport; }
  void beginTransaction() override { note("beginTransaction"); }
  void endTransaction() override { note("endTransaction"); }
  void poll(OXEvent& event, std::chrono::milliseconds timeout) override;
  void setVector(const NodePath& path, const void* data, OXVectorElementType_enum type, std::size_t count,
                 SetValueMode mode) override;
  void subscribe(const NodePath& path) override { note("subscribe " + path.str()); }
  std::vector<std::string> unsubscribe(const NodePath& path) override;
  bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  void getValueAsPollData(const NodePath& path) override { note("getValueAsPollData " + path.str()); }
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  bool isServerRevisionAvailable() const override { return true; }

 private:
  // Records the call and throws the failure scripted for `operation`, if any.
  void note(const std::string& call);

  std::shared_ptr<Script> script_;
  bool connected_ = false;
  OXAPIVersion_enum level_ = OX_API_LEVEL_1;
};

// A node that remembers what the session did to it; it takes events of any
// value type and keeps no values.
class RecordingNode : public oxData<CoreDouble> {
 public:
  RecordingNode(uint32_t valueType, bool timestamped)
      : oxData<CoreDouble>(timestamped), valueType_(valueType) {}

  void appendData(const OXEvent& event) override;
  void setLastTimestamp(uint64_t timestamp) override { lastTimestamp_ = timestamp; }
  bool isDataEmpty() const override { return !lastChunkHasSamples_; }
  bool alignToTimestamp(uint64_t& timestamp) override;

  uint32_t valueType_;
  std::size_t appends_ = 0;
  uint64_t valuesAppended_ = 0;
  uint64_t lastTimestamp_ = 0;
  bool lastChunkHasSamples_ = false;
  // For alignment: the newest timestamp this node holds.
  uint64_t newest_ = 0;
};

// Services whose node factory makes RecordingNodes (timestamped for the value
// types with a timestamp per value) and whose polled read gives up quickly.
ClientSessionServices recordingServices();

}  // namespace orvex::testing
