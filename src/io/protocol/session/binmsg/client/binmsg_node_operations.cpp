// The node and device operations of the binary-message connection, built on
// its request/reply machinery.

#include "api/common/event_record.hpp"
#include "api/common/node_value_type.hpp"
#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "io/protocol/session/binmsg/client/binmsg_lazy_node_event.hpp"
#include "io/protocol/session/binmsg/framing/corrupted_data.hpp"
#include "io/protocol/session/binmsg/framing/message_types.hpp"
#include "logging/logging.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/process/fork_locks.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <mutex>
#include <random>
#include <thread>

namespace orvex {

using binmsg::MessageType;
using binmsg::PayloadCursor;
using binmsg::PayloadWriter;
using binmsg::toWire;
using logging::Severity;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kUnsubscribeListFlags = 39;
constexpr uint64_t kEndTransactionArgument = 60;

// Works on its own by-value copy, so a caller that moves its string in pays for no second one.
// Case mapping follows the global C++ locale.
std::string lowerCopy(std::string text) {
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  ctype.tolower(text.data(), text.data() + text.size());
  return text;
}

std::string complexMismatchText(const std::string& path) {
  return "Writing to the complex node '" + path +
         "' with set double or integer is not supported. Use setComplex instead.";
}

// The fields of a node-value message up to its value data. The path stays
// in the message, which the caller holds: a reply's path is not needed, and
// copying it out cost an allocation per round trip.
struct ValueMessage {
  // The cursor stands just behind the header fields. Both members are to be used only while the
  // message they were read from is still held.
  binmsg::NodeValueHeaderView header;
  PayloadCursor cursor;
};

// Reading the header advances the cursor, so the cursor must be copied into the result after that
// call and not before.
ValueMessage readValue(const session_protocol::SessionRawSequence& message) {
  PayloadCursor cursor(message);
  const binmsg::NodeValueHeaderView header = binmsg::readNodeValueHeaderView(cursor);
  return ValueMessage{header, cursor};
}

// Toward zero; NaN gives 0 and values beyond the range saturate, where a
// plain conversion would be undefined.
int64_t truncateToInteger(double d) {
  // Tested first because NaN compares false with everything and would fall through both range
  // checks to the cast.
  if (std::isnan(d)) return 0;
  // The bound is 2^63, which a double holds exactly; the largest int64_t, 2^63 - 1, has no double
  // of its own. Hence >= here, while -2^63 is itself a valid result and the lower check uses <.
  // Within the range, -2.7 becomes -2.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// One engine for the process, seeded from the steady clock at the first call. The initialisation
// is thread-safe but drawing from the engine is not, so syncKt2 holds a mutex around each draw.
std::mt19937_64& echoRandom() {
  static std::mt19937_64 engine(static_cast<uint64_t>(
      std::llabs(static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()))));
  return engine;
}

}  // namespace

// Holds the value echoed by a numeric set. At most one member is filled; all stay empty when a
// real-valued set is answered with another accepted type.
struct BinmsgConnection::NumericReply {
  std::optional<double> real;
  std::optional<int64_t> integer;
  std::optional<std::complex<double>> complex;
};

void BinmsgConnection::appendPath(const std::string& path) { PayloadWriter(payload()).string(path); }

// The shared form of requests that carry one path and need nothing from the reply but its type.
// The reply stays held until the return, which consumes it.
void BinmsgConnection::simpleRequest(MessageType type, const std::string& path, MessageType replyType,
                                     std::chrono::milliseconds timeout) {
  beginRequest();
  appendPath(path);
  const HeldMessage reply = request(type, timeout);
  expectType(reply, replyType);
}

// --- Device commands ---

void BinmsgConnection::updateDevices() {
  beginRequest();
  const HeldMessage reply = request(MessageType::updateDevices);
  expectType(reply, MessageType::updateDevicesAck);
}

void BinmsgConnection::connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                     const std::string& params) {
  // The server gets three strings in the order serial, interface, parameters. The wait is 20 s
  // here and in disconnectDevice instead of the default 15 s.
  beginRequest();
  PayloadWriter(payload())
      .string(serial.toString())
      .string(deviceInterfaceToString(interface))
      .string(params);
  const HeldMessage reply = request(MessageType::connectDevice, kDeviceTimeout);
  expectType(reply, MessageType::connectDeviceAck);
}

void BinmsgConnection::disconnectDevice(const DeviceSerial& serial) {
  beginRequest();
  PayloadWriter(payload()).string(serial.toString());
  const HeldMessage reply = request(MessageType::disconnectDevice, kDeviceTimeout);
  expectType(reply, MessageType::disconnectDeviceAck);
}

// --- Listings ---

std::vector<std::string> BinmsgConnection::listNodes(const NodePaths& paths, uint32_t flags) {
  beginRequest();
  // Refused before anything is written to the payload or sent, so the connection stays usable.
  // unsubscribe lists through this method and inherits the restriction.
  if (paths.str().find(',') != std::string::npos) {
    OX_THROW(OXAPIException("Multiple path expressions are not allowed in listNodes().", 0x801C));
  }
  PayloadWriter(payload()).string(paths.str()).u32(flags);
  const HeldMessage reply = request(MessageType::listNodes);
  expectType(reply, MessageType::nodeList);
  const std::size_t size = reply->size();
  // The last byte of the reply is cut off as a terminator: 7 bytes give 6 characters. The test for
  // zero keeps size - 1 from wrapping round to a huge length.
  std::string text(reinterpret_cast<const char*>(reply->data()), size == 0 ? 0 : size - 1);
  // Lower case matters to callers: sync looks for the prefix "dev", and waitResponseKt2 compares
  // the names with lower-case event paths.
  return splitNodeList(lowerCopy(std::move(text)));
}

JsonString BinmsgConnection::listNodesJson(const NodePaths& paths, uint32_t flags) {
  beginRequest();
  PayloadWriter(payload()).string(paths.str()).u32(flags);
  const HeldMessage reply = request(MessageType::listNodesJson);
  expectType(reply, MessageType::nodeListJson);
  // An empty reply becomes an empty JSON object, so that the caller still gets a document that
  // parses.
  if (reply->size() == 0) return "{\n}\n";
  const auto* text = reinterpret_cast<const char*>(reply->data());
  // Stops at the first zero byte or at the end of the payload, whichever comes first; a text
  // without a terminator is not read past its end.
  return std::string(text, strnlen(text, reply->size()));
}

// --- Single values ---

BinmsgConnection::HeldMessage BinmsgConnection::getValue(const NodePath& path) {
  // The server answers a get twice under one tag: first a status, then the value. Both must be
  // taken in that order, or the second would be left in the receive queue.
  beginRequest();
  appendPath(path.str());
  const uint16_t tag = nextTag();
  send(MessageType::getValue, tag);
  {
    // Held in a block of its own, so that the status is consumed before the wait for the value
    // begins.
    const HeldMessage status = waitFor(tag, kDefaultTimeout);
    expectType(status, MessageType::commandStatus);
    // A status of zero means that the path matched nothing, and no value is waited for.
    if (status.payload().u32() == 0) OX_THROW(ApiNotFoundException(path.str()));
  }
  HeldMessage value = waitFor(tag, kDefaultTimeout);
  expectType(value, MessageType::nodeValue);
  // Rejects a value too short for its header before a caller starts to decode it.
  if (value->size() < 6) session_protocol::reportCorruptedData();
  // Handed over still locked. The caller must keep it alive for as long as it reads through a
  // cursor or pointer into the payload.
  return value;
}

// Serves both real-valued getters. An integer value is delivered twice, as the exact `integer` and
// as the returned double, which may be rounded: 9007199254740993 comes back as 9007199254740992.
// For a double value `integer` is written only if asInteger is set.
double BinmsgConnection::getDoubleInteger(const NodePath& path, bool asInteger, int64_t& integer) {
  const HeldMessage value = getValue(path);
  ValueMessage v = readValue(*value);
  const auto type = static_cast<NodeValueType>(v.header.valueType);
  if (type != NodeValueType::DoubleUntimed && type != NodeValueType::IntegerUntimed &&
      type != NodeValueType::Double && type != NodeValueType::Integer) {
    OX_THROW(OXException("Illegal data type during processing of get command data."));
  }
  if (v.header.count != 1) OX_THROW(OXException("A get command should only return a single value."));
  // These two types carry eight bytes ahead of the value, which the untimed ones lack. Without the
  // skip those bytes would be read as the number.
  if (type == NodeValueType::Double || type == NodeValueType::Integer) v.cursor.u64();
  if (type == NodeValueType::DoubleUntimed || type == NodeValueType::Double) {
    const double d = v.cursor.f64();
    if (asInteger) integer = truncateToInteger(d);
    return d;
  }
  integer = v.cursor.i64();
  return static_cast<double>(integer);
}

double BinmsgConnection::getDoubleData(const NodePath& path) {
  int64_t ignored = 0;
  return getDoubleInteger(path, false, ignored);
}

int64_t BinmsgConnection::getIntegerData(const NodePath& path) {
  int64_t integer = 0;
  // The returned double is ignored on purpose: above 2^53 it can no longer tell neighbouring
  // integers apart, whereas the output parameter is exact.
  getDoubleInteger(path, true, integer);
  return integer;
}

std::complex<double> BinmsgConnection::getComplexData(const NodePath& path) {
  const HeldMessage value = getValue(path);
  ValueMessage v = readValue(*value);
  if (v.header.valueType != toWord(NodeValueType::Complex)) {
    OX_THROW(
        OXException("Illegal data type during processing of complex get command data. Complex data is "
                    "only supported for complex node types."));
  }
  if (v.header.count != 1) OX_THROW(OXException("A get command should only return a single value."));
  // Complex values have the eight leading bytes too; the real and imaginary parts follow in that
  // order.
  v.cursor.u64();
  const double real = v.cursor.f64();
  const double imag = v.cursor.f64();
  return {real, imag};
}

std::vector<uint8_t> BinmsgConnection::getBinaryData(const NodePath& path) {
  const HeldMessage value = getValue(path);
  ValueMessage v = readValue(*value);
  const auto type = static_cast<NodeValueType>(v.header.valueType);
  if (type != NodeValueType::ByteArrayUntimed && type != NodeValueType::ByteArray) {
    OX_THROW(OXException("Illegal data type of reply of binary get command."));
  }
  if (v.header.count != 1) OX_THROW(OXException("The binary get command should only return a single value."));
  // What follows is a 32-bit length and then that many bytes; the timed type puts eight more bytes
  // in front.
  if (type == NodeValueType::ByteArray) v.cursor.u64();
  const uint32_t length = v.cursor.u32();
  const uint8_t* bytes = v.cursor.take(length);
  // The bytes are copied out before `value` goes out of scope and gives the message back to the
  // queue.
  return std::vector<uint8_t>(bytes, bytes + length);
}

// Copies a fixed-size record as it lies in the message, from the first byte behind the header;
// nothing is skipped here, unlike in the other getters. `out` must have room for `size` bytes, and
// both must suit `valueType`.
void BinmsgConnection::getSample(const NodePath& path, void* out, std::size_t size, uint16_t valueType) {
  const HeldMessage value = getValue(path);
  ValueMessage v = readValue(*value);
  // A value of another type, or a count other than one, is reported in the same way as a missing
  // node.
  if (v.header.valueType != valueType || v.header.count != 1) OX_THROW(ApiNotFoundException(path.str()));
  std::memcpy(out, v.cursor.take(size), size);
}

// --- Multi-node read ---

std::vector<std::unique_ptr<LazyNodeEvent>> BinmsgConnection::getNodes(const NodePaths& paths,
                                                                       uint32_t flags) {
  beginRequest();
  PayloadWriter(payload()).string(paths.str()).u32(flags);
  // Every message of the answer comes under this one tag: a header with the count, then values and
  // per-node errors, then an end message. receiveNodeData takes all that follows the header.
  const uint16_t tag = nextTag();
  send(MessageType::getNodes, tag);
  std::size_t expected = 0;
  try {
    const HeldMessage header = waitFor(tag, kDefaultTimeout);
    expectType(header, MessageType::getNodesHeader);
    expected = header.payload().u32();
  } catch (...) {
    // Tell the server to stop sending values nobody will read; the first
    // failure is the one to report.
    try {
      // The payload names the request to cancel by its tag, while the cancel message itself goes
      // out under a fresh one.
      PayloadWriter(payload()).u32(1).u16(tag);
      send(MessageType::cancelGetNodes, nextTag());
    } catch (const std::exception& e) {
      // Swallowed here so that the rethrow below still passes on the failure that started the
      // cancel.
      OX_LOG(Severity::debug) << "Cancelling the node read failed: " << e.what();
    }
    throw;
  }
  return receiveNodeData(tag, expected);
}

// Collects values until the end message arrives. `expected` only sizes the first reservation,
// capped at 4096 entries, and is not compared with the number received: an announced 10000
// reserves 4096 and the vector grows from there.
std::vector<std::unique_ptr<LazyNodeEvent>> BinmsgConnection::receiveNodeData(uint16_t tag,
                                                                              std::size_t expected) {
  std::vector<std::unique_ptr<LazyNodeEvent>> result;
  // The count is the server's word; do not let it size an allocation.
  result.reserve(std::min<std::size_t>(expected, 4096));
  // One node's error does not stop the loop. The remaining messages are still taken, so that they
  // do not pile up in the queue under a tag that nobody waits for.
  bool failed = false;
  for (;;) {
    // Held for one pass of the loop, then consumed; that is why a value's payload is copied into
    // its event object.
    const HeldMessage message = waitFor(tag, kDefaultTimeout);
    switch (static_cast<MessageType>(message.type())) {
      case MessageType::nodeValue:
        result.push_back(std::make_unique<binmsg::BinmsgLazyNodeEvent>(
            std::vector<uint8_t>(message->data(), message->data() + message->size())));
        break;
      case MessageType::error: {
        // The error payload is a 16-bit code followed by the node's path, read in that order.
        PayloadCursor cursor = message.payload();
        const uint16_t code = cursor.u16();
        const std::string path = cursor.string();
        OX_LOG(Severity::error) << "Getting node '" << lowerCopy(path) << "' failed with error " << code
                                << ".";
        failed = true;
        break;
      }
      case MessageType::getNodesEnd:
        // Values already collected are discarded: the caller gets either every node without an
        // error or an exception. Which nodes failed is found only in the log.
        if (failed) {
          OX_THROW(
              OXException("Getting one or more nodes from the data server failed. Refer to the log file "
                          "for details."));
        }
        return result;
      default:
        OX_THROW(OXException("Unexpected message from the data server while getting node data."));
    }
  }
}

// --- Numeric sets ---

template <class T>
std::optional<T> BinmsgConnection::setNumeric(const NodePath& path, const T& value, SetValueMode mode) {
  // The payload is the path followed by the value, and T selects both the message type and the
  // reply type. How long the call takes depends on the mode: a transactional write is only queued,
  // an asynchronous one is flushed, and a synchronous one also waits for the reply.
  beginRequest();
  appendPath(path.str());
  PayloadWriter writer(payload());
  // The value type of the reply that echoes the value.
  NodeValueType kind{};
  MessageType type{};
  if constexpr (std::is_same_v<T, double>) {
    writer.f64(value);
    kind = NodeValueType::DoubleUntimed;
    type = mode == SetValueMode::Sync ? MessageType::syncSetDouble : MessageType::setDouble;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    writer.i64(value);
    kind = NodeValueType::IntegerUntimed;
    type = mode == SetValueMode::Sync ? MessageType::syncSetInteger : MessageType::setInteger;
  } else {
    // The real part goes first, the order in which the getter and the reply parser read it back.
    writer.f64(value.real()).f64(value.imag());
    kind = NodeValueType::Complex;
    type = mode == SetValueMode::Sync ? MessageType::syncSetComplex : MessageType::setComplex;
  }
  const uint16_t tag = nextTag();
  queue(type, tag);
  // The write stays in the outgoing buffer without a flush of its own, and errors are looked for
  // at intervals only. With kt2Server_ set there is no transaction to collect it, so the write
  // goes on and waits for its reply even in this mode.
  if (mode == SetValueMode::Transactional && !kt2Server_) {
    checkWritesPaced();
    return std::nullopt;
  }
  flushOut();
  // No reply is awaited; if the server answers with an error, a later operation raises it.
  if (mode == SetValueMode::Async) return std::nullopt;
  const NumericReply reply = processSetNumericReply(tag, path.str(), kind);
  // The reply is processed before this test, so errors and unknown paths are raised even where the
  // echoed value is not passed on.
  if (!acknowledgedSetValues_) return std::nullopt;
  if constexpr (std::is_same_v<T, double>) {
    return reply.real;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return reply.integer;
  } else {
    return reply.complex;
  }
}

// Takes the two replies to a set, a status and then the value as the server echoes it. Each is
// held only while it is read.
BinmsgConnection::NumericReply BinmsgConnection::processSetNumericReply(uint16_t tag, const std::string& path,
                                                                        NodeValueType kind) {
  NumericReply result;
  {
    const HeldMessage status = waitFor(tag, kDefaultTimeout);
    // Errors are handled here and not by expectType, because the exception depends on the kind of
    // value that was written.
    if (status.type() == toWire(MessageType::error)) {
      const binmsg::ErrorReply error = binmsg::parseErrorReply(*status);
      if (kind == NodeValueType::Complex && error.code == 0x801C)
        OX_THROW(OXException(complexMismatchText(path)));
      if (error.text) OX_THROW(ApiServerException(error.code, *error.text));
      OX_THROW(ApiServerException(error.code));
    }
    if (status.type() != toWire(MessageType::setStatus)) reportUnexpectedReply();
    if (status.payload().u32() == 0) OX_THROW(ApiNotFoundException(path));
  }
  const HeldMessage value = waitFor(tag, kDefaultTimeout);
  expectType(value, MessageType::nodeValue);
  if (value->size() < 2) session_protocol::reportCorruptedData();
  ValueMessage v = readValue(*value);
  const auto type = static_cast<NodeValueType>(v.header.valueType);
  if (kind == NodeValueType::Complex) {
    if (type == NodeValueType::DoubleUntimed || type == NodeValueType::IntegerUntimed) {
      OX_THROW(OXException(complexMismatchText(path)));
    }
    if (type != NodeValueType::Complex)
      OX_THROW(OXException("Illegal data type in numeric reply during processing of set command."));
    if (v.header.count != 1)
      OX_THROW(OXException("A set command should only return a single value as reply."));
    // Only the complex echo has eight bytes ahead of its data; the untimed types further down
    // start directly with the value.
    v.cursor.u64();
    // Read into a variable first: as two arguments of one call, the reads could run in either
    // order and swap the parts.
    const double real = v.cursor.f64();
    result.complex = std::complex<double>(real, v.cursor.f64());
    return result;
  }
  if (type != NodeValueType::DoubleUntimed && type != NodeValueType::IntegerUntimed &&
      type != NodeValueType::Complex) {
    OX_THROW(OXException("Illegal data type in numeric reply during processing of set command."));
  }
  if (v.header.count != 1) OX_THROW(OXException("A set command should only return a single value as reply."));
  // Another accepted type is no error but leaves the result empty: an integer set that is echoed
  // as a double returns no value.
  if (type == kind) {
    if (kind == NodeValueType::DoubleUntimed) result.real = v.cursor.f64();
    if (kind == NodeValueType::IntegerUntimed) result.integer = v.cursor.i64();
  }
  return result;
}

std::optional<double> BinmsgConnection::setDoubleData(const NodePath& path, double value, SetValueMode mode) {
  // The type of `value` alone decides what setNumeric sends, here a double; the two setters below
  // work the same way.
  return setNumeric(path, value, mode);
}

std::optional<int64_t> BinmsgConnection::setIntegerData(const NodePath& path, int64_t value,
                                                        SetValueMode mode) {
  return setNumeric(path, value, mode);
}

std::optional<std::complex<double>> BinmsgConnection::setComplexData(const NodePath& path,
                                                                     const std::complex<double>& value,
                                                                     SetValueMode mode) {
  return setNumeric(path, value, mode);
}

// --- Byte-array sets ---

void BinmsgConnection::setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                     SetValueMode mode) {
  beginRequest();
  // The length travels in 32 bits, so 4294967295 bytes is the most that fits. A longer array would
  // be sent with a truncated length, and the server could not tell where the data ends.
  if (value.size() > 0xFFFFFFFFull) {
    OX_THROW(ApiLengthException("A byte array of " + std::to_string(value.size()) + " bytes is too long."));
  }
  appendPath(path.str());
  PayloadWriter(payload()).u32(static_cast<uint32_t>(value.size())).bytes(value.data(), value.size());
  const uint16_t tag = nextTag();
  queue(mode == SetValueMode::Sync ? MessageType::syncSetBytes : MessageType::setBytes, tag);
  // Same rule as in setNumeric: queued and checked at intervals inside a transaction, but written
  // and waited for if kt2Server_ is set.
  if (mode == SetValueMode::Transactional && !kt2Server_) {
    checkWritesPaced();
    return;
  }
  flushOut();
  if (mode == SetValueMode::Async) return;
  uint32_t values = 0;
  {
    // Consumed at the end of the block, before the value replies are awaited.
    const HeldMessage status = waitFor(tag, kDefaultTimeout);
    expectType(status, MessageType::setStatus);
    values = handleCommandStatus(status, path.str(), std::string(value.begin(), value.end()));
  }
  // The status tells how many value replies follow under the tag; with 2, two are taken. Fewer
  // waits would leave the rest in the queue, more would run into the time-out.
  for (uint32_t i = 0; i < values; ++i) {
    const HeldMessage reply = waitFor(tag, kDefaultTimeout);
    expectType(reply, MessageType::nodeValue);
    if (reply->size() < 6) session_protocol::reportCorruptedData();
    ValueMessage v = readValue(*reply);
    if (v.header.valueType != toWord(NodeValueType::IntegerUntimed)) {
      OX_THROW(OXException("Illegal data type of reply of the binary set command."));
    }
    if (v.header.count != 1)
      OX_THROW(OXException("The binary set command should only return a single value."));
    // The reply carries the number of bytes stored, not the bytes themselves: after a write of 5
    // bytes it has to be 5.
    if (v.cursor.u64() != value.size()) {
      OX_THROW(ApiInternalException("The data server stored a different number of bytes for '" + path.str() +
                                    "'."));
    }
  }
}

void BinmsgConnection::setStringData(const NodePath& path, const std::string& value, SetValueMode mode) {
  // Sent without a terminator, and zero bytes inside the string are kept: "abc" goes out with
  // length 3.
  setBinaryData(path, std::vector<uint8_t>(value.begin(), value.end()), mode);
}

// --- Transactions ---

void BinmsgConnection::beginTransaction() {
  beginRequest();
  // Nothing is sent in this case; transactional writes then wait for their replies one by one, and
  // endTransaction runs a sync.
  if (kt2Server_) return;
  if (newTransactionMessages_) {
    // Tag 0 because no reply is awaited. Queued ahead of the writes that follow, the mark reaches
    // the server before them.
    queue(MessageType::beginTransaction, 0);
  } else {
    // The other form uses one message type for both ends of a transaction: a byte of 0 opens it
    // and a byte of 1 closes it.
    PayloadWriter(payload()).u8(0);
    queue(MessageType::transactionMark, 0);
  }
  checkWritesPaced();
}

void BinmsgConnection::endTransaction() {
  beginRequest();
  if (kt2Server_) {
    sync();
    return;
  }
  // The closing message gets a real tag, since its acknowledgement is awaited. send also flushes
  // whatever the transaction still had in the outgoing buffer.
  const uint16_t tag = nextTag();
  if (newTransactionMessages_) {
    PayloadWriter(payload()).u64(kEndTransactionArgument);
    send(MessageType::endTransaction, tag);
  } else {
    PayloadWriter(payload()).u8(1);
    send(MessageType::transactionMark, tag);
  }
  // Allows 60 s, four times the default wait.
  const HeldMessage reply = waitFor(tag, kLongTimeout);
  expectType(reply, MessageType::transactionAck);
}

// --- Subscriptions and poll-data requests ---

void BinmsgConnection::subscribe(const NodePath& path) {
  simpleRequest(MessageType::subscribe, path.str(), MessageType::subscribeAck);
  // Reached only after the acknowledgement; a refused subscription throws above and is not noted.
  noteSubscription();
}

std::vector<std::string> BinmsgConnection::unsubscribe(const NodePath& path) {
  beginRequest();
  // Listed before the request goes out, so that a failure here, such as a path with a comma,
  // leaves the subscription as it was. The names come back in lower case.
  std::vector<std::string> matched = listNodes(NodePaths(path), kUnsubscribeListFlags);
  simpleRequest(MessageType::unsubscribe, path.str(), MessageType::unsubscribeAck);
  return matched;
}

// Returns true if the request was only sent, and false if it was carried out and acknowledged
// within the call, in which case `tag` is not used.
bool BinmsgConnection::asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) {
  beginRequest();
  if (kt2Server_) {
    if (subscribe) {
      this->subscribe(path);
    } else {
      simpleRequest(MessageType::unsubscribe, path.str(), MessageType::unsubscribeAck);
    }
    return false;
  }
  appendPath(path.str());
  // The caller's 32-bit tag travels inside the payload, apart from the 16-bit tag of the message,
  // which is 0 as no wait will look for it.
  PayloadWriter(payload()).u32(tag);
  send(subscribe ? MessageType::asyncSubscribe : MessageType::asyncUnsubscribe, 0);
  if (subscribe) noteSubscription();
  return true;
}

void BinmsgConnection::getValueAsPollData(const NodePath& path) {
  beginRequest();
  appendPath(path.str());
  const uint16_t tag = nextTag();
  send(MessageType::getValueAsPollData, tag);
  // Restarted before the wait, because the backlog of unpolled data is judged when a request
  // begins waiting.
  pollWatchdog_.restartAt(timeTracker_->timePoint());
  const HeldMessage reply = waitFor(tag, kDefaultTimeout);
  expectType(reply, MessageType::commandStatus);
  // The reply only tells whether the path matched something; the value itself is fetched through
  // poll.
  if (reply.payload().u32() == 0) OX_THROW(ApiNotFoundException(path.str()));
}

bool BinmsgConnection::asyncGetValueAsPollData(const NodePath& path, uint32_t tag) {
  beginRequest();
  // Falls back to the waiting variant; false tells the caller that nothing is outstanding under
  // `tag`.
  if (kt2Server_) {
    getValueAsPollData(path);
    return false;
  }
  appendPath(path.str());
  PayloadWriter(payload()).u32(tag);
  send(MessageType::asyncGetValueAsPollData, 0);
  return true;
}

// --- Synchronisation ---

void BinmsgConnection::sync() {
  beginRequest();
  if (!kt2Server_) {
    syncServer();
    return;
  }
  std::vector<std::string> devices;
  // Keeps the top-level entries that name a device, without the leading slash: "/dev1234" becomes
  // "dev1234", and an entry with another prefix is left out.
  for (auto& entry : listNodes(NodePaths(std::string()), 0)) {
    std::string name = entry;
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (name.size() >= 3 && boost::algorithm::starts_with(name, "dev")) devices.push_back(name);
  }
  syncKt2(devices);
}

// Unless kt2Server_ is set, the serial plays no part and the whole server is synchronised.
void BinmsgConnection::echoDevice(const DeviceSerial& serial) {
  beginRequest();
  if (!kt2Server_) {
    syncServer();
    return;
  }
  // Lower case is required, as waitResponseKt2 compares the name with a lower-case event path.
  syncKt2({serial.toLower()});
}

// Current servers answer one sync request once every earlier command is
// done; what was streamed before the answer is stale and dropped.
void BinmsgConnection::syncServer() {
  {
    // The block gives the acknowledgement back to the queue before the pending data is dropped.
    const HeldMessage reply = request(MessageType::sync, kLongTimeout);
    expectType(reply, MessageType::syncAck);
  }
  dropPendingData(false);
}

// Writes a random number to each device's echowrite node and waits until echoread reports it,
// which shows that the device has handled the write. The number tells this echo from the value of
// an earlier sync.
void BinmsgConnection::syncKt2(const std::vector<std::string>& devices) {
  if (devices.empty()) return;
  static std::mutex& randomMutex = process::makeForkSafeMutex(process::ForkLockOrder::echoRandom);
  uint32_t number = 0;
  {
    // Guards the shared engine and is released before any network traffic, so other threads do not
    // wait for a device.
    std::lock_guard<std::mutex> lock(randomMutex);
    number = static_cast<uint32_t>(std::uniform_int_distribution<uint64_t>(0, 0xFFFFFFFFu)(echoRandom()));
  }
  for (const auto& device : devices) {
    // The subscription must be acknowledged before the write, or the echo could pass before anyone
    // listens. All devices are written to before the first wait, so their echoes run side by side.
    simpleRequest(MessageType::subscribe, "/" + device + "/status/echoread", MessageType::subscribeAck);
    setIntegerData(NodePath("/" + device + "/status/echowrite"), number, SetValueMode::Async);
  }
  waitResponseKt2(devices, number);
  for (const auto& device : devices) {
    simpleRequest(MessageType::unsubscribe, "/" + device + "/status/echoread", MessageType::unsubscribeAck);
    std::this_thread::sleep_for(40ms);
  }
}

void BinmsgConnection::waitResponseKt2(const std::vector<std::string>& devices, uint32_t number) {
  auto event = std::make_unique<OXEvent>();
  // The flags keep a device that reports the number twice from being counted twice; `open` reaches
  // zero when each one has answered.
  std::vector<bool> answered(devices.size(), false);
  std::size_t open = devices.size();
  // One limit of 15 s covers all devices together.
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) OX_THROW(ApiTimeoutException());
    // The short time-out brings the loop back to the deadline check. Events of other subscriptions
    // that are polled here are discarded.
    poll(*event, 2ms);
    if (event->valueType != toWord(NodeValueType::IntegerUntimed)) continue;
    bool found = false;
    // Limited by the capacity of the data array as well as by the count, with eight bytes to a
    // value.
    for (uint32_t i = 0; i < event->count && i < OX_EVENT_DATA_SIZE / 8; ++i) {
      int64_t v = 0;
      std::memcpy(&v, event->data + 8 * i, sizeof v);
      // The number is widened without a sign: 0xFFFFFFFF is compared as 4294967295 and not as -1.
      if (v == static_cast<int64_t>(number)) found = true;
    }
    if (!found) continue;
    // The path is built only for events that contain the number, after the cheaper tests.
    const std::string path = eventPathLower(*event);
    for (std::size_t d = 0; d < devices.size(); ++d) {
      if (!answered[d] && path == "/" + devices[d] + "/status/echoread") {
        answered[d] = true;
        --open;
        break;
      }
    }
  }
}

}  // namespace orvex
