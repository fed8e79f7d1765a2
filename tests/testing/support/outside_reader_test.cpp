/*
 * Runs real child programs to pin down how their results are reported. runReader returns the
 * status and both streams for the caller to judge, even when nothing could start; readWith returns
 * stdout alone and turns a failing program into a test failure.
 */
#include "support/outside_reader.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

namespace orvex::testing {
namespace {

TEST(OutsideReader, KeepsStdoutStderrAndStatusApart) {
  const ReaderRun run = runReader({"sh", "-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "out");
  EXPECT_EQ(run.err, "err");
  EXPECT_FALSE(run.ok());
}

TEST(OutsideReader, ArgumentsArriveUnchangedWithoutAShell) {
  // A shell would expand $HOME, run the backquoted e and split at the semicolon; here one argument
  // must stay one.
  const std::string awkward = "a b 'c' \"d\" $HOME `e` ; f\n";
  EXPECT_EQ(readWith({"printf", "%s|%s", awkward, ""}), awkward + "|");
}

TEST(OutsideReader, BothStreamsAreDrainedWhileTheProgramRuns) {
  // More than a pipe holds on each stream: reading one while the program
  // blocks on the other would never end.
  const ReaderRun run = runReader(
      {kPython, "-c", "import sys; sys.stderr.write('e' * 300000); sys.stdout.write('o' * 300000)"});
  EXPECT_TRUE(run.ok());
  EXPECT_EQ(run.out.size(), 300000u);
  EXPECT_EQ(run.err.size(), 300000u);
}

TEST(OutsideReader, AProgramThatCannotStartOrFailsIsReportedWithEverythingItSaid) {
  const ReaderRun missing = runReader({"/nonexistent/reader"});
  // Exit codes are never negative, so -1 tells a failed start from a program's own status.
  EXPECT_EQ(missing.status, -1);
  EXPECT_EQ(missing.err, "cannot start /nonexistent/reader");
  EXPECT_EQ(runReader({}).status, -1);
  EXPECT_NONFATAL_FAILURE(readWith({"sh", "-c", "echo said; echo complained >&2; exit 2"}),
                          "status: 2\nstdout:\nsaid\n\nstderr:\ncomplained\n");
}

}  // namespace
}  // namespace orvex::testing
