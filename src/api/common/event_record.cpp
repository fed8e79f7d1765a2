#include "api/common/event_record.hpp"

#include "api/common/node_value_type.hpp"

#include <algorithm>
#include <cstring>
#include <locale>

namespace orvex {

namespace {
std::size_t pathLength(const OXEvent& event) noexcept {
  const void* end = std::memchr(event.path, 0, OX_EVENT_PATH_SIZE);
  return end == nullptr ? OX_EVENT_PATH_SIZE : static_cast<std::size_t>(static_cast<const uint8_t*>(end) - event.path);
}
}  // namespace

std::string eventPathString(const OXEvent& event) {
  return std::string(reinterpret_cast<const char*>(event.path), pathLength(event));
}

std::string eventPathLower(const OXEvent& event) {
  std::string path = eventPathString(event);
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  ctype.tolower(path.data(), path.data() + path.size());
  return path;
}

void setEventPathUpper(OXEvent& event, const std::string& path) {
  const std::size_t length = std::min<std::size_t>(path.size(), OX_EVENT_PATH_SIZE - 1);
  char* out = reinterpret_cast<char*>(event.path);
  std::memcpy(out, path.data(), length);
  out[length] = '\0';
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  ctype.toupper(out, out + length);
}

bool eventHasData(const OXEvent& event) noexcept {
  return event.valueType != toWord(NodeValueType::NoValue) && event.count != 0;
}

void clearEvent(OXEvent& event) noexcept {
  event.valueType = toWord(NodeValueType::NoValue);
  event.count = 0;
  event.path[0] = 0;
}

}  // namespace orvex
