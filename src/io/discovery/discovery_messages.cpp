#include "io/discovery/discovery_messages.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/json.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <limits>
#include <optional>
#include <type_traits>

namespace orvex {
namespace {

namespace json = boost::json;

const json::value* member(const json::object& object, std::string_view key) {
  return object.if_contains(json::string_view(key.data(), key.size()));
}

std::string readText(const json::object& object, std::string_view key) {
  const json::value* v = member(object, key);
  if (v == nullptr || !v->is_string()) {
    return {};
  }
  const json::string& s = v->get_string();
  return std::string(s.data(), s.size());
}

std::vector<std::string> readTextList(const json::object& object, std::string_view key) {
  std::vector<std::string> result;
  const json::value* v = member(object, key);
  if (v == nullptr || !v->is_array()) {
    return result;
  }
  for (const json::value& element : v->get_array()) {
    if (element.is_string()) {
      const json::string& s = element.get_string();
      result.emplace_back(s.data(), s.size());
    } else {
      result.emplace_back();
    }
  }
  return result;
}

// Digits of a signed decimal text, all or nothing: an optional sign, then
// nothing but digits. The magnitude must not exceed `limit`.
std::optional<std::pair<bool, std::uint64_t>> parseStrictDecimal(std::string_view text, std::uint64_t limit) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return std::make_pair(negative, value);
}

// JSON integers give their low bits (0 beyond the signed 64-bit range);
// strings are converted strictly and must fit the field; everything else is 0.
template <class T>
T readInteger(const json::object& object, std::string_view key) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  const json::value* v = member(object, key);
  if (v == nullptr) {
    return 0;
  }
  if (v->is_int64()) {
    return static_cast<T>(static_cast<U>(static_cast<std::uint64_t>(v->get_int64())));
  }
  if (v->is_uint64()) {
    const std::uint64_t u = v->get_uint64();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<T>(static_cast<U>(u))
               : T{0};
  }
  if (!v->is_string()) {
    return 0;
  }
  const json::string& s = v->get_string();
  const std::string_view text(s.data(), s.size());
  const bool negativeText = !text.empty() && text.front() == '-';
  // A negative signed field may reach one past its positive maximum.
  std::uint64_t limit = std::numeric_limits<U>::max();
  if constexpr (std::is_signed_v<T>) {
    limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + (negativeText ? 1 : 0);
  }
  const auto parsed = parseStrictDecimal(text, limit);
  if (!parsed) {
    return 0;
  }
  const U magnitude = static_cast<U>(parsed->second);
  return static_cast<T>(parsed->first ? static_cast<U>(U{0} - magnitude) : magnitude);
}

// Only the number 1 (as a text) or a non-zero JSON integer is true; JSON
// true itself is not, as servers never send it.
bool readBoolean(const json::object& object, std::string_view key) {
  const json::value* v = member(object, key);
  if (v == nullptr) {
    return false;
  }
  if (v->is_int64()) {
    return v->get_int64() != 0;
  }
  if (v->is_uint64()) {
    return v->get_uint64() != 0;
  }
  if (!v->is_string()) {
    return false;
  }
  const json::string& s = v->get_string();
  std::string_view text(s.data(), s.size());
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  while (text.size() > 1 && text.front() == '0') {
    text.remove_prefix(1);
  }
  return text == "1";
}

// The unsigned decimal conversion of the C library: leading white space, an
// optional sign (a "-" negates modulo 2^64), digits up to the first other
// character. No digit, or more than 64 bits, rejects the whole message.
std::uint32_t readHeaderVersion(const json::object& object, std::string_view key) {
  std::string text = "0";
  if (const json::value* v = member(object, key); v != nullptr && v->is_string()) {
    text.assign(v->get_string().data(), v->get_string().size());
  }
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      OX_THROW(OXException("Discovery " + std::string(key) + " '" + text + "' is out of range"));
    }
    value = value * 10 + digit;
  }
  if (i == firstDigit) {
    OX_THROW(OXException("Discovery " + std::string(key) + " '" + text + "' is not a number"));
  }
  if (negative) {
    value = std::uint64_t{0} - value;
  }
  return static_cast<std::uint32_t>(value);
}

DiscoveryMessageType readMessageType(const json::object& object) {
  const json::value* v = member(object, "request");
  if (v == nullptr || !v->is_string()) {
    return DiscoveryMessageType::none;
  }
  const json::string& s = v->get_string();
  const std::string_view text(s.data(), s.size());
  for (auto type :
       {DiscoveryMessageType::request, DiscoveryMessageType::answer, DiscoveryMessageType::identify}) {
    if (text == discoveryMessageTypeText(type)) {
      return type;
    }
  }
  return DiscoveryMessageType::none;
}

json::array nonEmptyStrings(const std::vector<std::string>& texts) {
  json::array result;
  for (const std::string& text : texts) {
    if (!text.empty()) {
      result.emplace_back(text);
    }
  }
  return result;
}

// Elements that are no objects are skipped: reading one as an object would
// mean reading arbitrary memory as a record.
template <class Record, class Reader>
std::vector<Record> readRecordList(const json::object& object, std::string_view key, Reader read) {
  std::vector<Record> result;
  const json::value* v = member(object, key);
  if (v == nullptr || !v->is_array()) {
    return result;
  }
  for (const json::value& element : v->get_array()) {
    if (element.is_object()) {
      result.push_back(read(element.get_object()));
    }
  }
  return result;
}

}  // namespace

std::string_view discoveryMessageTypeText(DiscoveryMessageType type) {
  switch (type) {
    case DiscoveryMessageType::request:
      return "ox-discovery-request";
    case DiscoveryMessageType::answer:
      return "ox-discovery-answer";
    case DiscoveryMessageType::identify:
      return "ox-discovery-identify";
    case DiscoveryMessageType::none:
      break;
  }
  return {};
}

DiscoveryRequest makeDiscoveryRequest(std::uint32_t lists, std::vector<std::string> devices,
                                      std::vector<std::string> servers, std::string id) {
  DiscoveryRequest request;
  request.header.type = DiscoveryMessageType::request;
  request.header.version = kDiscoveryProtocolVersion;
  request.header.id = std::move(id);
  request.lists = lists;
  request.devices = std::move(devices);
  request.servers = std::move(servers);
  return request;
}

std::string writeDiscoveryRequest(const DiscoveryRequest& request) {
  // boost::json::object keeps insertion order, which the peers expect.
  json::object object;
  object["request"] = discoveryMessageTypeText(request.header.type);
  object["version"] = std::to_string(request.header.version);
  object["id"] = request.header.id;
  if (request.header.minDiscoveryVersion != 0) {
    object["minDiscoveryVersion"] = std::to_string(request.header.minDiscoveryVersion);
  }
  if ((request.lists & kDiscoveryListDevices) != 0) {
    object["devices"] = nonEmptyStrings(request.devices);
  }
  if ((request.lists & kDiscoveryListServers) != 0) {
    object["servers"] = nonEmptyStrings(request.servers);
  }
  return json::serialize(object);
}

std::string makeDiscoveryRequestId(const std::string& hostName) {
  // random_generator draws from the operating system's random source and
  // sets the version-4 and variant bits.
  boost::uuids::random_generator generate;
  return hostName + "-" + boost::uuids::to_string(generate());
}

DiscoveryHeader readDiscoveryHeader(const json::object& object) {
  DiscoveryHeader header;
  header.type = readMessageType(object);
  header.version = readHeaderVersion(object, "version");
  header.id = readText(object, "id");
  header.minDiscoveryVersion = readHeaderVersion(object, "minDiscoveryVersion");
  header.origin = readText(object, "origin");
  return header;
}

DiscoveryAnswer readDiscoveryAnswer(const json::object& object) {
  DiscoveryAnswer answer;
  answer.header = readDiscoveryHeader(object);
  answer.devices = readRecordList<DiscoveredDevice>(object, "devices", readDiscoveredDevice);
  answer.servers = readRecordList<DiscoveredServer>(object, "servers", readDiscoveredServer);
  return answer;
}

DiscoveredDevice readDiscoveredDevice(const json::object& object) {
  DiscoveredDevice device;
  device.serial = readText(object, "serial");
  device.type = readText(object, "type");
  device.address = readText(object, "address");
  for (const std::string& name : readTextList(object, "interfaces")) {
    if (const DeviceInterface interface = toDeviceInterface(name); interface != 0) {
      device.interfaces.insert(interface);
    }
  }
  device.connected = toDeviceInterface(readText(object, "connected"));
  device.connectedServerUid = readText(object, "connectedServerUid");
  device.available = readBoolean(object, "available");
  device.owner = readText(object, "owner");
  if (boost::algorithm::iequals(device.owner, "none")) {
    device.owner.clear();
  }
  device.status = readText(object, "status");
  if (device.status == "free") {
    device.status = "Available";
  }
  device.statusFlags = readInteger<std::uint32_t>(object, "statusFlags");
  device.options = readText(object, "options");
  device.firmwareRev = readInteger<std::uint32_t>(object, "firmwareRev");
  device.minServRev = readInteger<std::int32_t>(object, "minServRev");
  if (device.minServRev == 0) {
    device.minServRev = -1;
  }
  device.oxComVersion = readInteger<std::uint32_t>(object, "oxComVersion");
  device.lastRefresh = readInteger<std::int64_t>(object, "lastRefresh");
  return device;
}

DiscoveredServer readDiscoveredServer(const json::object& object) {
  DiscoveredServer server;
  server.uid = readText(object, "uid");
  server.type = readText(object, "type");
  server.addresses = readTextList(object, "addresses");
  server.port = readInteger<std::uint16_t>(object, "port");
  server.apiVersion = readInteger<std::uint32_t>(object, "apiVersion");
  server.serverVersion = readText(object, "serverVersion");
  server.minClientRev = readInteger<std::uint32_t>(object, "minClientRev");
  server.devices = readRecordList<DiscoveredDevice>(object, "devices", readDiscoveredDevice);
  return server;
}

std::string escapeNewlinesInQuotes(std::string_view text) {
  // A scan equals a left-to-right search for "[^"]*" with non-overlapping
  // matches: each quote opens a match that the next quote closes, and a last
  // unpaired quote opens none.
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('"', pos);
    const std::size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
    if (close == std::string_view::npos) {
      result.append(text.substr(pos));
      break;
    }
    result.append(text.substr(pos, open + 1 - pos));
    for (std::size_t i = open + 1; i < close; ++i) {
      if (text[i] == '\n') {
        result += "\\n";
      } else {
        result += text[i];
      }
    }
    result += '"';
    pos = close + 1;
  }
  return result;
}

bool isDataServer(const DiscoveredServer& server) {
  return boost::algorithm::iequals(server.type, "dataserver");
}

std::string interfacesText(DeviceInterface interfaces) {
  return interfaces == 0 ? std::string() : deviceInterfaceToString(interfaces);
}

}  // namespace orvex
