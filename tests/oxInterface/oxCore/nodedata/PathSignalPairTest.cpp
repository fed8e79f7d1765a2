/*
 * Checks how a node path with an optional signal part is taken apart and joined again, and how an
 * index or a device name is read out of a path. The constructor splits the text into path, signal
 * and a queue of operations, and joinPathSignal puts the parts back together. The two extract
 * functions work on the plain path text and do not need a pair.
 */
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"

#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <deque>
#include <string>

namespace orvex {
namespace {

TEST(PathSignalPair, SplitsPathSignalAndOperations) {
  // The first token after the path is the signal unless it names an operation: r.avg gives signal
  // r and operation avg, while avg.x gives no signal and two operations. Under /Local the token
  // avg stays the signal. A trailing dot adds nothing.
  const struct {
    const char* text;
    const char* path;
    const char* signal;
    const char* signalText;
    std::deque<std::string> operations;
  } cases[] = {
      {"/dev1/demods/0/sample.r.avg", "/dev1/demods/0/sample", "r", "r.avg", {"avg"}},
      {"/dev1/demods/0/sample.avg", "/dev1/demods/0/sample", "", "avg", {"avg"}},
      {"/dev1/demods/0/sample.avg.x", "/dev1/demods/0/sample", "", "avg.x", {"avg", "x"}},
      {"/Local/sub.avg", "/Local/sub", "avg", "avg", {}},
      {"/dev1/demods/0/sample", "/dev1/demods/0/sample", "", "", {}},
      {"/dev1/demods/0/sample.", "/dev1/demods/0/sample", "", "", {}},
      {"/dev1/x..fft", "/dev1/x", "", "fft", {"fft"}},  // the empty token is the signal
  };
  for (const auto& c : cases) {
    const PathSignalPair pair(c.text);
    EXPECT_EQ(pair.path, c.path) << c.text;
    EXPECT_EQ(pair.signal, c.signal) << c.text;
    EXPECT_EQ(pair.signalText, c.signalText) << c.text;
    EXPECT_EQ(pair.operations, c.operations) << c.text;
    EXPECT_EQ(pair.moduleNumber, 1u);
  }
  EXPECT_EQ(joinPathSignal(PathSignalPair("/dev1/demods/0/sample")), "/dev1/demods/0/sample");
  EXPECT_EQ(joinPathSignal(PathSignalPair("/dev1/demods/0/sample.r.avg")), "/dev1/demods/0/sample.r.avg");

  // With two arguments the path is taken as given, and only the second text is split.
  const PathSignalPair given("/dev1/demods/0/sample", "x.fft");
  EXPECT_EQ(given.path, "/dev1/demods/0/sample");
  EXPECT_EQ(given.signal, "x");
  EXPECT_EQ(given.signalText, "x.fft");
  EXPECT_EQ(given.operations, std::deque<std::string>{"fft"});
}

TEST(PathSignalPair, IndexAtLevel) {
  // Levels count from zero and skip empty parts: dev123 is level 0, demods 1 and 4 level 2.
  // Doubled slashes therefore do not shift the level.
  EXPECT_EQ(extractIndexFromPathLevel("/dev123/demods/4/sample", 2), 4u);
  EXPECT_EQ(extractIndexFromPathLevel("//dev1//demods/3", 2), 3u);
  EXPECT_THAT(
      testing::thrownBy<OXAPIException>([] { extractIndexFromPathLevel("/dev123/demods/4/sample", 7); }),
      testing::Threw<OXAPIException>("Index not found at level 7 in path /dev123/demods/4/sample"));
  EXPECT_THAT(
      testing::thrownBy<OXAPIException>([] { extractIndexFromPathLevel("/dev123/demods/4/sample", 1); }),
      testing::Threw<OXAPIException>("Invalid index string at level 1 in path /dev123/demods/4/sample"));
  // The part consists of digits only, so it passes the check for a valid index, but it is too
  // large for the number type and the conversion throws instead.
  EXPECT_THROW(extractIndexFromPathLevel("/dev1/demods/123456789012345678901234567890", 2),
               boost::bad_lexical_cast);
}

TEST(PathSignalPair, DeviceId) {
  EXPECT_EQ(extractDeviceId("/DEV8/demods/0"), "dev8");
  // A device part needs a digit right after dev, so neither dev nor devices matches. In the next
  // case dev2x does, although it is not the first part.
  EXPECT_EQ(extractDeviceId("/data/dev/devices"), "");
  EXPECT_EQ(extractDeviceId("/data/dev2x/a"), "dev2x");
  EXPECT_EQ(extractDeviceId("dev12"), "dev12");
  EXPECT_EQ(extractDeviceId(""), "");
}

}  // namespace
}  // namespace orvex
