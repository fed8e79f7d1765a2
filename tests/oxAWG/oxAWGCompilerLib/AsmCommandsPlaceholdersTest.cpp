#include "PrefetchFixture.hpp"

#include <gtest/gtest.h>

namespace orvex::awg {
namespace {

using testing::PrefetchFixture;

TEST(PlaceholderTest, EveryPlaceholderCarriesANodeOfItsKindWithTheEntrysId) {
  PrefetchFixture f(eVRXLI);
  const AsmCommands& b = *f.builders;
  f.builders->setLine(7);
  auto w = f.wave("w", 32);
  const std::pair<AsmEntry, uint32_t> cases[] = {
      {b.loadPlaceholder(), eNODE_LOAD},
      {b.branchPlaceholder(), eNODE_BRANCH},
      {b.loopPlaceholder(), eNODE_LOOP},
      {b.setvarPlaceholder(5), eNODE_SETVAR},
      {b.ratePlaceholder(3), eNODE_RATE},
      {b.lockPlaceholder(w), eNODE_LOCK},
      {b.unlockPlaceholder(w), eNODE_UNLOCK},
      {b.syncPlaceholder(), eNODE_SYNC_VESTRA},
      {b.tablePlaceholder(4, w, false, false, 0, 0, false, -1, 0), eNODE_TABLE},
      {b.wtrigPlaceholder(9), eNODE_WTRIG},
      {b.dummyPlayPlaceholder(), eNODE_DUMMY_PLAY},
      {b.setPrecompPlaceholder(2), eNODE_SET_PRECOMP},
      {b.plainLoadPlaceholder(nullptr, 6, 40), eNODE_PLAINLOAD},
      {b.playPlaceholder(w, false, false, false, 0, 0, false, -1, 0, -1, 0), eNODE_PLAY},
  };
  for (const auto& [entry, type] : cases) {
    ASSERT_TRUE(entry.node);
    EXPECT_EQ(entry.node->type, type);
    EXPECT_EQ(entry.node->asmId, entry.asmId);
    EXPECT_EQ(entry.instruction.opcode, 0xFFFFFFFFu);
    EXPECT_EQ(entry.instruction.toString(), "\t");
    EXPECT_EQ(entry.line, 7u);
    EXPECT_EQ(entry.keep, 0);
    EXPECT_EQ(entry.groupId, -1);
  }
  EXPECT_EQ(cases[3].first.node->reg, 5);
  EXPECT_EQ(cases[4].first.node->globalRate, 3);
  EXPECT_EQ(cases[5].first.node->waveform, w);
  EXPECT_EQ(cases[8].first.node->tableIndex, 4);
  EXPECT_EQ(cases[9].first.node->wtrigValue, 9u);
  EXPECT_EQ(cases[11].first.node->precompValue, 2);
  // A plain load without a waveform keeps its operands and no waveform.
  const Node& plain = *cases[12].first.node;
  EXPECT_EQ(plain.reg, 6);
  EXPECT_EQ(plain.lengthOverride, 40u);
  EXPECT_FALSE(plain.waveform);
}

TEST(PlaceholderTest, ChannelMasksAndMarkerBitsOfBothGenerations) {
  PrefetchFixture vestra(eVRXLI);
  PrefetchFixture belmar(ePXAWG);
  auto two = belmar.wave("two", 32, 2);
  two->signal.channelMarkers = {1, 2};
  auto one = belmar.wave("one", 32, 1);
  one->signal.channelMarkers = {1};
  struct Case {
    const PrefetchFixture* f;
    WaveformPtr w;
    bool second;
    uint32_t mask;
    uint32_t markers;
  };
  const Case cases[] = {
      {&vestra, two, false, 3, 0}, {&belmar, two, false, 3, 13}, {&belmar, one, false, 1, 1},
      {&belmar, one, true, 2, 4},  {&vestra, one, true, 2, 0},   {&belmar, nullptr, true, 0, 0},
  };
  for (const Case& c : cases) {
    const PlaySettings s = c.f->builders->makePlaySettings(c.w, c.second, true, false, false, 0, 0, false, 0);
    EXPECT_EQ(s.channelMask, c.mask);
    EXPECT_EQ(s.markerBits, c.markers);
    EXPECT_EQ(s.noWaveform, !c.w);
  }
  const auto silence =
      belmar.builders->playPlaceholder(nullptr, false, false, false, 0, 0x3FFF, false, -1, 0, 7, 0);
  EXPECT_EQ(silence.node->playSettings.channelMask, 0u);
  EXPECT_TRUE(silence.node->playSettings.noWaveform);
  EXPECT_EQ(silence.node->lengthRegister, 7);
  // A table without a waveform is never a play of silence.
  const auto table = belmar.builders->tablePlaceholder(1, nullptr, false, false, 0, 0, false, -1, 0);
  EXPECT_FALSE(table.node->playSettings.noWaveform);
}

TEST(PlaceholderTest, PlayWordFields) {
  const auto word = [](auto change) {
    PlaySettings s;
    s.channelMask = 3;
    s.rate = 0;
    change(s);
    return playWord(s);
  };
  EXPECT_EQ(word([](PlaySettings&) {}), 3u);
  EXPECT_EQ(word([](PlaySettings& s) { s.rate = 3; }), 3u | 3u << 2);
  EXPECT_EQ(word([](PlaySettings& s) { s.rate = -1; }), 3u | 1u << 22);
  EXPECT_EQ(word([](PlaySettings& s) { s.rate = 21; }), 3u | 5u << 2);
  EXPECT_EQ(word([](PlaySettings& s) { s.waveField = 0x7FFF; }), 3u | 0x3FFFu << 6);
  EXPECT_EQ(word([](PlaySettings& s) { s.flagB = true; }), 1u | 0x9F00u | 1u << 23);
  EXPECT_EQ(word([](PlaySettings& s) { s.noWaveform = true; }), 1u | 1u << 23);
  EXPECT_EQ(word([](PlaySettings& s) { s.highMask = true; }), 3u | 3u << 20);
  EXPECT_EQ(word([](PlaySettings& s) { s.markerBits = 0x1D; }), 3u | 0xDu << 24);
  EXPECT_EQ(word([](PlaySettings& s) { s.modeBits = 6; }), 3u | 2u << 28);
}

TEST(PlaceholderTest, TheFirstPlayOfAWaveformWithoutIndexSetsItsPlayWord) {
  PrefetchFixture f(ePXAWG);
  auto w = f.wave("w", 32, 1);
  const auto first = f.builders->playPlaceholder(w, false, false, false, 3, 5, false, -1, 0, -1, 0);
  EXPECT_TRUE(w->markedForLoad);
  EXPECT_EQ(first.node->waveform, w);
  EXPECT_EQ(w->playConfig, playWord(first.node->playSettings));
  // Without an index every play computes it again from its own settings.
  const auto second = f.builders->playPlaceholder(w, true, false, false, -1, 5, false, -1, 0, -1, 0);
  EXPECT_EQ(w->playConfig, playWord(second.node->playSettings));
  EXPECT_NE(playWord(first.node->playSettings), playWord(second.node->playSettings));
  w->index = 0;
  w->playConfig = 77;
  f.builders->playPlaceholder(w, false, false, false, 3, 5, false, -1, 0, -1, 0);
  EXPECT_EQ(w->playConfig, 77u);
  // Tables never write it.
  w->index = -1;
  f.builders->tablePlaceholder(0, w, false, false, 3, 5, false, -1, 0);
  EXPECT_EQ(w->playConfig, 77u);
}

}  // namespace
}  // namespace orvex::awg
