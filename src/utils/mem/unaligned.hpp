#pragma once
// Values at any byte position of a record received from a device or a data
// server (host byte order, which the protocols share on every supported
// platform).

#include <cstdint>
#include <cstring>

namespace orvex {

template <class T>
T loadUnaligned(const uint8_t* at) noexcept {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void storeUnaligned(uint8_t* at, T value) noexcept {
  std::memcpy(at, &value, sizeof value);
}

}  // namespace orvex
