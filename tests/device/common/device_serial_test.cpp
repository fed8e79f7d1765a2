#include "device/common/device_serial.hpp"

#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <boost/exception/get_error_info.hpp>
#include <boost/lexical_cast.hpp>

#include <map>
#include <string>
#include <vector>

namespace orvex {
namespace {

std::vector<std::string> levels(std::string_view path) {
  std::vector<std::string> out;
  for (const std::string_view level : tokenizePath(path)) {
    out.emplace_back(level);
  }
  return out;
}

TEST(DeviceSerial, AcceptedTexts) {
  const struct {
    const char* text;
    std::uint32_t number;
    const char* canonical;
  } cases[] = {
      {"dev8047", 8047, "DEV8047"},
      {"DEV8047", 8047, "DEV8047"},
      {"Dev8047", 8047, "DEV8047"},
      {"dEv8047", 8047, "DEV8047"},
      {"8047", 8047, "DEV8047"},
      {"dev008047", 8047, "DEV8047"},
      {"0", 0, "DEV0"},
      {"DEV0", 0, "DEV0"},
      {"000", 0, "DEV0"},
      {"4294967295", 4294967295U, "DEV4294967295"},
      {"dev0000000000000000000012", 12, "DEV12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const DeviceSerial serial(c.text);
    EXPECT_EQ(serial.number(), c.number);
    EXPECT_EQ(serial.toString(), c.canonical);
    EXPECT_EQ(serial.toString(), c.canonical);  // the cached text stays the same
    EXPECT_EQ(serial.toLower(), "dev" + std::string(c.canonical + 3));
  }
}

TEST(DeviceSerial, RejectedTextsQuoteTheWholeInput) {
  const std::map<std::string, std::string> cases = {
      {"", "Empty device serial supplied."},
      {"DEV", "Invalid device serial supplied ('DEV')."},
      {"dev", "Invalid device serial supplied ('dev')."},
      {"D", "Invalid device serial supplied ('D')."},
      {"de", "Invalid device serial supplied ('de')."},
      {"DE", "Invalid device serial supplied ('DE')."},
      {"dev12a", "Invalid device serial supplied ('dev12a')."},
      {"12a", "Invalid device serial supplied ('12a')."},
      {" dev1", "Invalid device serial supplied (' dev1')."},
      {"DEV-1", "Invalid device serial supplied ('DEV-1')."},
      {"DEV+1", "Invalid device serial supplied ('DEV+1')."},
      {"DEV 1", "Invalid device serial supplied ('DEV 1')."},
      {"dev1 ", "Invalid device serial supplied ('dev1 ')."},
      {"-1", "Invalid device serial supplied ('-1')."},
      {"dev_1", "Invalid device serial supplied ('dev_1')."},
      {"mf-dev1", "Invalid device serial supplied ('mf-dev1')."},
      {"dev\xd9\xa1", "Invalid device serial supplied ('dev\xd9\xa1')."},  // Arabic-Indic digit one
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    // C++17 lambdas cannot capture a structured binding; name it first.
    const std::string& input = text;
    EXPECT_THAT(testing::thrownBy<OXException>([&] { DeviceSerial{input}; }),
                testing::Threw<OXException>(0x8000, message));
  }
}

TEST(DeviceSerial, DigitStepQuotesItsOwnInput) {
  EXPECT_EQ(checkNumbersOnlySerial("0042"), 42U);
  EXPECT_THAT(testing::thrownBy<OXException>([] { checkNumbersOnlySerial("DEV1"); }),
              testing::Threw<OXException>(0x8000, "Invalid device serial supplied ('DEV1')."));
  EXPECT_THAT(testing::thrownBy<OXException>([] { checkNumbersOnlySerial(""); }),
              testing::Threw<OXException>(0x8000, "Empty device serial supplied."));
  EXPECT_EQ(extractFromDevPlusNumbers("Dev7"), 7U);
}

TEST(DeviceSerial, OverflowFailsInTheConversion) {
  for (const char* text : {"4294967296", "dev99999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(DeviceSerial{text}, boost::bad_lexical_cast);
  }
}

TEST(DeviceSerial, ComparesByNumberOnly) {
  EXPECT_EQ(DeviceSerial("dev1"), DeviceSerial("DEV0001"));
  EXPECT_NE(DeviceSerial("dev1"), DeviceSerial("dev2"));
  EXPECT_LT(DeviceSerial("DEV2"), DeviceSerial("DEV10"));
  EXPECT_FALSE(DeviceSerial("DEV10") < DeviceSerial("DEV2"));

  std::map<DeviceSerial, int> byDevice;
  byDevice[DeviceSerial("dev10")] = 1;
  byDevice[DeviceSerial("DEV0010")] = 2;
  byDevice[DeviceSerial("2")] = 3;
  ASSERT_EQ(byDevice.size(), 2U);
  EXPECT_EQ(byDevice.begin()->first.toString(), "DEV2");
  EXPECT_EQ(byDevice.at(DeviceSerial("10")), 2);
}

TEST(DeviceSerial, CopiesAreIndependent) {
  DeviceSerial a("dev5");
  const DeviceSerial b = a;  // copied before the text was built
  a = DeviceSerial("dev6");
  EXPECT_EQ(a.toString(), "DEV6");
  EXPECT_EQ(b.toString(), "DEV5");
}

TEST(DeviceSerial, FromPath) {
  for (const char* path : {"/dev8047/demods/0/sample", "dev8047/x", "//dev8047//x", "/DEV8047", "/8047/"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(DeviceSerial::fromPath(path).number(), 8047U);
  }
  EXPECT_THAT(testing::thrownBy<OXException>([] { DeviceSerial::fromPath("/ox/about"); }),
              testing::Threw<OXException>(0x8000, "Invalid device serial supplied ('ox')."));
  EXPECT_THAT(testing::thrownBy<OXException>([] { DeviceSerial::fromPath(""); }),
              testing::Threw<OXException>(0x8000, "Can't extract device serial from path "));
  EXPECT_THAT(testing::thrownBy<OXException>([] { DeviceSerial::fromPath("/"); }),
              testing::Threw<OXException>(0x8000, "Can't extract device serial from path /"));
  EXPECT_THAT(testing::thrownBy<OXException>([] { DeviceSerial::fromPath("///"); }),
              testing::Threw<OXException>(0x8000, "Can't extract device serial from path ///"));
}

TEST(DeviceSerial, FailuresCarryTheirLocation) {
  const testing::Thrown thrown = testing::thrownBy<OXException>([] { DeviceSerial("x"); });
  ASSERT_TRUE(thrown.is<OXException>());
  const char* const* file = boost::get_error_info<boost::throw_file>(*thrown.as<OXException>());
  ASSERT_NE(file, nullptr);
  EXPECT_NE(std::string(*file).find("device_serial"), std::string::npos);
}

TEST(TokenizePath, Levels) {
  const std::map<std::string, std::vector<std::string>> cases = {
      {"", {}},
      {"/", {}},
      {"///", {}},
      {"/a//b/", {"a", "b"}},
      {"dev1/demods/0/sample", {"dev1", "demods", "0", "sample"}},
      {"/dev1/*/x.y", {"dev1", "*", "x.y"}},
      {"a", {"a"}},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(levels(path), expected);
    EXPECT_EQ(tokenizePath(path).empty(), expected.empty());
  }
}

TEST(TokenizePath, LevelsViewTheInput) {
  const std::string path = "/ab/cd";
  const auto tokens = tokenizePath(path);
  auto it = tokens.begin();
  EXPECT_EQ((*it).data(), path.data() + 1);
  const auto copy = it;  // a forward iterator: copies advance independently
  ++it;
  EXPECT_EQ(*it, "cd");
  EXPECT_EQ(*copy, "ab");
  EXPECT_EQ(++it, tokens.end());
}

}  // namespace
}  // namespace orvex
