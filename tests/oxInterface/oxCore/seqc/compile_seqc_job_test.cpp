// The keyword arguments and device names of a compile, before any compiler
// runs: what is refused (with which text, in which order) and what the
// accepted ones put into the compiler's configuration.

#include "oxInterface/oxCore/seqc/compile_seqc.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace orvex {
namespace {

const char* const kNotAnObject = "Sequencer keyword arguments must be a valid JSON object.";
const char* const kBadSequencer = "'sequencer' must be one of 'qa', 'sg', or 'auto'.";
const char* const kRateMandatory = "'samplerate' is mandatory for PXAWG.";
const char* const kRateNotFloat = "'samplerate' must be a floating point value.";
const char* const kRatePxawgOnly = "'samplerate' is relevant for PXAWG only.";

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PrepareSeqcCompile, RefusesBadArgumentsWithTheFirstFailingCheck) {
  struct Case {
    const char* type;
    const char* options;
    std::string arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      // Not a JSON object, and the reader's strictness.
      {"VRXQA", "", "[]", kNotAnObject},
      {"VRXQA", "", "null", kNotAnObject},
      {"VRXQA", "", "{\"filename\": \"x\"", kNotAnObject},
      {"VRXQA", "", "", kNotAnObject},
      {"VRXQA", "", "{} {}", kNotAnObject},
      {"VRXQA", "", "{/* c */}", kNotAnObject},
      {"VRXQA", "", "{\"a\": 1,}", kNotAnObject},
      {"VRXQA", "", "{\"a\": \"\xff\"}", kNotAnObject},
      {"VRXQA", "", "{\"a\": " + nestedArrays(32) + "}", kNotAnObject},
      // Sequencer words.
      {"TRQQC", "", R"({"sequencer": 2})", kBadSequencer},
      {"TRQQC", "", R"({"sequencer": "qc"})", kBadSequencer},
      {"TRQQC", "", R"({"sequencer": null})", kBadSequencer},
      // Types and sequencers no AWG serves.
      {"TRQQC", "", "{}", "Unsupported device or sequencer type (TRQQC, sequencer: auto)."},
      {"trqqc", "", R"({"sequencer": "AUTO"})",
       "Unsupported device or sequencer type (TRQQC, sequencer: auto)."},
      {"PXAWG", "", R"({"samplerate": 2.4e9})",
       "Unsupported device or sequencer type (PXAWG, sequencer: auto)."},
      {"NOSUCH8", "", "{}", "Unsupported device or sequencer type (unknown, sequencer: auto)."},
      {"", "", R"({"sequencer": "qa"})", "Unsupported device or sequencer type (, sequencer: QA)."},
      {"TRQ", "", R"({"sequencer": "sg"})", "Unsupported device or sequencer type (TRQ, sequencer: SG)."},
      // Sample rates.
      {"PXAWG8", "", "{}", kRateMandatory},
      {"PXAWG4", "", R"({"samplerate": 2400000000})", kRateNotFloat},
      {"PXAWG8", "", R"({"samplerate": "2.4e9"})", kRateNotFloat},
      {"PXAWG8", "", R"({"samplerate": null})", kRateNotFloat},
      {"VRXQA", "", R"({"samplerate": 1.8e9})", kRatePxawgOnly},
      {"TRQSG8", "", R"({"samplerate": 0})", kRatePxawgOnly},
      // Texts.
      {"VRXLI", "", R"({"filename": 5})", "'filename' must be a valid string."},
      {"VRXLI", "", R"({"wavepath": ["/w"]})", "'wavepath' must be a string."},
      {"VRXLI", "", R"({"waveforms": ["a.csv"]})", "'waveforms' must be a string."},
      // Order: the JSON before the sequencer before the type before the rate
      // before the texts.
      {"NOSUCH", "", R"({"sequencer": 1,})", kNotAnObject},
      {"NOSUCH", "", R"({"sequencer": 1})", kBadSequencer},
      {"TRQQC", "", R"({"samplerate": "x"})",
       "Unsupported device or sequencer type (TRQQC, sequencer: auto)."},
      {"PXAWG8", "", R"({"filename": 1, "wavepath": 2, "waveforms": 3})", kRateMandatory},
      {"VRXLI", "", R"({"waveforms": 3, "wavepath": 2, "filename": 1})",
       "'filename' must be a valid string."},
      {"VRXLI", "", R"({"waveforms": 3, "wavepath": 2})", "'wavepath' must be a string."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.arguments);
    EXPECT_THAT(
        testing::thrownBy<OXException>([&] { prepareSeqcCompile(c.type, c.options, 0, c.arguments); }),
        testing::Threw<OXException>(0x801F, c.message));
  }
}

TEST(PrepareSeqcCompile, FillsTheConfigurationOfTheDeviceTypeAndSequencer) {
  const double nan = std::nan("");
  struct Case {
    const char* type;
    const char* options;
    std::string arguments;
    uint32_t deviceType;
    uint32_t maxElfSize;
    uint32_t waveBase;
    uint32_t sampleFormat;
    uint8_t allocationFlag;
    bool fifo;
    double sampleRate;
  };
  const std::vector<Case> cases = {
      {"vrxqa", "", "{}", 4, 268435456, 0xD0000000, 0, 0, false, nan},
      {"VRXQA", "", R"({"samplerate": null, "SampleRate": 1, "other": [1, {"x": 2}]})", 4, 268435456,
       0xD0000000, 0, 0, false, nan},
      {"VrxLi", "", "{}", 1, 268435456, 0xD0000000, 0, 0, false, nan},
      {"VRXIA", "", R"({"sequencer": "sg"})", 1, 268435456, 0xD0000000, 0, 0, false, nan},
      {"PXAWG8", "", R"({"samplerate": 2.4e9})", 2, 268435456, 0x80000000, 1, 1, true, 2.4e9},
      {"pxawg4", "mf\nme", R"({"samplerate": 2.0})", 2, 2147483648u, 0x80000000, 1, 1, true, 2.0},
      {"PXAWG8", "MF", R"({"samplerate": -1.5})", 2, 268435456, 0x80000000, 1, 1, true, -1.5},
      {"TRQQA4", "", "{}", 8, 2147483648u, 0, 2, 0, false, nan},
      {"TRQQC", "", R"({"sequencer": "qa"})", 8, 2147483648u, 0, 2, 0, false, nan},
      {"TRQQC", "", R"({"sequencer": "Sg"})", 32, 2147483648u, 0, 1, 1, false, nan},
      {"TRQSG4", "", R"({"sequencer": "qa"})", 16, 2147483648u, 0, 1, 1, false, nan},
      {"VRXQA", "", "{\"a\": " + nestedArrays(31) + "}", 4, 268435456, 0xD0000000, 0, 0, false, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.arguments);
    const SeqcCompileJob job = prepareSeqcCompile(c.type, c.options, 3, c.arguments);
    EXPECT_EQ(job.config.deviceType, c.deviceType);
    EXPECT_EQ(job.maxElfSize, c.maxElfSize);
    EXPECT_EQ(job.config.waveformMemoryBase, c.waveBase);
    EXPECT_EQ(job.config.sampleFormat, c.sampleFormat);
    EXPECT_EQ(job.config.waveformAllocationFlag, c.allocationFlag);
    EXPECT_EQ(job.config.fifoPlayMode, c.fifo);
    if (std::isnan(c.sampleRate)) {
      EXPECT_TRUE(std::isnan(job.config.sampleRate)) << job.config.sampleRate;
    } else {
      EXPECT_EQ(job.config.sampleRate, c.sampleRate);
    }
    EXPECT_EQ(job.config.groupSize, 1u);
    EXPECT_EQ(job.config.awgIndex, 3u);
    EXPECT_EQ(job.fileName, "output");
  }
}

TEST(PrepareSeqcCompile, PassesTheUpperCasedOptionLinesAndTheFileName) {
  const SeqcCompileJob job = prepareSeqcCompile("PXAWG8", " me\ncnt\n\nbogus \n", 0,
                                                R"({"samplerate": 1e9, "filename": "prog.seqc"})");
  EXPECT_EQ(job.config.deviceOptions, (std::vector<std::string>{"ME", "CNT", "", "BOGUS"}));
  EXPECT_EQ(job.maxElfSize, 2147483648u);
  EXPECT_EQ(job.fileName, "prog.seqc");
  EXPECT_EQ(prepareSeqcCompile("VRXLI", "", 0, R"({"filename": ""})").fileName, "");
}

TEST(PrepareSeqcCompile, ListsEveryWaveformBelowTheWaveFolder) {
  struct Case {
    const char* arguments;
    std::vector<std::string> list;
  };
  const std::vector<Case> cases = {
      {R"({"wavepath": "/w", "waveforms": "a.csv;;b.csv"})", {"/w/a.csv", "/w", "/w/b.csv"}},
      {R"({"wavepath": "/w/", "waveforms": "a.csv;/b.bin;"})", {"/w/a.csv", "/w//b.bin", "/w/"}},
      {R"({"wavepath": "/w", "waveforms": "/abs.csv"})", {"/w/abs.csv"}},
      {R"({"wavepath": "", "waveforms": "a.csv;sub/b.wave"})", {"a.csv", "sub/b.wave"}},
      {R"({"wavepath": "/w", "waveforms": ""})", {"/w"}},
      {R"({"wavepath": "/w"})", {"/w"}},
      {R"({"wavepath": ""})", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(prepareSeqcCompile("VRXLI", "", 0, c.arguments).waveforms, c.list);
  }
}

TEST(PrepareSeqcCompile, DefaultWaveFolderLiesInTheUsersHome) {
  const testing::TempDir home("seqchome");
  const testing::ScopedEnv variable("HOME", home.str().c_str());
  const std::string folder = home.str() + "/Vantorix/Kelvane/WebServer/awg/waves";
  EXPECT_EQ(prepareSeqcCompile("VRXQA", "", 0, "{}").waveforms, std::vector<std::string>{folder});
  EXPECT_EQ(prepareSeqcCompile("VRXQA", "", 0, R"({"waveforms": "a.csv;b.csv"})").waveforms,
            (std::vector<std::string>{folder + "/a.csv", folder + "/b.csv"}));
}

}  // namespace
}  // namespace orvex
