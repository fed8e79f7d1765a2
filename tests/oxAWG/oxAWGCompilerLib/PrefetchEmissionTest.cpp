// The emission's walk and placement, the short sequences, the wave-play
// forms and the loads, as listings of hand-built planned trees.

#include "EmissionFixture.hpp"

#include "oxAWG/oxAWGCompilerLib/CompilerCancel.hpp"
#include "oxAWG/oxAWGCompilerLib/Optimizer.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

namespace orvex::awg {
namespace {

using ::orvex::testing::Threw;
using ::orvex::testing::thrownBy;
using testing::EmissionFixture;
using testing::cachePointer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;

std::string id(const NodePtr& n) { return "<" + std::to_string(n->asmId) + ">"; }

class ScriptedCancel : public CancelCallback {
 public:
  explicit ScriptedCancel(std::function<bool()> answer) : answer_(std::move(answer)) {}
  bool operator()() override {
    ++calls;
    return answer_();
  }
  int calls = 0;

 private:
  std::function<bool()> answer_;
};

TEST(PrefetchEmission, StartWordPlacementLineAndGroup) {
  EmissionFixture f(eVRXLI);
  auto w = f.wave("a", 64);
  w->address = 8192;
  NodePtr play = f.play(w);
  NodePtr load = f.loadFor(play, cachePointer(256, 128));
  Prefetch& p = f.over({load, play});
  auto list = f.list();
  std::swap(list[1], list[2]);
  // root, load, play
  list[1].line = 11;
  list[1].groupId = 3;
  list[2].line = 12;
  list[2].groupId = 4;
  const auto out = p.emit(list);
  EXPECT_THAT(testing::listing(out),
              ElementsAre("cwvf 5242816", id(p.root()), "addi R50, R0, 8192", "addi R60, R0, 256",
                          "prf R50, R60, 128", "wprf", id(load), "wvf R60, R0, 128", id(play)));
  EXPECT_EQ(out[0].groupId, -1);
  for (std::size_t i = 2; i <= 5; ++i) {
    EXPECT_EQ(out[i].line, 11u);
    EXPECT_EQ(out[i].groupId, 3);
  }
  EXPECT_EQ(out[7].line, 12u);
  EXPECT_EQ(out[7].groupId, 4);
  // The placeholders stay as they were, behind their blocks.
  EXPECT_EQ(out[6].node, load);
  EXPECT_EQ(out[6].line, 11u);
  EXPECT_EQ(out[8].node, play);
  // The input is left alone.
  EXPECT_EQ(list.size(), 3u);
}

TEST(PrefetchEmission, UniformSettingsGoOutOnceAtTheTopLoad) {
  EmissionFixture f(eVRXLI);
  NodePtr play = f.play(f.wave("a", 64));
  NodePtr load = f.loadFor(play, cachePointer(256, 128));
  Prefetch& p = f.over({load, play});
  p.notePlaySettings(play);
  ASSERT_TRUE(p.uniformSettings());
  // One channel, rate -1 at a global rate of -1: bit 22 and channel bit 0.
  EXPECT_EQ(f.blockOf(p.root()), Lines{"cwvf 4194305"});
  EXPECT_EQ(f.result.front().instruction.toString(), "\tcwvf 4194305");
  ASSERT_EQ(p.collectedSettings().size(), 1u);
  EXPECT_EQ(p.collectedSettings()[0].channelMask, 1u);
  EXPECT_EQ(f.blockOf(play), Lines{"wvf R60, R0, 128"});
}

// Fresh registers show the order in which the nodes were emitted: arms in
// their order (a null arm emits nothing), the loop body, then the next node.
TEST(PrefetchEmission, WalkIsDepthFirstInBranchOrder) {
  EmissionFixture f(eVRXLI);
  f.config.groupSize = 2;
  NodePtr last = f.node(f.builders->syncPlaceholder());
  NodePtr inLoop = f.node(f.builders->syncPlaceholder());
  NodePtr secondArm = f.node(f.builders->syncPlaceholder());
  NodePtr firstArm = f.node(f.builders->syncPlaceholder());
  NodePtr branch = f.branch({{firstArm}, {}, {secondArm}});
  NodePtr loop = f.loop({inLoop});
  f.over({branch, loop, last});
  f.emitted();
  EXPECT_EQ(f.blockOf(firstArm).at(1), "addiu R2, R2, 1024");
  EXPECT_EQ(f.blockOf(secondArm).at(1), "addiu R4, R4, 1024");
  EXPECT_EQ(f.blockOf(inLoop).at(1), "addiu R6, R6, 1024");
  EXPECT_EQ(f.blockOf(last).at(1), "addiu R8, R8, 1024");
  EXPECT_TRUE(f.blockOf(branch).empty());
  EXPECT_TRUE(f.blockOf(loop).empty());
}

TEST(PrefetchEmission, ShortSequences) {
  struct Case {
    const char* what;
    uint32_t deviceType;
    uint32_t nodeType;
    uint64_t cores;
    bool singleSlot;
    Lines block;
  };
  const Case cases[] = {
      {"awg_ready", eTRQSG, eNODE_AWG_READY, 1, false, {"st R0, 146"}},
      {"wtrig without cores", ePXAWG, eNODE_WTRIG, 0, false, {}},
      {"wtrig", ePXAWG, eNODE_WTRIG, 1, false, {"wtrigi 3"}},
      {"dummyPlay, two cores", ePXAWG, eNODE_DUMMY_PLAY, 2, false, {"st R0, 110"}},
      {"dummyPlay, one core", ePXAWG, eNODE_DUMMY_PLAY, 1, false, {}},
      {"dummyPlay, single slot", ePXAWG, eNODE_DUMMY_PLAY, 2, true, {}},
      {"dummyPlay, not a PXAWG", eTRQQA, eNODE_DUMMY_PLAY, 2, false, {}},
      {"Belmar sync, one core", ePXAWG, eNODE_SYNC_BELMAR, 1, false, {}},
      {"Belmar sync, two cores", ePXAWG, eNODE_SYNC_BELMAR, 2, false, {"st R0, 110"}},
      {"Belmar sync, single slot", ePXAWG, eNODE_SYNC_BELMAR, 2, true, {"st R0, 110"}},
      {"Belmar sync, not a PXAWG", eTRQQA, eNODE_SYNC_BELMAR, 2, false, {}},
      {"Vestra sync, one core", eVRXLI, eNODE_SYNC_VESTRA, 1, false, {}},
      {"setvar", eVRXLI, eNODE_SETVAR, 2, false, {}},
      {"unknown kind", eVRXLI, 3, 2, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EmissionFixture f(c.deviceType);
    f.config.groupSize = c.cores;
    f.config.waveformAllocationFlag = c.singleSlot ? 1 : 0;
    NodePtr n = f.marker(c.nodeType);
    n->wtrigValue = 3;
    f.over({n});
    EXPECT_EQ(f.blockOf(n), c.block);
  }
}

TEST(PrefetchEmission, VestraSyncHandshakeByCoreIndex) {
  for (const uint64_t core : {0u, 1u}) {
    EmissionFixture f(eVRXLI);
    f.config.groupSize = 2;
    f.config.groupIndex = core;
    NodePtr sync = f.node(f.builders->syncPlaceholder());
    f.over({sync});
    const Lines block = f.blockOf(sync);
    // The first core raises its own flag; the others theirs.
    EXPECT_EQ(block.at(1), "addiu R2, R2, 1024");
    EXPECT_THAT(block, ::testing::Contains(core == 0 ? "st R1, 68" : "st R1, 69"));
  }
}

TEST(PrefetchEmission, MissingPlaceholderStopsWithMessage159) {
  EmissionFixture f(eVRXLI);
  NodePtr wtrig = f.node(f.builders->wtrigPlaceholder(1));
  Prefetch& p = f.over({wtrig});
  auto list = f.list();
  list.pop_back();
  EXPECT_THAT(thrownBy<OXAWGCompilerException>([&] { p.emit(list); }),
              Threw<OXAWGCompilerException>("invalid identifier while placing the fetch and play commands"));
}

TEST(PrefetchEmission, CancelInterruptsOrPassesItsException) {
  const auto program = [](EmissionFixture& f) -> Prefetch& {
    NodePtr inner = f.node(f.builders->wtrigPlaceholder(2));
    return f.over({f.node(f.builders->wtrigPlaceholder(1)), f.loop({inner})});
  };
  {
    EmissionFixture f(eVRXLI);
    Prefetch& p = program(f);
    auto cancel = std::make_shared<ScriptedCancel>([] { return false; });
    p.setCancelCallback(cancel);
    EXPECT_EQ(p.emit(f.list()).size(), f.list().size() + 3);
    // Root, wtrig, the loop's body, the loop.
    EXPECT_EQ(cancel->calls, 4);
  }
  {
    EmissionFixture f(eVRXLI);
    Prefetch& p = program(f);
    auto cancel = std::make_shared<ScriptedCancel>([] { return true; });
    p.setCancelCallback(cancel);
    EXPECT_THAT(thrownBy<OXInterruptException>([&] { p.emit(f.list()); }),
                Threw<OXInterruptException>("Compiler interrupted."));
    EXPECT_EQ(cancel->calls, 1);
  }
  {
    EmissionFixture f(eVRXLI);
    Prefetch& p = program(f);
    int calls = 0;
    auto cancel = std::make_shared<ScriptedCancel>([&calls]() -> bool {
      if (++calls == 3) throw std::runtime_error("stop here");
      return false;
    });
    p.setCancelCallback(cancel);
    EXPECT_THAT(thrownBy<std::runtime_error>([&] { p.emit(f.list()); }),
                Threw<std::runtime_error>("stop here"));
  }
}

TEST(PrefetchEmission, SettingsWord) {
  struct Case {
    PlaySettings s;
    int32_t fallback;
    uint32_t word;
  };
  const auto settings = [](uint32_t mask, int32_t rate, uint32_t field) {
    PlaySettings s;
    s.channelMask = mask;
    s.rate = rate;
    s.waveField = field;
    return s;
  };
  Case cases[] = {
      {settings(1, -1, 0), 3, 13},
      {settings(1, -1, 0), -1, 0x400001},
      {settings(3, 0, 0x12345), 0, 0x38D143},
      {settings(3, 2, 0x3FFF), 0, 0x809F09},
      {settings(3, 0, 5), 0, 0x800141},
      {settings(2, 0, 0), 0, 0x7F000002},
  };
  cases[2].s.highMask = true;
  cases[3].s.flagB = true;
  cases[4].s.noWaveform = true;
  cases[5].s.markerBits = 0x1F;
  cases[5].s.modeBits = 7;
  cases[5].s.precompFlags = 5;
  for (const auto& c : cases)
    EXPECT_EQ(Prefetch::settingsWord(c.s, c.fallback), c.word) << std::hex << c.word;
}

TEST(PrefetchEmission, WavePlayForms) {
  EmissionFixture f(ePXAWG);
  Prefetch& p = f.over({});
  EXPECT_THAT(testing::listing(p.emitWavePlay(5, 0xFFFFF, false)), ElementsAre("wvfe R5, 1048575"));
  EXPECT_THAT(testing::listing(p.emitWavePlay(5, 0x100000, false)),
              ElementsAre("addi R1, R0, 0", "addiu R1, R1, 256", "wvf R5, R1, 0"));
  EXPECT_THAT(testing::listing(p.emitWavePlayVariable(5, 7, false)),
              ElementsAre("addi R2, R7, 0", "ssl R2, R0", "wvf R5, R2, 0"));
  EXPECT_THAT(testing::listing(p.emitShortPlay(true, -1, 0xFFFFF)), ElementsAre("wvfs 1, R0, 1048575"));
  // Without a length register the rest goes on top of R0.
  EXPECT_THAT(testing::listing(p.emitShortPlay(false, -1, 0x100000)),
              ElementsAre("addi R3, R0, 1", "wvfs 0, R3, 1048575"));
  EXPECT_THAT(testing::listing(p.emitShortPlay(false, 9, 0x100005)),
              ElementsAre("addi R4, R9, 6", "wvfs 0, R4, 1048575"));
  // 2 GiB and more does not fit the value field either.
  EXPECT_THAT(testing::listing(p.emitWavePlay(9, 0x80000000u, false)),
              ElementsAre("addi R5, R0, 0", "addiu R5, R5, 524288", "wvf R9, R5, 0"));
}

TEST(PrefetchEmission, LongSilentPlayWithoutLengthRegister) {
  EmissionFixture f(ePXAWG);
  NodePtr silence =
      f.node(f.builders->playPlaceholder(nullptr, false, false, false, 0, 0x3FFF, false, -1, 1048576, -1, 0));
  f.over({silence});
  EXPECT_EQ(f.blockOf(silence), (Lines{"addi R1, R0, 1", "wvfs 0, R1, 1048575"}));
}

// The planner's own trees, in both modes: every placeholder stays in place
// and in order, every play of a waveform plays, and every branch of the
// emitted code has its label.
TEST(PrefetchEmission, PlannedProgramsEmitWhole) {
  for (const uint64_t samples : {64u, 40000u}) {
    SCOPED_TRACE(samples);
    EmissionFixture f(eVRXLI);
    auto a = f.wave("a", samples);
    auto b = f.wave("b", samples);
    auto c = f.wave("c", samples);
    std::vector<NodePtr> plays{f.play(a), f.play(b), f.play(a), f.play(c), f.play(b), f.play(c)};
    NodePtr loop = f.loop({plays[1], plays[2]});
    NodePtr branch = f.branch({{plays[3]}, {plays[4]}});
    Prefetch& p = f.over({plays[0], loop, branch, plays[5]});
    p.prepare();
    p.plan();
    EXPECT_EQ(p.plainMode(), samples == 64u);
    const auto in = f.list();
    f.result = p.emit(in);
    const auto& out = f.result;
    std::size_t next = 0;
    std::set<std::string> labels;
    std::vector<std::string> targets;
    for (const auto& entry : out) {
      if (next < in.size() && entry.asmId == in[next].asmId) ++next;
      const uint32_t opcode = entry.instruction.opcode;
      if (opcode == op::labelRecord) {
        EXPECT_TRUE(labels.insert(entry.instruction.label).second);
      }
      if (opcode == op::brgz || opcode == op::brz || opcode == op::jmp)
        targets.push_back(entry.instruction.label);
    }
    EXPECT_EQ(next, in.size());
    for (const auto& target : targets) EXPECT_EQ(labels.count(target), 1u) << target;
    // The optimiser takes the code as it comes and fits it into R1 to R15.
    std::vector<std::string> errors;
    Optimizer optimizer(
        f.constants, 255, [&errors](const std::string& text, int32_t) { errors.push_back(text); },
        [](const std::string&, int32_t) {});
    for (const auto& entry : optimizer.optimize(out)) {
      for (const int32_t reg : {entry.instruction.regA, entry.instruction.regB, entry.instruction.regC}) {
        EXPECT_LE(reg, 15) << entry.instruction.toString();
      }
    }
    EXPECT_TRUE(errors.empty());
    for (const auto& play : plays) {
      const Lines block = f.blockOf(play);
      EXPECT_TRUE(std::any_of(block.begin(), block.end(), [](const std::string& line) {
        return line.rfind("wvf", 0) == 0;
      })) << play->asmId;
    }
  }
}

TEST(PrefetchEmissionLoads, CacheModeForms) {
  struct Case {
    const char* what;
    uint32_t deviceType;
    Cache::PointerPtr pointer;
    bool last;
    Lines block;
  };
  const Case cases[] = {
      {"size 0", eVRXLI, cachePointer(0, 0), false, {}},
      {"whole buffer",
       eVRXLI,
       cachePointer(256, 128),
       false,
       {"addi R50, R0, 8192", "addi R60, R0, 256", "prf R50, R60, 128", "wprf"}},
      {"last of its sequence",
       eVRXLI,
       cachePointer(256, 128),
       true,
       {"addi R50, R0, 8192", "prf R50, R60, 128", "wprf"}},
      {"streamed",
       eVRXLI,
       cachePointer(0, 2048, 3),
       false,
       {"addi R50, R0, 8192", "addi R60, R0, 0", "prf R50, R60, 1024", "wprf"}},
      {"the whole cache",
       ePXAWG,
       cachePointer(0, 1048576),
       false,
       {"addi R50, R0, 8192", "addi R60, R0, 0", "prf R50, R60, 524288", "addi R1, R60, 0",
        "addiu R1, R1, 128", "addi R2, R50, 0", "addiu R2, R2, 128", "wprf", "prf R2, R1, 524288", "wprf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EmissionFixture f(c.deviceType);
    auto w = f.wave("a", 64);
    w->address = 8192;
    NodePtr play = f.play(w);
    NodePtr load = f.loadFor(play, c.pointer);
    if (c.last) {
      f.over({play, load});
    } else {
      f.over({load, play});
    }
    EXPECT_EQ(f.blockOf(load), c.block);
  }
}

TEST(PrefetchEmissionLoads, SizeZeroKeepsItsOffsetRegisterUnset) {
  EmissionFixture f(eVRXLI);
  NodePtr play = f.play(f.wave("a", 64));
  NodePtr load = f.loadFor(play, cachePointer(0, 0), -1);
  f.over({load, play});
  EXPECT_TRUE(f.blockOf(load).empty());
  EXPECT_EQ(load->offsetRegister, -1);
}

TEST(PrefetchEmissionLoads, SingleSlotPrefetchLimit) {
  struct Case {
    bool fifo;
    bool resident;
    uint32_t size;
    Lines block;
  };
  const Case cases[] = {
      {false, true, 100000, {"addi R50, R0, 8192", "prf R50, R0, 16384"}},
      {true, true, 100000, {"addi R50, R0, 8192", "prf R50, R0, 8192"}},
      // Rounded up to whole FIFO units after the limit.
      {true, true, 5000, {"addi R50, R0, 8192", "prf R50, R0, 8192"}},
      {false, true, 5000, {"addi R50, R0, 8192", "prf R50, R0, 5000"}},
      {false, false, 100000, {"addi R50, R0, 8192"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fifo) + " " + std::to_string(c.resident) + " " + std::to_string(c.size));
    EmissionFixture f(ePXAWG);
    f.config.waveformAllocationFlag = 1;
    f.config.fifoPlayMode = c.fifo;
    auto w = f.wave("a", 64);
    w->address = 8192;
    NodePtr play = f.play(w);
    NodePtr load = f.loadFor(play, cachePointer(0, c.size));
    load->residentMark = c.resident;
    f.over({load, play});
    EXPECT_EQ(f.blockOf(load), c.block);
  }
}

TEST(PrefetchEmissionLoads, VariableLength) {
  struct Case {
    Cache::PointerPtr pointer;
    Lines block;
  };
  const Case cases[] = {
      {cachePointer(0, 0x800),
       {"addi R50, R0, 8192", "addi R60, R0, 0", "addi R1, R7, 0", "ssl R1, R1", "ssl R1, R1", "addr R50, R1",
        "wwvf", "prf R50, R60, 2048", "wprf"}},
      {cachePointer(0, 0x2000, 2),
       {"addi R50, R0, 8192", "addi R60, R0, 0", "wwvf", "addi R1, R7, 0", "ssl R1, R1", "ssl R1, R1",
        "addr R50, R1", "prf R50, R60, 4096", "wprf"}},
  };
  for (const auto& c : cases) {
    EmissionFixture f(eVRXLI);
    auto w = f.wave("a", 64, 2);
    w->address = 8192;
    NodePtr play = f.play(w);
    NodePtr load = f.loadFor(play, c.pointer);
    load->reg = 7;
    f.over({load, play});
    EXPECT_EQ(f.blockOf(load), c.block);
  }
}

TEST(PrefetchEmissionLoads, Plainload) {
  EmissionFixture f(eVRXLI);
  auto w = f.wave("a", 64, 2);
  w->address = 8192;
  NodePtr variable = f.node(f.builders->plainLoadPlaceholder(w, 7, 300));
  NodePtr whole = f.node(f.builders->plainLoadPlaceholder(w, -1, 0));
  NodePtr empty = f.node(f.builders->plainLoadPlaceholder(nullptr, -1, 0));
  f.over({variable, whole, empty});
  EXPECT_EQ(f.blockOf(variable), (Lines{"addi R1, R0, 8192", "addi R2, R7, 0", "ssl R2, R2", "ssl R2, R2",
                                        "addr R1, R2", "prf R1, R0, 1200"}));
  EXPECT_EQ(variable->offsetRegister, 1);
  // 64 samples on two channels of 16 bits; no wait follows a plainload.
  EXPECT_EQ(f.blockOf(whole), (Lines{"addi R3, R0, 8192", "prf R3, R0, 256"}));
  EXPECT_TRUE(f.blockOf(empty).empty());
}

}  // namespace
}  // namespace orvex::awg
