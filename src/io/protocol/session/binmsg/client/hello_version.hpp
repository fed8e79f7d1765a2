#pragma once
// The version triples the hello exchanges, in the two packed forms the two
// sides use: decimal (MMmmBBBBB, the server's revision) and by bytes
// (major.8 minor.8 build.16, the client's revision).

#include <cstdint>
#include <string>

namespace orvex::binmsg {

struct HelloVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t build = 0;
};

constexpr HelloVersion kOwnVersion{23, 2, 41338};

HelloVersion unpackDecimal(uint64_t packed) noexcept;
uint64_t packDecimal(const HelloVersion& v) noexcept;
HelloVersion unpackByte(uint32_t packed) noexcept;
uint32_t packByte(const HelloVersion& v) noexcept;
bool versionLess(const HelloVersion& a, const HelloVersion& b) noexcept;
// "major.minor.build"
std::string versionText(const HelloVersion& v);

}  // namespace orvex::binmsg
