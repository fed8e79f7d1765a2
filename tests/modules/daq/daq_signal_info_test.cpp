// The signal strings of the acquisition module: every accepted form with the
// value index, kind and operations it stands for, and every refusal with its
// exact log text and severity.

#include "logging/logging.hpp"
#include "modules/daq/daq_signal_info.hpp"
#include "modules/daq/signal_kind.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::testing {
namespace {

using daq::DataAcquisitionModuleSigInfo;
using logging::Severity;

// One accepted string and the parse result expected for it. The strings cover each kind of node
// the parser is tried with, including two whose ending is not checked against a list of names: a
// boxcar path with no signal at all and a PID stream value followed by an arbitrary word.
struct Accepted {
  const char* text;
  // Position of the value within the sample. Trigger names map to indices from 100 up: trigin8
  // gives 107 and triginhd3 gives 102, each 99 plus the number in the name.
  uint64_t index;
  // 0 for a plain value, 1 for a complex pair (xiy, z), 2 for an angle (theta, phasez) and 3 for
  // df.
  uint32_t kind;
  // Index of the second half of a complex pair: xiy reads values 0 and 1. It stays 0 for the other
  // kinds.
  uint64_t imagIndex;
  bool fft;
  // Nonzero only together with fft: real gives 1, imag 2 and phase 4, while abs followed by filter
  // gives 5.
  uint32_t selector;
  // The pwr, avg and std words set these last three flags independently of the FFT:
  // r.fft.real.pwr.std sets power and stdDev and leaves average false, and y.pwr.avg needs no fft.
  bool power;
  bool average;
  bool stdDev;
};

TEST(DaqSignalInfo, AcceptedSignalsAndTheirOperations) {
  // clang-format off
  const Accepted cases[] = {
      {"/dev1/demods/0/sample.r",                       2,   0, 0, false, 0, false, false, false},
      {"/dev1/demods/0/sample.df",                      3,   3, 0, false, 0, false, false, false},
      {"/dev1/demods/0/sample.theta",                   3,   2, 0, false, 0, false, false, false},
      {"/dev1/demods/0/sample.xiy",                     0,   1, 1, false, 0, false, false, false},
      {"/dev1/demods/0/sample.trigdemod4phase",         108, 0, 0, false, 0, false, false, false},
      {"/dev1/demods/0/sample.trigdemod8phase",         109, 0, 0, false, 0, false, false, false},
      {"/dev1/demods/0/sample.trigawgseq",              118, 0, 0, false, 0, false, false, false},
      {"/dev1/demods/0/sample.xiy.fft.abs.filter",      0,   1, 1, true,  5, false, false, false},
      {"/dev1/demods/0/sample.r.fft.real.pwr.std",      2,   0, 0, true,  1, true,  false, true},
      {"/dev1/demods/0/sample.x.fft.phase.avg",         0,   0, 0, true,  4, false, true,  false},
      {"/dev1/demods/0/sample.y.pwr.avg",               1,   0, 0, false, 0, true,  true,  false},
      {"/dev1/imps/0/sample.z",                         0,   1, 1, false, 0, false, false, false},
      {"/dev1/imps/0/sample.phasez",                    3,   2, 0, false, 0, false, false, false},
      {"/dev1/imps/0/sample.bias",                      11,  0, 0, false, 0, false, false, false},
      {"/dev1/imps/0/sample.z.fft.imag",                0,   1, 1, true,  2, false, false, false},
      {"/dev1/auxins/0/sample.auxin1",                  1,   0, 0, false, 0, false, false, false},
      {"/dev1/cnts/0/sample.value",                     0,   0, 0, false, 0, false, false, false},
      {"/dev1/cnts/0/sample.triginhd3",                 102, 0, 0, false, 0, false, false, false},
      {"/dev1/cnts/0/sample.trigawgtrig4",              113, 0, 0, false, 0, false, false, false},
      {"/dev1/triggers/streams/0/sample.trigmiss8",     127, 0, 0, false, 0, false, false, false},
      {"/dev1/triggers/streams/0/sample.trigin8",       107, 0, 0, false, 0, false, false, false},
      {"/dev1/pids/0/stream/value.anything",            0,   0, 0, false, 0, false, false, false},
      {"/dev1/boxcars/0/sample",                        0,   0, 0, false, 0, false, false, false},
  };
  // clang-format on
  CapturedLog log;
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.text);
    const auto info = daq::parseSignalInfo(PathSignalPair(c.text));
    // Ends the test on a null result, since the checks below dereference it; the trace above names
    // the string at fault.
    ASSERT_NE(info, nullptr);
    // The expected signal comes from the same splitting class, so this shows that the parser keeps
    // the signal, not that the path is split correctly.
    EXPECT_EQ(info->signal, PathSignalPair(c.text).signal);
    EXPECT_EQ(info->signalIndex, c.index);
    EXPECT_EQ(info->kind, c.kind);
    EXPECT_EQ(info->imagIndex, c.imagIndex);
    EXPECT_EQ(info->fft, c.fft);
    EXPECT_EQ(info->complexSelector, c.selector);
    EXPECT_EQ(info->power, c.power);
    EXPECT_EQ(info->average, c.average);
    EXPECT_EQ(info->stdDev, c.stdDev);
  }
  // One capture spans all the strings, so a message from any of them fails here. The streamed
  // front() is evaluated only on failure, when the list has an element.
  EXPECT_TRUE(log.messages().empty()) << log.messages().front();
}

struct Refused {
  const char* text;
  // A std::string rather than a plain pointer, because several rows share the long texts built at
  // the start of the test.
  std::string log;
  Severity severity;
};

// A refusal has three visible effects, checked together: a null result, a single message with the
// exact text, and one more record at the expected severity.
TEST(DaqSignalInfo, RefusedSignalsAreLoggedWithTheirReason) {
  const std::string fftText =
      "The signal selector 'fft' must be followed by a complex selector, one of 'real', 'imag', 'abs', or "
      "'phase'. Signal ignored.";
  // Filter needs all of its conditions at once: x.fft.abs.filter fails because x is not complex, z
  // because it is an impedance, xiy.fft.phase.filter because of the selector, and xiy.filter
  // because no FFT precedes it.
  const std::string filterText =
      "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex selector of "
      "demodulator FFT(X+iY). Signal ignored.";
  // Errors come from signals or selectors that cannot be used, warnings from words left over after
  // parsing. In r.pwr.fft.real, pwr is consumed and the rest, fft.real, is quoted in the message;
  // in r.avg.std, avg is consumed and std remains, so the two cannot be combined.
  const Refused cases[] = {
      {"/dev1/demods/0/sample", "Unknown or not supported demod signal ''. Ignored.", Severity::error},
      // An operation word in the signal's place leaves the signal empty.
      {"/dev1/demods/0/sample.avg", "Unknown or not supported demod signal ''. Ignored.", Severity::error},
      {"/dev1/demods/0/sample.realz", "Unknown or not supported demod signal 'realz'. Ignored.",
       Severity::error},
      {"/dev1/imps/0/sample", "Node level subscription is not supported for impedance. Ignored.",
       Severity::error},
      {"/dev1/imps/0/sample.theta", "Unknown or not supported impedance signal 'theta'. Ignored.",
       Severity::error},
      {"/dev1/auxins/0/sample", "Node level subscription is not supported for auxins. Ignored.",
       Severity::error},
      {"/dev1/auxins/0/sample.auxin2", "Unknown or not supported auxin signal 'auxin2'. Ignored.",
       Severity::error},
      {"/dev1/cnts/0/sample", "Unknown or not supported counter signal ''. Ignored.", Severity::error},
      {"/dev1/cnts/0/sample.triginhd9", "Unknown or not supported counter signal 'triginhd9'. Ignored.",
       Severity::error},
      {"/dev1/triggers/streams/0/sample.trigout1",
       "Unknown or not supported trigger signal 'trigout1'. Ignored.", Severity::error},
      {"/dev1/demods/0/sample.r.fft", fftText, Severity::error},
      {"/dev1/demods/0/sample.r.fft.pwr", fftText, Severity::error},
      {"/dev1/demods/0/sample.x.fft.abs.filter", filterText, Severity::error},
      {"/dev1/demods/0/sample.xiy.fft.phase.filter", filterText, Severity::error},
      {"/dev1/demods/0/sample.xiy.filter", filterText, Severity::error},
      {"/dev1/imps/0/sample.z.fft.abs.filter", filterText, Severity::error},
      {"/dev1/demods/0/sample.xiy.fft.abs.filter.avg",
       "No further operations can be applied to the filter output. Signal ignored.", Severity::error},
      {"/dev1/demods/0/sample.xiy.fft.real.filter.pwr",
       "No further operations can be applied to the filter output. Signal ignored.", Severity::error},
      {"/dev1/demods/0/sample.r.avg.std", "Unsupported signal extensions 'std'. Signal ignored.",
       Severity::warning},
      // The selectors have a fixed order.
      {"/dev1/demods/0/sample.r.pwr.fft.real", "Unsupported signal extensions 'fft.real'. Signal ignored.",
       Severity::warning},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.text);
    CapturedLog log;
    // The count runs on across cases, so only its difference is compared.
    const uint64_t before = logging::logRecordCount(c.severity);
    EXPECT_EQ(daq::parseSignalInfo(PathSignalPair(c.text)), nullptr);
    // Comparing the whole list also catches a second message or a missing one.
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.log});
    EXPECT_EQ(logging::logRecordCount(c.severity), before + 1);
  }
}

// Several signals of one node share its list of value indices. The complex signal adds 0 and 1, x
// adds 0 again without a duplicate, and r adds 2, which leaves 0, 1, 2.
TEST(DaqSignalInfo, ValueIndicesOfANodeEachOnce) {
  SubscribedNode node("/dev1/demods/0/sample");
  DataAcquisitionModuleSigInfo xiy;
  xiy.kind = daq::signalKindComplex;
  xiy.imagIndex = 1;
  xiy.contribute(node);
  EXPECT_EQ(node.operations, (std::vector<uint64_t>{0, 1}));
  DataAcquisitionModuleSigInfo x;
  x.contribute(node);
  DataAcquisitionModuleSigInfo r;
  r.signalIndex = 2;
  r.contribute(node);
  EXPECT_EQ(node.operations, (std::vector<uint64_t>{0, 1, 2}));
}

TEST(DaqSignalInfo, DemodulatorNumbersAndRecordLookups) {
  EXPECT_EQ(daq::demodIndexFromPath("/dev1/demods/3/sample"), uint64_t{3});
  // Letter case is ignored, and the number may have several digits.
  EXPECT_EQ(daq::demodIndexFromPath("/DEV1/DEMODS/12/SAMPLE"), uint64_t{12});
  // The whole path has to match: a further level below sample gives no number, just as a node
  // other than a demodulator does.
  EXPECT_EQ(daq::demodIndexFromPath("/dev1/demods/3/sample/x"), std::nullopt);
  EXPECT_EQ(daq::demodIndexFromPath("/dev1/imps/3/sample"), std::nullopt);
  // Twenty nines exceed the largest 64-bit value, about 1.8e19. The path has the right form, so
  // the failed conversion throws instead of giving an empty result, and a caller has to expect
  // both outcomes.
  EXPECT_THROW(daq::demodIndexFromPath("/dev1/demods/99999999999999999999/sample"), boost::bad_lexical_cast);

  // A missing info throws, whereas an info of another type, below, gives null.
  EXPECT_THAT(thrownBy<OXException>([] { daq::signalInfoOf(nullptr); }),
              Threw<OXException>(0x8000, "Signal info missing - check subscription."));
  struct Other : ModuleSigInfo {
    void contribute(SubscribedNode& /*node*/) override {}
  };
  EXPECT_EQ(daq::signalInfoOf(std::make_shared<Other>()), nullptr);
  const auto own = std::make_shared<DataAcquisitionModuleSigInfo>("x");
  // The result is the very object passed in, not a copy.
  EXPECT_EQ(daq::signalInfoOf(own), own.get());
}

}  // namespace
}  // namespace orvex::testing
