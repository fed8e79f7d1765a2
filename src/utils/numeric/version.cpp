#include "utils/numeric/version.hpp"

#include <ostream>
#include <tuple>

namespace orvex {

uint32_t packDecimalVersion(const Version& version) noexcept {
  return static_cast<uint32_t>(((version.major % 100) * 100 + version.minor % 100) * 100000 +
                               version.build % 100000);
}

Version unpackDecimalVersion(uint32_t packed) noexcept {
  return Version{packed / 10000000 % 100, packed / 100000 % 100, packed % 100000};
}

uint32_t packByteVersion(const Version& version) noexcept {
  return static_cast<uint32_t>((version.major << 24) | (version.minor << 16) | version.build);
}

Version unpackByteVersion(uint32_t packed) noexcept {
  return Version{packed >> 24, (packed >> 16) & 0xFF, packed & 0xFFFF};
}

std::string versionToString(const Version& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.build);
}

std::ostream& writeVersion(std::ostream& out, const Version& version) {
  return out << versionToString(version);
}

bool versionLess(const Version& a, const Version& b) noexcept {
  return std::tie(a.major, a.minor, a.build) < std::tie(b.major, b.minor, b.build);
}

}  // namespace orvex
