#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"
#include "oxAWG/oxAWGCompilerLib/CompilerException.hpp"
#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"
#include "oxAWG/oxAWGCompilerLib/Mnemonics.hpp"
#include "oxAWG/oxAWGCompilerLib/TimingAnalysis.hpp"
#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include "CountingCancel.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex::awg::testing {
namespace {

using ::orvex::testing::thrownBy;

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One compiler of a device type, as the facade makes it.
struct Job {
  explicit Job(uint32_t type, const std::function<void(AWGCompilerConfig&)>& adjust = {})
      : config(makeConfig(type, adjust)),
        device(getDeviceConstants(type)),
        table(std::make_shared<Wavetable>(device, 0, 0, "")),
        compiler(config, device, table) {}

  static AWGCompilerConfig makeConfig(uint32_t type, const std::function<void(AWGCompilerConfig&)>& adjust) {
    AWGCompilerConfig c;
    c.deviceType = type;
    if (adjust) adjust(c);
    return c;
  }

  // The listing of the last compile's records, one text per record.
  std::vector<std::string> listing(const std::vector<Assembler>& records) const {
    std::vector<std::string> lines;
    for (const Assembler& record : records) lines.push_back(record.toString());
    return lines;
  }
  std::vector<std::string> compileListing(const std::string& source) {
    return listing(compiler.compile(source));
  }

  std::vector<std::string> messageTexts() const {
    std::vector<std::string> texts;
    for (const CompilerMessage& m : compiler.getMessages()) {
      texts.push_back(std::to_string(static_cast<int>(m.kind)) + "@" + std::to_string(m.line) + ": " +
                      m.text);
    }
    return texts;
  }

  AWGCompilerConfig config;
  DeviceConstants device;
  std::shared_ptr<Wavetable> table;
  Compiler compiler;
};

class RecordingProgress : public ProgressCallback {
 public:
  void progress(double fraction) override { reports.push_back(fraction); }
  std::vector<double> reports;
};

TEST(CompilerPipeline, FrameAroundTheProgramBody) {
  Job job(ePXAWG, [](AWGCompilerConfig& c) { c.optimizerFlags = 0; });
  EXPECT_THAT(job.compileListing("wait(3);\n"), ElementsAre("\tcwvf 5242816", "start0:", "\taddi R1, R0, 3",
                                                            "\tst R1, 105", "\twwvf", "\tnop", "\tend"));
  // The load placeholder follows the start label and stays out of the
  // records; the ending entries belong to the flow graph's end element.
  const std::vector<AsmEntry>& list = job.compiler.asmList();
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(list[1].instruction.label, "start0");
  EXPECT_EQ(list[2].instruction.opcode, op::noInstruction);
  ASSERT_TRUE(list[2].node);
  EXPECT_EQ(list.back().instruction.opcode, op::end);
  EXPECT_EQ(list[list.size() - 2].instruction.opcode, op::nop);
  EXPECT_EQ(list[list.size() - 3].instruction.opcode, op::wwvf);
  EXPECT_GE(list.back().groupId, 0);
  EXPECT_EQ(list[2].groupId, job.compiler.flowGraph().elements().front().id);
  EXPECT_EQ(list.back().groupId, job.compiler.flowGraph().elements().back().id);
}

TEST(CompilerPipeline, PrologueOnlyForTheTwoOlderDeviceTypes) {
  const std::string program = "var a = 1;\nwhile (a) { a = a - 1; }\nwait(10);\n";
  for (uint32_t type : {eVRXLI, ePXAWG, eVRXQA, eTRQQA, eTRQSG, eTRQQC_SG}) {
    SCOPED_TRACE(type);
    Job job(type);
    const std::vector<std::string> listing = job.compileListing(program);
    ASSERT_GE(listing.size(), 5u);
    const bool prologue = type == eVRXLI || type == eVRXQA;
    EXPECT_EQ(listing[0] == "\tst R0, 68" && listing[1] == "\tst R0, 69", prologue);
    EXPECT_EQ(listing[prologue ? 2 : 0], "\tcwvf 5242816");
    EXPECT_THAT(std::vector<std::string>(listing.end() - 3, listing.end()),
                ElementsAre("\twwvf", "\tnop", "\tend"));
    EXPECT_THAT(job.messageTexts(), IsEmpty());
  }
}

TEST(CompilerPipeline, WholeProgramsCompileForEveryDeviceType) {
  // The readout-only type plays no waveforms.
  const auto program = [](bool plays) {
    const std::string play = plays ? "playWave(w);" : "setUserReg(1, 5);";
    return std::string("wave w = gauss(256, 128, 32);\n") + "void pulse(var n) {\n  repeat (n) { " + play +
           " }\n}\n" + "var mode = getUserReg(0);\n" +
           "switch (mode) {\n  case 0: pulse(2);\n  case 1: wait(100);\n" + "  default: " + play + "\n}\n" +
           "for (var i = 0; i < 3; i++) { " + (plays ? "waitWave();" : "wait(i);") + " }\n";
  };
  for (uint32_t type : {eVRXLI, ePXAWG, eVRXQA, eTRQQA, eTRQSG, eTRQQC_SG}) {
    SCOPED_TRACE(type);
    const bool plays = type != eTRQQA;
    Job job(type);
    const std::vector<std::string> listing = job.compileListing(program(plays));
    EXPECT_THAT(job.messageTexts(), IsEmpty());
    ASSERT_GE(listing.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(listing.end() - 3, listing.end()),
                ElementsAre("\twwvf", "\tnop", "\tend"));
    if (plays) {
      EXPECT_THAT(listing, ::testing::Contains(::testing::StartsWith("\twvf")));
    }
  }
}

TEST(CompilerPipeline, GroupIndexMustLieBelowGroupSize) {
  Job refused(ePXAWG, [](AWGCompilerConfig& c) {
    c.groupIndex = 2;
    c.groupSize = 2;
  });
  EXPECT_EQ(thrownBy([&] { refused.compiler.compile("wait(3);\n"); }).what,
            "invalid device nr 2, just 2 devices activated");
  EXPECT_THAT(refused.messageTexts(), IsEmpty());
  EXPECT_TRUE(refused.compiler.asmList().empty());

  Job passed(ePXAWG, [](AWGCompilerConfig& c) {
    c.groupIndex = 0;
    c.groupSize = 1;
  });
  EXPECT_FALSE(passed.compiler.compile("wait(3);\n").empty());
}

TEST(CompilerPipeline, ParseErrorIsListedAndEndsTheCompile) {
  Job job(ePXAWG);
  EXPECT_EQ(thrownBy([&] { job.compiler.compile("var a = 1;\nvar b = $;\n"); }).what,
            "Syntax error while parsing sequence");
  EXPECT_TRUE(job.compiler.parseFailed());
  ASSERT_FALSE(job.compiler.getMessages().empty());
  EXPECT_EQ(job.compiler.getMessages().front().kind, eERROR);
  EXPECT_EQ(job.compiler.getMessages().front().line, 2);

  // The next program starts clean.
  EXPECT_FALSE(job.compiler.compile("wait(3);\n").empty());
  EXPECT_FALSE(job.compiler.parseFailed());
  EXPECT_THAT(job.messageTexts(), IsEmpty());
}

TEST(CompilerPipeline, ProgramWithoutStatementsGivesAnEmptyList) {
  Job job(ePXAWG);
  EXPECT_TRUE(job.compiler.compile("// nothing here\n\n").empty());
  EXPECT_THAT(job.messageTexts(), IsEmpty());
  EXPECT_TRUE(job.compiler.flowGraph().elements().empty());
}

TEST(CompilerPipeline, CancelAfterParsingNeverReturnsAnEmptyProgram) {
  Job job(ePXAWG);
  auto cancel = std::make_shared<CountingCancel>(1);
  job.compiler.setCancelCallback(cancel);
  EXPECT_THROW(job.compiler.compile("wait(3);\n"), OXInterruptException);
  EXPECT_EQ(cancel->calls, 1);
  EXPECT_THAT(job.messageTexts(), IsEmpty());

  // A cancel asked for during evaluation ends the compile the same way.
  auto later = std::make_shared<CountingCancel>(2);
  job.compiler.setCancelCallback(later);
  EXPECT_EQ(thrownBy([&] { job.compiler.compile("wait(3);\n"); }).what, "Compiler interrupted.");

  // An expired callback is no cancel.
  job.compiler.setCancelCallback(std::weak_ptr<CancelCallback>());
  EXPECT_FALSE(job.compiler.compile("wait(3);\n").empty());
}

TEST(CompilerPipeline, ProgressIsReportedOnceAtTheStart) {
  Job job(ePXAWG);
  auto progress = std::make_shared<RecordingProgress>();
  job.compiler.setProgressCallback(progress);
  job.compiler.compile("wait(3);\n");
  EXPECT_THAT(progress->reports, ElementsAre(0.0));
  progress.reset();
  EXPECT_FALSE(job.compiler.compile("wait(3);\n").empty());
}

TEST(CompilerPipeline, LineEndingsAreNormalised) {
  struct Case {
    std::string in;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{{"a\r\nb\r\n", "a\nb\n"},
                                         {"a\r\nb\rc\n", "a\nb\rc\n"},
                                         {"a\rb\r", "a\nb\n"},
                                         {"a\nb", "a\nb"},
                                         {"", ""}}) {
    EXPECT_EQ(Compiler::normalizeLineEndings(c.in), c.out);
  }
  // A program with old-style line ends is read line by line.
  Job job(ePXAWG, [](AWGCompilerConfig& c) { c.sourceLineComments = true; });
  job.compiler.compile("var a = 1;\rwait(a);\r");
  EXPECT_THAT(job.compiler.sourceLines(), ElementsAre("var a = 1;", "wait(a);"));
}

// The comment of every record of the last compile.
std::vector<std::string> comments(const Compiler& compiler) {
  std::vector<std::string> texts;
  for (const AsmEntry& entry : compiler.asmList()) {
    if (entry.instruction.opcode != op::noInstruction) texts.push_back(entry.instruction.comment);
  }
  return texts;
}

TEST(CompilerPipeline, OnlyTheFirstInstructionOfASourceLineIsAnnotated) {
  Job job(ePXAWG, [](AWGCompilerConfig& c) {
    c.sourceLineComments = true;
    c.optimizerFlags = 0;
  });
  EXPECT_THAT(
      job.compileListing("var a = 1;\nif (a) { a = 2; }\nwait(3);\n"),
      ElementsAre("\tcwvf 5242816", "start2:", ::testing::StartsWith("\taddi R1, R0, 1"),
                  ::testing::StartsWith("\tbrz R1, end0"), "if1:", ::testing::StartsWith("\taddi R1, R0, 2"),
                  "end0:", ::testing::StartsWith("\taddi R2, R0, 3"), "\tst R2, 105", "\twwvf", "\tnop",
                  "\tend"));
  // A label in between starts the line afresh; labels and the ending
  // entries are never annotated.
  EXPECT_THAT(comments(job.compiler), ElementsAre("", "", "1: var a = 1;", "2: if (a) { a = 2; }", "",
                                                  "2: if (a) { a = 2; }", "", "3: wait(3);", "", "", "", ""));
}

TEST(CompilerPipeline, ASecondProgramKeepsNothingOfTheFirst) {
  const auto options = [](AWGCompilerConfig& c) {
    c.sourceLineComments = true;
    c.timingAnalysis = true;
    c.optimizerFlags = 0;
  };
  const std::string first = "var a = 1;\nvar b = 2;\nwait(a);\nwait(b);\n";
  const std::string second = "wait(7);\n";
  Job reused(ePXAWG, options);
  reused.compiler.compile(first);
  reused.compiler.compile(second);
  Job fresh(ePXAWG, options);
  fresh.compiler.compile(second);

  EXPECT_THAT(reused.compiler.sourceLines(), ElementsAre("wait(7);"));
  EXPECT_EQ(comments(reused.compiler), comments(fresh.compiler));
  EXPECT_THAT(comments(reused.compiler), ::testing::Contains("1: wait(7);"));
  // The element ids run on over the thread's compiles; the graph itself is
  // the same.
  const FlowGraph& a = reused.compiler.flowGraph();
  const FlowGraph& b = fresh.compiler.flowGraph();
  ASSERT_EQ(a.elements().size(), b.elements().size());
  ASSERT_EQ(a.links().size(), b.links().size());
  for (std::size_t i = 0; i < a.elements().size(); ++i) {
    EXPECT_EQ(a.elements()[i].code, b.elements()[i].code);
    EXPECT_EQ(a.elements()[i].type, b.elements()[i].type);
  }
  EXPECT_THAT(reused.compiler.getTimingJson(), ::testing::Not(HasSubstr("wait(a)")));
  EXPECT_THAT(reused.compiler.getTimingJson(), HasSubstr("wait(7)"));
}

TEST(CompilerPipeline, EvaluationErrorsAreListedAtTheirLines) {
  Job job(ePXAWG);
  EXPECT_EQ(thrownBy([&] { job.compiler.compile("var a = 1;\na = c;\na = c;\na = c; a = c;\n"); }).what,
            "Compiler error while evaluating sequence");
  const std::vector<CompilerMessage> messages = job.compiler.getMessages();
  std::vector<int32_t> lines;
  for (const CompilerMessage& m : messages) {
    EXPECT_EQ(m.kind, eERROR);
    lines.push_back(m.line);
  }
  EXPECT_THAT(lines, ElementsAre(2, 2, 3, 3, 4, 4));
  EXPECT_EQ(messages[0].text, "tried to access unknown variable 'c'");
  EXPECT_TRUE(job.compiler.errorFlag());

  // The next compile clears the flag and the messages.
  EXPECT_FALSE(job.compiler.compile("wait(3);\n").empty());
  EXPECT_FALSE(job.compiler.errorFlag());
  EXPECT_THAT(job.messageTexts(), IsEmpty());
}

TEST(CompilerPipeline, ExceptionOfEvaluationBecomesAMessage) {
  // Deeper than the evaluator's nesting limit.
  Job job(ePXAWG);
  const std::string program = [] {
    std::string text = "var a = ";
    for (int i = 0; i < 600; ++i) text += "-(";
    return text + "1" + std::string(600, ')') + ";\n";
  }();
  EXPECT_EQ(thrownBy([&] { job.compiler.compile(program); }).what, "Error in sequence");
  ASSERT_EQ(job.compiler.getMessages().size(), 1u);
  EXPECT_EQ(job.compiler.getMessages()[0].kind, eERROR);
  EXPECT_EQ(job.compiler.getMessages()[0].line, 1);
}

TEST(CompilerPipeline, ErrorsOfTheBackEndEndTheCompileAfterTheListing) {
  // A run-time error message of the program and more live values than
  // registers both reach the list only in the late passes.
  std::string crowded;
  std::string sum = "0";
  for (int i = 0; i < 40; ++i) {
    crowded += "var v" + std::to_string(i) + " = getUserReg(" + std::to_string(i % 16) + ");\n";
    sum += " + v" + std::to_string(i);
  }
  crowded += "wait(" + sum + ");\n";
  struct Case {
    std::string program;
    std::string message;
  };
  // The message entry of error() carries no line; the allocator names the
  // line of the first value it could not place.
  for (const Case& c :
       std::vector<Case>{{"var a = 1;\nerror(\"stop here\");\n", "0@0: stop here"},
                         {crowded, "0@15: run out of free registers, please reduce complexity"}}) {
    Job job(ePXAWG, [](AWGCompilerConfig& config) { config.debugFlags = 1; });
    ::testing::internal::CaptureStdout();
    const std::string text = thrownBy([&] { job.compiler.compile(c.program); }).what;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, "Compiler error while assembling output file");
    EXPECT_THAT(out, HasSubstr("Output file:"));
    EXPECT_THAT(job.messageTexts(), ElementsAre(c.message));
  }
}

TEST(CompilerPipeline, WarningOfABuiltinCarriesTheLineBeingEvaluated) {
  Job job(ePXAWG);
  job.compiler.compile("var a = 1;\n\nwave w = rand(64, 1.0, 0.0, 0.1);\nplayWave(w);\n");
  ASSERT_FALSE(job.compiler.getMessages().empty());
  EXPECT_EQ(job.compiler.getMessages()[0].kind, eWARNING);
  EXPECT_EQ(job.compiler.getMessages()[0].line, 3);
}

TEST(CompilerPipeline, SampleRateUseAndChannelsAreTakenPerCompile) {
  Job job(eTRQSG);
  job.compiler.compile("const r = DEVICE_SAMPLE_RATE;\nwait(3);\n");
  EXPECT_TRUE(job.compiler.isSampleRateRequired());
  job.compiler.compile("wait(3);\n");
  EXPECT_FALSE(job.compiler.isSampleRateRequired());
  EXPECT_EQ(job.compiler.getChannels().size(), 1u);
  EXPECT_THAT(job.compiler.getNodes(), IsEmpty());
}

TEST(CompilerPipeline, TimingJsonOnlyWithTimingAnalysis) {
  Job off(ePXAWG);
  off.compiler.compile("wait(3);\n");
  EXPECT_EQ(off.compiler.getTimingJson(), "");
  Job on(ePXAWG, [](AWGCompilerConfig& c) { c.timingAnalysis = true; });
  on.compiler.compile("var a = 1;\nif (a) { wait(3); }\n");
  const std::string json = on.compiler.getTimingJson();
  EXPECT_THAT(json, HasSubstr("\"type\":\"start\""));
  EXPECT_THAT(json, HasSubstr("\"type\":\"end\""));
  EXPECT_THAT(json, ::testing::Not(HasSubstr("-args")));
  EXPECT_THAT(json, HasSubstr("ns"));
}

// A timing analysis that cannot follow the program.
class FailingTimingCompiler : public Compiler {
 public:
  using Compiler::Compiler;

 protected:
  void analyzeTiming() override { OX_THROW(TimingAnalysisException("")); }
};

TEST(CompilerPipeline, FailedTimingAnalysisIsAWarning) {
  AWGCompilerConfig config;
  config.deviceType = ePXAWG;
  config.timingAnalysis = true;
  config.debugFlags = 16;
  const DeviceConstants device = getDeviceConstants(ePXAWG);
  FailingTimingCompiler compiler(config, device, std::make_shared<Wavetable>(device, 0, 0, ""));
  ::testing::internal::CaptureStdout();
  const std::vector<Assembler> records = compiler.compile("wait(3);\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(records.empty());
  ASSERT_EQ(compiler.getMessages().size(), 1u);
  EXPECT_EQ(compiler.getMessages()[0].kind, eWARNING);
  EXPECT_EQ(compiler.getMessages()[0].text, "TimingAnalysis Exception");
  EXPECT_FALSE(compiler.errorFlag());
}

// Listing text and asm id of every entry of the last compile.
std::vector<std::string> entriesOf(const Compiler& compiler) {
  std::vector<std::string> out;
  for (const AsmEntry& entry : compiler.asmList()) {
    out.push_back(std::to_string(entry.asmId) + " " + entry.instruction.toString());
  }
  return out;
}

TEST(CompilerPipeline, CompilesAreDeterministicOnAThreadAndAcrossThreads) {
  const std::string program =
      "var a = 3;\nvar b;\nfor (b = 0; b < a; b++) {\n  if (b == 1) { wait(b); } else { wait(2); }\n}\n"
      "wave w = randomUniform(64);\nplayWave(w);\nswitch (a) {\n  case 1: wait(1);\n  default: wait(5);\n}\n";
  // Generated waveforms stay in the wavetable, so every compile of the
  // program gets a compiler of its own, as the facade makes one per job.
  const auto compileOnce = [&program] {
    Job own(ePXAWG);
    own.compiler.compile(program);
    std::vector<std::string> seen = entriesOf(own.compiler);
    // The random samples, as text beside the entries.
    own.table->forEachWaveform(
        [&seen](const WaveformPtr& waveform) {
          std::string samples = waveform->name + ":";
          for (double sample : waveform->signal.samples) samples += " " + std::to_string(sample);
          seen.push_back(samples);
        },
        WaveformOrder::UseOrder);
    return seen;
  };
  const std::vector<std::string> reference = compileOnce();
  // The random waveform is generated, so its samples take part.
  EXPECT_GE(std::count(reference.back().begin(), reference.back().end(), ' '), 64);
  EXPECT_EQ(compileOnce(), reference);
  // One compiler for two programs without waveforms numbers them alike.
  Job reused(ePXAWG);
  const std::string plain = "var a = 3;\nwhile (a) { a = a - 1; wait(a); }\n";
  reused.compiler.compile(plain);
  const std::vector<std::string> first = entriesOf(reused.compiler);
  reused.compiler.compile(plain);
  EXPECT_EQ(entriesOf(reused.compiler), first);

  std::vector<std::string> results[2];
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&compileOnce, &result] { result = compileOnce(); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(results[0], reference);
  EXPECT_EQ(results[1], reference);
}

TEST(CompilerPipeline, DebugListingsAreWrittenInPipelineOrder) {
  Job job(ePXAWG, [](AWGCompilerConfig& c) {
    c.debugFlags = 31;
    c.timingAnalysis = true;
  });
  ::testing::internal::CaptureStdout();
  job.compiler.compile("wait(3);\n");
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string dashes(47, '-');
  const std::vector<std::string> marks = {"Generated Abstract Syntax Tree:\n" + dashes + "\neFUNCTIONCALL",
                                          "Generated Tree:\n" + dashes + "\n",
                                          "\nOutput file:\n" + dashes + "\n  0 (",
                                          "{\n    \"elements\"",
                                          "scope static",
                                          "scope global"};
  std::size_t at = 0;
  for (const std::string& mark : marks) {
    const std::size_t found = out.find(mark, at);
    EXPECT_NE(found, std::string::npos) << mark;
    if (found != std::string::npos) at = found;
  }
  Job quiet(ePXAWG);
  ::testing::internal::CaptureStdout();
  quiet.compiler.compile("wait(3);\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace orvex::awg::testing
