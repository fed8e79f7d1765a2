// The emission of plays, command-table entries and streamed plays, and the
// decision where the play settings are sent again.

#include "EmissionFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace orvex::awg {
namespace {

using testing::EmissionFixture;
using testing::cachePointer;
using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

PlaySettings atRate(int32_t rate) {
  PlaySettings s;
  s.channelMask = 1;
  s.rate = rate;
  return s;
}

TEST(PrefetchEmissionSettings, NeededWhereTheSettingsInForceDiffer) {
  const PlaySettings one = atRate(1);
  const PlaySettings two = atRate(2);
  {
    SCOPED_TRACE("predecessor in the sequence");
    EmissionFixture f(eVRXLI);
    NodePtr a = f.play(f.wave("a", 64));
    NodePtr b = f.play(f.wave("b", 64));
    Prefetch& p = f.over({a, b});
    a->settingsAfter = one;
    b->settingsAfter = one;
    EXPECT_FALSE(p.needsPlaySettings(b));
    b->settingsAfter = two;
    EXPECT_TRUE(p.needsPlaySettings(b));
  }
  {
    SCOPED_TRACE("first play of a loop body");
    EmissionFixture f(eVRXLI);
    NodePtr before = f.play(f.wave("a", 64));
    NodePtr inside = f.play(f.wave("b", 64));
    NodePtr loop = f.loop({inside});
    Prefetch& p = f.over({before, loop});
    before->settingsAfter = two;
    inside->settingsAfter = two;
    loop->settingsAfter = one;
    EXPECT_TRUE(p.needsPlaySettings(inside));
    loop->settingsAfter = two;
    EXPECT_FALSE(p.needsPlaySettings(inside));
    before->settingsAfter = one;
    EXPECT_TRUE(p.needsPlaySettings(inside));
  }
  {
    SCOPED_TRACE("after a loop that may not run");
    EmissionFixture f(eVRXLI);
    NodePtr before = f.play(f.wave("a", 64));
    NodePtr inside = f.play(f.wave("b", 64));
    NodePtr after = f.play(f.wave("c", 64));
    NodePtr loop = f.loop({inside});
    Prefetch& p = f.over({before, loop, after});
    before->settingsAfter = one;
    inside->settingsAfter = two;
    loop->settingsAfter = two;
    after->settingsAfter = two;
    EXPECT_TRUE(p.needsPlaySettings(after));
    loop->runsAtLeastOnce = true;
    EXPECT_FALSE(p.needsPlaySettings(after));
  }
  {
    SCOPED_TRACE("first play of a branch arm");
    EmissionFixture f(eVRXLI);
    NodePtr before = f.play(f.wave("a", 64));
    NodePtr arm = f.play(f.wave("b", 64));
    NodePtr other = f.play(f.wave("c", 64));
    NodePtr branch = f.branch({{arm}, {other}});
    Prefetch& p = f.over({before, branch});
    before->settingsAfter = one;
    arm->settingsAfter = one;
    other->settingsAfter = two;
    branch->settingsAfter = two;
    EXPECT_FALSE(p.needsPlaySettings(arm));
    EXPECT_TRUE(p.needsPlaySettings(other));
  }
  {
    SCOPED_TRACE("branch opening a loop body");
    EmissionFixture f(eVRXLI);
    NodePtr before = f.play(f.wave("a", 64));
    NodePtr arm = f.play(f.wave("b", 64));
    NodePtr branch = f.branch({{arm}});
    NodePtr loop = f.loop({branch});
    Prefetch& p = f.over({before, loop});
    before->settingsAfter = one;
    loop->settingsAfter = one;
    arm->settingsAfter = one;
    EXPECT_FALSE(p.needsPlaySettings(arm));
    before->settingsAfter = two;
    EXPECT_TRUE(p.needsPlaySettings(arm));
  }
  {
    SCOPED_TRACE("silent play");
    EmissionFixture f(ePXAWG);
    NodePtr silence =
        f.node(f.builders->playPlaceholder(nullptr, false, false, false, 0, 0x3FFF, false, -1, 100, -1, 0));
    Prefetch& p = f.over({silence});
    silence->settingsAfter = two;
    EXPECT_FALSE(p.needsPlaySettings(silence));
  }
}

TEST(PrefetchEmissionPlays, SettingsCommandBeforeThePlay) {
  EmissionFixture f(eVRXLI);
  NodePtr a = f.play(f.wave("a", 64));
  NodePtr b = f.play(f.wave("b", 64));
  NodePtr loadA = f.loadFor(a, cachePointer(0, 128));
  NodePtr loadB = f.loadFor(b, cachePointer(128, 128), 51, 61);
  Prefetch& p = f.over({loadA, loadB, a, b});
  a->settingsAfter = atRate(1);
  b->settingsAfter = atRate(1);
  // The same settings: nothing to send.
  EXPECT_EQ(f.blockOf(b), Lines{"wvf R61, R0, 128"});
  EXPECT_EQ(f.blockOf(a), (Lines{"cwvf 4194305", "wvf R60, R0, 128"}));
  // Precompensation flags reach bit 30: the word goes through a register.
  EmissionFixture g(eVRXLI);
  NodePtr c = g.play(g.wave("c", 64));
  NodePtr loadC = g.loadFor(c, cachePointer(0, 128));
  g.over({loadC, c});
  c->settingsAfter = atRate(3);
  c->playSettings.precompFlags = 1;
  EXPECT_EQ(g.blockOf(c), (Lines{"addi R1, R0, 1", "addiu R1, R1, 263168", "cwvfr R1", "wvf R60, R0, 128"}));
  ASSERT_EQ(g.prefetch->collectedSettings().size(), 1u);
  EXPECT_EQ(g.prefetch->collectedSettings()[0].precompFlags, 1u);
  EXPECT_EQ(p.collectedSettings().size(), 1u);
}

TEST(PrefetchEmissionPlays, WaveformlessPlayOfSilence) {
  for (const uint32_t type : {ePXAWG, eVRXLI}) {
    EmissionFixture f(type);
    NodePtr silence =
        f.node(f.builders->playPlaceholder(nullptr, false, false, false, 0, 0x3FFF, false, -1, 1000, -1, 0));
    f.over({silence});
    // Without silent plays to skip: the bytes of 1000 one-channel samples.
    EXPECT_EQ(f.blockOf(silence), type == ePXAWG ? Lines{"wvfs 0, R0, 1000"} : Lines{"wvf R0, R0, 2000"});
  }
  EmissionFixture f(eVRXLI);
  NodePtr variable =
      f.node(f.builders->playPlaceholder(nullptr, false, false, false, 0, 0x3FFF, false, -1, 1000, 9, 0));
  f.over({variable});
  EXPECT_EQ(f.blockOf(variable), (Lines{"addi R1, R9, 0", "ssl R1, R1", "wvf R0, R1, 0"}));
}

TEST(PrefetchEmissionPlays, CachedPlays) {
  {
    SCOPED_TRACE("empty cache pointer: only the core sync and the settings");
    EmissionFixture f(ePXAWG);
    f.config.groupSize = 2;
    NodePtr play = f.play(f.wave("a", 64));
    NodePtr load = f.loadFor(play, cachePointer(0, 0));
    f.over({load, play});
    play->settingsAfter = atRate(3);
    EXPECT_EQ(f.blockOf(play), (Lines{"st R0, 110", "cwvf 4194305"}));
  }
  {
    SCOPED_TRACE("the whole cache of a VRX in two halves");
    EmissionFixture f(eVRXLI);
    NodePtr play = f.play(f.wave("a", 65536));
    NodePtr load = f.loadFor(play, cachePointer(0, 131072));
    f.over({load, play});
    EXPECT_EQ(f.blockOf(play), (Lines{"wvf R60, R0, 65536", "addi R3, R60, 65536", "wvf R3, R0, 65536"}));
  }
  {
    SCOPED_TRACE("the whole cache of a PXAWG in one play");
    EmissionFixture f(ePXAWG);
    NodePtr play = f.play(f.wave("a", 524288));
    NodePtr load = f.loadFor(play, cachePointer(0, 1048576));
    f.over({load, play});
    EXPECT_EQ(f.blockOf(play), (Lines{"addi R3, R0, 0", "addiu R3, R3, 256", "wvf R60, R3, 0"}));
  }
  {
    SCOPED_TRACE("variable length in plain mode: the address is computed");
    EmissionFixture f(eVRXLI);
    NodePtr play = f.play(f.wave("a", 64, 2));
    play->reg = 7;
    play->lengthOverride = 300;
    NodePtr load = f.loadFor(play, cachePointer(0, 256));
    Prefetch& p = f.over({load, play});
    p.plan();
    ASSERT_TRUE(p.plainMode());
    EXPECT_EQ(f.blockOf(play),
              (Lines{"addi R1, R7, 0", "ssl R1, R1", "ssl R1, R1", "addr R1, R60", "wvf R1, R0, 1200"}));
  }
  {
    SCOPED_TRACE("variable length from a large buffer");
    EmissionFixture f(eVRXLI);
    NodePtr play = f.play(f.wave("a", 64));
    play->reg = 7;
    play->lengthOverride = 1000;
    NodePtr load = f.loadFor(play, cachePointer(0, 0x2000));
    f.over({load, play});
    EXPECT_EQ(f.blockOf(play), (Lines{"wvf R60, R0, 1000", "addi R1, R50, 1000", "addi R2, R60, 1000",
                                      "prf R1, R2, 1000", "wprf", "wvf R2, R0, 1000"}));
  }
}

TEST(PrefetchEmissionPlays, TableEntryWords) {
  EmissionFixture f(eVRXLI);
  auto w = f.wave("a", 64);
  NodePtr table = f.node(f.builders->tablePlaceholder(5, w, false, false, -1, 0, false, -1, 0));
  NodePtr load = f.loadFor(table, cachePointer(0x100, 128));
  NodePtr unloaded = f.node(f.builders->tablePlaceholder(6, w, false, false, -1, 0, false, -1, 0));
  Prefetch& p = f.over({load, table, unloaded});
  EXPECT_EQ(f.blockOf(table), (Lines{"addi R2, R0, 1", "addiu R2, R2, 1024", "addi R1, R0, 1029", "st R1, 98",
                                     "st R2, 99", "addi R1, R0, 5", "st R1, 98", "st R60, 99",
                                     "addi R2, R0, 128", "addi R1, R0, 2053", "st R1, 98", "st R2, 99"}));
  EXPECT_TRUE(f.blockOf(unloaded).empty());
  EXPECT_EQ(p.collectedSettings().size(), 1u);
}

// Runs a streamed play's block on a small model of the sequencer and
// returns the bytes it plays; -1 when it does not end.
int64_t playedBytes(const std::vector<AsmEntry>& block, std::map<int32_t, int64_t> regs) {
  std::map<std::string, std::size_t> labels;
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block[i].instruction.opcode == op::labelRecord) labels[block[i].instruction.label] = i;
  }
  const auto r = [&regs](int32_t n) { return n <= 0 ? int64_t{0} : regs[n]; };
  int64_t played = 0;
  std::size_t pc = 0;
  for (int steps = 0; pc < block.size(); ++steps) {
    if (steps > 100000) return -1;
    const Assembler& a = block[pc++].instruction;
    const int64_t v = a.values.empty() ? 0 : a.values[0];
    switch (a.opcode) {
      case op::addi:
        regs[a.regA] = r(a.regC) + v;
        break;
      case op::addiu:
        regs[a.regA] = r(a.regC) + (v << 12);
        break;
      case op::xnori:
        regs[a.regA] = ~(r(a.regC) ^ v) & 0xFFFFFFFF;
        break;
      case op::xnorr:
        regs[a.regB] = ~(r(a.regB) ^ r(a.regC)) & 0xFFFFFFFF;
        break;
      case op::addr:
        regs[a.regB] = r(a.regB) + r(a.regC);
        break;
      case op::subr:
        regs[a.regB] = r(a.regB) - r(a.regC);
        break;
      case op::ssl:
        regs[a.regB] = r(a.regB) << 1;
        break;
      case op::wvfe:
        played += v;
        break;
      case op::wvf:
        played += r(a.regC) + v;
        break;
      case op::brgz:
        if (r(a.regC) > 0) pc = labels.at(a.label);
        break;
      case op::jmp:
        pc = labels.at(a.label);
        break;
      default:
        break;
    }
  }
  return played;
}

TEST(PrefetchEmissionStream, LoopShapes) {
  EmissionFixture f(ePXAWG);
  auto w = f.wave("a", 2048);
  w->address = 8192;
  NodePtr whole = f.play(w);
  NodePtr withRest = f.play(w);
  withRest->lengthOverride = 2098;
  const uint32_t mask = ~((0x1000u + 1024) ^ 0x1000u);
  NodePtr load = f.loadFor(whole, cachePointer(0x1000, 2048, 5, mask));
  NodePtr load2 = f.loadFor(withRest, cachePointer(0x1000, 2048, 5, mask), 51, 61);
  f.over({load, whole, load2, withRest});
  // 4096 bytes: four whole halves of 1024, no rest.
  EXPECT_EQ(f.blockOf(whole),
            (Lines{"addi R1, R0, 12288", "addi R2, R60, 0", "addi R3, R50, 0", "play0:", "wvfe R2, 1024",
                   "xnori R2, R2, -1025", "addi R3, R3, 1024", "addi R4, R3, 1", "subr R4, R1",
                   "brgz R4, done2", "prf R3, R2, 1024", "wprf", "jmp play0", "done2:"}));
  // 4196 bytes: the same halves and a last piece of 100 bytes.
  EXPECT_EQ(f.blockOf(withRest),
            (Lines{"addi R5, R0, 12288", "addi R6, R61, 0", "addi R7, R51, 0", "play3:", "wvfe R6, 1024",
                   "xnori R6, R6, -1025", "addi R7, R7, 1024", "addi R8, R7, 1", "subr R8, R5",
                   "prf R7, R6, 1024", "wprf", "brgz R8, last4", "jmp play3", "last4:", "wvfe R6, 100",
                   "xnori R6, R6, -1025", "done5:"}));
  // Labels carry line 0, the rest of the block the placeholder's line.
  for (const auto& entry : f.result) {
    if (entry.instruction.opcode == op::labelRecord) {
      EXPECT_EQ(entry.line, 0u);
    }
  }
}

TEST(PrefetchEmissionStream, VariableLengthAndLargeHalves) {
  {
    EmissionFixture f(ePXAWG);
    auto w = f.wave("a", 2048, 2);
    NodePtr play = f.play(w);
    play->reg = 7;
    play->lengthOverride = 1024;
    NodePtr load = f.loadFor(play, cachePointer(0, 2048, 5, 0xFFFFFBFF));
    f.over({load, play});
    const Lines block = f.blockOf(play);
    ASSERT_GE(block.size(), 5u);
    // The end moves by the register's samples, shifted once per channel.
    EXPECT_EQ(Lines(block.begin(), block.begin() + 5),
              (Lines{"addi R1, R0, 4096", "addi R2, R7, 0", "ssl R2, R0", "ssl R2, R0", "addr R1, R2"}));
  }
  {
    EmissionFixture f(ePXAWG);
    NodePtr play = f.play(f.wave("a", 64));
    play->lengthOverride = 2097152;
    NodePtr load = f.loadFor(play, cachePointer(0, 0x200000, 3, 0xFFEFFFFF));
    f.over({load, play});
    const Lines block = f.blockOf(play);
    // A half of 1 MiB does not fit the play's value field.
    EXPECT_THAT(block, ::testing::IsSupersetOf({"addi R4, R0, 0", "addiu R4, R4, 256", "wvf R2, R4, 0"}));
  }
}

// Whatever the play's length against its buffer, the loop ends and plays
// exactly the play's own bytes; a negative rest never occurs.
TEST(PrefetchEmissionStream, PlaysExactlyItsOwnBytes) {
  struct Case {
    uint32_t segments;
    uint32_t samples;
  };
  const Case cases[] = {{5, 2048}, {5, 2098}, {4, 750}, {4, 250}, {4, 512}, {2, 600}, {3, 1536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.segments) + " segments, " + std::to_string(c.samples) + " samples");
    EmissionFixture f(ePXAWG);
    auto w = f.wave("a", 4096);
    w->address = 8192;
    NodePtr play = f.play(w);
    play->lengthOverride = c.samples;
    NodePtr load = f.loadFor(play, cachePointer(0x1000, 2048, c.segments, ~((0x1000u + 1024) ^ 0x1000u)));
    f.over({load, play});
    f.emitted();
    std::vector<AsmEntry> block;
    for (const auto& entry : f.result) {
      if (entry.node == play) break;
      block.push_back(entry);
      if (entry.node) block.clear();
    }
    EXPECT_EQ(playedBytes(block, {{50, 8192}, {60, 0x1000}}), int64_t{c.samples} * 2);
  }
}

}  // namespace
}  // namespace orvex::awg
