#pragma once
// The binary-message client connection: one TCP session to a data server,
// greeted with the text hello, then framed requests and replies matched by
// tag in one receive queue that three consumers walk with cursors of their
// own (the scan for stray error replies, the request/reply wait and poll).
//
// All work runs on the caller's thread; the class starts no thread and takes
// no lock. Waiting blocks on the socket (or, when configured, sleeps in 1 ms
// steps) until a reply arrives or the operation's time-out passes.
//
// Error replies to requests that did not wait (asynchronous and transactional
// writes, vector chunks) are raised by the next operation that waits; those
// that a poll meets first are logged and kept for that operation.

#include "api/common/node_value_type.hpp"
#include "io/protocol/session/binmsg/client/poll_watchdog.hpp"
#include "io/protocol/session/binmsg/framing/payload.hpp"
#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"
#include "io/protocol/session/common/client_connection.hpp"
#include "io/session/io_session_raw.hpp"
#include "utils/time/timeout.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace orvex {

namespace binmsg {
class ScopeFrameAssembler;
enum class MessageType : uint16_t;
}  // namespace binmsg

struct BinmsgConnectionOptions {
  // Limits of the TCP steps (connect, hello line, stalled transfers).
  IoSessionOptions session;
  // Block on the socket while waiting for replies and poll data; false
  // sleeps in 1 ms steps between looks at the socket instead.
  bool waitOnSocket = true;
  // How long streamed data may wait unpolled before the next request drops
  // it; shorter only in tests of the drop.
  std::chrono::milliseconds pollWatchdog{10000};
  // Logged when connect fails, so that a connection made for a wider
  // purpose (the automatic kind) says what it did not try.
  std::string connectFailureNote;
};

class BinmsgConnection : public ClientConnection {
 public:
  BinmsgConnection();
  explicit BinmsgConnection(BinmsgConnectionOptions options);
  ~BinmsgConnection() override;
  BinmsgConnection(const BinmsgConnection&) = delete;
  BinmsgConnection& operator=(const BinmsgConnection&) = delete;

  // The API levels this protocol carries; connect refuses any other before
  // it opens a socket.
  static bool carriesApiLevel(OXAPIVersion_enum level) noexcept;

  std::unique_ptr<ClientConnection> clone() override;
  void connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) override;
  // False once the transport found the connection gone, until connect.
  bool isConnected() const override { return session_ != nullptr && !lost_; }
  int64_t getIntegerData(const NodePath& path) override;
  void disconnect() override;
  bool isKt2Server() override { return kt2Server_; }
  void setCancelCallback(std::weak_ptr<CancelCallback> callback) override { cancel_ = std::move(callback); }
  void setProgressCallback(std::weak_ptr<ProgressCallback> callback) override {
    progress_ = std::move(callback);
  }
  OXAPIVersion_enum connectionApiLevel() const override { return apiLevel_; }
  void updateDevices() override;
  void disconnectDevice(const DeviceSerial& serial) override;
  void sync() override;
  void echoDevice(const DeviceSerial& serial) override;
  void connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                     const std::string& params) override;
  std::vector<std::string> listNodes(const NodePaths& paths, uint32_t flags) override;
  JsonString listNodesJson(const NodePaths& paths, uint32_t flags) override;
  bool hasNewGetSupport() const override { return newGet_; }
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
  bool hasTransactionSupport() override { return transactions_; }
  void beginTransaction() override;
  void endTransaction() override;
  void poll(OXEvent& event, std::chrono::milliseconds timeout) override;
  void setVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                 std::size_t count, SetValueMode mode) override;
  void subscribe(const NodePath& path) override;
  std::vector<std::string> unsubscribe(const NodePath& path) override;
  bool asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) override;
  void getValueAsPollData(const NodePath& path) override;
  bool asyncGetValueAsPollData(const NodePath& path, uint32_t tag) override;
  bool isServerRevisionAvailable() const override { return true; }
  // Reads what the socket holds into the receive queue, for the operations
  // that take it.
  void checkLink() override;
  // The socket holds a stream in order: the end of a server that went away
  // comes after everything it sent, and a receive takes one read's worth.
  void checkLinkBeforeWork() override;

  // Messages waiting in the receive queue (diagnostics and tests).
  std::size_t queuedMessages() const noexcept { return queue_.size(); }

 private:
  using SessionRawSequence = session_protocol::SessionRawSequence;

  // A reply taken by a wait: locked in the queue while held, consumed when
  // released.
  class HeldMessage {
   public:
    explicit HeldMessage(SessionRawSequence& message) : message_(&message) { message_->lock(); }
    HeldMessage(HeldMessage&& other) noexcept : message_(other.message_) { other.message_ = nullptr; }
    HeldMessage& operator=(HeldMessage&&) = delete;
    ~HeldMessage() { release(); }
    void release() noexcept;
    const SessionRawSequence& operator*() const noexcept { return *message_; }
    const SessionRawSequence* operator->() const noexcept { return message_; }
    uint16_t type() const noexcept { return message_->type(); }
    binmsg::PayloadCursor payload() const { return binmsg::PayloadCursor(*message_); }

   private:
    SessionRawSequence* message_;
  };

  // --- Request/reply machinery ---
  // ApiConnectionException without a session; once it was lost, the
  // failure that found it lost.
  void checkConnected() const;
  // checkConnected, and an empty outgoing payload: a request whose building
  // failed half-way must not leave its fields in front of the next one.
  void beginRequest();
  uint16_t nextTag() noexcept;
  std::vector<uint8_t>& payload();
  // Queues the outgoing payload as one message and flushes.
  void send(binmsg::MessageType type, uint16_t tag);
  void queue(binmsg::MessageType type, uint16_t tag);
  HeldMessage waitFor(uint16_t tag, std::chrono::milliseconds timeout);
  // When the request with `tag` began waiting for its replies (the tracker's
  // reading at its first call): the poll watchdog judges the backlog then.
  TimeTracker::TimePoint requestStart(uint16_t tag);
  // Sends the payload under a fresh tag and waits for the reply.
  HeldMessage request(binmsg::MessageType type, std::chrono::milliseconds timeout = kDefaultTimeout);
  void expectType(const HeldMessage& reply, binmsg::MessageType type);
  void scanStrayErrors(uint16_t excludedTag);
  void dropPendingData(bool log);
  [[noreturn]] void reportCommandError(const SessionRawSequence& message);
  [[noreturn]] static void reportUnexpectedReply();
  uint32_t handleCommandStatus(const HeldMessage& reply, const std::string& path, const std::string& keyword);
  // Lets the session parse what arrived; the time tracker is set to now.
  void receive();
  // Sets the time tracker to now.
  void readClock();
  // Blocks until the socket has news or `limit` passes.
  void waitForInput(std::chrono::milliseconds limit);
  // Writes what the session holds.
  void flushOut();
  // Runs one step of the transport. A step that finds the connection gone
  // (reset, closed, a socket failure) marks it lost before its failure goes
  // on: isConnected says so, and every later call fails at once instead of
  // on the dead socket, until a connect opens a new one.
  template <class Step>
  void onTransport(Step&& step);
  // The paced error check of writes that do not wait for their reply.
  void checkWritesPaced();
  void discardSession() noexcept;
  void noteSubscription();

  // --- Operations built on it ---
  HeldMessage getValue(const NodePath& path);
  double getDoubleInteger(const NodePath& path, bool asInteger, int64_t& integer);
  void appendPath(const std::string& path);
  template <class T>
  std::optional<T> setNumeric(const NodePath& path, const T& value, SetValueMode mode);
  struct NumericReply;
  NumericReply processSetNumericReply(uint16_t tag, const std::string& path, NodeValueType kind);
  void simpleRequest(binmsg::MessageType type, const std::string& path, binmsg::MessageType replyType,
                     std::chrono::milliseconds timeout = kDefaultTimeout);
  void syncServer();
  void syncKt2(const std::vector<std::string>& devices);
  void waitResponseKt2(const std::vector<std::string>& devices, uint32_t number);
  std::vector<std::unique_ptr<LazyNodeEvent>> receiveNodeData(uint16_t tag, std::size_t expected);
  bool pollScope(OXEvent& event, const std::string& path);
  // The header of a streamed value; a message that has none is consumed.
  binmsg::NodeValueHeaderView readValueHeader(SessionRawSequence& message, binmsg::PayloadCursor& cursor);
  // Hands a streamed value other than a scope packet out into `event`.
  void takeValue(SessionRawSequence& message, binmsg::PayloadCursor& cursor,
                 const binmsg::NodeValueHeaderView& header, OXEvent& event);
  // The first such value behind the scope packet at the poll cursor.
  bool takeValueBehindScope(OXEvent& event);

  static constexpr std::chrono::milliseconds kDefaultTimeout{15000};
  static constexpr std::chrono::milliseconds kDeviceTimeout{20000};
  static constexpr std::chrono::milliseconds kLongTimeout{60000};

  BinmsgConnectionOptions options_;
  std::weak_ptr<CancelCallback> cancel_;
  std::weak_ptr<ProgressCallback> progress_;
  OXAPIVersion_enum apiLevel_ = 1;
  std::unique_ptr<IoSessionRaw> session_;
  bool lost_ = false;
  std::string lostText_;
  session_protocol::ReceiveQueue queue_;
  session_protocol::SequenceCursor errorCursor_;
  session_protocol::SequenceCursor waitCursor_;
  session_protocol::SequenceCursor pollCursor_;
  uint16_t tagCounter_ = 0;
  std::shared_ptr<TimeTracker> timeTracker_;
  std::map<std::string, std::unique_ptr<binmsg::ScopeFrameAssembler>> scopeAssemblers_;
  binmsg::PollWatchdog pollWatchdog_;
  // The request that requestStart saw last.
  uint16_t watchedTag_ = 0;
  TimeTracker::TimePoint requestStarted_{};
  Timeout writeCheck_;
  // An error reply that a poll took out of the queue before any wait saw it.
  std::optional<binmsg::ErrorReply> strayError_;
  bool kt2Server_ = false;
  bool transactions_ = false;
  bool newTransactionMessages_ = false;
  bool newGet_ = false;
  bool acknowledgedSetValues_ = false;
  bool firstSubscriptionPending_ = true;
  // The last poll handed out a block of a scope shot whose packet waits at
  // the poll cursor for its next block.
  bool otherValuesFirst_ = false;
};

}  // namespace orvex
