#include "api/common/event_record.hpp"

#include "api/common/node_value_type.hpp"

#include <algorithm>
#include <cstring>
#include <locale>

namespace orvex {

namespace {
std::size_t pathLength(const OXEvent& event) noexcept {
  const void* end = std::memchr(event.path, 0, OX_EVENT_PATH_SIZE);
  return end == nullptr ? OX_EVENT_PATH_SIZE
                        : static_cast<std::size_t>(static_cast<const uint8_t*>(end) - event.path);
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

void setEventPathUpper(OXEvent& event, std::string_view path) {
  const std::size_t length = std::min<std::size_t>(path.size(), OX_EVENT_PATH_SIZE - 1);
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(path[i]);
    event.path[i] = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - ('a' - 'A')) : c;
  }
  event.path[length] = 0;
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
