// Whole programs through the compiler facade, their images read back by
// readelf, objcopy and python: what the built-ins leave in an image (node
// writes, trigger source, required options, play words, random waveforms).

#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"
#include "oxAWG/oxAWGCompilerLib/AWGCompilerImpl.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"

#include "AWGConfigFixture.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::awg {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using ::orvex::testing::kPython;
using ::orvex::testing::readWith;

// Prints the JSON of one section, parsed and dumped again with sorted keys.
const char* const kJsonSectionReader = R"(import json, os, subprocess, sys
image, work, name = sys.argv[1:4]
out = os.path.join(work, 'section.bin')
subprocess.run(['objcopy', '-I', 'elf32-little', '-O', 'binary', '--only-section=' + name,
                '--set-section-flags', name + '=alloc', image, out], check=True)
print(json.dumps(json.load(open(out, 'rb')), sort_keys=True), end='')
os.remove(out)
)";

class BuiltinsEndToEndTest : public ::testing::Test {
 protected:
  // Compiles `program` through the facade and writes its image; the path of
  // the image, or "" (with the failure recorded) when the compile fails.
  std::string compileToImage(const AWGCompilerConfig& config, const std::string& program) {
    const std::string image = (dir.path() / ("image" + std::to_string(images++) + ".elf")).string();
    AWGCompiler compiler(config);
    try {
      compiler.compileString(program);
      compiler.writeElfFile(image);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << compiler.getMessages();
      return "";
    }
    return image;
  }

  // The bytes of a section from readelf's hex dump.
  static std::string sectionBytes(const std::string& image, const std::string& section) {
    std::istringstream dump(readWith({"readelf", "-x", section, image}));
    std::string bytes;
    std::string line;
    while (std::getline(dump, line)) {
      if (line.rfind("  0x", 0) != 0) continue;
      // Address, then up to four groups of eight digits; the text column
      // after them is not read.
      std::istringstream groups(line.substr(13, 36));
      std::string group;
      while (groups >> group) {
        for (std::size_t i = 0; i + 1 < group.size(); i += 2) {
          bytes += static_cast<char>(std::stoul(group.substr(i, 2), nullptr, 16));
        }
      }
    }
    return bytes;
  }

  // The little-endian words of a section.
  static std::vector<uint32_t> sectionWords(const std::string& image, const std::string& section) {
    const std::string bytes = sectionBytes(image, section);
    EXPECT_EQ(bytes.size() % 4, 0u) << section;
    std::vector<uint32_t> words(bytes.size() / 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      words[i / 4] |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i % 4));
    }
    return words;
  }

  // Every waveform section of the image by name, as words.
  static std::map<std::string, std::vector<uint32_t>> waveformSections(const std::string& image) {
    std::istringstream listing(readWith({"readelf", "-S", "-W", image}));
    std::map<std::string, std::vector<uint32_t>> waves;
    std::string word;
    while (listing >> word) {
      if (word.rfind(".wf_", 0) == 0 || word.rfind(".dd_", 0) == 0) waves[word] = sectionWords(image, word);
    }
    return waves;
  }

  // A section's JSON as python reads it.
  std::string jsonSection(const std::string& image, const std::string& name) {
    const std::string script = (dir.path() / "section.py").string();
    std::ofstream(script) << kJsonSectionReader;
    return readWith({kPython, script, image, dir.str(), name});
  }

  orvex::testing::TempDir dir{"oxbuiltins"};
  int images = 0;
};

AWGCompilerConfig configWithRate(uint32_t type) {
  AWGCompilerConfig config = testing::configFor(type);
  // The PXAWG has no default rate, and oscillator frequencies need one.
  if (type == ePXAWG) config.sampleRate = 2.0e9;
  return config;
}

TEST_F(BuiltinsEndToEndTest, NodeWritesAreListedOncePerAddress) {
  struct Case {
    uint32_t type;
    std::string program;
    std::vector<uint32_t> nodes;
  };
  // Each node is written twice (by one built-in or two); the image names
  // it once, with its count of value words, in the order of first writes.
  const std::vector<Case> cases = {
      {ePXAWG,
       "setDouble(\"oscs/0/freq\", 1e6);\nsetDIO(1);\nsetSinePhase(0, 90);\nsetSinePhase(1, 45);\n"
       "setDouble(\"oscs/0/freq\", 2e6);\nsetDIO(2);\nsetDouble(\"sines/0/phaseshift\", 10);\n"
       "setSinePhase(1, 30);\n",
       {0x1408, 2, 0x1a0c, 1, 0x1514, 1, 0x1554, 1}},
      {eVRXLI,
       "var d = 5;\nsetDIO(d);\nsetDouble(\"oscs/0/freq\", 1e6);\nsetDIO(1);\nsetDouble(\"oscs/0/freq\", "
       "3e6);\n",
       {0x1c0c, 1, 0x1400, 2}},
      // Its table has the oscillator but no DIO output.
      {eVRXQA, "setDIO(1);\nsetDouble(\"oscs/0/freq\", 1e6);\nsetDIO(0);\n", {0x1400, 2}},
      // Its table has the sine's phase but no DIO output.
      {eTRQSG, "setSinePhase(90);\nsetDIO(1);\nsetSinePhase(45);\n", {0x9001c, 1}},
      {eTRQQA, "setDIO(1);\nwait(3);\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(deviceTypeName(c.type));
    const std::string image = compileToImage(configWithRate(c.type), c.program);
    if (image.empty()) continue;
    EXPECT_THAT(sectionWords(image, ".nodes"), ElementsAreArray(c.nodes));
  }
}

TEST_F(BuiltinsEndToEndTest, ExternalTriggerSourceIsNamedOnlyWhenUsed) {
  struct Case {
    uint32_t type;
    std::string program;
    std::string triggering;  // "" when the key must be absent
  };
  const std::vector<Case> cases = {
      {eVRXLI, "waitDIOTrigger();\nsetDIO(3);\n", "\"external_triggering\": \"dio\""},
      {eVRXLI, "var x = getDIO();\nsetTrigger(x);\n", "\"external_triggering\": \"dio\""},
      {ePXAWG, "waitKSyncTrigger();\nvar k = getKSyncData(KSYNC_DATA_RAW);\n",
       "\"external_triggering\": \"ksync\""},
      {eTRQQA, "waitKSyncTrigger();\n", "\"external_triggering\": \"ksync\""},
      {ePXAWG, "wait(10);\nsetTrigger(1);\n", ""},
      {eTRQSG, "waitDigTrigger(1);\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string image = compileToImage(configWithRate(c.type), c.program);
    if (image.empty()) continue;
    const std::string json = jsonSection(image, ".version_json");
    EXPECT_THAT(json, HasSubstr("\"target\": "));
    if (c.triggering.empty()) {
      EXPECT_THAT(json, Not(HasSubstr("external_triggering")));
    } else {
      EXPECT_THAT(json, HasSubstr(c.triggering));
    }
  }

  // One program cannot take both sources.
  const AWGCompilerConfig config = configWithRate(ePXAWG);
  AWGCompiler compiler(config);
  EXPECT_THAT(::orvex::testing::thrownBy<OXAWGCompilerException>(
                  [&] { compiler.compileString("setDIO(1);\nwaitKSyncTrigger();\n"); }),
              ::orvex::testing::Threw<OXAWGCompilerException>());
  EXPECT_THAT(
      compiler.getMessages(),
      HasSubstr(
          "Compiler Error (line: 2): DIO and KSync external triggering can't be mixed in the same program"));
}

TEST_F(BuiltinsEndToEndTest, RequiredOptionsNameNPOnlyWhereTheDeviceHasIt) {
  struct Case {
    std::vector<std::string> options;
    std::string program;
    bool required;
  };
  const std::vector<Case> cases = {
      {{"NP"}, "resetOscPhase();\n", true},
      {{"ME", "NP"}, "setInt(\"sines/1/oscselect\", 2);\n", true},
      {{}, "resetOscPhase();\n", false},
      {{"ME"}, "resetOscPhase(1);\n", false},
      // The option is there but nothing relies on it.
      {{"NP"}, "setDouble(\"sines/0/phaseshift\", 10);\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    AWGCompilerConfig config = configWithRate(ePXAWG);
    config.deviceOptions = c.options;
    const std::string image = compileToImage(config, c.program);
    if (image.empty()) continue;
    const std::string json = jsonSection(image, ".version_json");
    EXPECT_THAT(json, HasSubstr("\"target\": "));
    if (c.required) {
      EXPECT_THAT(json, HasSubstr("\"required_options\": [\"NP\"]"));
    } else {
      EXPECT_THAT(json, Not(HasSubstr("required_options")));
    }
  }
  // Without the option the oscillator selection is refused outright.
  const AWGCompilerConfig plain = configWithRate(ePXAWG);
  AWGCompiler compiler(plain);
  EXPECT_THAT(::orvex::testing::thrownBy<OXAWGCompilerException>(
                  [&] { compiler.compileString("setInt(\"sines/1/oscselect\", 2);\n"); }),
              ::orvex::testing::Threw<OXAWGCompilerException>());
  EXPECT_THAT(compiler.getMessages(), HasSubstr("requires NP option installed"));
}

TEST_F(BuiltinsEndToEndTest, ExplicitWaveIndexKeepsItsPlayWordInTheWaveformList) {
  // One channel (bit 0), all channels but the first of the core in the mask
  // (0x3ffe from bit 6), no rate (bit 22), no markers.
  const uint32_t playWord = 1u | (0x3ffeu << 6) | 0x400000u;
  const std::string image =
      compileToImage(configWithRate(eVRXLI),
                     "wave w = ones(256);\nwave v = zeros(64);\nassignWaveIndex(w, 10);\n"
                     "playWave(w);\nplayWave(1, v, 2, w);\nplayWave(w);\n");
  ASSERT_FALSE(image.empty());
  const std::string waveforms = jsonSection(image, ".waveforms");
  // Entries in wave index order: the interleaved play takes index 0 and
  // fillers hold 1 to 9.
  std::vector<std::string> entries;
  const std::regex entry("\\{[^{}]*\\}");
  for (auto it = std::sregex_iterator(waveforms.begin(), waveforms.end(), entry);
       it != std::sregex_iterator(); ++it) {
    entries.push_back(it->str());
  }
  ASSERT_EQ(entries.size(), 11u) << waveforms;
  EXPECT_THAT(entries[10], HasSubstr("\"length\": \"256\""));
  EXPECT_THAT(entries[10], HasSubstr("\"play_config\": \"" + std::to_string(playWord) + "\""));
  EXPECT_THAT(entries[0], HasSubstr("\"channels\": \"2\""));
  EXPECT_THAT(entries[0], Not(HasSubstr("\"play_config\": \"" + std::to_string(playWord) + "\"")));
}

TEST_F(BuiltinsEndToEndTest, RandomWaveformsRepeatUntilReseeded) {
  const std::string program = "wave w = randomUniform(512);\nplayWave(w);\n";
  const std::string seeded = "randomSeed();\n" + program;
  const AWGCompilerConfig config = configWithRate(eVRXLI);
  auto waveSections = [&](const std::string& text) {
    const std::string image = compileToImage(config, text);
    return image.empty() ? std::map<std::string, std::vector<uint32_t>>() : waveformSections(image);
  };
  const auto first = waveSections(program);
  ASSERT_EQ(first.size(), 1u);
  // 512 samples of 16 bits.
  EXPECT_EQ(first.begin()->second.size(), 256u);
  EXPECT_EQ(waveSections(program), first);
  const auto reseeded = waveSections(seeded);
  EXPECT_NE(reseeded, first);
  EXPECT_NE(waveSections(seeded), reseeded);
  // The next compile on this thread starts from the default seed again.
  EXPECT_EQ(waveSections(program), first);
}

TEST_F(BuiltinsEndToEndTest, UserRegistersSynchroniseTheCoresOfAGroup) {
  const std::string program = "setUserReg(3, 7);\nvar u = getUserReg(3);\nwait(u);\n";
  for (const uint64_t cores : {1u, 2u}) {
    SCOPED_TRACE(cores);
    AWGCompilerConfig config = configWithRate(ePXAWG);
    config.groupSize = cores;
    const std::string image = compileToImage(config, program);
    if (image.empty()) continue;
    std::istringstream listing(sectionBytes(image, ".asm"));
    std::vector<std::string> stores;
    std::string line;
    while (std::getline(listing, line)) {
      if (line.find("\tst ") != std::string::npos) stores.push_back(line.substr(line.find("\tst ") + 1));
    }
    // Value, event code, register number, the read-back of user register 0,
    // the read-back announcement, the wait; with two cores the sync that the
    // load planning puts after the loads, then one after the write and one
    // after the read.
    if (cores == 1) {
      EXPECT_THAT(stores,
                  ElementsAre("st R1, 3", "st R1, 16", "st R1, 17", "st R1, 0", "st R1, 105", "st R1, 105"));
    } else {
      EXPECT_THAT(stores, ElementsAre("st R0, 110", "st R1, 3", "st R1, 16", "st R1, 17", "st R1, 0",
                                      "st R0, 110", "st R1, 105", "st R0, 110", "st R1, 105"));
    }
  }
}

TEST_F(BuiltinsEndToEndTest, ProgramMessagesEndTheCompileOnlyAsErrors) {
  const AWGCompilerConfig config = configWithRate(eVRXLI);
  AWGCompiler compiler(config);
  compiler.compileString("info(\"x=%1%, n=%2%, %3% 100%%\", 2.5, -2.0, \"all\");\nwait(5);\n");
  EXPECT_THAT(compiler.getMessages(), HasSubstr("Info: x=2.5, n=-2, all 100%"));
  std::ostringstream image;
  compiler.writeElf(image, "info.elf");
  EXPECT_FALSE(image.str().empty());

  EXPECT_THAT(::orvex::testing::thrownBy<OXAWGCompilerException>(
                  [&] { compiler.compileString("var v = 3;\nerror(\"bad value %d\", 3);\nwait(v);\n"); }),
              ::orvex::testing::Threw<OXAWGCompilerException>());
  EXPECT_THAT(compiler.getMessages(), HasSubstr("Compiler Error: bad value 3"));
  std::ostringstream failed;
  EXPECT_THAT(
      ::orvex::testing::thrownBy<OXAWGCompilerException>([&] { compiler.writeElf(failed, "failed.elf"); }),
      ::orvex::testing::Threw<OXAWGCompilerException>());
  EXPECT_TRUE(failed.str().empty());
}

// A program with plays, a counted loop, a branch and a conditional loop for
// each instruction generation: the image holds the assembled words, and
// every branch word of them targets the word of its label in the listing.
TEST_F(BuiltinsEndToEndTest, WholeProgramsKeepTheirBranchTargetsInTheImage) {
  const std::string program =
      "wave w = ones(64);\nwave u = sine(128, 1, 0, 2);\nvar n = getUserReg(0);\n"
      "repeat (3) {\n  if (n > 2) {\n    playWave(w);\n  } else {\n    playWave(u);\n  }\n  n = n - 1;\n}\n"
      "while (n < 10) {\n  playWave(1, w, 2, u);\n  n += 1;\n}\nwaitWave();\n";
  for (const uint32_t type : {ePXAWG, eVRXLI}) {
    SCOPED_TRACE(deviceTypeName(type));
    const AWGCompilerConfig config = configWithRate(type);
    AWGCompilerImpl compiler(config);
    compiler.compileString(program);
    const std::string image = (dir.path() / ("whole" + std::to_string(type) + ".elf")).string();
    compiler.writeElfFile(image);

    const std::vector<uint32_t> words = sectionWords(image, ".text");
    EXPECT_EQ(words, compiler.machineCode());
    const std::string listing = sectionBytes(image, ".asm");
    EXPECT_EQ(listing, compiler.listing());

    // One listing line per word; a label stands before the tab of its line.
    std::vector<std::string> lines;
    std::map<std::string, std::size_t> labels;
    std::istringstream text(listing);
    std::string line;
    while (std::getline(text, line)) {
      const auto tab = line.find('\t');
      ASSERT_NE(tab, std::string::npos) << line;
      const std::string label = line.substr(0, line.find(':'));
      if (line.find(':') < tab) labels[label] = lines.size();
      lines.push_back(line.substr(tab + 1));
    }
    ASSERT_EQ(lines.size(), words.size());
    const std::map<std::string, uint32_t> branches = {
        {"brz", 0xF3}, {"brnz", 0xF4}, {"brgz", 0xF5}, {"jmp", 0xFE}};
    int branchCount = 0;
    int playCount = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::istringstream parts(lines[i]);
      std::string mnemonic;
      parts >> mnemonic;
      if (mnemonic == "wvf" || mnemonic == "wvfe") ++playCount;
      const auto branch = branches.find(mnemonic);
      if (branch == branches.end()) continue;
      ++branchCount;
      const std::string target = lines[i].substr(lines[i].find_last_of(" ,") + 1);
      ASSERT_EQ(labels.count(target), 1u) << lines[i];
      EXPECT_EQ(words[i] >> 24, branch->second) << lines[i];
      EXPECT_EQ(words[i] & 0xFFFFFu, labels.at(target)) << lines[i];
    }
    // if, repeat, while, the else jump and the jump back of the while.
    EXPECT_EQ(branchCount, 7);
    EXPECT_EQ(playCount, 3);
    // The two waveforms and the interleave of the two-channel play.
    EXPECT_THAT(jsonSection(image, ".waveforms"), HasSubstr("\"channels\": \"2\""));
  }
}

}  // namespace
}  // namespace orvex::awg
