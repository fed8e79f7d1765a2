/*
 * Exercises the compiler through both its outer class and its implementation class: listing and
 * message formatting, device checks, size limits, ELF output and cancelling. The usual path is to
 * compile a string or file, look at the listing, machine code and messages it left behind, then
 * ask for an ELF image. Each compile replaces the results of the one before, so several tests
 * reuse one compiler on purpose to show that stale output never leaks. After a failed or cancelled
 * compile, or after the image was taken, writing throws "nothing to write, empty input".
 * Exceptions are caught through `thrownBy`, whose result is compared by its text.
 */
#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"
#include "oxAWG/oxAWGCompilerLib/AWGCompilerImpl.hpp"

#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include "AWGConfigFixture.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace orvex::awg {
namespace {

using ::orvex::testing::thrownBy;

namespace fs = boost::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// `count` compile-time iterations of two words each: with the frame of six
// words a VRXLI program of 6 + 2 * count words.
std::string programOfPairs(int count) {
  // The loop variable is a `cvar`, so the loop is unrolled and the program grows with `count`: a
  // count of 2 gives 6 + 4 = 10 words.
  return "cvar i;\nfor (i = 0; i < " + std::to_string(count) + "; i++) {\n  setTrigger(i);\n}\n";
}

// A label record holds a name and no instruction, so it adds no line of its own to a listing.
Assembler label(const std::string& name) { return Assembler(op::labelRecord).withLabel(name); }

TEST(AWGCompilerListingTest, LabelsShareTheLineOfTheNextInstruction) {
  // Each label is padded with spaces to eight characters before the tab: "start:" has six and gets
  // two, while "loop1234:" already has nine. The `noInstruction` record prints nothing and does
  // not use up the label waiting before it, so "start:" still lands on the `addi` line. Two labels
  // in a row are padded separately and share one instruction.
  const std::vector<Assembler> records = {
      label("start"),
      Assembler(op::noInstruction),
      Assembler(op::addi).withA(1).withB(0).withValue(5),
      Assembler(op::nop),
      // Eight characters and more take no padding.
      label("loop1234"),
      Assembler(op::nop),
      label("a"),
      label("b"),
      Assembler(op::nop),
  };
  EXPECT_EQ(AWGCompilerImpl::makeListing(records),
            "start:  \taddi R1, R0, 5\n"
            "        \tnop\n"
            "loop1234:\tnop\n"
            "a:      b:      \tnop\n");
  // Without records there is no text at all, not even a line break.
  EXPECT_EQ(AWGCompilerImpl::makeListing({}), "");
}

TEST(AWGCompilerMessagesTest, MessageLinesCarryKindAndALineFromOne) {
  struct Case {
    CompilerMessage message;
    std::string line;
  };
  // The line number appears only when it is at least 1; zero and negative values drop the whole
  // "(line: n)" part. A kind outside the enumeration yields an empty prefix, which is why the last
  // expected text begins with a space.
  const std::vector<Case> cases = {
      {{eWARNING, 12, "w"}, "Warning (line: 12): w"},
      {{eERROR, 1, "e"}, "Compiler Error (line: 1): e"},
      {{eERROR, 0, "no line"}, "Compiler Error: no line"},
      {{eERROR, -3, "negative"}, "Compiler Error: negative"},
      {{eINFO, 7, "i"}, "Info (line: 7): i"},
      {{static_cast<MessageKind>(9), 2, "odd kind"}, " (line: 2): odd kind"},
  };
  for (const auto& c : cases) EXPECT_EQ(AWGCompilerImpl::formatMessageLine(c.message), c.line);
}

// The two checks happen at different times. A wrong FIFO setting is accepted by the constructor
// and refused when compiling, whereas an unsupported device type is refused by the constructor
// itself.
TEST(AWGCompilerTest, FifoPlayModeMustMatchTheDeviceType) {
  AWGCompilerConfig pxawg = testing::configFor(ePXAWG);
  pxawg.fifoPlayMode = false;
  AWGCompiler withoutFifo(pxawg);
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { withoutFifo.compileString("wait(1);"); }).what,
            "FIFO play mode is required on device type 'PXAWG'");
  AWGCompilerConfig vrx = testing::configFor(eVRXLI);
  vrx.fifoPlayMode = true;
  AWGCompiler withFifo(vrx);
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { withFifo.compileString("wait(1);"); }).what,
            "FIFO play mode is not supported on device type 'VRXLI'");
  // The refusal travels in the exception alone; nothing is added to the message list.
  EXPECT_EQ(withFifo.getMessages(), "");

  AWGCompilerConfig unknown = testing::configFor(eVRXLI);
  unknown.deviceType = 3;
  // Construction has to sit inside the lambda, because it is the constructor that throws.
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { AWGCompiler compiler(unknown); }).what,
            "Instantiated compiler for unsupported device type");
}

TEST(AWGCompilerTest, CompileFileReadsTheFileOrNamesThePathItCannotRead) {
  orvex::testing::TempDir dir("oxcompile");
  const fs::path good = dir.path() / "good.seqc";
  const std::string program = "wave w = ones(5);\nplayWave(w);\n";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the compiler opens it.
  std::ofstream(good.string()) << program;
  const AWGCompilerConfig config = testing::configFor(eVRXLI);
  AWGCompilerImpl compiler(config);
  compiler.compileFile(good.string());
  EXPECT_EQ(compiler.sourcePath(), good.string());
  EXPECT_EQ(compiler.sourceText(), program);
  // The warning of the good compile, about the short waveform played on line 2.
  const std::string warnings = compiler.getMessages();
  EXPECT_THAT(warnings, StartsWith("Warning (line: 2): waveform '"));

  // A missing file fails before anything changes.
  const std::string missing = (dir.path() / "missing.seqc").string();
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.compileFile(missing); }).what,
            "Input file '" + missing + "' does not exist");
  EXPECT_EQ(compiler.sourcePath(), good.string());
  EXPECT_EQ(compiler.getMessages(), warnings);

  // A path that exists but cannot be read never compiles as an empty program.
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.compileFile(dir.str()); }).what,
            "Input file '" + dir.str() + "' cannot be read");
  EXPECT_EQ(compiler.sourcePath(), good.string());
  const std::string pipe = (dir.path() / "pipe.seqc").string();
  // Opening a pipe for reading normally blocks until a writer appears. No writer exists here, so
  // an attempt to open it that way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.compileFile(pipe); }).what,
            "Input file '" + pipe + "' cannot be read");
  // A second compile replaces source, listing and messages, but not the
  // path of the file compiled before.
  const std::string firstListing = compiler.listing();
  compiler.compileString("wait(3);\n");
  EXPECT_EQ(compiler.sourceText(), "wait(3);\n");
  EXPECT_NE(compiler.listing(), firstListing);
  EXPECT_EQ(compiler.getMessages(), "");
  EXPECT_EQ(compiler.sourcePath(), good.string());

  // The superuser may read a file whatever its permission bits say, so this case proves something
  // only for an ordinary user.
  if (::geteuid() != 0) {
    const fs::path locked = dir.path() / "locked.seqc";
    std::ofstream(locked.string()) << program;
    fs::permissions(locked, fs::no_perms);
    EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.compileFile(locked.string()); }).what,
              "Input file '" + locked.string() + "' cannot be read");
  }
}

// Pins the limit from both sides: a program of exactly the maximum size compiles and can be
// written, and one more word makes the compile fail.
TEST(AWGCompilerTest, ProgramsUpToTheWordLimitPass) {
  const AWGCompilerConfig config = testing::configFor(eVRXLI);
  const uint64_t limit = getDeviceConstants(eVRXLI).maxProgramWords;
  AWGCompilerImpl compiler(config);
  // With a limit of 1024 this gives (1024 - 6) / 2 = 509 iterations, and 6 + 2 * 509 is 1024
  // again. The sum comes out exact because the limit is even.
  compiler.compileString(programOfPairs(static_cast<int>((limit - 6) / 2)));
  // Everything below relies on this size. If the words generated per iteration change, the test
  // stops here rather than checking a boundary it no longer hits.
  ASSERT_EQ(compiler.machineCode().size(), limit);
  EXPECT_EQ(compiler.getMessages(), "");
  std::ostringstream image;
  compiler.writeElf(image, "limit.elf");
  EXPECT_FALSE(image.str().empty());

  // One word more: waitWave adds a single word.
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] {
              compiler.compileString(programOfPairs(static_cast<int>((limit - 6) / 2)) + "waitWave();\n");
            }).what,
            "Compiler error while generating assembly");
  // The size belongs to the program as a whole, so the message carries no line number. The
  // exception text is general, and the figures are found only in the messages.
  EXPECT_EQ(
      compiler.getMessages(),
      "Compiler Error: program is too large to fit into memory - has 1025 instructions, maximum is 1024\n");
  // The over-large words are never written.
  std::ostringstream rejected;
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.writeElf(rejected, "over.elf"); }).what,
            "nothing to write, empty input");
  EXPECT_EQ(rejected.str(), "");
}

TEST(AWGCompilerTest, OnlyWaveformsInUseCountAgainstTheWaveformLimit) {
  const AWGCompilerConfig config = testing::configFor(eVRXLI);
  const uint64_t limit = getDeviceConstants(eVRXLI).maxWaveforms;
  AWGCompilerImpl compiler(config);
  const Signal samples(std::vector<double>(16, 0.5), uint16_t{1});
  // The `<=` is deliberate: it registers `limit + 1` waveforms, one more than the device allows.
  for (uint64_t i = 0; i <= limit; ++i) {
    compiler.wavetable()->addBinaryFileWaveform("w" + std::to_string(i), samples, "w.bin",
                                                Waveform::binaryFile);
  }
  // Loaded, but one used.
  compiler.compileString("playWave(\"w7\");\n");
  EXPECT_EQ(compiler.getMessages(), "");

  // Marked for loading, they count; a waveform without samples does not.
  for (const auto& waveform : compiler.wavetable()->waveforms()) waveform->markedForLoad = true;
  // If a waveform without samples counted too, the message below would report `limit + 2` instead
  // of `limit + 1`.
  compiler.wavetable()
      ->addBinaryFileWaveform("empty", Signal(), "e.bin", Waveform::binaryFile)
      ->markedForLoad = true;
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.compileString("playWave(\"w7\");\n"); }).what,
            "Compiler error while generating assembly");
  EXPECT_EQ(compiler.getMessages(), "Compiler Error: number of waveforms in wavetable is too large - has " +
                                        std::to_string(limit + 1) + " waveforms, maximum is " +
                                        std::to_string(limit) + "\n");
}

// The image taken whole is writeElf's, padded; it lets the samples go as
// they are encoded (a waveform played twice, one made and never played, a
// mapped and an unmapped layout), so no image follows it.
TEST(AWGCompilerTest, ATakenImageIsTheWrittenOneAndTheLast) {
  const std::string program =
      "wave a = sine(1001, 0.5, 0, 3);\nwave b = ramp(64, -1, 1);\nwave unused = ones(4096);\n"
      "playWave(a);\nplayWave(b);\nplayWave(a);\nplayWave(1, b, 2, a);\n";
  for (const uint32_t type : {eVRXLI, eTRQSG}) {
    SCOPED_TRACE(type);
    const AWGCompilerConfig config = testing::configFor(type);
    AWGCompilerImpl written(config);
    written.compileString(program);
    std::ostringstream out;
    written.writeElf(out, "a.elf");
    std::string expected = out.str();
    // Rounds the size up to a multiple of four and fills with zero bytes, as the alignment of 4
    // passed to `takeElfImage` does: 1001 bytes become 1004, and 1000 stay 1000.
    expected.resize((expected.size() + 3) / 4 * 4, '\0');

    // A second compiler is needed because taking the image uses up the samples; the reference
    // image has to come from a compile of its own.
    AWGCompilerImpl taken(config);
    taken.compileString(program);
    const std::vector<uint8_t> image = taken.takeElfImage("a.elf", 4);
    EXPECT_EQ(std::string(image.begin(), image.end()), expected);
    // Once taken, the compiler behaves as if nothing had been compiled, and no partial image is
    // written.
    EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { taken.writeElf(out, "a.elf"); }).what,
              "nothing to write, empty input");
  }
}

TEST(AWGCompilerTest, FailedCompilesKeepTheirMessagesAndWriteNoImage) {
  orvex::testing::TempDir dir("oxfailed");
  const AWGCompilerConfig config = testing::configFor(eVRXLI);
  AWGCompilerImpl compiler(config);
  // One stream is shared by the failing writes up to the check that it is still empty, so a stray
  // byte from any of them would show.
  std::ostringstream out;
  // Nothing compiled yet, and a program without statements has no words.
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.writeElf(out, "a.elf"); }).what,
            "nothing to write, empty input");
  // This compile succeeds, yet it yields no words, so writing fails just as it does before the
  // first compile.
  compiler.compileString("// nothing but a comment\n");
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.writeElf(out, "a.elf"); }).what,
            "nothing to write, empty input");

  // A good program, then a syntax error: the image of the good program is
  // not written for the failed one, and an existing file stays untouched.
  compiler.compileString("wait(1);\n");
  const std::string image = (dir.path() / "prog.elf").string();
  compiler.writeElfFile(image);
  // Kept for comparison after the failed compile. Opening the file for writing would already cut
  // it to zero bytes, so an unchanged size shows that the check comes before the opening.
  const auto goodSize = fs::file_size(image);
  EXPECT_GT(goodSize, 0u);
  const std::string syntaxError =
      thrownBy<OXAWGCompilerException>([&] { compiler.compileString("wait(1)\nwait(2);\n"); }).what;
  EXPECT_FALSE(syntaxError.empty());
  EXPECT_THAT(compiler.getMessages(), StartsWith("Compiler Error (line: 2): "));
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.writeElf(out, "a.elf"); }).what,
            "nothing to write, empty input");
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.writeElfFile(image); }).what,
            "nothing to write, empty input");
  EXPECT_EQ(fs::file_size(image), goodSize);
  const std::string fresh = (dir.path() / "fresh.elf").string();
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.writeElfFile(fresh); }).what,
            "nothing to write, empty input");
  // A refused write must not leave an empty file behind either.
  EXPECT_FALSE(fs::exists(fresh));

  // An evaluation error after a good compile: neither image is written.
  compiler.compileString("wait(1);\n");
  // This source parses; it fails later, when the unknown `y` is evaluated. It covers a different
  // stage than the syntax error above.
  EXPECT_THAT(thrownBy<OXAWGCompilerException>([&] { compiler.compileString("var x = y;\n"); }).what,
              HasSubstr("Compiler error"));
  EXPECT_THAT(compiler.getMessages(), HasSubstr("tried to access unknown variable 'y'"));
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.writeElf(out, "a.elf"); }).what,
            "nothing to write, empty input");
  EXPECT_EQ(out.str(), "");

  // A stream or file that cannot be written is named.
  compiler.compileString("wait(1);\n");
  std::ostringstream broken;
  // The stream is already broken before the write, while the compile above succeeded. The error
  // therefore concerns the output and quotes the name passed in, although no such file is
  // involved.
  broken.setstate(std::ios::badbit);
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.writeElf(broken, "dir/x.elf"); }).what,
            "Could not write to file 'dir/x.elf': invalid path or filename");
  // The parent folders do not exist, and `writeElfFile` does not create them.
  const std::string nowhere = (dir.path() / "no" / "such" / "x.elf").string();
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.writeElfFile(nowhere); }).what,
            "Could not write to file '" + nowhere + "': invalid path or filename");
}

TEST(AWGCompilerTest, MachineCodeIsPrintedOnRequest) {
  AWGCompilerConfig config = testing::configFor(eVRXLI);
  // With this flag set, `compileString` prints the machine code to standard output while it runs,
  // so the capture has to begin before the compile.
  config.debugFlags = 0x20;
  AWGCompiler compiler(config);
  ::testing::internal::CaptureStdout();
  compiler.compileString("wait(1);\n");
  // Fetching the text also ends the capture, so output of the checks below goes to the real
  // standard output again.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(printed,
              StartsWith("Generated machine code:\n-----------------------------------------------\n"));
  EXPECT_THAT(printed, HasSubstr("wwvf"));
}

// Requests a stop on every call and counts the calls, so a test can tell that the compiler really
// asked.
class StopAtOnce : public CancelCallback {
 public:
  bool operator()() override {
    ++calls;
    return true;
  }
  int calls = 0;
};

TEST(AWGCompilerTest, ACancelEndsTheCompileWithTheInterrupt) {
  const AWGCompilerConfig config = testing::configFor(eVRXLI);
  AWGCompiler compiler(config);
  // The local pointer keeps the callback alive during the compile and gives access to its counter
  // afterwards.
  const auto cancel = std::make_shared<StopAtOnce>();
  compiler.setCancelCallback(cancel);
  // A cancel is reported with an exception type of its own, so callers can tell it from a compile
  // error.
  EXPECT_THAT(thrownBy<OXInterruptException>([&] { compiler.compileString("wait(1);\n"); }),
              ::orvex::testing::Threw<OXInterruptException>("Compiler interrupted."));
  EXPECT_GT(cancel->calls, 0);
  std::ostringstream out;
  // An interrupted compile leaves no words behind, just like a failed one.
  EXPECT_EQ(thrownBy<OXAWGCompilerException>([&] { compiler.writeElf(out, "a.elf"); }).what,
            "nothing to write, empty input");
}

}  // namespace
}  // namespace orvex::awg
