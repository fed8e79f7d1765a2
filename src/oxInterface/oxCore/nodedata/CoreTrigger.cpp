#include "oxInterface/oxCore/nodedata/CoreTrigger.hpp"

#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/numeric/numeric.hpp"
#include "utils/text/regex.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include <map>

namespace orvex {
namespace {

enum class SourceKind { demod, auxIn, impedance, counter, triggers, none };

// The tables and patterns below are made once and never destroyed: the
// library's threads may still read them as the process exits.
SourceKind sourceKind(const std::string& lowerPath) {
  static const std::pair<const boost::regex*, SourceKind> patterns[] = {
      {&utils::lastingRegex("/dev[0-9]+/demods/[0-9]+/sample", boost::regex::icase), SourceKind::demod},
      {&utils::lastingRegex("/dev[0-9]+/auxins/[0-9]+/sample", boost::regex::icase), SourceKind::auxIn},
      {&utils::lastingRegex("/dev[0-9]+/imps/[0-9]+/sample", boost::regex::icase), SourceKind::impedance},
      {&utils::lastingRegex("/dev[0-9]+/cnts/[0-9]+/sample", boost::regex::icase), SourceKind::counter},
      {&utils::lastingRegex("/dev[0-9]+/triggers/streams/[0-9]+/sample", boost::regex::icase),
       SourceKind::triggers},
  };
  for (const auto& [pattern, kind] : patterns) {
    if (boost::regex_search(lowerPath, *pattern)) return kind;
  }
  return SourceKind::none;
}

std::map<std::string, uint32_t> numbered(const std::string& prefix, uint32_t first, uint32_t last,
                                         uint32_t firstBits) {
  std::map<std::string, uint32_t> table;
  for (uint32_t n = first; n <= last; ++n) table[prefix + std::to_string(n)] = firstBits << (n - first);
  return table;
}

const std::map<std::string, uint32_t>& hwTable(SourceKind kind) {
  using Table = std::map<std::string, uint32_t>;
  static const Table& demod = *new const Table([] {
    std::map<std::string, uint32_t> t = {
        {"trigin3", 1},           {"trigdio0", 1},         {"trigin4", 2},           {"trigdio1", 2},
        {"trigin1", 4},           {"trigin2", 8},          {"trigout3", 16},         {"trigout4", 32},
        {"trigout1", 64},         {"trigout2", 128},       {"trigdemod4phase", 256}, {"trigdemod1phase", 256},
        {"trigdemod8phase", 512}, {"trigdemod2phase", 512}};
    t.merge(numbered("trigawgtrig", 1, 4, 1024));
    t.merge(numbered("trigawgmarker", 1, 4, 16384));
    return t;
  }());
  static const Table& counter = *new const Table([] {
    std::map<std::string, uint32_t> t = {{"trigin3", 1}, {"trigin4", 2}, {"trigin1", 4}, {"trigin2", 8}};
    t.merge(numbered("trigawgtrig", 1, 4, 1024));
    t.merge(numbered("triginhd", 1, 8, 1));
    return t;
  }());
  static const Table& triggers = *new const Table([] {
    std::map<std::string, uint32_t> t = numbered("trigin", 1, 8, 1);
    t.merge(numbered("trigawgtrig", 1, 4, 1));
    t.merge(numbered("trigmiss", 1, 8, 1));
    return t;
  }());
  static const Table& none = *new const Table;
  switch (kind) {
    case SourceKind::demod:
    case SourceKind::impedance:
      return demod;
    case SourceKind::counter:
      return counter;
    case SourceKind::triggers:
      return triggers;
    default:
      return none;
  }
}

// 255 when the text names no signal of a demodulator or impedance sample.
uint8_t demodSignal(const std::string& text) {
  static const auto& exact = *new const std::map<std::string, uint8_t>{
      {"x", 0},      {"realz", 0},  {"y", 1},      {"imagz", 1},  {"r", 2},
      {"absz", 2},   {"theta", 3},  {"angle", 3},  {"phasez", 3}, {"phase", 5},
      {"auxin0", 6}, {"param0", 6}, {"auxin1", 7}, {"param1", 7}, {"dio", 8}};
  const auto found = exact.find(text);
  if (found != exact.end()) return found->second;
  if (boost::algorithm::starts_with(text, "freq")) return 4;
  if (boost::algorithm::starts_with(text, "trig")) return 254;
  return 255;
}

}  // namespace

void TriggerSettings::setHysteresis(double h) {
  hysteresis = h;
  risingOffset = (edge & 1) != 0 ? -h : 0;
  fallingOffset = (edge & 2) != 0 ? h : 0;
}

void TriggerSettings::setEdge(uint64_t e) {
  edge = e;
  setHysteresis(hysteresis);
}

void oxTrigger::process(const OXEvent& /*event*/, std::deque<TriggerEvent>& /*queue*/, uint64_t /*limit*/,
                        uint64_t /*timestamp*/) {}

bool oxTrigger::acceptTrigger(uint64_t now, uint64_t triggerTime) {
  if (!holdoffElapsed(now)) {
    ++holdoffCounter_;
    return false;
  }
  hasTriggered_ = true;
  holdoffCounter_ = 0;
  lastTriggerTick_ = triggerTime;
  return true;
}

bool oxTrigger::consumeFoundLevel() {
  if (!settings_->findLevel || !levelFound_) return false;
  levelFound_ = false;
  findSampleCount_ = 0;
  return true;
}

void oxTrigger::drainEvents(oxDataChunk<CoreDouble>& chunk) {
  if (chunk.data.empty()) {
    // A buffer period's points, one per sample of the trigger signal, go
    // over whole: the chunk's recycled buffer collects the next period's.
    chunk.data.swap(pendingEvents_);
  } else {
    chunk.data.insert(chunk.data.end(), pendingEvents_.begin(), pendingEvents_.end());
  }
  pendingEvents_.clear();
}

std::vector<CoreDouble> oxTrigger::takePointStorage() {
  std::vector<CoreDouble> storage;
  storage.swap(pendingEvents_);
  storage.clear();
  return storage;
}

void oxTrigger::reusePointStorage(std::vector<CoreDouble> storage) {
  if (storage.capacity() <= pendingEvents_.capacity()) return;
  storage.assign(pendingEvents_.begin(), pendingEvents_.end());
  pendingEvents_.swap(storage);
}

bool oxTrigger::preTriggerStep(uint64_t now) {
  if (preTriggerFirst_) {
    preTriggerFirst_ = false;
    if (settings_->delay < 0) {
      preTriggerEndTick_ = now + static_cast<uint64_t>(truncateToInt64(-settings_->delay / timeBase_));
      return true;
    }
  } else if (static_cast<int64_t>(now - preTriggerEndTick_) < 1) {
    return true;
  }
  preTriggerPending_ = false;
  return false;
}

bool oxTrigger::holdoffElapsed(uint64_t now) const {
  if (!hasTriggered_) return true;
  if (holdoffCounter_ < settings_->holdoffCount) return false;
  return now - lastTriggerTick_ > truncateToUint64(settings_->holdoffTime / timeBase_);
}

uint64_t oxTrigger::accumulateFindLevel(uint64_t now, double value) {
  if (findSampleCount_ == 0) {
    findMin_ = value;
    findMax_ = value;
    findStartTick_ = now;
    findDurationTicks_ = truncateToUint64(0.1 / timeBase_);
  } else {
    findMin_ = std::min(findMin_, value);
    findMax_ = std::max(findMax_, value);
    if (now - findStartTick_ > findDurationTicks_) {
      const uint64_t edge = settings_->edge;
      foundHysteresis_ = (findMax_ - findMin_) * (edge == 1 || edge == 2 ? 0.1 : 0.2);
      const uint64_t type = settings_->type;
      foundLevel_ = type == 4 || type == 7 ? 0.0 : (findMin_ + findMax_) / 2;
      levelFound_ = true;
    }
  }
  return ++findSampleCount_;
}

uint8_t signalIndexFromNode(const PathSignalPair& pair) {
  const std::string path = boost::algorithm::to_lower_copy(pair.path);
  const std::string text = boost::algorithm::to_lower_copy(pair.signalText);
  uint8_t index = 255;
  switch (sourceKind(path)) {
    case SourceKind::demod:
    case SourceKind::impedance:
      index = demodSignal(text);
      break;
    case SourceKind::auxIn:
      index = text == "auxin0" ? 6 : text == "auxin1" ? 7 : 255;
      break;
    case SourceKind::counter:
      index = text == "value" ? 9 : boost::algorithm::starts_with(text, "trig") ? 254 : 255;
      break;
    case SourceKind::triggers:
      index = 254;
      break;
    case SourceKind::none:
      break;
  }
  if (index == 255) {
    OX_THROW(OXAPIException("Illegal source path/signal for trigger: " + joinPathSignal(pair) + "."));
  }
  return index;
}

uint32_t hwTriggerIndexFromNode(const PathSignalPair& pair) {
  const std::string path = boost::algorithm::to_lower_copy(pair.path);
  const std::string text = boost::algorithm::to_lower_copy(pair.signalText);
  const auto& table = hwTable(sourceKind(path));
  const auto found = table.find(text);
  if (found == table.end()) {
    OX_THROW(OXAPIException("Illegal source path/signal for HW trigger: " + joinPathSignal(pair) + "."));
  }
  return found->second;
}

double getDemodSampleValue(const oxTrigger& trigger, const CoreDemodSample& sample) {
  switch (trigger.settings().source) {
    case 0:
      return sample.x;
    case 1:
      return sample.y;
    case 2:
      return hypotenuse(sample.x, sample.y);
    case 3:
      return phaseAngle(sample.x, sample.y);
    case 4:
      return sample.frequency;
    case 5:
      return sample.phase;
    case 6:
      return sample.auxIn0;
    case 7:
      return sample.auxIn1;
    case 8:
      return sample.dio;
    default:
      OX_THROW(OXAPIException("Illegal source for demodulator trigger."));
  }
}

double getAuxInSampleValue(const oxTrigger& trigger, const CoreAuxInSample& sample) {
  switch (trigger.settings().source) {
    case 6:
      return sample.ch0;
    case 7:
      return sample.ch1;
    default:
      OX_THROW(OXAPIException("Illegal source for auxin trigger."));
  }
}

double getImpedanceSampleValue(const oxTrigger& trigger, const CoreImpedanceSample& sample) {
  switch (trigger.settings().source) {
    case 0:
      return sample.realZ;
    case 1:
      return sample.imagZ;
    case 2:
      return hypotenuse(sample.realZ, sample.imagZ);
    case 3:
      return phaseAngle(sample.realZ, sample.imagZ);
    case 4:
      return sample.frequency;
    case 5:
      return sample.phase;
    case 6:
      return sample.param0;
    case 7:
      return sample.param1;
    default:
      OX_THROW(OXAPIException("Illegal source for impedance trigger."));
  }
}

}  // namespace orvex
