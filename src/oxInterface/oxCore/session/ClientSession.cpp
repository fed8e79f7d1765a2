#include "oxInterface/oxCore/session/ClientSession.hpp"

#include "api/common/event_record.hpp"
#include "api/common/node_value_type.hpp"
#include "device/common/device_family.hpp"
#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "logging/logging.hpp"
#include "nodes/common/node_props.hpp"
#include "nodes/common/value_preprocessor.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/session/CommandInfo.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/regex.hpp"
#include "utils/vector/vector_element_type.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <type_traits>

namespace orvex {
namespace {

using logging::Severity;

constexpr const char* maskedSecret =
    "XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX-XXXXXXXX";

bool endsWithFeaturesCode(const std::string& path) {
  return boost::algorithm::iends_with(path, "features/code");
}

std::string bytesAsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Surrounding blanks removed, a leading "/" added, one trailing "/" removed;
// "/" alone becomes empty.
std::string normalizePathCopy(std::string path) {
  boost::algorithm::trim(path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string firstLevel(const std::string& normalized) {
  if (normalized.empty()) return {};
  const auto end = normalized.find('/', 1);
  return normalized.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

bool isWildcardDevice(const std::string& normalized) {
  return normalized == "*" || normalized == "/*" || firstLevel(normalized).find('*') != std::string::npos;
}

}  // namespace

// --- Construction, connection and server information ---

ClientSession::ClientSession(std::string host, uint16_t port, std::unique_ptr<ClientConnection> connection,
                             OXAPIVersion_enum apiLevel, ClientSessionServices services)
    : connection_(std::move(connection)),
      host_(std::move(host)),
      port_(port),
      apiLevel_(apiLevel),
      lastPollTime_(TimeTracker::Clock::now()),
      eventBuffer_(std::make_unique<OXEvent>()),
      timeTracker_(makeTimeTrackerShared()),
      deviceTimestamps_(std::make_unique<DeviceTimestamps>()),
      services_(std::move(services)),
      processor_(*this, requestTracker_, &lastPollTime_, timeTracker_, *eventBuffer_, apiLevel_,
                 *deviceTimestamps_, services_.pollHelpers) {
  if (!connection_) OX_THROW(OXException("A client session needs a connection."));
  if (!services_.nodeProps) services_.nodeProps = sharedDeviceNodeProps();
}

ClientSession::~ClientSession() {
  if (!connected_) return;
  // A destructor that threw would end the process; a failed goodbye to the
  // server is worth a log record, no more.
  try {
    connection_->disconnect();
  } catch (const std::exception& e) {
    OX_LOG(Severity::error) << "Disconnecting from " << host_ << ":" << port_
                            << " while closing the session failed: " << e.what();
  } catch (...) {
    OX_LOG(Severity::error) << "Disconnecting from " << host_ << ":" << port_
                            << " while closing the session failed with an unknown exception.";
  }
  try {
    processor_.reset();
  } catch (...) {
    OX_LOG(Severity::error) << "Resetting the poll state while closing the session failed.";
  }
}

std::unique_ptr<ClientSession> ClientSession::clone() const {
  return std::make_unique<ClientSession>(host_, port_, connection_->clone(), apiLevel_, services_);
}

void ClientSession::connect() {
  connected_ = true;
  if (connection_->isConnected()) return;
  // A new link, also after one that was lost: nothing that came on the old
  // one (values set aside, transfers begun, the last time stamps of its
  // streams) belongs to what the new one brings.
  deviceTimestamps_->clear();
  setAsideEvents_.clear();
  setAsideBytes_ = 0;
  processor_.reset();
  const std::string where = "host '" + host_ + "' and port " + std::to_string(port_) + ". ";
  const std::string advice =
      "Make sure that the server is running, host / port names are correct, API / DataServer "
      "versions match.";
  // The texts below name no step; the connection's own text does (name
  // resolution, TCP connection, greeting, hello), for the log.
  const auto logFailure = [this](const std::exception& e) {
    OX_LOG(Severity::debug) << "Connecting to " << host_ << ":" << port_ << " failed: " << e.what();
  };
  try {
    connection_->connect(host_, port_, apiLevel_);
    record<ConnectServerInfo>(host_, port_, static_cast<uint32_t>(apiLevel_));
  } catch (const ApiLevelException& e) {
    logFailure(e);
    OX_THROW(OXAPIException("Unsupported API level for specified server on " + where +
                            "Make sure that the selected API level " +
                            std::to_string(static_cast<int32_t>(apiLevel_)) + " is supported."));
  } catch (const ApiConnectionException& e) {
    logFailure(e);
    OX_THROW(OXAPIException("Could not connect to a Vantorix data server on " + where + advice));
  } catch (const std::exception& e) {
    logFailure(e);
    OX_THROW(
        OXAPIException("Could not connect to a Vantorix data server on " + where + advice + " " + e.what()));
  }
}

void ClientSession::disconnect() {
  if (!connected_) return;
  connection_->disconnect();
  processor_.reset();
  connected_ = false;
}

bool ClientSession::isServerRevisionAvailable() const { return connection_->isServerRevisionAvailable(); }

OXAPIVersion_enum ClientSession::connectionApiLevel() const { return connection_->connectionApiLevel(); }

void ClientSession::setCancelCallback(std::weak_ptr<CancelCallback> callback) {
  connection_->setCancelCallback(std::move(callback));
}

void ClientSession::setProgressCallback(std::weak_ptr<ProgressCallback> callback) {
  connection_->setProgressCallback(std::move(callback));
}

void ClientSession::setCommandInfoSink(ApiCommandInfoSink* sink) {
  commandInfoSink_ = sink;
  processor_.setCommandInfoSink(sink);
}

double ClientSession::readDoubleUnlogged(const std::string& path) {
  record<BasicApiCommandInfo>(0x100u, path);
  return connection_->getDoubleData(NodePath(path));
}

double ClientSession::getTimeBase(const std::string& path) {
  static const boost::regex& basePattern = orvex::utils::lastingRegex("(/(ox|dev[0-9]+|session)/).*");
  boost::smatch match;
  if (!boost::regex_match(path, match, basePattern)) {
    OX_THROW(OXAPIException("Could not extract base path from '" + path + "'."));
  }
  const std::string base = match[1].str();
  const auto cached = timeBaseCache_.find(base);
  if (cached != timeBaseCache_.end()) return cached->second;
  const double timeBase = (base == "/ox/" || base == "/session/")
                              ? 1.0 / readDoubleUnlogged("/ox/clockbase")
                              : readDoubleUnlogged(base + "system/properties/timebase");
  timeBaseCache_.emplace(base, timeBase);
  return timeBase;
}

double ClientSession::getMaxDemodRate(const std::string& path) {
  const std::string key = extractDeviceId(path);
  const auto cached = maxDemodRateCache_.find(key);
  if (cached != maxDemodRateCache_.end()) return cached->second;
  const double rate = readDoubleUnlogged("/" + key + "/system/properties/maxdemodrate");
  maxDemodRateCache_.emplace(key, rate);
  return rate;
}

std::string ClientSession::getDeviceFamilyFromPath(const std::string& path) {
  const std::string normalized = normalizePathCopy(path);
  if (isWildcardDevice(normalized)) {
    OX_THROW(OXException("Device ID must not contain wildcards."));
  }
  const std::string device = firstLevel(normalized);
  if (device.empty() || !boost::algorithm::istarts_with(device, "dev")) return {};
  return deviceFamilyToString(queryDeviceType(*this, device).family());
}

// --- Recording ---

template <class Record, class... Args>
void ClientSession::record(Args&&... args) {
  if (commandInfoSink_ == nullptr) return;
  if constexpr (!std::is_same_v<Record, ConnectServerInfo>) {
    // Every coded record takes its command code first.
    if (!commandInfoSink_->accepts(std::get<0>(std::forward_as_tuple(args...)))) return;
  }
  commandInfoSink_->process(Record(std::forward<Args>(args)...));
}

template <class T>
void ClientSession::recordWrite(uint32_t code, const NodePath& path, const T& value) {
  record<GenericApiCommandInfo<T>>(code, path.str(), value);
}

void ClientSession::recordStringWrite(uint32_t code, const NodePath& path, const std::string& value) {
  if (commandInfoSink_ == nullptr || !commandInfoSink_->accepts(code)) return;
  recordWrite<std::string>(code, path, endsWithFeaturesCode(path.str()) ? std::string(maskedSecret) : value);
}

// --- Reads ---

double ClientSession::getDouble(const NodePath& path) {
  record<BasicApiCommandInfo>(0x100u, path.str());
  return connection_->getDoubleData(path);
}

int64_t ClientSession::getInt(const NodePath& path) {
  record<BasicApiCommandInfo>(0x200u, path.str());
  return connection_->getIntegerData(path);
}

std::complex<double> ClientSession::getComplex(const NodePath& path) {
  record<BasicApiCommandInfo>(0x8000u, path.str());
  return connection_->getComplexData(path);
}

std::vector<uint8_t> ClientSession::getByte(const NodePath& path) {
  record<BasicApiCommandInfo>(0x400u, path.str());
  return connection_->getBinaryData(path);
}

std::string ClientSession::getString(const NodePath& path) {
  record<BasicApiCommandInfo>(0x800u, path.str());
  return bytesAsText(connection_->getBinaryData(path));
}

CoreDemodSample ClientSession::getSample(const NodePath& path) {
  record<BasicApiCommandInfo>(0x1000u, path.str());
  if (!boost::algorithm::icontains(path.str(), "/demods/")) {
    OX_THROW(OXAPIException("getSample is only supported for demod samples."));
  }
  uint8_t raw[demodSampleElementSize] = {};
  connection_->getSample(path, raw, sizeof raw, toWord(NodeValueType::DemodSample));
  CoreDemodSample sample;
  sample.copyFrom(raw);
  return sample;
}

CoreDioSample ClientSession::getDioSample(const NodePath& path) {
  record<BasicApiCommandInfo>(0x2000u, path.str());
  uint8_t raw[dioSampleElementSize] = {};
  connection_->getSample(path, raw, sizeof raw, toWord(NodeValueType::DioSample));
  CoreDioSample sample;
  sample.copyFrom(raw);
  return sample;
}

CoreAuxInSample ClientSession::getAuxInSample(const NodePath& path) {
  record<BasicApiCommandInfo>(0x4000u, path.str());
  uint8_t raw[auxInSampleElementSize] = {};
  connection_->getSample(path, raw, sizeof raw, toWord(NodeValueType::AuxInSample));
  CoreAuxInSample sample;
  sample.copyFrom(raw);
  return sample;
}

// --- Listings ---

std::vector<std::string> ClientSession::listNodes(const NodePaths& paths, uint32_t flags) {
  record<GenericApiCommandInfo<uint32_t>>(0x10000u, paths.str(), flags);
  return connection_->listNodes(paths, flags);
}

JsonString ClientSession::listNodesJson(const NodePaths& paths, uint32_t flags) {
  record<GenericApiCommandInfo<uint32_t>>(0x10000u, paths.str(), flags);
  return connection_->listNodesJson(paths, flags);
}

// --- Writes ---

void ClientSession::setDouble(const NodePath& path, double value) {
  recordWrite(0x1u, path, value);
  connection_->setDoubleData(path, value, SetValueMode::Plain);
}

void ClientSession::asyncSetDouble(const NodePath& path, double value) {
  recordWrite(0x1u, path, value);
  connection_->setDoubleData(path, value, SetValueMode::Async);
}

double ClientSession::syncSetDouble(const NodePath& path, double value) {
  recordWrite(0x10u, path, value);
  return connection_->setDoubleData(path, value, SetValueMode::Sync).value_or(value);
}

void ClientSession::setInt(const NodePath& path, int64_t value) {
  recordWrite(0x2u, path, value);
  connection_->setIntegerData(path, value, SetValueMode::Plain);
}

void ClientSession::asyncSetInt(const NodePath& path, int64_t value) {
  recordWrite(0x2u, path, value);
  connection_->setIntegerData(path, value, SetValueMode::Async);
}

int64_t ClientSession::syncSetInt(const NodePath& path, int64_t value) {
  recordWrite(0x20u, path, value);
  return connection_->setIntegerData(path, value, SetValueMode::Sync).value_or(value);
}

void ClientSession::setComplex(const NodePath& path, std::complex<double> value) {
  recordWrite(0x10000000u, path, value);
  connection_->setComplexData(path, value, SetValueMode::Plain);
}

void ClientSession::setString(const NodePath& path, const std::string& value) {
  recordStringWrite(0x8u, path, value);
  connection_->setStringData(path, value, SetValueMode::Plain);
}

void ClientSession::asyncSetString(const NodePath& path, const std::string& value) {
  recordStringWrite(0x8u, path, value);
  connection_->setStringData(path, value, SetValueMode::Async);
}

void ClientSession::syncSetString(const NodePath& path, const std::string& value) {
  recordStringWrite(0x8u, path, value);
  connection_->setStringData(path, value, SetValueMode::Sync);
}

void ClientSession::writeBytes(uint32_t code, const NodePath& path, const std::vector<uint8_t>& value,
                               SetValueMode mode) {
  if (commandInfoSink_ != nullptr) {
    const std::string text = endsWithFeaturesCode(path.str()) ? maskedSecret : bytesAsText(value);
    if (mode == SetValueMode::Transactional) {
      record<NodeValListItem<std::string>>(code, path.str(), text);
    } else {
      record<GenericApiCommandInfo<std::string>>(code, path.str(), text);
    }
  }
  // The wire carries a 32-bit length in every mode; a longer value would be
  // cut, so it is refused whatever the mode.
  if (static_cast<uint64_t>(value.size()) > maxByteWriteLength) OX_THROW(ApiLengthException());
  connection_->setBinaryData(path, value, mode);
}

void ClientSession::setByte(const NodePath& path, const std::vector<uint8_t>& value) {
  writeBytes(0x4u, path, value, SetValueMode::Plain);
}

void ClientSession::asyncSetByte(const NodePath& path, const std::vector<uint8_t>& value) {
  writeBytes(0x4u, path, value, SetValueMode::Async);
}

void ClientSession::syncSetByte(const NodePath& path, const std::vector<uint8_t>& value) {
  writeBytes(0x4u, path, value, SetValueMode::Sync);
}

void ClientSession::writeVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                                std::size_t count, SetValueMode mode) {
  const NodeProps& rules = *services_.nodeProps;
  if (!rules.hasPropertyWithPrefix(path.str(), kPreprocessorProperty)) {
    connection_->setVector(path, data, elementType, count, mode);
    return;
  }
  // The rules name preprocessors per family ("TRQ"), not per device type.
  const ValuePreprocessor& preprocessor =
      rules.getPreprocessor(path.str(), getDeviceFamilyFromPath(path.str()));
  const PreprocessedValue converted = preprocessor.preprocess(data, elementType, count);
  connection_->setVector(path, converted.data(),
                         static_cast<OXVectorElementType_enum>(converted.elementType()),
                         static_cast<std::size_t>(converted.count()), mode);
}

void ClientSession::setVector(const NodePath& path, const void* data, OXVectorElementType_enum elementType,
                              std::size_t count) {
  recordWrite(0x20000000u, path, VectorParams{elementType, count});
  writeVector(path, data, elementType, count, SetValueMode::Plain);
}

// --- Transactions ---

bool ClientSession::transactionSupported() { return connection_->hasTransactionSupport(); }

void ClientSession::beginTransaction() {
  if (!transactionSupported()) return;
  record<BeginTransactionInfo>(0x40000000u);
  connection_->beginTransaction();
}

void ClientSession::endTransaction() {
  if (!transactionSupported()) return;
  record<BasicApiCommandInfo>(0x40000001u);
  connection_->endTransaction();
}

void ClientSession::transactionalSetDouble(const NodePath& path, double value) {
  if (!transactionSupported()) return setDouble(path, value);
  record<NodeValListItem<double>>(0x40000002u, path.str(), value);
  connection_->setDoubleData(path, value, SetValueMode::Transactional);
}

void ClientSession::transactionalSetComplex(const NodePath& path, std::complex<double> value) {
  if (!transactionSupported()) return setComplex(path, value);
  record<NodeValListItem<std::complex<double>>>(0x40000002u, path.str(), value);
  connection_->setComplexData(path, value, SetValueMode::Transactional);
}

void ClientSession::transactionalSetInt(const NodePath& path, int64_t value) {
  if (!transactionSupported()) return setInt(path, value);
  record<NodeValListItem<int64_t>>(0x40000002u, path.str(), value);
  connection_->setIntegerData(path, value, SetValueMode::Transactional);
}

void ClientSession::transactionalSetByte(const NodePath& path, const std::vector<uint8_t>& value) {
  if (!transactionSupported()) return setByte(path, value);
  writeBytes(0x40000002u, path, value, SetValueMode::Transactional);
}

void ClientSession::transactionalSetVector(const NodePath& path, const void* data,
                                           OXVectorElementType_enum elementType, std::size_t count) {
  if (!transactionSupported()) return setVector(path, data, elementType, count);
  record<NodeValListItem<VectorParams>>(0x40000002u, path.str(), VectorParams{elementType, count});
  writeVector(path, data, elementType, count, SetValueMode::Transactional);
}

// --- Subscriptions and polling ---

void ClientSession::subscribe(const NodePath& path) {
  record<BasicApiCommandInfo>(0x20000u, path.str());
  connection_->subscribe(path);
}

void ClientSession::unsubscribe(const NodePath& path) {
  record<BasicApiCommandInfo>(0x40000u, path.str());
  std::vector<std::string> paths = connection_->unsubscribe(path);
  for (std::string& p : paths) {
    for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  processor_.forget(paths);
}

bool ClientSession::asyncSubscribe(const NodePath& path, uint32_t tag) {
  record<BasicApiCommandInfo>(0x20000u, path.str());
  return connection_->asyncSubscribe(path, true, tag);
}

bool ClientSession::asyncUnsubscribe(const NodePath& path, uint32_t tag) {
  record<BasicApiCommandInfo>(0x40000u, path.str());
  return connection_->asyncSubscribe(path, false, tag);
}

void ClientSession::getValueAsPollData(const NodePath& path) {
  record<BasicApiCommandInfo>(0x80000u, path.str());
  connection_->getValueAsPollData(path);
}

bool ClientSession::asyncGetValueAsPollData(const NodePath& path, uint32_t tag) {
  record<BasicApiCommandInfo>(0x80000u, path.str());
  return connection_->asyncGetValueAsPollData(path, tag);
}

void ClientSession::poll(OXEvent& event, std::chrono::milliseconds timeout) {
  if (setAsideEvents_.empty()) {
    connection_->poll(event, timeout);
    return;
  }
  const std::vector<uint8_t>& kept = setAsideEvents_.front();
  std::memcpy(&event, kept.data(), offsetof(OXEvent, value));
  std::memcpy(event.data, kept.data() + offsetof(OXEvent, data), kept.size() - offsetof(OXEvent, data));
  event.value = event.data;
  setAsideBytes_ -= kept.size();
  setAsideEvents_.pop_front();
}

bool ClientSession::discardPolled(std::chrono::milliseconds budget) {
  bool dropped = !setAsideEvents_.empty();
  setAsideEvents_.clear();
  setAsideBytes_ = 0;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (;;) {
    connection_->poll(*eventBuffer_, std::chrono::milliseconds(0));
    if (eventBuffer_->valueType == toWord(NodeValueType::NoValue)) break;
    dropped = true;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  // A transfer begun before the gap would be completed by what follows it,
  // and the gap itself would count as lost samples.
  if (dropped) processor_.reset();
  return dropped;
}

// --- The multi-node read (ClientSessionMultiNodeRead.cpp) ---

OxNodes ClientSession::get(const NodePaths& paths, uint32_t flags) {
  record<GenericApiCommandInfo<uint32_t>>(0x8000000u, paths.str(), flags);
  if (connection_->hasNewGetSupport()) return nodeRead(paths, flags);
  if (connection_->isKt2Server()) flags &= 0x8u;
  return polledRead(paths, flags);
}

// --- Device commands ---

void ClientSession::updateDevices() {
  if (!connection_->isConnected()) return;
  record<BasicApiCommandInfo>(0x100000u);
  connection_->updateDevices();
}

void ClientSession::connectDevice(const std::string& serial, const std::string& interface,
                                  const std::string& parameters) {
  if (!connection_->isConnected()) return;
  record<GenericApiCommandInfo<std::string>>(0x800000u, serial, interface);
  connection_->connectDevice(DeviceSerial(serial), toDeviceInterface(interface), parameters);
}

void ClientSession::disconnectDevice(const std::string& serial) {
  if (!connection_->isConnected()) return;
  record<BasicApiCommandInfo>(0x1000000u, serial);
  connection_->disconnectDevice(DeviceSerial(serial));
}

void ClientSession::sync() {
  record<BasicApiCommandInfo>(0x2000000u);
  connection_->sync();
}

void ClientSession::echoDevice(const std::string& serial) {
  record<BasicApiCommandInfo>(0x4000000u);
  connection_->echoDevice(DeviceSerial(serial));
}

void ClientSession::execute(ClientCommand& command) { command.accept(processor_); }

void ClientSession::pollAndAppend(uint64_t pollTimeoutMs, CoreNodeTree& tree, uint32_t flags,
                                  double durationSeconds) {
  PollAndAppend command(pollTimeoutMs, tree, flags, durationSeconds);
  execute(command);
}

}  // namespace orvex
