/*
 * Turns the text of a subscribed signal into the record that the acquisition module works from.
 * parseSignalInfo first lets parseSignal pick a name table by the node's path, which yields the
 * value index and kind, and then takes the operation words from a copy of the pair's list, front
 * to back. The record later adds its indices to the node's operations through contribute, and
 * signalInfoOf gets it back from the subscription entry. Tables and patterns are made at first use
 * and then shared.
 */
#include "modules/daq/daq_signal_info.hpp"

#include "logging/logging.hpp"
#include "modules/daq/signal_kind.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/regex.hpp"

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <utility>

namespace orvex::daq {

namespace {

using logging::Severity;
using SignalTable = std::map<std::string, uint64_t>;

// The trigger bits that demodulator and impedance samples carry. Two names
// may share a bit: the instruments of different generations route different
// inputs to it.
// clang-format off
const std::pair<const char*, uint64_t> kSampleTriggerBits[] = {
    {"trigin1", 102},         {"trigin2", 103},         {"trigin3", 100},         {"trigin4", 101},
    {"trigdio0", 100},        {"trigdio1", 101},        {"trigawgseq", 118},
    {"trigout1", 106},        {"trigout2", 107},        {"trigout3", 104},        {"trigout4", 105},
    {"trigdemod1phase", 108}, {"trigdemod2phase", 109}, {"trigdemod4phase", 108}, {"trigdemod8phase", 109},
    {"trigawgtrig1", 110},    {"trigawgtrig2", 111},    {"trigawgtrig3", 112},    {"trigawgtrig4", 113},
    {"trigawgmarker1", 114},  {"trigawgmarker2", 115},  {"trigawgmarker3", 116},  {"trigawgmarker4", 117},
};
// clang-format on

SignalTable withSampleTriggerBits(SignalTable table) {
  // emplace leaves an existing entry alone, so a name that the table itself lists keeps its own
  // index.
  for (const auto& [name, index] : kSampleTriggerBits) table.emplace(name, index);
  return table;
}

// Built once and never destroyed: the lookups only read them, also on the
// library's threads as the process exits.
const SignalTable& demodTable() {
  // Names may share an index: "theta" and "df" both read value 3 and differ in the kind that
  // parseSignal sets. "xiy" gives the real part's index here; parseSignal adds the imaginary one.
  static const SignalTable& table = *new const SignalTable(withSampleTriggerBits({{"x", 0},
                                                                                  {"y", 1},
                                                                                  {"r", 2},
                                                                                  {"theta", 3},
                                                                                  {"df", 3},
                                                                                  {"frequency", 4},
                                                                                  {"phase", 5},
                                                                                  {"auxin0", 6},
                                                                                  {"auxin1", 7},
                                                                                  {"dio", 8},
                                                                                  {"trigger", 9},
                                                                                  {"xiy", 0}}));
  return table;
}

const SignalTable& impedanceTable() {
  // "z" is the pair of "realz" and "imagz": its entry names index 0, and parseSignal sets index 1
  // for the other half.
  static const SignalTable& table = *new const SignalTable(withSampleTriggerBits({{"realz", 0},
                                                                                  {"imagz", 1},
                                                                                  {"absz", 2},
                                                                                  {"phasez", 3},
                                                                                  {"frequency", 4},
                                                                                  {"param0", 6},
                                                                                  {"param1", 7},
                                                                                  {"drive", 10},
                                                                                  {"bias", 11},
                                                                                  {"z", 0}}));
  return table;
}

// Adds stem + n for n from first to last, both included: ("trigin", 1, 8, 100) gives "trigin1" =
// 100 up to "trigin8" = 107. A name already in the table keeps its index.
SignalTable numbered(SignalTable table, const std::string& stem, int first, int last, uint64_t firstIndex) {
  for (int n = first; n <= last; ++n)
    table.emplace(stem + std::to_string(n), firstIndex + static_cast<uint64_t>(n - first));
  return table;
}

const SignalTable& counterTable() {
  // The two input families overlap with an offset: "trigin1" is 102 and "trigin3" is 100, while
  // "triginhd1" is 100 and "triginhd3" is 102.
  static const SignalTable& table = *new const SignalTable([] {
    SignalTable t{{"value", 0},     {"trigin1", 102}, {"trigin2", 103},
                  {"trigin3", 100}, {"trigin4", 101}, {"trigawgseq", 118}};
    t = numbered(std::move(t), "triginhd", 1, 8, 100);
    return numbered(std::move(t), "trigawgtrig", 1, 4, 110);
  }());
  return table;
}

const SignalTable& triggerStreamTable() {
  // "trigin1" is 100 here but 102 in the counter and sample tables, so these tables cannot be
  // merged or swapped.
  static const SignalTable& table = *new const SignalTable([] {
    SignalTable t = numbered({}, "trigin", 1, 8, 100);
    t = numbered(std::move(t), "trigawgtrig", 1, 4, 110);
    return numbered(std::move(t), "trigmiss", 1, 8, 120);
  }());
  return table;
}

// "filter" is not a selector of its own: it is a further word after one of these, so "fft.filter"
// is refused and "fft.abs.filter" can pass.
const std::map<std::string, uint32_t>& complexSelectors() {
  static const std::map<std::string, uint32_t>& selectors =
      *new const std::map<std::string, uint32_t>{{"real", complexSelectorReal},
                                                 {"imag", complexSelectorImag},
                                                 {"abs", complexSelectorAbs},
                                                 {"phase", complexSelectorPhase}};
  return selectors;
}

// Case is ignored in the path; signal names and operation words are compared exactly.
boost::regex streamPattern(const char* expression) {
  return orvex::utils::makeRegex(expression, boost::regex::perl | boost::regex::icase);
}

const boost::regex& demodPattern() {
  static const boost::regex& re =
      orvex::utils::lastingRegex(streamPattern("/dev[0-9]+/demods/[0-9]+/sample"));
  return re;
}
const boost::regex& auxInPattern() {
  static const boost::regex& re =
      orvex::utils::lastingRegex(streamPattern("/dev[0-9]+/auxins/[0-9]+/sample"));
  return re;
}
const boost::regex& impedancePattern() {
  static const boost::regex& re = orvex::utils::lastingRegex(streamPattern("/dev[0-9]+/imps/[0-9]+/sample"));
  return re;
}
const boost::regex& counterPattern() {
  static const boost::regex& re = orvex::utils::lastingRegex(streamPattern("/dev[0-9]+/cnts/[0-9]+/sample"));
  return re;
}
const boost::regex& triggerStreamPattern() {
  static const boost::regex& re =
      orvex::utils::lastingRegex(streamPattern("/dev[0-9]+/triggers/streams/[0-9]+/sample"));
  return re;
}
// Unlike demodPattern this one is tied to the end of the path, and its second group holds the
// demodulator number.
const boost::regex& demodIndexPattern() {
  static const boost::regex& re =
      orvex::utils::lastingRegex(streamPattern(R"((/dev[0-9]+/demods/([0-9]+)/)sample$)"));
  return re;
}

// A search, not a full match: the pattern may stand anywhere in the path, with more text before or
// after it.
bool found(const std::string& path, const boost::regex& pattern) {
  return boost::regex_search(path, pattern);
}

// Returns null so that a caller can log and leave in one return statement.
std::shared_ptr<DataAcquisitionModuleSigInfo> refuse(const std::string& text,
                                                     Severity severity = Severity::error) {
  OX_LOG(severity) << text;
  return nullptr;
}

// The signal part of the string: its value index and kind; null (logged)
// for a signal the node's kind does not have.
std::shared_ptr<DataAcquisitionModuleSigInfo> parseSignal(const PathSignalPair& pair, bool& complexDemod) {
  const std::string& s = pair.signal;
  // The record starts with index 0 and kind 0, which a node that matches none of the patterns
  // below keeps.
  auto info = std::make_shared<DataAcquisitionModuleSigInfo>(s);
  // Writes the index into the record only when the name is found; on a miss the caller refuses the
  // signal.
  const auto lookUp = [&](const SignalTable& table) {
    const auto at = table.find(s);
    if (at == table.end()) return false;
    info->signalIndex = at->second;
    return true;
  };
  const std::string& path = pair.path;
  if (found(path, demodPattern())) {
    if (!lookUp(demodTable())) return refuse("Unknown or not supported demod signal '" + s + "'. Ignored.");
    if (s == "theta") info->kind = signalKindPhase;
    if (s == "df") info->kind = signalKindPhaseDerivative;
    if (s == "xiy") {
      info->kind = signalKindComplex;
      info->imagIndex = 1;
      // Tells parseSignalInfo that "filter" is permitted. The impedance pair "z" is complex too
      // but leaves this false, so "filter" is refused there.
      complexDemod = true;
    }
  } else if (found(path, impedancePattern())) {
    if (s.empty()) return refuse("Node level subscription is not supported for impedance. Ignored.");
    if (!lookUp(impedanceTable()))
      return refuse("Unknown or not supported impedance signal '" + s + "'. Ignored.");
    if (s == "phasez") info->kind = signalKindPhase;
    if (s == "z") {
      info->kind = signalKindComplex;
      info->imagIndex = 1;
    }
  } else if (found(path, auxInPattern())) {
    if (s.empty()) return refuse("Node level subscription is not supported for auxins. Ignored.");
    // In an auxiliary input's own sample the two values are numbered 0 and 1; inside a demodulator
    // sample the same names are 6 and 7.
    if (s == "auxin0") {
      info->signalIndex = 0;
    } else if (s == "auxin1") {
      info->signalIndex = 1;
    } else {
      return refuse("Unknown or not supported auxin signal '" + s + "'. Ignored.");
    }
  } else if (found(path, counterPattern())) {
    if (!lookUp(counterTable()))
      return refuse("Unknown or not supported counter signal '" + s + "'. Ignored.");
  } else if (found(path, triggerStreamPattern())) {
    if (!lookUp(triggerStreamTable()))
      return refuse("Unknown or not supported trigger signal '" + s + "'. Ignored.");
  }
  // Every other node (PID streams, boxcars, settings) is taken whole.
  return info;
}

}  // namespace

// The order of first contribution decides where an index stands in the node's list, and
// assembleSignal finds a signal's values by that position. "theta" and "df" together add one
// entry, 3; "x" and "xiy" together add 0 and 1.
void DataAcquisitionModuleSigInfo::contribute(SubscribedNode& node) {
  auto& indices = node.operations;
  const auto add = [&indices](uint64_t index) {
    if (std::find(indices.begin(), indices.end(), index) == indices.end()) indices.push_back(index);
  };
  add(signalIndex);
  if (kind == signalKindComplex) add(imagIndex);
}

std::shared_ptr<DataAcquisitionModuleSigInfo> parseSignalInfo(const PathSignalPair& pair) {
  bool complexDemod = false;
  std::shared_ptr<DataAcquisitionModuleSigInfo> info = parseSignal(pair, complexDemod);
  if (!info) return nullptr;

  // [ fft selector [ filter ] ] [ pwr ] [ avg | std ], each at most once and
  // in this order; whatever is left refuses the signal.
  std::deque<std::string> ops = pair.operations;
  // Removes the front word if it is the one asked for and otherwise changes nothing, so the
  // sequence of calls below fixes the order in which words are accepted.
  const auto take = [&ops](const char* word) {
    if (ops.empty() || ops.front() != word) return false;
    ops.pop_front();
    return true;
  };
  if (take("fft")) {
    // An "fft" with nothing behind it and one with an unknown word both end at end(), so a single
    // test refuses both.
    const auto selector = ops.empty() ? complexSelectors().end() : complexSelectors().find(ops.front());
    if (selector == complexSelectors().end()) {
      return refuse(
          "The signal selector 'fft' must be followed by a complex selector, "
          "one of 'real', 'imag', 'abs', or 'phase'. Signal ignored.");
    }
    ops.pop_front();
    info->fft = true;
    info->complexSelector = selector->second;
  }
  if (!ops.empty() && ops.front() == "filter") {
    const uint32_t c = info->complexSelector;
    // Without a preceding "fft" the selector is still complexSelectorNone (0), which the lower
    // bound refuses; the upper bound keeps out "phase" (4).
    if (!complexDemod || c < complexSelectorReal || c > complexSelectorAbs) {
      return refuse(
          "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex selector of "
          "demodulator FFT(X+iY). Signal ignored.");
    }
    ops.pop_front();
    // Replaces the selector chosen before, so "fft.real.filter" and "fft.abs.filter" ask for the
    // same output.
    info->complexSelector = complexSelectorFilter;
  }
  if (take("pwr")) info->power = true;
  // At most one of the two is taken: in "avg.std" the "std" stays in the list and refuses the
  // signal below.
  if (take("avg")) {
    info->average = true;
  } else if (take("std")) {
    info->stdDev = true;
  }
  // Has to follow the steps above, since they set the flags it tests: "xiy.fft.abs.filter.avg" is
  // well formed up to here and refused now.
  if (info->complexSelector == complexSelectorFilter && (info->average || info->power || info->stdDev))
    return refuse("No further operations can be applied to the filter output. Signal ignored.");
  // Words out of order end up here as well: for "avg.pwr" the front is not "pwr", "avg" is taken,
  // and the remaining "pwr" is reported.
  if (!ops.empty()) {
    std::string rest;
    for (const std::string& token : ops) rest += (rest.empty() ? "" : ".") + token;
    return refuse("Unsupported signal extensions '" + rest + "'. Signal ignored.", Severity::warning);
  }
  return info;
}

std::optional<uint64_t> demodIndexFromPath(const std::string& path) {
  boost::smatch match;
  if (!boost::regex_search(path, match, demodIndexPattern())) return std::nullopt;
  // For "/dev8047/demods/3/sample" group 2 is "3". It consists of digits alone, so the conversion
  // can fail only by overflow.
  return boost::lexical_cast<uint64_t>(match[2].str());
}

DataAcquisitionModuleSigInfo* signalInfoOf(const std::shared_ptr<ModuleSigInfo>& info) {
  if (!info) OX_THROW(OXException("Signal info missing - check subscription."));
  // The plain pointer shares no ownership: it is valid while the subscription entry, or another
  // shared_ptr, keeps the record alive.
  return dynamic_cast<DataAcquisitionModuleSigInfo*>(info.get());
}

}  // namespace orvex::daq
