/*
 * Checks how a version of major, minor and build is packed into 32 bits in a decimal and a byte
 * form, unpacked, printed and ordered. `ownVersion` serves as the common example in both forms.
 */
#include "utils/numeric/version.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace orvex {
namespace {

std::string text(const Version& v) { return versionToString(v); }

TEST(Version, DecimalForm) {
  // 23 * 10^7 + 2 * 10^5 + 41338.
  EXPECT_EQ(packDecimalVersion(ownVersion()), 230241338u);
  EXPECT_EQ(text(unpackDecimalVersion(230241338)), "23.2.41338");

  const std::pair<Version, uint32_t> packs[] = {
      {{1, 2, 123456}, 10223456u},  // only 23456 of the build is kept
      {{123, 205, 3}, 230500003u},  // major and minor modulo 100
      {{0, 0, 0}, 0u},
      {{99, 99, 99999}, 999999999u},
  };
  for (const auto& [version, packed] : packs) {
    EXPECT_EQ(packDecimalVersion(version), packed) << text(version);
  }
  // The largest input unpacks to major 29, not 429, because the major part is also taken modulo
  // 100.
  const std::pair<uint32_t, const char*> unpacks[] = {
      {0u, "0.0.0"},
      {100000u, "0.1.0"},
      {10000000u, "1.0.0"},
      {4294967295u, "29.49.67295"},
  };
  for (const auto& [packed, expected] : unpacks) {
    EXPECT_EQ(text(unpackDecimalVersion(packed)), expected) << packed;
  }
}

TEST(Version, ByteForm) {
  // One byte each for major and minor, two for the build: 0x17 is 23, 0x02 is 2 and 0xA17A is
  // 41338.
  EXPECT_EQ(packByteVersion(ownVersion()), 0x1702A17Au);
  EXPECT_EQ(text(unpackByteVersion(0x1702A17A)), "23.2.41338");
  EXPECT_EQ(text(unpackByteVersion(0xFFFFFFFF)), "255.255.65535");
  // Fields are not reduced: an oversized one spills into its neighbour.
  EXPECT_EQ(packByteVersion({2, 0x100, 0}), 0x03000000u);
  // Build 0x10003 needs 17 bits; its top bit lands in the minor byte and turns 2 into 3.
  EXPECT_EQ(packByteVersion({1, 2, 0x10003}), 0x01030003u);
  EXPECT_EQ(packByteVersion({0x1FF, 0, 0}), 0xFF000000u);
}

TEST(Version, TextAndOrder) {
  std::ostringstream out;
  writeVersion(out, ownVersion()) << "!";
  EXPECT_EQ(out.str(), "23.2.41338!");
  EXPECT_EQ(text({18446744073709551615u, 0, 7}), "18446744073709551615.0.7");

  struct Case {
    Version a;
    Version b;
    bool less;
  };
  const Case cases[] = {
      {{23, 2, 41338}, {23, 10, 0}, true},  // numeric, not textual, order
      {{23, 10, 0}, {23, 2, 41338}, false},   {{23, 2, 41338}, {23, 2, 41338}, false},
      {{23, 2, 41337}, {23, 2, 41338}, true}, {{22, 99, 99999}, {23, 0, 0}, true},
      {{24, 0, 0}, {23, 99, 99999}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(versionLess(c.a, c.b), c.less) << text(c.a) << " < " << text(c.b);
  }
}

}  // namespace
}  // namespace orvex
