#pragma once
// Version triples and their two packed forms. The decimal form (MMmmBBBBB) is
// what the revision query returns and how a data server states its revision;
// the byte form (major.8 minor.8 build.16) travels in protocol hellos and
// compiled images.

#include "oxAPI.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace orvex {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t build = 0;
};

// The library's own version, as the public header states it.
constexpr Version ownVersion() noexcept {
  return Version{OXAPI_VERSION_MAJOR, OXAPI_VERSION_MINOR, OXAPI_VERSION_BUILD};
}

// Fields are reduced modulo 100, 100 and 100000.
uint32_t packDecimalVersion(const Version& version) noexcept;
Version unpackDecimalVersion(uint32_t packed) noexcept;

// Fields are shifted into place unreduced: a minor above 255 or a build above
// 65535 overlaps its neighbour, as peers expect.
uint32_t packByteVersion(const Version& version) noexcept;
Version unpackByteVersion(uint32_t packed) noexcept;

// "major.minor.build"
std::string versionToString(const Version& version);
std::ostream& writeVersion(std::ostream& out, const Version& version);

// Lexicographic on (major, minor, build).
bool versionLess(const Version& a, const Version& b) noexcept;

}  // namespace orvex
