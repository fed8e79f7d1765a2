/*
 * Operations other than poll write themselves to the shared Script through note, which may throw a
 * scripted failure, and then answer from the script's maps and defaults. Setters store nothing
 * that a later read would return. Events take a separate path: the builders here lay out their
 * bytes, the queue keeps them under eventsMutex, and poll copies the front one into the caller's
 * OXEvent. RecordingNode sits at the receiving end and keeps counts and timestamps of the events
 * appended to it.
 */
#include "scripted_connection.hpp"

#include "api/common/node_value_type.hpp"
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/vector/vector_element_type.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <thread>

namespace orvex::testing {
namespace {

// Writes sizeof(T) bytes in host byte order, growing the buffer with zeros if needed, so the type
// of the argument decides the width of the field. The memcpy allows offsets that are not aligned
// for T.
template <class T>
void put(std::vector<uint8_t>& data, std::size_t offset, T value) {
  if (data.size() < offset + sizeof value) data.resize(offset + sizeof value);
  std::memcpy(data.data() + offset, &value, sizeof value);
}

std::string modeText(SetValueMode mode) { return " mode=" + std::to_string(static_cast<uint32_t>(mode)); }

// Uses the stream's default precision of six digits, so 0.1234567 is recorded as 0.123457, and a
// complex value reads (1,-2). Expected call texts must be written that way.
template <class T>
std::string text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Owns a copy of the event, so it stays valid if the script's nodeEvents change after getNodes.
class ScriptedLazyEvent : public LazyNodeEvent {
 public:
  explicit ScriptedLazyEvent(ScriptedEvent event) : event_(std::move(event)) {}
  void fill(OXEvent& event) override { event_.fillInto(event); }
  bool isEmpty() override { return false; }

 private:
  ScriptedEvent event_;
};

}  // namespace

// Clearing the path first and copying at most OX_EVENT_PATH_SIZE - 1 characters keeps it
// null-terminated; a longer path is cut. Data beyond the event's own area is cut too, while count
// stays as scripted. Bytes after the copied data keep what the caller's event held before.
void ScriptedEvent::fillInto(OXEvent& event) const {
  event.valueType = valueType;
  event.count = count;
  std::memset(event.path, 0, sizeof event.path);
  for (std::size_t i = 0; i < path.size() && i < OX_EVENT_PATH_SIZE - 1; ++i) {
    // The cast matters because toupper is undefined for negative char values.
    event.path[i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(path[i])));
  }
  event.value = event.data;
  if (!data.empty())
    std::memcpy(event.data, data.data(), std::min<std::size_t>(data.size(), sizeof event.data));
}

// Each sample takes 16 bytes, the timestamp and then the value. Values {1.5, 2.5} with first 10
// put 10 at byte 0, 1.5 at 8, 11 at 16 and 2.5 at 24.
ScriptedEvent doubleEvent(const std::string& path, std::vector<double> values, uint64_t first) {
  ScriptedEvent event{32, static_cast<uint32_t>(values.size()), path, {}};
  for (std::size_t i = 0; i < values.size(); ++i) {
    put(event.data, i * 16, first + i);
    put(event.data, i * 16 + 8, values[i]);
  }
  return event;
}

// Each reply takes 24 bytes: two 64-bit words, then command at 16, result at 18 and tag at 20. The
// second reply's tag is therefore at byte 44. The explicit uint64_t keeps the literal 1 from being
// written as a four-byte int.
ScriptedEvent replyEvent(const std::string& path, const std::vector<AsyncReply>& replies) {
  ScriptedEvent event{50, static_cast<uint32_t>(replies.size()), path, {}};
  for (std::size_t i = 0; i < replies.size(); ++i) {
    put<uint64_t>(event.data, i * 24, 1);
    put<uint64_t>(event.data, i * 24 + 8, 1);
    put(event.data, i * 24 + 16, replies[i].command);
    put(event.data, i * 24 + 18, replies[i].result);
    put(event.data, i * 24 + 20, replies[i].tag);
  }
  return event;
}

// The event's count is 1 however many elements the piece has; their number is in the block header.
// An element is one byte, so the data is the header's size plus elements, filled with 0xAB.
ScriptedEvent vectorPieceEvent(const std::string& path, uint32_t pieceIndex, uint32_t elements, bool last) {
  ScriptedEvent event{toWord(NodeValueType::VectorData), 1, path, {}};
  event.data.resize(kVectorBlockHeaderSize + elements, 0xAB);
  VectorBlockHeader entry;
  entry.timestamp = 1;
  entry.blockNumber = pieceIndex;
  entry.blockElements = elements;
  entry.flags = last ? kVectorBlockLast : 0;
  entry.elementType = OX_VECTOR_ELEMENT_UINT8;
  writeVectorBlockHeader(event.data.data(), entry);
  return event;
}

void Script::queueEvent(ScriptedEvent event) {
  std::lock_guard<std::mutex> lock(eventsMutex);
  events.push_back(std::move(event));
}

std::size_t Script::queuedEvents() const {
  std::lock_guard<std::mutex> lock(eventsMutex);
  return events.size();
}

// Matches by prefix, so "connect" also counts connectDevice calls; "connect " with the trailing
// space counts connect alone. An empty prefix counts all calls.
std::size_t Script::count(const std::string& prefix) const {
  return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
    return c.compare(0, prefix.size(), prefix) == 0;
  }));
}

// The operation is the text up to the first space, or the whole text if there is none: "sync"
// stays "sync". The call is recorded before a failure is thrown, so failed calls are counted as
// well.
void ScriptedConnection::note(const std::string& call) {
  script_->calls.push_back(call);
  const std::string operation = call.substr(0, call.find(' '));
  const auto failure = script_->failures.find(operation);
  if (failure != script_->failures.end()) {
    // Copied out before the erase destroys the entry. Erasing makes the failure one-shot, so a
    // retry of the same operation succeeds.
    const std::exception_ptr error = failure->second;
    script_->failures.erase(failure);
    std::rethrow_exception(error);
  }
}

// The clone shares the script but not the connection state: it starts unconnected and at the
// default level.
std::unique_ptr<ClientConnection> ScriptedConnection::clone() {
  return std::make_unique<ScriptedConnection>(script_);
}

void ScriptedConnection::connect(const std::string& host, uint16_t port, OXAPIVersion_enum level) {
  // Comes before the state changes, so a scripted connect failure leaves the connection as it was.
  note("connect " + host + ":" + std::to_string(port) + " level=" + std::to_string(level));
  connected_ = true;
  level_ = level;
}

void ScriptedConnection::disconnect() {
  // Cleared before note, so the connection counts as closed even if the scripted disconnect
  // throws.
  connected_ = false;
  note("disconnect");
}

// The scalar and byte reads look for the exact path first, then the any-value default, and
// otherwise throw ApiNotFoundException.
int64_t ScriptedConnection::getIntegerData(const NodePath& path) {
  note("getIntegerData " + path.str());
  const auto found = script_->integers.find(path.str());
  if (found != script_->integers.end()) return found->second;
  if (script_->anyInteger) return *script_->anyInteger;
  OX_THROW(ApiNotFoundException(path.str()));
}

double ScriptedConnection::getDoubleData(const NodePath& path) {
  note("getDoubleData " + path.str());
  const auto found = script_->doubles.find(path.str());
  if (found != script_->doubles.end()) return found->second;
  if (script_->anyDouble) return *script_->anyDouble;
  OX_THROW(ApiNotFoundException(path.str()));
}

std::complex<double> ScriptedConnection::getComplexData(const NodePath& path) {
  note("getComplexData " + path.str());
  const auto found = script_->complexes.find(path.str());
  if (found != script_->complexes.end()) return found->second;
  // Complex reads share the default of the double reads: an anyDouble of 1.5 is answered as 1.5
  // with a zero imaginary part.
  if (script_->anyDouble) return {*script_->anyDouble, 0.0};
  OX_THROW(ApiNotFoundException(path.str()));
}

std::vector<uint8_t> ScriptedConnection::getBinaryData(const NodePath& path) {
  note("getBinaryData " + path.str());
  const auto found = script_->bytes.find(path.str());
  if (found != script_->bytes.end()) return std::vector<uint8_t>(found->second.begin(), found->second.end());
  if (script_->anyBytes) return std::vector<uint8_t>(script_->anyBytes->begin(), script_->anyBytes->end());
  OX_THROW(ApiNotFoundException(path.str()));
}

void ScriptedConnection::disconnectDevice(const DeviceSerial& serial) {
  note("disconnectDevice " + serial.toString());
}

void ScriptedConnection::echoDevice(const DeviceSerial& serial) { note("echoDevice " + serial.toString()); }

void ScriptedConnection::connectDevice(const DeviceSerial& serial, const DeviceInterface& interface,
                                       const std::string& params) {
  note("connectDevice " + serial.toString() + " " + std::to_string(interface) + " " + params);
}

std::vector<std::string> ScriptedConnection::listNodes(const NodePaths& paths, uint32_t flags) {
  note("listNodes " + paths.str() + " flags=" + std::to_string(flags));
  const auto found = script_->listings.find(paths.str());
  if (found != script_->listings.end()) return found->second;
  if (script_->listPathsAsThemselves && paths.str().find_first_of("*,") == std::string::npos)
    return {paths.str()};
  return {};
}

JsonString ScriptedConnection::listNodesJson(const NodePaths& paths, uint32_t flags) {
  note("listNodesJson " + paths.str() + " flags=" + std::to_string(flags));
  return "{\n}\n";
}

// The events are copied and not consumed, so repeated calls return the same list, whatever paths
// and flags are.
std::vector<std::unique_ptr<LazyNodeEvent>> ScriptedConnection::getNodes(const NodePaths& paths,
                                                                         uint32_t flags) {
  note("getNodes " + paths.str() + " flags=" + std::to_string(flags));
  std::vector<std::unique_ptr<LazyNodeEvent>> events;
  for (const ScriptedEvent& event : script_->nodeEvents) {
    events.push_back(std::make_unique<ScriptedLazyEvent>(event));
  }
  return events;
}

// Writes only a 64-bit timestamp of 42 at the start, so out must hold at least eight bytes;
// anything after them stays as the caller left it.
void ScriptedConnection::getSample(const NodePath& path, void* out, std::size_t size, uint16_t valueType) {
  note("getSample " + path.str() + " size=" + std::to_string(size) + " kind=" + std::to_string(valueType));
  uint64_t timestamp = 42;
  std::memcpy(out, &timestamp, sizeof timestamp);
}

// Returns the scripted report and not the value passed in, so a test can imitate a server that
// adjusts what it is given.
std::optional<double> ScriptedConnection::setDoubleData(const NodePath& path, double value,
                                                        SetValueMode mode) {
  note("setDoubleData " + path.str() + " " + text(value) + modeText(mode));
  return script_->reportedDouble;
}

std::optional<std::complex<double>> ScriptedConnection::setComplexData(const NodePath& path,
                                                                       const std::complex<double>& value,
                                                                       SetValueMode mode) {
  note("setComplexData " + path.str() + " " + text(value) + modeText(mode));
  return std::nullopt;
}

std::optional<int64_t> ScriptedConnection::setIntegerData(const NodePath& path, int64_t value,
                                                          SetValueMode mode) {
  note("setIntegerData " + path.str() + " " + text(value) + modeText(mode));
  return script_->reportedInteger;
}

void ScriptedConnection::setBinaryData(const NodePath& path, const std::vector<uint8_t>& value,
                                       SetValueMode mode) {
  // The bytes go into the call text as characters, unescaped.
  note("setBinaryData " + path.str() + " " + std::string(value.begin(), value.end()) + modeText(mode));
}

void ScriptedConnection::setStringData(const NodePath& path, const std::string& value, SetValueMode mode) {
  note("setStringData " + path.str() + " " + value + modeText(mode));
}

// Does not go through note: polls appear in pollTimeouts instead of calls, and an entry in
// failures has no effect on them.
void ScriptedConnection::poll(OXEvent& event, std::chrono::milliseconds timeout) {
  // Reset first, so a poll that finds nothing returns type 0 and count 0 instead of the caller's
  // previous event.
  event.valueType = 0;
  event.count = 0;
  {
    // Modules made on one script poll it from their own threads.
    std::lock_guard<std::mutex> lock(script_->eventsMutex);
    script_->pollTimeouts.push_back(timeout);
    if (!script_->events.empty()) {
      script_->events.front().fillInto(event);
      script_->events.pop_front();
      return;
    }
  }
  // A real connection waits for data this long.
  std::this_thread::sleep_for(script_->longestEmptyPoll ? std::min(timeout, *script_->longestEmptyPoll)
                                                        : timeout);
}

void ScriptedConnection::setVector(const NodePath& path, const void* data, OXVectorElementType_enum type,
                                   std::size_t count, SetValueMode mode) {
  note("setVector " + path.str() + " type=" + std::to_string(type) + " count=" + std::to_string(count) +
       modeText(mode));
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The bytes are copied, so the caller may reuse its buffer. The length is count times the
  // element size: 3 elements of 4 bytes store 12.
  script_->vectors.emplace_back(bytes, bytes + count * elementSize(type));
}

std::vector<std::string> ScriptedConnection::unsubscribe(const NodePath& path) {
  note("unsubscribe " + path.str());
  return script_->unsubscribed;
}

bool ScriptedConnection::asyncSubscribe(const NodePath& path, bool subscribe, uint32_t tag) {
  // The two directions are recorded under different names, so failures and counts for
  // asyncUnsubscribe are scripted separately from asyncSubscribe.
  note(std::string(subscribe ? "asyncSubscribe " : "asyncUnsubscribe ") + path.str() +
       " tag=" + std::to_string(tag));
  return true;
}

bool ScriptedConnection::asyncGetValueAsPollData(const NodePath& path, uint32_t tag) {
  note("asyncGetValueAsPollData " + path.str() + " tag=" + std::to_string(tag));
  // Runs before the answer is returned, so a reply it queues is already waiting for the next poll.
  // eventsMutex is not held here, which lets the callback use queueEvent.
  if (script_->onAsyncGet) script_->onAsyncGet(*script_, path.str(), tag);
  return script_->asyncGetAnswersTrue;
}

void RecordingNode::appendData(const OXEvent& event) {
  ++appends_;
  valuesAppended_ += event.count;
  // The range test includes both ends and relies on the enumerators between them being vector
  // kinds.
  const bool vector = event.valueType == toWord(NodeValueType::VectorData) ||
                      (event.valueType >= toWord(NodeValueType::TrqWaveformVector) &&
                       event.valueType <= toWord(NodeValueType::TrqDemodulatorVector));
  if (vector) {
    // A vector arrives in pieces and counts as present only with its last one: after the first of
    // three pieces isDataEmpty still returns true.
    lastChunkHasSamples_ = (readVectorBlockHeader(event.data).flags & kVectorBlockLast) != 0;
  } else {
    lastChunkHasSamples_ = event.count != 0;
  }
  // With a count of zero the data area may hold bytes of an earlier event, so it is not read.
  // Otherwise the first eight bytes are taken as the timestamp, and max keeps newest_ from moving
  // back.
  if (event.count != 0) {
    uint64_t timestamp = 0;
    std::memcpy(&timestamp, event.data, sizeof timestamp);
    newest_ = std::max(newest_, timestamp);
  }
}

// Raises timestamp to newest_ if that is later, and returns whether this node reaches the
// requested time. With newest_ 10, a request of 7 becomes 10 and returns true; a request of 12
// stays 12 and returns false.
bool RecordingNode::alignToTimestamp(uint64_t& timestamp) {
  if (newest_ > timestamp) timestamp = newest_;
  return newest_ >= timestamp;
}

ClientSessionServices recordingServices() {
  ClientSessionServices services;
  // The factory takes only the value type from the event and appends nothing, so a new node's
  // counters start at zero.
  services.makeEmptyNode = [](const OXEvent& event, OXAPIVersion_enum) {
    // The time-stamped kinds are numbered from the time-stamped double on.
    const bool timestamped = event.valueType >= toWord(NodeValueType::Double);
    return std::make_unique<RecordingNode>(event.valueType, timestamped);
  };
  services.polledGetTimeouts.overall = std::chrono::milliseconds(2000);
  services.polledGetTimeouts.inactivity = std::chrono::milliseconds(50);
  services.polledGetTimeouts.pollInterval = std::chrono::milliseconds(1);
  return services;
}

}  // namespace orvex::testing
