// Relative node paths, the demodulator index of sample paths and the
// builders and parsers of oscillator, synthesizer and RF path nodes.

#include "modules/sweeper/device_paths.hpp"
#include "modules/sweeper/relative_node_path.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvex::testing {
namespace {

using namespace detail;

// Node paths are reduced to text relative to their device, and single indices are then read out of
// them or built into them. The functions differ in how strictly they match: letter case, number of
// digits and surrounding text each count for some and not for others. The tables fix those
// differences, since swapping one function for another would change which paths are accepted.
TEST(RelativeNodePath, EveryFormBecomesRelative) {
  // The device or /ox prefix and the outer slashes go, whatever the prefix's case, but the case of
  // the rest is kept, as in Oscs.
  const std::pair<const char*, const char*> cases[] = {
      {"/dev1234/oscs/0/freq", "oscs/0/freq"},
      {"/oscs/0/freq", "oscs/0/freq"},
      {"oscs/0/freq", "oscs/0/freq"},
      {"oscs/0/freq/", "oscs/0/freq"},
      {"/ox/oscs/0/freq", "oscs/0/freq"},
      {"/DEV8/Oscs/0/freq/", "Oscs/0/freq"},
      {"", ""},
      {"/", ""},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(RelativeNodePath(given).text(), expected) << given;
  EXPECT_EQ(componentAfter(RelativeNodePath("multiband/sigins/3/oscs/1"), "sigins"), "3");
  EXPECT_EQ(componentAfter(RelativeNodePath("multiband/sigins/3/oscs/1"), "oscs"), "1");
  // Index 12 reads as 1 here, so a caller cannot tell the two apart.
  EXPECT_EQ(componentAfter(RelativeNodePath("multiband/sigins/12/oscs/1"), "sigins"), "1") << "one character";
  // A name with nothing after it and a name that is absent both give the empty string.
  EXPECT_EQ(componentAfter(RelativeNodePath("oscs/"), "oscs"), "");
  EXPECT_EQ(componentAfter(RelativeNodePath("demods/0"), "oscs"), "");
}

TEST(DemodulatorIndexOf, OnlyWholeDemodulatorSamplePathsAnyNumberOfDigits) {
  // The whole path must match, so a trailing .x or a leading /ox gives no index. A number too
  // large for uint64_t gives none either, instead of a wrapped one.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"/dev1234/demods/3/sample", 3},
      {"/DEV1234/DEMODS/3/SAMPLE", 3},
      // Demodulators beyond 9 keep their own index.
      {"/dev1234/demods/12/sample", 12},
      {"/dev1234/demods/3/sample.x", std::nullopt},
      {"/ox/dev1234/demods/3/sample", std::nullopt},
      {"/dev1234/impedance/0/sample", std::nullopt},
      {"/dev1234/demods/99999999999999999999999/sample", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(demodulatorIndexOf(NodePath(path)), expected) << path;
}

TEST(DevicePaths, BuildersAndParsersOfOneDigitIndices) {
  EXPECT_EQ(oscillatorFrequencyPath("2").text(), "oscs/2/freq");
  EXPECT_EQ(centerFrequencyPath("1").text(), "synthesizers/1/centerfreq");
  EXPECT_EQ(toString(rfSignalInput, "3").text(), "sigins/3/rfpath");
  EXPECT_EQ(toString(rfSignalOutput, "3").text(), "sigouts/3/rfpath");
  EXPECT_THAT(thrownBy<OXException>([] { toString(2, "0"); }),
              Threw<OXException>(0x8000, "Unknown RF mode signal."));

  using Parser = std::optional<uint64_t> (*)(const RelativeNodePath&);
  // One function pointer type lets a single table drive all three parsers. Two digits yield no
  // value here, so oscs/12/freq is refused where componentAfter would return 1.
  const struct {
    Parser parse;
    const char* path;
    std::optional<uint64_t> expected;
  } cases[] = {
      {oscillatorIndexFromPath, "oscs/4/freq", 4},
      {oscillatorIndexFromPath, "OSCS/4/FREQ", 4},  // case ignored
      {oscillatorIndexFromPath, "oscs/12/freq", std::nullopt},
      {oscillatorIndexFromPath, "oscs/4/freq/x", std::nullopt},
      {oscillatorIndexFromPath, "x/oscs/4/freq", std::nullopt},
      {synthesizerIndexFromPath, "synthesizers/1/centerfreq", 1},
      {synthesizerIndexFromPath, "SYNTHESIZERS/1/CENTERFREQ", std::nullopt},  // case significant
      {rfPathIndexFromPath, "sigins/5/rfpath", 5},
      {rfPathIndexFromPath, "sigouts/5/rfpath", 5},
      {rfPathIndexFromPath, "Sigouts/5/rfpath", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parse(RelativeNodePath(c.path)), c.expected) << c.path;
  // A device prefix is normalised away before the whole-text match.
  EXPECT_EQ(oscillatorIndexFromPath(RelativeNodePath("/dev8/oscs/1/freq")), 1u);
}

}  // namespace
}  // namespace orvex::testing
