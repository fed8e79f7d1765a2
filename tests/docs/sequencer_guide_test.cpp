// The guide to the sequencer language (docs/sequencer-language.md) holds its
// example programs as fenced code blocks whose info string starts "seqc".
// Every one is compiled here through the C interface, as a user of the
// library would compile it, so that the guide cannot drift from the compiler.
//
// The info string: "seqc TYPE [key=value ...] [fails: TEXT | warns: TEXT]".
// TYPE is the instrument type handed to oxAPICompileSeqC. The keys are
//   awg=N           the awgIndex (default 0)
//   options=A,B     the instrument's options (default none)
//   sequencer=qa    the "sequencer" keyword argument
//   samplerate=R    the "samplerate" keyword argument (default 2.4e9 for the
//                   PXAWG types, which need one, absent for the others)
// "fails: TEXT" marks a program that must not compile and whose messages
// must contain TEXT; "warns: TEXT" one that must compile with TEXT among its
// messages. Without either, the program must compile without a warning.

#include "oxAPI.h"

#include "support/file_contents.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ExampleBlock {
  // 1-based line of the opening fence in the guide.
  int line = 0;
  std::string deviceType;
  uint32_t awgIndex = 0;
  std::string options;
  std::string sequencer;
  std::string sampleRate;
  std::string failure;
  std::string warning;
  std::string program;
  // Empty when the info string was understood.
  std::string fault;
};

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Reads "TYPE key=value ... [fails:|warns: TEXT]" after "seqc".
void readInfo(const std::string& info, ExampleBlock& block) {
  std::string head = info;
  for (const char* marker : {"fails:", "warns:"}) {
    const auto at = info.find(marker);
    if (at == std::string::npos) continue;
    head = info.substr(0, at);
    std::string& target = marker[0] == 'f' ? block.failure : block.warning;
    target = trimmed(info.substr(at + 6));
    if (target.empty()) block.fault = std::string("'") + marker + "' without a text";
  }
  std::istringstream words(head);
  words >> block.deviceType;
  if (block.deviceType.empty()) block.fault = "no instrument type after 'seqc'";
  std::string word;
  while (words >> word) {
    const auto eq = word.find('=');
    const std::string key = word.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
    if (key == "awg" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
      block.awgIndex = static_cast<uint32_t>(std::stoul(value));
    } else if (key == "options" && !value.empty()) {
      block.options = value;
      for (char& c : block.options) {
        if (c == ',') c = '\n';
      }
    } else if (key == "sequencer" && !value.empty()) {
      block.sequencer = value;
    } else if (key == "samplerate" && !value.empty()) {
      block.sampleRate = value;
    } else {
      block.fault = "unknown word '" + word + "' in the info string";
    }
  }
}

// The "seqc" blocks of a Markdown text; a block left open is reported as a
// fault of the block.
std::vector<ExampleBlock> exampleBlocks(const std::string& markdown) {
  std::vector<ExampleBlock> blocks;
  std::istringstream lines(markdown);
  std::string line;
  int number = 0;
  bool inFence = false;
  bool collecting = false;
  while (std::getline(lines, line)) {
    ++number;
    const std::string text = trimmed(line);
    if (!inFence) {
      if (text.rfind("```", 0) != 0) continue;
      inFence = true;
      const std::string info = trimmed(text.substr(3));
      collecting = info == "seqc" || info.rfind("seqc ", 0) == 0;
      if (!collecting) continue;
      ExampleBlock block;
      block.line = number;
      readInfo(info.substr(4), block);
      blocks.push_back(block);
      continue;
    }
    if (text == "```") {
      inFence = false;
      collecting = false;
      continue;
    }
    if (collecting) blocks.back().program += line + "\n";
  }
  if (inFence && collecting) blocks.back().fault = "the block is never closed";
  return blocks;
}

struct RecordDeleter {
  void operator()(OXCompileResult* r) const { oxAPIDeallocateCompileResult(r); }
};
using Record = std::unique_ptr<OXCompileResult, RecordDeleter>;

std::string keywordArguments(const ExampleBlock& block, const std::string& waveFolder) {
  boost::json::object arguments;
  arguments["wavepath"] = waveFolder;
  std::string rate = block.sampleRate;
  if (rate.empty() && block.deviceType.rfind("PXAWG", 0) == 0) rate = "2.4e9";
  if (!rate.empty()) arguments["samplerate"] = std::stod(rate);
  if (!block.sequencer.empty()) arguments["sequencer"] = block.sequencer;
  return boost::json::serialize(arguments);
}

// The text of the record's "messages" member.
std::string messagesOf(const OXCompileResult& record) {
  if (record.messages == nullptr) return {};
  const boost::json::value json = boost::json::parse(record.messages);
  return std::string(json.at("messages").as_string());
}

std::string guidePath() { return std::string(OX_TEST_SOURCE_DIR) + "/docs/sequencer-language.md"; }

TEST(SequencerGuide, ExtractsTheMarkedBlocksWithTheirLines) {
  const std::string text =
      "# Title\n"
      "```c\nint x;\n```\n"
      "```seqc VRXLI\nwait(4);\n```\n"
      "  ```seqc PXAWG8 awg=2 options=ME,NP samplerate=2.0e9 fails: function 'x' not found\n"
      "x();\n  ```\n"
      "```seqc TRQQC sequencer=sg warns: deprecated\n```\n"
      "```seqc VRXLI colour=red\n```\n"
      "```seqc\n```\n"
      "```seqc VRXQA\nwait(1);\n";
  const std::vector<ExampleBlock> blocks = exampleBlocks(text);
  ASSERT_EQ(blocks.size(), 6u);

  EXPECT_EQ(blocks[0].line, 5);
  EXPECT_EQ(blocks[0].deviceType, "VRXLI");
  EXPECT_EQ(blocks[0].program, "wait(4);\n");
  EXPECT_EQ(blocks[0].fault, "");

  EXPECT_EQ(blocks[1].line, 8);
  EXPECT_EQ(blocks[1].awgIndex, 2u);
  EXPECT_EQ(blocks[1].options, "ME\nNP");
  EXPECT_EQ(blocks[1].sampleRate, "2.0e9");
  EXPECT_EQ(blocks[1].failure, "function 'x' not found");
  EXPECT_EQ(blocks[1].program, "x();\n");

  EXPECT_EQ(blocks[2].sequencer, "sg");
  EXPECT_EQ(blocks[2].warning, "deprecated");
  EXPECT_EQ(blocks[2].program, "");

  EXPECT_EQ(blocks[3].fault, "unknown word 'colour=red' in the info string");
  EXPECT_EQ(blocks[4].fault, "no instrument type after 'seqc'");
  EXPECT_EQ(blocks[5].fault, "the block is never closed");
}

TEST(SequencerGuide, EveryExampleCompilesAsMarked) {
  const std::vector<ExampleBlock> blocks = exampleBlocks(orvex::testing::fileText(guidePath()));
  ASSERT_FALSE(blocks.empty()) << "no seqc block in " << guidePath();
  const orvex::testing::TempDir waves("guidewaves");
  Record record(oxAPIAllocateCompileResult());
  ASSERT_NE(record, nullptr);

  for (const ExampleBlock& block : blocks) {
    const std::string where = "docs/sequencer-language.md:" + std::to_string(block.line);
    if (!block.fault.empty()) {
      ADD_FAILURE() << where << ": " << block.fault;
      continue;
    }
    const std::string arguments = keywordArguments(block, waves.str());
    const OXResult_enum code =
        oxAPICompileSeqC(block.program.c_str(), block.deviceType.c_str(), block.options.c_str(),
                         block.awgIndex, arguments.c_str(), record.get());
    const std::string messages = messagesOf(*record);
    if (!block.failure.empty()) {
      EXPECT_EQ(code, OX_ERROR_GENERAL) << where << ": compiled, but is marked to fail";
      EXPECT_NE(messages.find(block.failure), std::string::npos)
          << where << ": the messages lack \"" << block.failure << "\":\n"
          << messages;
      continue;
    }
    EXPECT_EQ(code, OX_SUCCESS) << where << ": does not compile:\n" << messages;
    if (code == OX_SUCCESS) {
      EXPECT_GT(record->elfSize, 0u) << where;
    }
    if (!block.warning.empty()) {
      EXPECT_NE(messages.find(block.warning), std::string::npos)
          << where << ": the messages lack \"" << block.warning << "\":\n"
          << messages;
    } else {
      // An example does what it looks like: a warning it gives is marked.
      EXPECT_EQ(messages.find("Warning"), std::string::npos) << where << ": warns, but is not marked to:\n"
                                                             << messages;
      EXPECT_EQ(messages.find("warning"), std::string::npos) << where << ": warns, but is not marked to:\n"
                                                             << messages;
    }
  }
}

}  // namespace
