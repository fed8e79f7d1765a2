// Whole compiles through the front door: the image beside the compiler's own,
// the result text read back by an independent JSON reader, compile failures,
// and waveform files found in the user's default wave folder.

#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"
#include "oxInterface/oxCore/seqc/compile_seqc.hpp"
#include "support/outside_reader.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

const char* const kProgram = "var n = 0;\nwhile (n < 3) {\n  n += 1;\n  wait(4);\n}\n";

// Keyword arguments that load no user's waveform files.
std::string isolated(const testing::TempDir& waves, const std::string& more = {}) {
  return "{\"wavepath\": \"" + waves.str() + "\"" + (more.empty() ? "" : ", " + more) + "}";
}

// The members of a result text in order, with the kind and value of each, as
// Python's json module reads them.
std::string readByPython(const testing::TempDir& dir, const std::string& json) {
  const std::string file = dir.str() + "/result.json";
  std::ofstream(file) << json;
  return testing::readWith({testing::kPython, "-c",
                            "import json,sys; d=json.load(open(sys.argv[1])); "
                            "print(';'.join(k + '=' + type(v).__name__ + ':' + (v.encode().hex() if "
                            "isinstance(v, str) else repr(v)) "
                            "for k, v in d.items()))",
                            file});
}

// What the facade alone makes of the job: the image and the messages.
struct FacadeRun {
  std::string image;
  std::string messages;
};

FacadeRun runFacade(const SeqcCompileJob& job, const std::string& program) {
  awg::AWGCompiler compiler(job.config);
  compiler.loadWaveformFiles(job.waveforms);
  compiler.compileString(program);
  std::ostringstream raw;
  compiler.writeElf(raw, job.fileName);
  return {raw.str(), compiler.getMessages()};
}

std::string hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(CompileSeqc, ImageIsTheCompilersOwn) {
  const testing::TempDir waves("seqcwaves");
  for (const std::string name : {"a", "ab", "abc", "abcd"}) {
    SCOPED_TRACE(name);
    const std::string arguments = isolated(waves, "\"filename\": \"" + name + "\"");
    const CompileSeqcResult result = compileSeqc(kProgram, "vrxqa", "", 0, arguments);
    EXPECT_EQ(result.elf,
              paddedImage(runFacade(prepareSeqcCompile("VRXQA", "", 0, arguments), kProgram).image));
    EXPECT_EQ(result.elf.size() % 4, 0u);
  }
}

TEST(CompileSeqc, ImagesArePaddedWithZerosToWholeWords) {
  struct Case {
    std::size_t size;
    std::size_t padded;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 4}, Case{1001, 1004}, Case{1003, 1004}, Case{1004, 1004}}) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> image = paddedImage(std::string(c.size, '\x7f'));
    ASSERT_EQ(image.size(), c.padded);
    EXPECT_EQ(std::count(image.begin(), image.begin() + c.size, 0x7f), static_cast<std::ptrdiff_t>(c.size));
    EXPECT_EQ(std::count(image.begin() + c.size, image.end(), 0),
              static_cast<std::ptrdiff_t>(c.padded - c.size));
  }
}

TEST(CompileSeqc, ResultTextCarriesTheMessagesAndTheLargestImage) {
  const testing::TempDir waves("seqcwaves");
  const std::string program = std::string(kProgram) + "info(\"say \\\"hi\\\"\");\n";
  struct Case {
    const char* type;
    const char* options;
    std::string arguments;
    const char* maxElfSize;
  };
  const std::vector<Case> cases = {
      {"VRXQA", "", isolated(waves), "268435456"},
      {"PXAWG8", "", isolated(waves, "\"samplerate\": 2.4e9"), "268435456"},
      {"PXAWG8", "MF\nme", isolated(waves, "\"samplerate\": 2.4e9"), "2147483648"},
      {"TRQQC", "", isolated(waves, "\"sequencer\": \"qa\""), "2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const CompileSeqcResult result = compileSeqc(program, c.type, c.options, 0, c.arguments);
    const std::string messages =
        runFacade(prepareSeqcCompile(c.type, c.options, 0, c.arguments), program).messages;
    ASSERT_NE(messages.find("say"), std::string::npos) << messages;
    EXPECT_EQ(readByPython(waves, result.resultJson),
              "messages=str:" + hex(messages) + ";maxelfsize=int:" + c.maxElfSize + "\n");
    // Compact: no white space outside the texts.
    EXPECT_EQ(result.resultJson.rfind("{\"messages\":\"", 0), 0u) << result.resultJson;
    const std::string end = std::string("\",\"maxelfsize\":") + c.maxElfSize + "}";
    ASSERT_GE(result.resultJson.size(), end.size());
    EXPECT_EQ(result.resultJson.substr(result.resultJson.size() - end.size()), end) << result.resultJson;
  }
}

TEST(CompileSeqc, CompileFailureCarriesTheCompilersMessages) {
  const testing::TempDir waves("seqcwaves");
  const std::string arguments = isolated(waves);
  const std::string program = "var n = 0;\nn = undefinedName + 1;\n";
  const SeqcCompileJob job = prepareSeqcCompile("VRXQA", "", 0, arguments);
  awg::AWGCompiler compiler(job.config);
  EXPECT_THROW(compiler.compileString(program), OXAWGCompilerException);
  const std::string messages = compiler.getMessages();
  ASSERT_NE(messages.find("Compiler Error"), std::string::npos) << messages;
  EXPECT_THAT(
      testing::thrownBy<OXAWGCompilerException>([&] { compileSeqc(program, "VRXQA", "", 0, arguments); }),
      testing::Threw<OXAWGCompilerException>(0x8000, "Compilation failed: " + messages));
}

TEST(CompileSeqc, FindsWaveformFilesInTheDefaultWaveFolder) {
  const std::string program = "playWave(\"frontdoorpulse\");\n";
  const testing::TempDir home("seqchome");
  const testing::ScopedEnv variable("HOME", home.str().c_str());
  EXPECT_THROW(compileSeqc(program, "VRXQA", "", 0, "{}"), OXAWGCompilerException);

  const boost::filesystem::path folder = home.path() / "Vantorix/Kelvane/WebServer/awg/waves";
  boost::filesystem::create_directories(folder);
  std::ofstream file((folder / "frontdoorpulse.csv").string());
  for (int i = 0; i < 64; ++i) file << (i % 2 == 0 ? "0.5\n" : "-0.5\n");
  file.close();
  const CompileSeqcResult result = compileSeqc(program, "VRXQA", "", 0, "{}");
  EXPECT_FALSE(result.elf.empty());
  // Named in the list, the file is found without the folder being scanned.
  EXPECT_FALSE(compileSeqc(program, "VRXQA", "", 0, R"({"waveforms": "frontdoorpulse.csv"})").elf.empty());
}

}  // namespace
}  // namespace orvex
