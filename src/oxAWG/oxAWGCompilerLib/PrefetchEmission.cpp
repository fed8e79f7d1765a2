// The planned tree as instructions: a depth-first walk that builds each
// node's block and puts it right before the node's placeholder entry, the
// settings command, the wave-play forms every play shares, and the nodes
// whose code is a single store or wait.
//
// The blocks are gathered per placeholder and the list is built once at
// the end: inserting into the list as the walk goes would move everything
// behind each block and make a long program quadratic. The placeholder of
// a node is the first entry with its asm id; the entries the emission
// builds take new asm ids above every id of the list, so they never stand
// in for one.

#include "oxAWG/oxAWGCompilerLib/AsmCommands.hpp"
#include "oxAWG/oxAWGCompilerLib/CompilerCancel.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Prefetch.hpp"
#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace orvex::awg {
namespace {

// All wave bits and the "no rate" bit: the state before any play.
constexpr uint32_t kStartWord = 0x4FFFC0;
// Largest operand of the one-word settings command and of a play length.
constexpr uint32_t kSettingsOperandLimit = 0x1000000;
constexpr uint32_t kPlayValueLimit = 0x100000;
constexpr uint32_t kPlayValueMax = 0xFFFFF;
constexpr uint32_t kAwgReadyAddress = 146;

}  // namespace

class Prefetch::Emission {
 public:
  explicit Emission(AsmList list) : source_(std::move(list)), blocks_(source_.size()) {
    uint32_t highest = 0;
    for (const auto& entry : source_) highest = std::max(highest, entry.asmId);
    // Asm ids come from a counter, so a table by id is small; ids far above
    // the list's length (a counter set high) go into a hash map instead.
    if (highest <= 4 * source_.size() + 1024) {
      byId_.assign(std::size_t{highest} + 1, kNone);
      for (std::size_t i = source_.size(); i-- > 0;) byId_[source_[i].asmId] = i;
    } else {
      for (std::size_t i = 0; i < source_.size(); ++i) sparseById_.emplace(source_[i].asmId, i);
    }
  }

  std::size_t findCarrier(const Node& node) const {
    std::size_t position = kNone;
    if (!byId_.empty()) {
      if (node.asmId < byId_.size()) position = byId_[node.asmId];
    } else if (const auto found = sparseById_.find(node.asmId); found != sparseById_.end()) {
      position = found->second;
    }
    if (position == kNone) OX_THROW(OXAWGCompilerException(formatMessage(159)));
    return position;
  }

  const AsmEntry& at(std::size_t position) const { return source_[position]; }

  // Blocks for the same placeholder line up in the order they come.
  void insertBefore(std::size_t position, AsmList&& block) {
    inserted_ += block.size();
    AsmList& before = blocks_[position];
    if (before.empty()) {
      before = std::move(block);
    } else {
      append(before, std::move(block));
    }
  }

  void insertAtStart(AsmEntry entry) { start_.push_back(std::move(entry)); }

  AsmList finish() {
    AsmList out;
    out.reserve(start_.size() + source_.size() + inserted_);
    append(out, std::move(start_));
    for (std::size_t i = 0; i < source_.size(); ++i) {
      append(out, std::move(blocks_[i]));
      out.push_back(std::move(source_[i]));
    }
    return out;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Read by the walk; finish() moves the entries out.
  AsmList source_;
  std::vector<std::size_t> byId_;
  std::unordered_map<uint32_t, std::size_t> sparseById_;
  std::vector<AsmList> blocks_;
  AsmList start_;
  std::size_t inserted_ = 0;
};

void Prefetch::append(AsmList& list, AsmList&& more) {
  for (auto& entry : more) list.push_back(std::move(entry));
}

int32_t Prefetch::emitShiftedLength(AsmList& block, int32_t lengthRegister, uint32_t channels) const {
  const int32_t x = newRegister();
  append(block, builders_->addi(x, lengthRegister, 0));
  for (uint32_t i = 0; i < channels; ++i) block.push_back(builders_->ssl(x));
  return x;
}

Prefetch::AsmList Prefetch::emit(AsmList list) {
  Emission emission(std::move(list));
  emitSequence(emission, root_);
  return emission.finish();
}

void Prefetch::emitSequence(Emission& list, const NodePtr& head) {
  if (!head) return;
  if (head == root_ && !uniformSettings_) list.insertAtStart(builders_->cwvf(kStartWord));
  const std::shared_ptr<CancelCallback> cancel = cancelCallback_.lock();
  for (NodePtr node = head; node; node = node->next) {
    emitNode(list, node);
    throwIfCancelled(cancel);
  }
}

void Prefetch::emitNode(Emission& list, const NodePtr& node) {
  const std::size_t position = list.findCarrier(*node);
  const AsmEntry& carrier = list.at(position);
  builders_->setLine(carrier.line);
  if (node->type == eNODE_BRANCH) {
    for (const auto& arm : node->branches) emitSequence(list, arm);
    return;
  }
  if (node->type == eNODE_LOOP) {
    emitSequence(list, node->loopBody);
    return;
  }
  AsmList block;
  switch (node->type) {
    case eNODE_LOAD:
      emitLoad(block, *node);
      break;
    case eNODE_PLAINLOAD:
      emitPlainload(block, *node);
      break;
    case eNODE_PLAY:
      emitPlay(block, node);
      break;
    case eNODE_TABLE:
      emitTable(block, *node);
      break;
    case eNODE_AWG_READY:
      block.push_back(builders_->st(0, kAwgReadyAddress));
      break;
    case eNODE_WTRIG:
      if (coreCount() != 0) block.push_back(builders_->wtrigi(node->wtrigValue));
      break;
    case eNODE_DUMMY_PLAY:
      emitCoreSyncBeforePlay(block);
      break;
    case eNODE_SYNC_BELMAR:
      if (coreCount() >= 2 && config_.deviceType == ePXAWG) block.push_back(builders_->stZeroAt110());
      break;
    case eNODE_SYNC_VESTRA:
      if (coreCount() >= 2) {
        const int32_t a = newRegister();
        const int32_t b = newRegister();
        append(block, builders_->coreSyncHandshake(a, b, config_.groupIndex == 0));
      }
      break;
    default:
      break;
  }
  if (block.empty()) return;
  for (auto& entry : block) entry.groupId = carrier.groupId;
  list.insertBefore(position, std::move(block));
}

void Prefetch::emitCoreSyncBeforePlay(AsmList& block) const {
  if (!singleSlot() && !plainMode_ && coreCount() >= 2 && config_.deviceType == ePXAWG) {
    block.push_back(builders_->stZeroAt110());
  }
}

uint32_t Prefetch::settingsWord(const PlaySettings& settings, int32_t fallbackRate) {
  PlaySettings s = settings;
  if (s.rate < 0) s.rate = fallbackRate;
  return playWord(s);
}

void Prefetch::emitSettingsCommand(AsmList& block, const PlaySettings& settings, int32_t fallbackRate) const {
  const uint32_t word = settingsWord(settings, fallbackRate);
  if (word < kSettingsOperandLimit) {
    block.push_back(builders_->cwvf(word));
    return;
  }
  const int32_t x = newRegister();
  append(block, builders_->addi(x, 0, static_cast<int32_t>(word)));
  block.push_back(builders_->cwvfr(x));
}

Prefetch::AsmList Prefetch::emitWavePlay(int32_t reg, uint32_t bytes, bool useWvfi) const {
  const auto play = [&](int32_t r1, int32_t r2, uint32_t v) {
    return useWvfi ? builders_->wvfi(r1, r2, v) : builders_->wvf(r1, r2, v);
  };
  AsmList out;
  // Compared unsigned: a count of 2 GiB or more does not fit the value
  // field either and goes through a register like any other large one.
  if (bytes < kPlayValueLimit) {
    out.push_back(play(reg, 0, bytes));
    return out;
  }
  const int32_t x = newRegister();
  out = builders_->addi(x, 0, static_cast<int32_t>(bytes));
  out.push_back(play(reg, x, 0));
  return out;
}

Prefetch::AsmList Prefetch::emitWavePlayVariable(int32_t reg, int32_t lengthRegister, bool useWvfi) const {
  const int32_t x = newRegister();
  AsmList out = builders_->addi(x, lengthRegister, 0);
  out.push_back(builders_->ssl(x));
  out.push_back(useWvfi ? builders_->wvfi(reg, x, 0) : builders_->wvf(reg, x, 0));
  return out;
}

Prefetch::AsmList Prefetch::emitShortPlay(bool flag, int32_t lengthRegister, uint32_t samples) const {
  AsmList out;
  const int32_t selector = flag ? 1 : 0;
  if (samples < kPlayValueLimit) {
    out.push_back(builders_->wvfs(selector, lengthRegister, samples));
    return out;
  }
  // The value field takes the largest count it holds; the register carries
  // the rest, on top of R0 when the play has no length register.
  const int32_t x = newRegister();
  out = builders_->addi(x, lengthRegister < 0 ? 0 : lengthRegister,
                        static_cast<int32_t>(samples - kPlayValueMax));
  out.push_back(builders_->wvfs(selector, x, kPlayValueMax));
  return out;
}

}  // namespace orvex::awg
