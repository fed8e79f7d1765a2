// The segment assembler and the pass-through processor on hand-made blocks:
// what reaches the processor, what the segment wave holds and what is
// logged, for sound segments and for every kind of broken scope data.

#include "modules/scope/general_event_processor.hpp"
#include "modules/scope/scope_processor.hpp"
#include "modules/scope/scope_segment_assembler.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/mem/observer_ptr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using namespace scope;

// Blocks built by hand go through a ScopeSegmentAssembler into a processor, and the tests read the
// outcome from addBlock's return value, the last wave in the shared history and the captured log.
// The first tests use a processor that counts the calls it gets, the next ones the pass-through
// processor. The NodeDataProcessor tests start one step earlier, from raw events whose value bytes
// are laid out here, and also check the device times kept beside the history. Chains are built
// anew for each case, because assembler, processor and history carry state from block to block. A
// last test covers the ObserverPtr on its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Counts what the assembler asks of it; entries as the pass-through makes
// them.
class RecordingProcessor final : public ScopeProcessor {
 public:
  using ScopeProcessor::ScopeProcessor;
  // Counts and clears nothing, so entries made before a reset stay in the history. The case of a
  // continuation with more channels relies on this: it expects one reset and still looks at the
  // wave begun before it.
  void reset() override { ++resets; }
  std::shared_ptr<ScopeChunk> startSegment(const CoreScopeWave& block) override {
    ++starts;
    // The entry gets a wave with the block's header and no samples. Whatever sample sizes the
    // tests find in it later were therefore set outside this class, which is how the claim test
    // can tell a sized segment from a refused one.
    auto chunk = newHistoryEntry(std::make_shared<ChunkHeader>(block.startTimestamp, "entry"), 0);
    chunk->data.push_back(CoreScopeWave::copyHeader(block));
    return chunk;
  }
  void updateSegment(ScopeChunk& /*segment*/) override { ++updates; }
  // Called for segments that ended sound. In the cases below a flagged segment may reach its last
  // block and still leave this count at 0.
  void finishSegment(ScopeChunk& /*segment*/) override {
    ++finishes;
    finishHistoryEntry();
  }
  int resets = 0, starts = 0, updates = 0, finishes = 0;
};

// The order of the members matters: they are initialised as declared, and the processor takes the
// address of `settings` and shares the history and tracker, while the assembler takes the
// processor. Destruction runs the other way, so `settings` outlives both users. A copied Chain
// would still point at the settings of the first.
struct Chain {
  ScopeSettings settings;
  std::shared_ptr<ScopeHistoryNode> history = std::make_shared<ScopeHistoryNode>(true);
  std::shared_ptr<TimeTracker> tracker = makeTimeTrackerShared();
  std::shared_ptr<RecordingProcessor> processor = std::make_shared<RecordingProcessor>(
      &settings, history, std::make_shared<ChunkNameGenerator>(), tracker);
  ScopeSegmentAssembler assembler{processor};
  // Needs a history with at least one entry holding a wave; the table test checks for an empty
  // history before it calls this.
  const CoreScopeWave& lastWave() const { return history->lastChunk().data.back(); }
};

// A block holding its own samples: `values` as they lie in the block.
CoreScopeWave block(uint32_t sequence, uint32_t number, uint64_t total, uint32_t count, bool last,
                    uint8_t format, uint32_t channels, const std::vector<double>& values = {}) {
  CoreScopeWave b;
  b.dt = 1e-6;
  b.sequenceNumber = sequence;
  b.blockNumber = number;
  b.totalSamples = total;
  b.sampleCount = count;
  b.blockMarker = last ? 1 : 0;
  b.sampleFormat = format;
  b.enabledChannelCount = channels;
  // The flags stop at four channels, while enabledChannelCount keeps the number asked for.
  for (uint32_t c = 0; c < channels && c < 4; ++c) b.channelEnable[c] = 1;
  // The two times differ, and the first also differs by block, so a test that compares them
  // notices when one is stored in place of the other.
  b.timestamp = 1000 + number;
  b.startTimestamp = 500;
  std::vector<double> v = values;
  // With no values given, the block is filled with number * 100 + i: block 1 with two channels and
  // a count of 2 holds 100, 101, 102, 103. The fill follows `count` and not `total`, so a block
  // can claim a huge segment and stay small itself. A block without channels stays empty.
  if (v.empty()) {
    for (uint64_t i = 0; i < uint64_t{channels} * count; ++i)
      v.push_back(static_cast<double>(number * 100 + i));
  }
  for (double x : v) {
    // The low two bits choose the vector, so 4 and 8 fill the int16 samples as 0 does, and 5 the
    // int32 samples as 1 does. Type 3 has no vector of its own and lands among the floats; the
    // assembler is expected to refuse it.
    switch (format & 3) {
      case 0:
        b.samplesInt16.push_back(static_cast<int16_t>(x));
        break;
      case 1:
        b.samplesInt32.push_back(static_cast<int32_t>(x));
        break;
      default:
        b.samplesFloat.push_back(static_cast<float>(x));
        break;
    }
  }
  return b;
}

// Reads the wave's own vectors and not its views. Each of the three types fits a double exactly,
// so the results can be compared with == and need no tolerance.
std::vector<double> samplesOf(const CoreScopeWave& w) {
  switch (w.sampleFormatCode()) {
    case 0:
      return {w.samplesInt16.begin(), w.samplesInt16.end()};
    case 1:
      return {w.samplesInt32.begin(), w.samplesInt32.end()};
    default:
      return {w.samplesFloat.begin(), w.samplesFloat.end()};
  }
}

struct AssemblyCase {
  const char* name;
  std::vector<CoreScopeWave> blocks;
  // One expected return per block; the loop indexes it by block number, so it must not be shorter
  // than `blocks`.
  std::vector<bool> returns;
  int finishes;
  int resets;
  // Compared with bit 4 of the wave's flags alone; other bits may be set unnoticed.
  uint8_t flags;                // of the last segment wave
  std::vector<double> samples;  // of the last segment wave; empty: not checked
  const char* logged;           // nullptr: nothing expected
};

// Interleaved blocks are expected to come out channel after channel: {10, 20, 11, 21} and {12, 22,
// 13, 23} end as 10 to 13 followed by 20 to 23. A flagged segment keeps what was copied before the
// fault and zeros after it. In the oversized case 2 + 3 samples exceed the total of 4, so the
// second block invalidates the shot.
TEST(ScopeSegmentAssembly, BlocksBecomeSegmentsOrAreFlaggedAndDropped) {
  CoreScopeWave nanFirst = block(1, 0, 2, 2, true, 0, 1);
  // Only the first of the case's three blocks has this dt. The step from NaN to 1e-6 accounts for
  // the one reset expected; the last two blocks agree with each other.
  nanFirst.dt = kNaN;
  CoreScopeWave otherSegments = block(2, 0, 2, 2, true, 0, 1);
  otherSegments.totalSegments = 4;
  // Continues sequence 1, which began with one channel, with two. None of its values may reach the
  // wave, so {1, 2, 0, 0} is expected: the first block's samples, then the untouched rest.
  CoreScopeWave widened = block(1, 1, 4, 2, true, 0, 2);
  widened.channelEnable = {1, 1, 0, 0};
  // Declares four samples and holds two. The block is refused whole, so even the two values
  // present are not copied and the wave stays all zeros.
  CoreScopeWave shortOfValues = block(1, 0, 4, 4, true, 0, 1, {1, 2});

  // clang-format off
  const std::vector<AssemblyCase> cases = {
      {"three blocks", {block(1, 0, 6, 2, false, 0, 1, {1, 2}), block(1, 1, 6, 2, false, 0, 1, {3, 4}),
                        block(1, 2, 6, 2, true, 0, 1, {5, 6})},
       {false, false, true}, 1, 0, 0, {1, 2, 3, 4, 5, 6}, nullptr},
      {"interleaved int16 of two channels", {block(1, 0, 4, 2, false, 4, 2, {10, 20, 11, 21}),
                                             block(1, 1, 4, 2, true, 4, 2, {12, 22, 13, 23})},
       {false, true}, 1, 0, 0, {10, 11, 12, 13, 20, 21, 22, 23}, nullptr},
      {"interleaved int32", {block(1, 0, 2, 2, true, 5, 2, {1 << 20, -7, 3, 8})},
       {true}, 1, 0, 0, {1 << 20, 3, -7, 8}, nullptr},
      {"contiguous float of two channels", {block(1, 0, 3, 3, true, 2, 2, {0.5, 1.5, 2.5, -1, -2, -3})},
       {true}, 1, 0, 0, {0.5, 1.5, 2.5, -1, -2, -3}, nullptr},
      {"interleaved float", {block(1, 0, 2, 2, true, 6, 2, {0.25, -0.25, 0.75, -0.75})},
       {true}, 1, 0, 0, {0.25, 0.75, -0.25, -0.75}, nullptr},
      {"missing block", {block(1, 0, 6, 2, false, 0, 1), block(1, 2, 6, 2, true, 0, 1)},
       {false, true}, 0, 0, 4, {}, "Inconsistent segment assembly detected, ignoring segment."},
      {"sequence break", {block(1, 0, 6, 2, false, 0, 1), block(2, 1, 6, 2, false, 0, 1),
                          block(1, 2, 6, 2, true, 0, 1)},
       {false, false, false}, 0, 0, 0, {},
       "Detected non-matching sequence in continuation scope block. Lost data? Skip until next segment."},
      {"continuation without a segment", {block(1, 1, 4, 2, true, 0, 1)}, {false}, 0, 0, 0, {}, nullptr},
      {"oversized block", {block(1, 0, 4, 2, false, 0, 1), block(1, 1, 4, 3, true, 0, 1)},
       {false, true}, 0, 0, 4, {},
       "Actual number of samples in scope blocks exceeds 'totalSamples'. Invalidating scope shot."},
      {"NaN dt resets on every later block", {nanFirst, block(2, 0, 2, 2, true, 0, 1), block(3, 0, 2, 2, true, 0, 1)},
       {true, true, true}, 3, 1, 0, {}, nullptr},
      {"another segment count resets once", {block(1, 0, 2, 2, true, 0, 1), otherSegments,
                                             [] { auto b = block(3, 0, 2, 2, true, 0, 1); b.totalSegments = 4; return b; }()},
       {true, true, true}, 3, 1, 0, {}, nullptr},
      {"no enabled channel", {block(1, 0, 4, 2, false, 0, 0), block(1, 1, 4, 2, true, 0, 0)},
       {false, true}, 1, 0, 0, {}, nullptr},
      {"sample type 3", {block(1, 0, 2, 2, true, 3, 1, {0, 0})}, {false}, 0, 0, 0, {}, "Unknown scope sample format 3"},
      {"format byte 8", {block(1, 0, 2, 2, true, 8, 2, {1, 2, 3, 4})},
       {true}, 1, 0, 4, {0, 0, 0, 0}, "Not supported scope sample format, scope block ignored."},
      {"continuation with more channels", {block(1, 0, 4, 2, false, 0, 1, {1, 2}), widened},
       {false, true}, 0, 1, 4, {1, 2, 0, 0}, "Inconsistent segment assembly detected"},
      {"block holding fewer values than it declares", {shortOfValues},
       {true}, 0, 0, 4, {0, 0, 0, 0}, "Inconsistent segment assembly detected"},
  };
  // clang-format on
  for (const AssemblyCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CapturedLog log;
    Chain chain;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      // True means that the last block of a running segment was taken in, not that the segment was
      // sound: the case with a missing block returns true and finishes nothing. After a sequence
      // break even a block marked last returns false, since its segment is no longer being
      // assembled.
      EXPECT_EQ(chain.assembler.addBlock(c.blocks[i]), c.returns[i]) << "block " << i;
    }
    EXPECT_EQ(chain.processor->finishes, c.finishes);
    EXPECT_EQ(chain.processor->resets, c.resets);
    EXPECT_EQ(chain.assembler.records(), static_cast<uint64_t>(c.finishes));
    // A case without a text checks nothing here; it does not assert that the log stayed empty.
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.contains(c.logged)) << c.logged;
    }
    // A continuation with no segment before it creates no entry, so there is no last wave to look
    // at.
    if (chain.history->empty()) continue;
    const CoreScopeWave& wave = chain.lastWave();
    EXPECT_EQ(wave.flags & 4, c.flags);
    // The stored format keeps just the sample type. An interleaved int32 block of format 5 leaves
    // a wave of format 1, because its samples now lie channel after channel.
    EXPECT_EQ(wave.sampleFormat & ~3, 0);
    if (!c.samples.empty()) {
      EXPECT_EQ(samplesOf(wave), c.samples);
    }
  }
  // The format byte and the channel count are logged once per channel.
  testing::CapturedLog log;
  Chain chain;
  chain.assembler.addBlock(block(1, 0, 2, 2, true, 8, 2, {1, 2, 3, 4}));
  EXPECT_EQ(log.count("Not supported scope sample format, scope block ignored."), 2u);
}

// The segment is sized from its first block's header before any other
// block arrived: up to the bound it is, past it the block is refused and
// nothing is allocated, however large the claim.
TEST(ScopeSegmentAssembly, AFirstBlockClaimingMoreThanASegmentMayTakeIsRefused) {
  // Worked in floats, kBound / 4 is 67,108,864 values, as the static_assert in the processor's
  // tests states. Three channels of 22,369,621 samples make 67,108,863 values and fit; one more
  // sample per channel makes 67,108,866 and does not.
  constexpr uint64_t kBound = kMaxScopeRecordBytes;
  struct Claim {
    uint8_t format;
    uint32_t channels;
    uint64_t total;
    bool fits;
  };
  // clang-format off
  const std::vector<Claim> claims = {
      {0, 1, kBound / 2, true},
      {0, 1, kBound / 2 + 1, false},
      {6, 3, kBound / 4 / 3, true},  // a bound that is no multiple of the channels
      {2, 3, kBound / 4 / 3 + 1, false},
      {5, 4, kBound / 16 + 1, false},
      {0, 1, 9196350443721195520u, false},
      {1, 4, std::numeric_limits<uint64_t>::max(), false},  // channels times total beyond 64 bits
      {0, 0, std::numeric_limits<uint64_t>::max(), true},   // no channel, no memory
  };
  // clang-format on
  for (const Claim& c : claims) {
    SCOPED_TRACE(::testing::Message()
                 << "format " << int{c.format} << ", " << c.channels << " channels, total " << c.total);
    testing::CapturedLog log;
    // Local to the loop, so that the memory of a claim that fits, up to the whole bound, is
    // released before the next claim is tried.
    Chain chain;
    // Neither block is marked last, so both calls return false whether the claim fits or not. The
    // refusal shows in the log, in the updates and in the wave's size instead.
    EXPECT_FALSE(chain.assembler.addBlock(block(1, 0, c.total, 2, false, c.format, c.channels)));
    EXPECT_FALSE(chain.assembler.addBlock(block(1, 1, c.total, 2, false, c.format, c.channels)));
    const std::string refusal = "Scope block declares " + std::to_string(c.total) +
                                " samples per channel and " + std::to_string(c.channels) +
                                " channels, more than the " + std::to_string(kBound) +
                                " bytes a scope segment may take. Segment dropped.";
    EXPECT_EQ(log.contains(refusal), !c.fits);
    // A refused claim still gets its entry, since startSegment runs before the refusal shows; that
    // entry's wave stays without samples.
    EXPECT_EQ(chain.processor->starts, 1);
    // A refused segment is dropped: its continuation is not assembled.
    EXPECT_EQ(chain.processor->updates, c.fits ? 2 : 0);
    const CoreScopeWave& wave = chain.lastWave();
    const std::size_t values = wave.samplesInt16.size() + wave.samplesInt32.size() + wave.samplesFloat.size();
    // The product is taken only for claims that fit, so the one that would pass 64 bits is never
    // multiplied here. With no channels it is 0 however large the total.
    EXPECT_EQ(values, c.fits ? c.channels * c.total : 0u);
  }
}

TEST(ScopeSegmentAssembly, SamplesViewedAtAnOddAddressAreCopied) {
  // Blocks view their event's memory, where samples need not be aligned.
  std::vector<uint8_t> event(1 + 4 * sizeof(int32_t));
  const int32_t values[4] = {7, -8, 9, -10};
  // Copied bytewise, because one byte past the start of the buffer is no valid address for an
  // int32_t.
  std::memcpy(event.data() + 1, values, sizeof values);
  CoreScopeWave b = block(1, 0, 2, 2, true, 5, 2, {0, 0, 0, 0});
  // The block's own samples go, leaving the view as the source. `event` has to outlive `b`, which
  // merely points into it. The two interleaved channels 7, -8, 9, -10 must come out as 7, 9 and
  // -8, -10.
  b.samplesInt32.clear();
  b.viewInt32 = reinterpret_cast<const int32_t*>(event.data() + 1);
  Chain chain;
  EXPECT_TRUE(chain.assembler.addBlock(b));
  EXPECT_EQ(samplesOf(chain.lastWave()), (std::vector<double>{7, 9, -8, -10}));
}

// Built in the same order as Chain and for the same reason. The processor is handed straight to
// the assembler, so the tests see its work through the history and the assembler's counters.
struct PassThrough {
  ScopeSettings settings;
  std::shared_ptr<ScopeHistoryNode> history = std::make_shared<ScopeHistoryNode>(true);
  std::shared_ptr<TimeTracker> tracker = makeTimeTrackerShared();
  ScopeSegmentAssembler assembler{std::make_shared<PassThroughScopeProcessor>(
      &settings, history, std::make_shared<ChunkNameGenerator>(), tracker)};
};

// Lengths 0 and 1 both keep all four records. Each record's first sample is its sequence number,
// so with length 3 the front holding 2 shows that record 1 was dropped. The count can be read
// without settling, as a history this short is trimmed on each append.
TEST(PassThroughScopeProcessor, HistoryIsTrimmedToItsLengthAboveOne) {
  for (const uint64_t length : {3u, 1u, 0u}) {
    SCOPED_TRACE(length);
    PassThrough p;
    p.settings.historyLength = length;
    for (uint32_t s = 1; s <= 4; ++s)
      EXPECT_TRUE(p.assembler.addBlock(block(s, 0, 2, 2, true, 0, 1, {double(s), 0})));
    EXPECT_EQ(p.history->chunkCount(), length == 3 ? 3u : 4u);
    // The oldest go first.
    EXPECT_EQ(p.history->chunks().front()->data.back().samplesInt16[0], length == 3 ? 2 : 1);
    for (const auto& chunk : p.history->chunks()) EXPECT_TRUE(chunk->header->isFinished());
    // Counts the records finished, not those still held: it stays 4 when the history has kept
    // three.
    EXPECT_EQ(p.assembler.records(), 4u);
  }
}

TEST(PassThroughScopeProcessor, ProgressFollowsTheBlocksUntilTheFirstRecord) {
  PassThrough p;
  std::vector<double> progress;
  for (uint32_t n = 0; n < 4; ++n) {
    p.assembler.addBlock(block(1, n, 1000, 250, n == 3, 0, 1));
    progress.push_back(p.assembler.progress());
  }
  EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
  // Opens a second segment and leaves it a quarter full. Progress stays at 1.0 because a record
  // has already been completed, while the newest entry is still unfinished.
  p.assembler.addBlock(block(2, 0, 1000, 250, false, 0, 1));
  EXPECT_EQ(p.assembler.progress(), 1.0);
  EXPECT_FALSE(p.history->lastChunkHeader()->isFinished());
}

TEST(PassThroughScopeProcessor, ChannelsWithoutScalingGetTheExternalScale) {
  PassThrough p;
  // Channel 0 is enabled and has no scaling of its own, so it takes the value derived from this
  // one; the expected 6.1035156e-05 is 2.0 / 32768. Channel 1 brings 0.5 and keeps it, and channel
  // 2, which is not enabled, stays NaN.
  p.settings.externalScaling = 2.0;
  CoreScopeWave b = block(1, 0, 2, 2, true, 0, 2);
  b.channelScaling[1] = 0.5f;
  EXPECT_TRUE(p.assembler.addBlock(b));
  const CoreScopeWave& wave = p.history->lastChunk().data.back();
  EXPECT_FLOAT_EQ(wave.channelScaling[0], 6.1035156e-05f);
  EXPECT_EQ(wave.channelScaling[1], 0.5f);
  EXPECT_TRUE(std::isnan(wave.channelScaling[2]));  // not enabled
  EXPECT_EQ(p.history->lastChunkHeader()->chunkSizeBytes, wave.memorySize());
  EXPECT_EQ(p.history->lastChunkTimestamp(), b.timestamp);
  EXPECT_EQ(p.history->lastChunkHeader()->createdTimestamp, b.startTimestamp);
}

// An event of value type `type` holding `value` bytes.
std::unique_ptr<OXEvent> eventOf(uint32_t type, const std::string& path, const std::vector<uint8_t>& value,
                                 uint32_t count) {
  auto event = std::make_unique<OXEvent>();
  // Zeroing the whole event also ends the path: strncpy below copies at most one byte less than
  // the field holds, so the last byte remains 0.
  std::memset(event.get(), 0, sizeof(OXEvent));
  event->valueType = type;
  event->count = count;
  std::strncpy(reinterpret_cast<char*>(event->path), path.c_str(), sizeof event->path - 1);
  // The event points into itself, so it must stay at its address; handing on the unique_ptr does
  // not move it. `value` has to fit into event->data. `count` is taken as given, which lets a test
  // declare more values than it stored.
  event->value = event->data;
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!value.empty()) std::memcpy(event->data, value.data(), value.size());
  return event;
}

std::vector<uint8_t> oldLayoutWave(const std::vector<int16_t>& samples) {
  // Layout: dt in bytes 0 to 7, the sample count in bytes 20 to 23, the samples from byte 24. What
  // lies between stays zero, the time stamps included, so three samples give 30 bytes and a wave
  // without a time of its own.
  std::vector<uint8_t> v(24 + 2 * samples.size());
  const double dt = 1e-6;
  std::memcpy(v.data(), &dt, 8);
  const auto n = static_cast<uint32_t>(samples.size());
  std::memcpy(v.data() + 20, &n, 4);
  std::memcpy(v.data() + 24, samples.data(), 2 * samples.size());
  return v;
}

std::vector<uint8_t> integers(const std::vector<int64_t>& values) {
  std::vector<uint8_t> v(8 * values.size());
  std::memcpy(v.data(), values.data(), v.size());
  return v;
}

// Presents a raw event as node data by passing it to the visitor. It keeps a reference, so the
// event must outlive the holder.
class EventHolder final : public NodeData {
 public:
  explicit EventHolder(const OXEvent& event) : NodeData("p"), event_(event) {}
  void accept(NodeDataVisitor& visitor) override { visitor.visit(event_); }

 private:
  const OXEvent& event_;
};

TEST(NodeDataProcessor, OldLayoutWavesTakeTheDeviceTimeAtApiLevelOne) {
  for (const uint32_t level : {1u, 4u}) {
    SCOPED_TRACE(level);
    ScopeSettings settings;
    settings.mode = 0;
    ApproximateTimestamps timestamps;
    auto history = std::make_shared<ScopeHistoryNode>(true);
    NodeDataProcessor processor(history, &settings, &timestamps, level, makeTimeTrackerShared(),
                                std::make_shared<ChunkNameGenerator>(), 1.0 / 60e6);
    auto time = eventOf(2, "/DEV1234/STATUS/TIME", integers({7, 42}), 2);
    auto none = eventOf(2, "/DEV1234/STATUS/TIME", {}, 0);
    auto wave = eventOf(4, "/DEV1234/SCOPES/0/WAVE", oldLayoutWave({1, 2, 3}), 1);
    auto other = eventOf(3, "/DEV1234/DEMODS/0/SAMPLE", {}, 0);
    EventHolder t(*time), n(*none), w(*wave), o(*other);
    EXPECT_FALSE(processor.process(o));
    EXPECT_TRUE(history->empty());
    EXPECT_FALSE(processor.process(t));
    EXPECT_FALSE(processor.process(n));  // no value: nothing taken
    // The path's DEV1234 is looked up in lower case, and of the values 7 and 42 the last one
    // counts.
    EXPECT_EQ(timestamps.at("dev1234"), 42u);
    // The last value is the last the value area holds; counts beyond it
    // have none there to take.
    constexpr uint32_t kFull = OX_EVENT_DATA_SIZE / sizeof(int64_t);
    auto full = eventOf(2, "/DEV1234/STATUS/TIME", {}, kFull);
    const int64_t last = 99;
    // Puts 99 into the last slot of the value area. A count of kFull ends exactly there, and the
    // two larger counts must yield the same slot rather than read past the event.
    std::memcpy(full->data + OX_EVENT_DATA_SIZE - sizeof last, &last, sizeof last);
    for (const uint32_t count : {kFull, kFull + 1, std::numeric_limits<uint32_t>::max()}) {
      full->count = count;
      EventHolder f(*full);
      EXPECT_FALSE(processor.process(f));
      EXPECT_EQ(timestamps.at("dev1234"), 99u) << count;
    }
    // Brings the device time back from 99 to 42, which the waves below are checked against.
    EXPECT_FALSE(processor.process(t));
    EXPECT_EQ(timestamps.at("dev1234"), 42u);
    EXPECT_TRUE(processor.process(w));
    EXPECT_TRUE(processor.process(w));
    ASSERT_EQ(history->chunkCount(), 2u);
    // At level 1 the first wave takes the device time 42, and the second, with no new time in
    // between, gets 43, so the two records differ. At level 4 the zero from the event's bytes
    // stays.
    const uint64_t first = level == 1 ? 42 : 0;
    EXPECT_EQ(history->chunks()[0]->data.back().timestamp, first);
    EXPECT_EQ(history->chunks()[0]->data.back().triggerTimestamp, first);
    EXPECT_EQ(history->chunks()[0]->header->createdTimestamp, first);
    EXPECT_EQ(history->chunks()[1]->data.back().timestamp, level == 1 ? 43u : 0u);
    EXPECT_EQ(processor.records(), 2u);
  }
}

// A processor of one path at API level 6 and an old-layout wave for it.
struct PathChain {
  ScopeSettings settings;
  ApproximateTimestamps timestamps;
  std::shared_ptr<ScopeHistoryNode> history = std::make_shared<ScopeHistoryNode>(true);
  NodeDataProcessor processor{
      history,   &settings, &timestamps, 6, makeTimeTrackerShared(), std::make_shared<ChunkNameGenerator>(),
      1.0 / 60e6};
  // Declared ahead of `w`, which keeps a reference to the event and must be initialised after it.
  std::unique_ptr<OXEvent> wave = eventOf(4, "/DEV1/SCOPES/0/WAVE", oldLayoutWave({1, 2}), 1);
  EventHolder w{*wave};
};

TEST(NodeDataProcessor, AnUnsupportedModeRefusesTheBlockAndLeavesNoProcessor) {
  PathChain c;
  // The processor holds a pointer to these settings, so a mode changed here applies when it next
  // builds a chain.
  c.settings.mode = 2;
  EXPECT_THAT(testing::thrownBy<OXException>([&] { c.processor.process(c.w); }),
              testing::Threw<OXException>("Unsupported scope module mode."));
  // No chain was left behind: the next block builds a moving-average one.
  c.settings.mode = 1;
  EXPECT_TRUE(c.processor.process(c.w));
  EXPECT_EQ(c.processor.records(), 1u);
  ASSERT_EQ(c.history->chunkCount(), 1u);
  // The wave arrived as int16, and a stored format of 2 means floats, which shows that the
  // averaging processor was built.
  EXPECT_EQ(c.history->lastChunk().data.back().sampleFormat, 2);
}

TEST(NodeDataProcessor, ScopeWavesAndTrqShotsOnOnePathRebuildTheProcessorEachTime) {
  PathChain c;
  TrqScopeVectorData shot;
  shot.assignDouble({1, 2, 3, 4});
  detail::NodeDataHolder<TrqScopeVectorData> trq("p", {shot, shot});
  // The second round shows that the switch works in both directions. The record count starts again
  // with each rebuild, giving 2 and then 1, while the history is kept: three entries a round, six
  // in the end.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(c.processor.process(c.w));
    EXPECT_TRUE(c.processor.process(c.w));
    EXPECT_EQ(c.processor.records(), 2u);
    // Of the polled shots only the last is stored.
    EXPECT_TRUE(c.processor.process(trq));
    EXPECT_EQ(c.processor.records(), 1u);
    EXPECT_EQ(c.processor.progress(), 1.0);
  }
  EXPECT_EQ(c.history->chunkCount(), 6u);
  // A shot the processors cannot read is logged and dropped.
  testing::CapturedLog log;
  TrqScopeVectorData floats;
  // Assigns the base part alone, leaving the shot's other fields as constructed. This gives it
  // float elements, where the shots above hold doubles.
  static_cast<CoreVectorData&>(floats) = CoreVectorData(std::vector<float>{1, 2});
  detail::NodeDataHolder<TrqScopeVectorData> unreadable("p", {floats});
  // The failure comes back as false with a log entry and not as an exception, and no half-made
  // entry is left in the history.
  EXPECT_FALSE(c.processor.process(unreadable));
  EXPECT_TRUE(log.contains("Scope shot dropped: Unsupported data element type in TrqDataProcessor."));
  EXPECT_EQ(c.history->chunkCount(), 6u);
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

// Using an empty pointer throws instead of touching memory. The full one writes through to a local
// variable, which it observes and does not own.
TEST(ObserverPtr, AnEmptyPointerRefusesUseAndAFullOneReachesItsObject) {
  ObserverPtr<int> empty;
  EXPECT_FALSE(empty);
  EXPECT_THAT(testing::thrownBy<OXException>([&] { *empty = 1; }),
              testing::Threw<OXException>("Attempt to use uninitialized ObserverPtr"));
  int value = 3;
  ObserverPtr<int> full(&value);
  *full = 4;
  EXPECT_EQ(value, 4);
  EXPECT_EQ(full.get(), &value);
}

}  // namespace
}  // namespace orvex
