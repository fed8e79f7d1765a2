#pragma once
// Helpers the sources of the general sweep engine share: compiled node-path
// patterns, raw reads from an event's value area and its path.

#include "api/common/node_path.hpp"
#include "oxAPI.h"

#include <boost/regex_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

namespace orvex::detail {

// Compiled once per expression text (Perl syntax, ignoring case); callers
// pass literals.
const boost::regex& sweeperPattern(const char* text);

// The value of type T at byte `offset` of the event's value area.
template <class T>
T readEventValue(const OXEvent& event, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(event.value) + offset, sizeof(T));
  return value;
}

std::string eventPath(const OXEvent& event);
// The event's path in lower case by the global locale, the key of the
// sweep's statistics.
std::string lowerCaseEventPath(const OXEvent& event);

// The kinds of data whose statistics average values and so complete points.
inline bool accumulates(uint32_t valueType) {
  switch (valueType) {
    case OX_VALUE_TYPE_DOUBLE_UNTIMED:
    case OX_VALUE_TYPE_INTEGER_UNTIMED:
    case OX_VALUE_TYPE_DEMOD_SAMPLE:
    case OX_VALUE_TYPE_AUXIN_SAMPLE:
    case OX_VALUE_TYPE_DOUBLE:
    case OX_VALUE_TYPE_INTEGER:
    case OX_VALUE_TYPE_COUNTER_SAMPLE:
    case OX_VALUE_TYPE_IMPEDANCE_SAMPLE:
      return true;
    default:
      return false;
  }
}

// The node path of `pattern` ("/$device$/demods/$demod$/order") on device
// `serial`, with each named channel index written in decimal.
NodePath devicePath(const std::string& serial, const std::string& pattern,
                    std::initializer_list<std::pair<const char*, uint64_t>> indices = {});

}  // namespace orvex::detail
