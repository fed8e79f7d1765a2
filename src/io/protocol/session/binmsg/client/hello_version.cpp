/*
 * Converts version triples between two packed integer forms, and orders and prints them, without
 * keeping any state.
 */
#include "io/protocol/session/binmsg/client/hello_version.hpp"

#include <tuple>

namespace orvex::binmsg {

HelloVersion unpackDecimal(uint64_t v) noexcept {
  return HelloVersion{v / 10000000 % 100, v / 100000 % 100, v % 100000};
}

// 23.2.41338 packs to 230241338; a field too large for its digits loses the high ones instead of
// spilling over.
uint64_t packDecimal(const HelloVersion& v) noexcept {
  return (v.major % 100 * 100 + v.minor % 100) * 100000 + v.build % 100000;
}

HelloVersion unpackByte(uint32_t v) noexcept { return HelloVersion{v >> 24, (v >> 16) & 255, v & 65535}; }

// Nothing is masked: minor must stay below 256 and build below 65536.
uint32_t packByte(const HelloVersion& v) noexcept {
  return static_cast<uint32_t>(v.major << 24 | v.minor << 16 | v.build);
}

bool versionLess(const HelloVersion& a, const HelloVersion& b) noexcept {
  return std::tie(a.major, a.minor, a.build) < std::tie(b.major, b.minor, b.build);
}

std::string versionText(const HelloVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}

}  // namespace orvex::binmsg
