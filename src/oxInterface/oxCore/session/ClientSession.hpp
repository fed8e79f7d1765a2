#pragma once
// One session with one data server over one ClientConnection. Every command
// of the interface and of the modules ends here: the session records it in
// its command log (when it has one) and calls one operation of its
// connection. It never opens sockets itself.
//
// A session is used by one thread at a time and holds no lock.

#include "api/common/node_path.hpp"
#include "io/protocol/session/common/client_connection.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/session/ClientSessionServices.hpp"
#include "oxInterface/oxCore/session/CommandProcessor.hpp"
#include "oxInterface/oxCore/session/RequestTracker.hpp"
#include "utils/time/timeout.hpp"

#include <complex>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orvex {

class ApiCommandInfoSink;
class NodeProps;

class ClientSession {
 public:
  // Values longer than this cannot be written as one byte array.
  static constexpr uint64_t maxByteWriteLength = 0xFFFFFFFFull;

  // Takes over the connection; sends nothing.
  ClientSession(std::string host, uint16_t port, std::unique_ptr<ClientConnection> connection,
                OXAPIVersion_enum apiLevel, ClientSessionServices services = defaultClientSessionServices());
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;
  // Disconnects when connected; never throws (a failure is logged).
  virtual ~ClientSession();

  // A new, unconnected session to the same server over a clone of the
  // connection, without command log and caches.
  virtual std::unique_ptr<ClientSession> clone() const;

  // --- Connection and server information ---
  void connect();
  void disconnect();
  // Whether the connection holds a live link to the server: false before
  // connect, after disconnect, and once the connection found the link lost.
  bool isConnected() const { return connection_->isConnected(); }
  // Whether the link is still there, for a user of the session that has
  // nothing to ask the server (ClientConnection::checkLink): throws once it
  // is found gone. Not a command: nothing is recorded.
  void checkLink() { connection_->checkLink(); }
  void checkLinkBeforeWork() { connection_->checkLinkBeforeWork(); }
  bool isServerRevisionAvailable() const;
  OXAPIVersion_enum connectionApiLevel() const;
  const std::string& host() const noexcept { return host_; }
  uint16_t port() const noexcept { return port_; }
  OXAPIVersion_enum apiLevel() const noexcept { return apiLevel_; }
  void setCancelCallback(std::weak_ptr<CancelCallback> callback);
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback);
  // Not owned; the sink must outlive the session or be replaced first.
  void setCommandInfoSink(ApiCommandInfoSink* sink);
  // Seconds per timestamp tick of the device (or of the server, for "/ox/"
  // and "/session/" paths); read once per base path, then cached.
  double getTimeBase(const std::string& path);
  // Read once per device, then cached.
  double getMaxDemodRate(const std::string& path);
  // The family name of the device the path names; empty for paths outside
  // devices. Throws for wildcard devices.
  std::string getDeviceFamilyFromPath(const std::string& path);
  // The node-property rules of this session: the process-wide device rules
  // unless the session was given its own.
  const NodeProps& nodeProps() const noexcept { return *services_.nodeProps; }

  // --- Reads ---
  double getDouble(const NodePath& path);
  int64_t getInt(const NodePath& path);
  std::complex<double> getComplex(const NodePath& path);
  std::vector<uint8_t> getByte(const NodePath& path);
  std::string getString(const NodePath& path);
  // Only demodulator sample paths.
  CoreDemodSample getSample(const NodePath& path);
  CoreDioSample getDioSample(const NodePath& path);
  CoreAuxInSample getAuxInSample(const NodePath& path);

  // --- Listings and the multi-node read ---
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags);
  JsonString listNodesJson(const NodePaths& paths, uint32_t flags);
  // The values of all nodes the paths name, one node per leaf path. On servers
  // that deliver values only as poll data, a read that does not bring every
  // requested node fails with code 0x800D naming the missing ones.
  OxNodes get(const NodePaths& paths, uint32_t flags);

  // --- Writes ---
  void setDouble(const NodePath& path, double value);
  void asyncSetDouble(const NodePath& path, double value);
  double syncSetDouble(const NodePath& path, double value);
  void setInt(const NodePath& path, int64_t value);
  void asyncSetInt(const NodePath& path, int64_t value);
  int64_t syncSetInt(const NodePath& path, int64_t value);
  void setComplex(const NodePath& path, std::complex<double> value);
  void setString(const NodePath& path, const std::string& value);
  void asyncSetString(const NodePath& path, const std::string& value);
  void syncSetString(const NodePath& path, const std::string& value);
  void setByte(const NodePath& path, const std::vector<uint8_t>& value);
  void asyncSetByte(const NodePath& path, const std::vector<uint8_t>& value);
  void syncSetByte(const NodePath& path, const std::vector<uint8_t>& value);
  void setVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                 std::size_t count);

  // --- Transactions (plain writes where the server has none) ---
  void beginTransaction();
  void endTransaction();
  void transactionalSetDouble(const NodePath& path, double value);
  void transactionalSetComplex(const NodePath& path, std::complex<double> value);
  void transactionalSetInt(const NodePath& path, int64_t value);
  void transactionalSetByte(const NodePath& path, const std::vector<uint8_t>& value);
  void transactionalSetVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                              std::size_t count);

  // --- Subscriptions and polling ---
  void subscribe(const NodePath& path);
  void unsubscribe(const NodePath& path);
  bool asyncSubscribe(const NodePath& path, uint32_t tag);
  bool asyncUnsubscribe(const NodePath& path, uint32_t tag);
  void getValueAsPollData(const NodePath& path);
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag);
  // Fills the caller's event with the next values: first those that a
  // multi-node read set aside, then the connection's.
  void poll(OXEvent& event, std::chrono::milliseconds timeout);
  // Throws away what has arrived for polling, as polls that do not wait
  // would take it (the values set aside included), for a user that will not
  // use it: for at most `budget`, so that a stream that comes in faster
  // than it goes cannot hold the caller. After a gap, the poll buffer's
  // partial transfers and sample-loss records are dropped too. True when
  // anything was thrown away.
  bool discardPolled(std::chrono::milliseconds budget);

  // --- Device commands ---
  void updateDevices();
  void connectDevice(const std::string& serial, const std::string& interface, const std::string& parameters);
  void disconnectDevice(const std::string& serial);
  void sync();
  void echoDevice(const std::string& serial);

  // --- Poll commands ---
  void execute(ClientCommand& command);
  // Polls into `tree` for `durationSeconds` (at least once), each poll
  // waiting at most `pollTimeoutMs`; `flags` are the poll flags.
  void pollAndAppend(uint64_t pollTimeoutMs, CoreNodeTree& tree, uint32_t flags, double durationSeconds);
  TimeTracker::TimePoint lastPollTime() const noexcept { return lastPollTime_; }
  AsyncRequestTracker& requestTracker() noexcept { return requestTracker_; }
  DeviceTimestamps& deviceTimestamps() noexcept { return *deviceTimestamps_; }
  const std::shared_ptr<TimeTracker>& timeTracker() const noexcept { return timeTracker_; }

 private:
  template <class Record, class... Args>
  void record(Args&&... args);
  template <class T>
  void recordWrite(uint32_t code, const NodePath& path, const T& value);
  void recordStringWrite(uint32_t code, const NodePath& path, const std::string& value);
  double readDoubleUnlogged(const std::string& path);
  void writeBytes(uint32_t code, const NodePath& path, const std::vector<uint8_t>& value, SetValueMode mode);
  void writeVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                   std::size_t count, SetValueMode mode);
  bool transactionSupported();
  uint32_t nextTag();

  OxNodes nodeRead(const NodePaths& paths, uint32_t flags);
  OxNodes polledRead(const NodePaths& paths, uint32_t flags);
  std::unique_ptr<OxNode> makeNode(const OXEvent& event);
  void finishNode(OxNode& node);
  void setAside(const OXEvent& event);

  struct PolledRead;
  void processPolledEvent(PolledRead& read);

  std::unique_ptr<ClientConnection> connection_;
  std::string host_;
  uint16_t port_;
  OXAPIVersion_enum apiLevel_;
  bool connected_ = false;
  std::map<std::string, double> timeBaseCache_;
  std::map<std::string, double> maxDemodRateCache_;
  TimeTracker::TimePoint lastPollTime_;
  ApiCommandInfoSink* commandInfoSink_ = nullptr;
  std::unique_ptr<OXEvent> eventBuffer_;
  uint32_t tagCounter_ = 0;
  std::shared_ptr<TimeTracker> timeTracker_;
  AsyncRequestTracker requestTracker_;
  std::unique_ptr<DeviceTimestamps> deviceTimestamps_;
  ClientSessionServices services_;
  // Events of other paths that arrived during a multi-node read, oldest first,
  // each as the event's header and its used bytes.
  std::deque<std::vector<uint8_t>> setAsideEvents_;
  std::size_t setAsideBytes_ = 0;
  detail::ClientCommandProcessor processor_;
};

}  // namespace orvex
