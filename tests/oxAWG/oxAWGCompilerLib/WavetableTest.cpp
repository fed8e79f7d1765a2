/*
 * Checks the table's bookkeeping apart from placement: adding, naming, finding, copying, loading
 * and reusing waveforms, its warning callback, and the file digest. Waveforms are created through
 * the table and come back as shared pointers, so a test can change one and see how later lookups
 * treat it. Made names depend on the current line and on a count that runs through the table's
 * life, so the order of the calls decides the expected text. The digest tests use the sha1sum
 * command as reference.
 */
#include "oxAWG/oxAWGCompilerLib/FileDigest.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include "support/captured_log.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

namespace orvex::awg {
namespace {

using ::orvex::testing::thrownBy;

using Bytes = std::vector<uint8_t>;

class WavetableTest : public ::testing::Test {
 protected:
  DeviceConstants device = getDeviceConstants(ePXAWG);
  // The start address is not 0, so an address taken from the table can be told from a field that
  // was never set.
  Wavetable table{device, 0x80000000u, 0, ""};
};

TEST_F(WavetableTest, FileWaveformsOfOneNameAreFlaggedAndTheFirstIsFound) {
  const auto first = table.addTextFileWaveform("pulse", "/a/pulse.csv", Waveform::textFile);
  const auto other = table.addTextFileWaveform("other", "/a/other.txt", Waveform::textFile);
  const Signal samples({0.5, -0.5}, uint16_t{1});
  const auto second = table.addBinaryFileWaveform("pulse", samples, "/b/pulse.bin", Waveform::binaryFile);

  EXPECT_EQ(table.waveforms().size(), 3u);
  // The flag is set on the earlier waveform too, when the second of the same name arrives. Lookup
  // by name keeps returning the first.
  EXPECT_TRUE(first->notUnique);
  EXPECT_TRUE(second->notUnique);
  EXPECT_FALSE(other->notUnique);
  EXPECT_EQ(table.getWaveform("pulse"), first);
  EXPECT_TRUE(table.hasWaveform("other"));
  EXPECT_FALSE(table.hasWaveform("missing"));
  EXPECT_EQ(table.getWaveform("missing"), nullptr);

  // A new file record with the parser's starting values.
  ASSERT_TRUE(first->file);
  EXPECT_EQ(first->file->path, "/a/pulse.csv");
  EXPECT_EQ(first->file->kind, 0);
  EXPECT_EQ(first->file->channelsInColumns, 1);
  EXPECT_EQ(first->file->rawIntegers, 1);
  EXPECT_TRUE(first->file->key.empty());
  EXPECT_TRUE(first->signal.samples.empty());

  // The binary file comes with its samples, at the next free address.
  EXPECT_EQ(second->signal.samples, samples.samples);
  // Adding a waveform does not move the next free address; only placement does, so this is still
  // the table's start.
  EXPECT_EQ(second->address, 0x80000000u);
  EXPECT_EQ(second->origin, Waveform::binaryFile);
}

TEST_F(WavetableTest, NewWaveformsStartWithTheDeviceDefaults) {
  const auto waveform = table.newWaveform("w");
  EXPECT_EQ(waveform->origin, Waveform::generated);
  EXPECT_EQ(waveform->alignment, 64u);
  // The same minimum to which short waveforms are later padded, unless a waveform sets its own.
  EXPECT_EQ(waveform->minLength, 32u);
  EXPECT_EQ(waveform->index, -1);
  EXPECT_EQ(waveform->line, -1);
  EXPECT_EQ(waveform->useCount, 1u);
  // Waveforms point at the caller's constants instead of holding a copy, so the constants have to
  // outlive the table and its waveforms.
  EXPECT_EQ(waveform->deviceConstants, &device);
  EXPECT_EQ(waveform->signal.channels, 0);
  EXPECT_FALSE(waveform->file);
}

TEST_F(WavetableTest, MadeNamesCountOverTheWholeCompile) {
  table.setCurrentLine(7);
  EXPECT_EQ(table.newWaveform("filler")->name, "__filler_7_0");
  const auto generated = table.addGeneratedWaveform("sine", Signal({0.0}, uint16_t{1}), {Value(1024u)});
  EXPECT_EQ(generated->name, "__sine_7_1");
  EXPECT_EQ(generated->line, 7);
  table.setCurrentLine(12);
  // The count goes on from 1 to 2 although the line changed; restarting it for each line would
  // risk equal names.
  EXPECT_EQ(table.addGeneratedWaveform("gauss", Signal(), {})->name, "__gauss_12_2");
  table.setCurrentLine(-1);
  // A copy uses the source's full name as its base, so the prefixes pile up: __sine_7_1 becomes
  // ____sine_7_1_-1_3.
  EXPECT_EQ(table.copyWaveform(generated)->name, "__" + generated->name + "_-1_3");
}

TEST_F(WavetableTest, ChecksTellUnknownAndUndefinedWaveforms) {
  // A waveform made this way has no content yet, which is the state the uninitialized message
  // reports.
  table.newWaveform("w");
  const std::string variable = table.waveforms().back()->name;
  table.addTextFileWaveform("file", "/f.csv", Waveform::textFile);
  table.addGeneratedWaveform("ones", Signal(std::size_t{4}, uint8_t{0}, uint16_t{1}, 1.0), {});
  const std::string generated = table.waveforms().back()->name;

  const auto message = [this](const std::string& name) {
    return thrownBy<WavetableException>([&] { table.checkWaveform(name); }).what;
  };
  EXPECT_EQ(message("nothing"), "no waveform with the name 'nothing' found");
  EXPECT_EQ(message(variable), "tried to access uninitialized waveform");
  // A file waveform passes the check before its samples are loaded, so passing does not mean that
  // samples are present.
  EXPECT_EQ(message("file"), "");
  EXPECT_EQ(message(generated), "");
  EXPECT_EQ(table.getWaveformLength(generated), 4u);
  // Asking for the length runs the same check, so an undefined waveform throws instead of
  // reporting 0.
  EXPECT_THROW(table.getWaveformLength(variable), WavetableException);
  EXPECT_EQ(std::string(WavetableException("").what()), "Wavetable Exception");
}

TEST_F(WavetableTest, LengthIsReportedAsItsLow32Bits) {
  const auto waveform = table.addGeneratedWaveform(
      "placeholder", Signal::makePlaceholder((uint64_t{1} << 32) + 5, Bytes{0}), {});
  EXPECT_EQ(table.getWaveformLength(waveform->name), 5u);
}

TEST_F(WavetableTest, LoadingFillsTextFilePlaceholdersAndLeavesOthersAlone) {
  const auto generated =
      table.addGeneratedWaveform("placeholder", Signal::makePlaceholder(10, Bytes{0, 0}), {});
  table.loadWaveformData(generated);
  // A generated placeholder stays without samples, because there is no file to load them from.
  EXPECT_TRUE(generated->signal.samples.empty());

  // Samples present: filled up to channels x length, and no parse follows.
  const auto file = table.addTextFileWaveform("file", "/no/such/file.csv", Waveform::textFile);
  file->signal = Signal::makePlaceholder(10, Bytes{0, 0});
  // 4 of the 10 x 2 = 20 values are present, so loading appends 16 zeros. The path does not exist,
  // so the samples can only come from here.
  file->signal.samples = {1, 2, 3, 4};
  table.loadWaveformData(file);
  std::vector<double> expected(20, 0.0);
  std::copy_n(std::vector<double>{1, 2, 3, 4}.begin(), 4, expected.begin());
  EXPECT_EQ(file->signal.samples, expected);
  EXPECT_EQ(file->signal.markers, Bytes(20, 0));
  // The placeholder flag survives loading, so it cannot be used to tell whether samples are
  // present.
  EXPECT_TRUE(file->signal.placeholder);
}

TEST_F(WavetableTest, ReuseSearchFindsTheEarliestUnmodifiedEqualCall) {
  const Signal samples({0.1, 0.2}, uint16_t{1});
  const auto withAmplitude = table.addGeneratedWaveform("sine", samples, {Value(1024u), Value(1.0)});
  const auto modified = table.addGeneratedWaveform("sine", samples, {Value(1024u)});
  // Same function and arguments as the next one and added earlier, so only this flag keeps the
  // search from returning it.
  modified->modified = true;
  const auto first = table.addGeneratedWaveform("sine", samples, {Value(1024u)});
  table.addGeneratedWaveform("sine", samples, {Value(1024u)});
  const auto noArguments = table.addGeneratedWaveform("zeros", samples, {});

  EXPECT_EQ(table.findGeneratedWaveform("sine", {Value(1024u)}), first);
  EXPECT_EQ(table.findGeneratedWaveform("sine", {Value(1024u), Value(1.0)}), withAmplitude);
  // Argument values are compared as well as their number: 2.0 does not match the stored 1.0, and
  // an empty list matches only a call made without arguments.
  EXPECT_EQ(table.findGeneratedWaveform("sine", {Value(1024u), Value(2.0)}), nullptr);
  EXPECT_EQ(table.findGeneratedWaveform("sine", {}), nullptr);
  EXPECT_EQ(table.findGeneratedWaveform("cosine", {Value(1024u)}), nullptr);
  EXPECT_EQ(table.findGeneratedWaveform("zeros", {}), noArguments);

  // Its copy starts unmodified and is found after the earlier candidates.
  const auto copy = table.copyWaveform(modified);
  EXPECT_FALSE(copy->modified);
  EXPECT_EQ(table.findGeneratedWaveform("sine", {Value(1024u)}), first);

  // Only generated waveforms are reused.
  const auto file = table.addTextFileWaveform("f", "/f.csv", Waveform::textFile);
  // Function name and arguments would now match the search below, which leaves the waveform's
  // origin as the reason it is not found.
  file->functionName = "ramp";
  EXPECT_EQ(table.findGeneratedWaveform("ramp", {}), nullptr);
}

TEST_F(WavetableTest, CopyTakesTheSourcesStateButStartsItsOwnUseAndPlay) {
  const auto source = table.addTextFileWaveform("src", "/src.csv", Waveform::textFile);
  source->signal = Signal({1, 2, 3, 4}, uint16_t{2});
  // Each field gets a value other than its default, so the checks below can tell a copied field
  // from a reset one.
  source->playConfig = 5;
  source->useCount = 3;
  source->index = 9;
  source->markedForLoad = true;
  source->address = 4096;
  source->alignment = 4096;
  source->allocationSize = 64;
  source->cached = true;
  source->minLength = 16;
  source->modified = true;
  source->notUnique = true;

  const auto copy = table.copyWaveform(source);
  // Play configuration, use count, modified flag and minimum length go back to the values of a new
  // waveform.
  EXPECT_EQ(copy->playConfig, 0u);
  EXPECT_EQ(copy->useCount, 1u);
  EXPECT_FALSE(copy->modified);
  EXPECT_EQ(copy->minLength, 32u);
  // The index is copied too, so source and copy share 9 until one of them is changed.
  EXPECT_EQ(copy->index, 9);
  // Both waveforms refer to the same file record, unlike the samples, so a change to the record
  // shows up in both.
  EXPECT_EQ(copy->file, source->file);
  EXPECT_EQ(copy->origin, Waveform::textFile);
  EXPECT_TRUE(copy->markedForLoad);
  EXPECT_TRUE(copy->notUnique);
  EXPECT_TRUE(copy->cached);
  EXPECT_EQ(copy->address, 4096u);
  EXPECT_EQ(copy->alignment, 4096u);
  EXPECT_EQ(copy->allocationSize, 64u);
  EXPECT_EQ(copy->signal.samples, source->signal.samples);
  // The copy owns its samples.
  copy->signal.samples[0] = 9;
  EXPECT_EQ(source->signal.samples[0], 1);
  EXPECT_EQ(table.getWaveform(copy->name), copy);
}

TEST_F(WavetableTest, DefaultWarningLogsAndAnInstalledOneReplacesIt) {
  const orvex::testing::CapturedLog capture;
  table.warningCallback()("a warning", 3);
  EXPECT_TRUE(capture.contains("Warning not tracked: a warning"));
  std::vector<std::string> seen;
  // The callback refers to a local vector while the table belongs to the fixture, so it must not
  // be called after the test body ends.
  table.setWarningCallback(
      [&seen](const std::string& text, int32_t line) { seen.push_back(text + "@" + std::to_string(line)); });
  table.warningCallback()("tracked", 4);
  EXPECT_THAT(seen, ::testing::ElementsAre("tracked@4"));
}

// sha1sum of coreutils is the independent reader of the same files.
std::string sha1sum(const std::string& path) {
  // sha1sum prints the 40 hex digits first and the file name after them, so the rest is cut off.
  return orvex::testing::readWith({"sha1sum", path}).substr(0, 40);
}

TEST(FileDigest, MatchesSha1sumAcrossBlockBoundaries) {
  const orvex::testing::TempDir dir;
  // The fixed seed gives the same file contents in each run, so a failure can be repeated.
  std::mt19937 random(3);
  // The sizes lie just below, at and just above 1024 bytes, with an empty file, a whole multiple
  // and a longer file that ends in a partial block.
  for (std::size_t size : {std::size_t{0}, std::size_t{3}, std::size_t{1023}, std::size_t{1024},
                           std::size_t{1025}, std::size_t{2048}, std::size_t{70001}}) {
    SCOPED_TRACE(size);
    const std::string path = dir.str() + "/data_" + std::to_string(size);
    {
      // The inner scope closes the stream, so the whole file is on disk before it is digested.
      std::ofstream out(path, std::ios::binary);
      for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>(random()));
    }
    const auto words = fileDigest(path);
    // SHA-1 gives 160 bits, held as five 32-bit words.
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(digestText(words), sha1sum(path));
  }
}

TEST(FileDigest, MissingFileDigestsAsTheEmptyInput) {
  const orvex::testing::TempDir dir;
  const std::string empty = dir.str() + "/empty";
  std::ofstream(empty).close();
  const std::vector<uint32_t> emptyDigest = {0xda39a3ee, 0x5e6b4b0d, 0x3255bfef, 0x95601890, 0xafd80709};
  EXPECT_EQ(fileDigest(empty), emptyDigest);
  // A missing file raises no error and gives the same digest as an empty one, so a caller who
  // needs to tell them apart has to check that the file exists.
  EXPECT_EQ(fileDigest(dir.str() + "/missing"), emptyDigest);
  EXPECT_EQ(digestText(emptyDigest), sha1sum(empty));
  // Each word is padded to eight digits; without the padding 0x1 and 0xabcdef would run together
  // as 1abcdef.
  EXPECT_EQ(digestText({0x1, 0xabcdef}), "0000000100abcdef");
}

}  // namespace
}  // namespace orvex::awg
