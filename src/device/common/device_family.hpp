#pragma once
// Instrument families. Every family is one bit of a DeviceFamily, so a set of
// families is a mask (DeviceType::isOfFamily takes one).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

using DeviceFamily = std::uint32_t;

constexpr DeviceFamily familyNone = 0;
constexpr DeviceFamily familyKt2 = 1;
constexpr DeviceFamily familyVrx = 2;
constexpr DeviceFamily familyNp = 4;
constexpr DeviceFamily familyPxawg = 8;
constexpr DeviceFamily familyTrq = 16;
constexpr DeviceFamily familyCtrx = 32;
constexpr DeviceFamily familyHwmock = 64;
constexpr DeviceFamily familyRozide = 128;
constexpr DeviceFamily familyWnb = 256;
// A device type name that starts with no family name.
constexpr DeviceFamily familyUnknown = 512;

// The family's name ("TRQ"), "" for familyNone, "unknown" for familyUnknown
// and for every value that is not exactly one known family bit.
std::string deviceFamilyToString(DeviceFamily family);
std::vector<std::string> deviceFamiliesToStrings(const std::vector<DeviceFamily>& families);

// The family of a device type name as the data server reports it: 0 for ""
// and "none", familyKt2 for "DEFAULT", familyRozide for "ROZIDE", "TRQPPC2"
// and "TRQPPC4", otherwise the family whose name is a prefix of the type name
// (case-sensitive: "TRQQA4" is TRQ, "trqqa4" is unknown), else familyUnknown.
// Newer models thus still get their family.
DeviceFamily deviceFamilyFromTypeName(std::string_view typeName);
// The same mapping under the name the discovery and session layers use.
inline DeviceFamily familyOfDeviceType(std::string_view typeName) {
  return deviceFamilyFromTypeName(typeName);
}

// Serial-number ranges of the families, bounds inclusive. They do not
// overlap; 14000 to 15999, 24000 and above and negative numbers belong to no
// family. The parameter is wide so that signed and unsigned serials alike are
// tested without wrapping.
constexpr bool isKt2Serial(std::int64_t n) { return (n >= 0 && n <= 1999) || (n >= 18000 && n <= 19999); }
constexpr bool isVrxSerial(std::int64_t n) { return (n >= 2000 && n <= 2999) || (n >= 20000 && n <= 21999); }
constexpr bool isNpSerial(std::int64_t n) { return n >= 3000 && n <= 7999; }
constexpr bool isPxawgSerial(std::int64_t n) { return n >= 8000 && n <= 9999; }
constexpr bool isCtrxSerial(std::int64_t n) { return n >= 10000 && n <= 11999; }
constexpr bool isTrqSerial(std::int64_t n) { return n >= 12000 && n <= 13999; }
constexpr bool isRozIdeSerial(std::int64_t n) { return n >= 16000 && n <= 17999; }
constexpr bool isWnbSerial(std::int64_t n) { return n >= 22000 && n <= 23999; }

struct SerialRangeTest {
  DeviceFamily family;
  bool (*matches)(std::int64_t serial);
};

// The range tests in the order in which a serial without a family prefix is
// assigned its family: the first that matches wins.
inline constexpr std::array<SerialRangeTest, 8> serialRangeTests{{
    {familyKt2, isKt2Serial},
    {familyVrx, isVrxSerial},
    {familyNp, isNpSerial},
    {familyPxawg, isPxawgSerial},
    {familyCtrx, isCtrxSerial},
    {familyTrq, isTrqSerial},
    {familyRozide, isRozIdeSerial},
    {familyWnb, isWnbSerial},
}};

}  // namespace orvex
