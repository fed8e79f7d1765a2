#include "oxInterface/oxCore/session/CommandInfo.hpp"

#include "api/common/command_log.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

namespace orvex {
namespace {

// The single line a record writes into a log that selects every command.
std::string lineOf(const ApiCommandInfo& record) {
  std::ostringstream out;
  ApiCommandLog log(out, 0xFFFFFFFF);
  std::string line;
  log.lineSignal().connect([&line](const std::string& l) { line += l; });
  record.writeTo(log);
  return line;
}

TEST(CommandInfo, ValueTexts) {
  EXPECT_EQ(lineOf(GenericApiCommandInfo<double>(0x1, "/dev1/a", 0.1)), "set /dev1/a 0.1");
  EXPECT_EQ(lineOf(GenericApiCommandInfo<double>(0x1, "/dev1/a", 1.0 / 3)), "set /dev1/a 0.333333333");
  EXPECT_EQ(lineOf(GenericApiCommandInfo<double>(0x1, "/dev1/a", 1e-12)), "set /dev1/a 1e-12");
  EXPECT_EQ(lineOf(GenericApiCommandInfo<int64_t>(0x2, "/dev1/a", -9007199254740993)),
            "set /dev1/a -9007199254740993");
  EXPECT_EQ(lineOf(GenericApiCommandInfo<uint32_t>(0x10000, "/dev1/a,/dev1/b", 4294967295u)),
            "ls /dev1/a,/dev1/b 4294967295");
  EXPECT_EQ(lineOf(GenericApiCommandInfo<std::complex<double>>(0x10000000, "/dev1/z", {1.5, 2})),
            "set /dev1/z 1.5 + 2i");
  EXPECT_EQ(lineOf(GenericApiCommandInfo<std::string>(0x8, "/dev1/s", "a b")), "set /dev1/s a b");
  EXPECT_EQ(lineOf(GenericApiCommandInfo<VectorParams>(0x20000000, "/dev1234/awgs/0/waveform/waves/0",
                                                       {OX_VECTOR_ELEMENT_UINT16, 4096})),
            "set /dev1234/awgs/0/waveform/waves/0 vector_uint16_4096");
  EXPECT_EQ(lineOf(BasicApiCommandInfo(0x100, "/dev1234/demods/0/rate")), "? /dev1234/demods/0/rate");
  EXPECT_EQ(lineOf(BasicApiCommandInfo(0x100000)), "update");
}

TEST(CommandInfo, VectorDummyVar) {
  EXPECT_EQ(makeVectorDummyVar({OX_VECTOR_ELEMENT_DOUBLE, 1024}), "vector_double_1024");
  EXPECT_EQ(makeVectorDummyVar({OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, 0}), "vector_complex_double_0");
  EXPECT_EQ(makeVectorDummyVar({9, 3}), "vector_unknown_3");
  EXPECT_EQ(makeVectorDummyVar({-1, 3}), "vector_unknown_3");
}

TEST(CommandInfo, PollRecordWritesAFourteenCharacterValue) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "   0.000000000"},
      {2e11, " 2.00000000e11"},
      {5e-9, " 5.00000000e-9"},
      {5e-10, " 5.0000000e-10"},
      {-1.2345679e100, "-1.2345679e100"},
      {std::numeric_limits<double>::quiet_NaN(), "           NaN"},
      {1.5, "   1.500000000"},
  };
  for (const auto& [value, field] : cases) {
    EXPECT_EQ(lineOf(BasicApiCommandInfo(0x400000, value, 7)), std::string("# poll ") + field + " 7")
        << value;
  }
}

TEST(CommandInfo, ListItemsConvertToPlainWrites) {
  const auto check = [](const ApiCommandInfo& item, uint32_t code, const std::string& line) {
    auto plain = item.toCommandInfo();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(lineOf(*plain), line);
    if (auto* generic = dynamic_cast<GenericApiCommandInfo<double>*>(plain.get())) {
      EXPECT_EQ(generic->code(), code);
    }
  };
  check(NodeValListItem<double>(0x40000002, "/dev1/a", 2), 0x1, "set /dev1/a 2");
  check(NodeValListItem<int64_t>(0x40000002, "/dev1/a", 3), 0x2, "set /dev1/a 3");
  check(NodeValListItem<VectorParams>(0x40000002, "/dev1/v", {OX_VECTOR_ELEMENT_UINT8, 2}), 0x20000000,
        "set /dev1/v vector_uint8_2");
  auto complexPlain = NodeValListItem<std::complex<double>>(0x40000002, "/dev1/z", {1, 1}).toCommandInfo();
  auto* complexGeneric = dynamic_cast<GenericApiCommandInfo<std::complex<double>>*>(complexPlain.get());
  ASSERT_NE(complexGeneric, nullptr);
  EXPECT_EQ(complexGeneric->code(), 0x10000000u);

  EXPECT_EQ(BasicApiCommandInfo(0x1).toCommandInfo(), nullptr);
  EXPECT_EQ(GenericApiCommandInfo<double>(0x1, "/a", 1).toCommandInfo(), nullptr);
}

}  // namespace
}  // namespace orvex
