/*
 * Checks how waveform files and folders are found, decoded and registered in the compiler's
 * wavetable. Each test writes small files into its own temporary folder, loads them through the
 * fixture's `load` and then inspects the registered waveforms, the recorded paths and the text on
 * standard error. The fixture creates its compiler on first use, so configuration has to be set
 * before anything asks for it. Missing paths merely warn, while unreadable or oversized files and
 * cancels end the load with an exception.
 */
#include "oxAWG/oxAWGCompilerLib/AWGCompilerImpl.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"

#include "CountingCancel.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace orvex::awg {
namespace {

namespace fs = boost::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Creates missing parent folders and replaces an existing file. The replacing matters where one
// path is reused for several cases, since longer old content would otherwise remain.
void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path.string(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Puts the low byte first regardless of the host's byte order: 0x4000 becomes 0x00, 0x40.
std::vector<uint8_t> littleEndian(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> bytes;
  for (const uint16_t word : words) {
    bytes.push_back(static_cast<uint8_t>(word & 0xFF));
    bytes.push_back(static_cast<uint8_t>(word >> 8));
  }
  return bytes;
}

using testing::CountingCancel;

// Fails instead of answering, to show what the loader does with an exception that comes from the
// callback.
class ThrowingCancel : public CancelCallback {
 public:
  bool operator()() override { throw std::runtime_error("told to stop"); }
};

class WaveFilesTest : public ::testing::Test {
 protected:
  WaveFilesTest() {
    config.deviceType = eVRXLI;
    config.waveformMemoryBase = 0xD0000000u;
  }

  // Builds the compiler on the first call and returns the same one afterwards. A test that changes
  // `config` does so before that call; `impl.reset()` makes the next call start over with an empty
  // wavetable.
  AWGCompilerImpl& compiler() {
    if (!impl) impl = std::make_unique<AWGCompilerImpl>(config);
    return *impl;
  }

  // Name and origin of every registered waveform, in registration order.
  std::vector<std::pair<std::string, uint32_t>> registered() {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (const auto& w : compiler().wavetable()->waveforms()) out.emplace_back(w->name, w->origin);
    return out;
  }

  // Loads the paths with standard error captured and returns it.
  std::string load(const std::vector<std::string>& paths) {
    ::testing::internal::CaptureStderr();
    // The capture has to be ended on the failing path too, because GoogleTest allows a single
    // standard error capture at a time and aborts on a second one. Tests that expect an exception
    // go on to call `load` again.
    try {
      compiler().loadWaveformFiles(paths);
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    return ::testing::internal::GetCapturedStderr();
  }

  // Members are destroyed in reverse order, so the compiler is gone before the folder holding its
  // files is removed.
  orvex::testing::TempDir dir{"oxwaves"};
  AWGCompilerConfig config;
  std::unique_ptr<AWGCompilerImpl> impl;
};

TEST_F(WaveFilesTest, BinaryWordsGiveSamplesMarkersAndTheirSummary) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<double> samples;
    std::vector<uint8_t> markers;
    uint8_t summary;
  };
  // The two lowest bits of a word are its markers, and the sample is the signed word with those
  // bits cleared, divided by 32767. So 0x7FFF gives 32764 / 32767 with marker 3, and 0xFFFE, which
  // is -2, gives -4 / 32767 with marker 2. 0x8000 comes out slightly below -1 and is not clipped.
  // The summary joins the markers of all samples by OR: 0, 3 and 2 give 3.
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}, 0},
      {"one byte", {0x7F}, {}, {}, 0},
      // The odd fifth byte is not read.
      {"five bytes", {0x00, 0x40, 0xFC, 0x7F, 0xFF}, {16384 / 32767.0, 32764 / 32767.0}, {0, 0}, 0},
      // Marker bits never change the sample.
      {"markers", littleEndian({0x0001, 0x0002, 0x0003}), {0.0, 0.0, 0.0}, {1, 2, 3}, 3},
      {"extremes",
       littleEndian({0x8000, 0x7FFF, 0xFFFE}),
       {-32768 / 32767.0, 32764 / 32767.0, -4 / 32767.0},
       {0, 3, 2},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / "w.bin";
    writeBytes(file, c.bytes);
    const Signal signal = AWGCompilerImpl::readBinaryWaveFile(file.string());
    EXPECT_EQ(signal.samples, c.samples);
    EXPECT_EQ(signal.markers, c.markers);
    EXPECT_THAT(signal.channelMarkers, ElementsAre(c.summary));
    EXPECT_EQ(signal.channels, 1u);
    EXPECT_EQ(signal.length, c.samples.size());
  }
}

TEST_F(WaveFilesTest, FolderWalkRegistersKnownKindsByStemAndPassesTheCacheFolderOver) {
  const fs::path waves = dir.path() / "waves";
  writeBytes(waves / "a.csv", {'1', '\n'});
  writeBytes(waves / "b.txt", {'1', '\n'});
  writeBytes(waves / "c.bin", littleEndian({0x4000}));
  writeBytes(waves / "d.wave", littleEndian({0x0003}));
  writeBytes(waves / "sub" / "deep" / "e.csv", {'1', '\n'});
  writeBytes(waves / "two.dots.csv", {'1', '\n'});
  // Extensions are compared exactly; other files are ignored.
  writeBytes(waves / "upper.CSV", {'1', '\n'});
  writeBytes(waves / "upper.Bin", littleEndian({0x4000}));
  writeBytes(waves / "notes.md", {'x'});
  writeBytes(waves / "noextension", {'x'});
  writeBytes(waves / ".cache" / "cached.csv", {'1', '\n'});
  writeBytes(waves / ".cache" / "inner" / "cached.bin", littleEndian({0x4000}));
  // The cache folder is recognised as the same folder, whatever it is called.
  config.waveCacheDirectory = (waves / "sub" / ".." / ".cache").string();

  const std::string warnings = load({waves.string()});

  EXPECT_EQ(warnings, "");
  // Compared without order, since a directory walk promises none. The stem drops just the last
  // extension, so "two.dots.csv" keeps its first dot, and files in nested folders are registered
  // by their bare name.
  EXPECT_THAT(registered(),
              UnorderedElementsAre(std::pair<std::string, uint32_t>{"a", Waveform::textFile},
                                   std::pair<std::string, uint32_t>{"b", Waveform::textFile},
                                   std::pair<std::string, uint32_t>{"c", Waveform::binaryFile},
                                   std::pair<std::string, uint32_t>{"d", Waveform::binaryFile},
                                   std::pair<std::string, uint32_t>{"e", Waveform::textFile},
                                   std::pair<std::string, uint32_t>{"two.dots", Waveform::textFile}));
  const auto binary = compiler().wavetable()->getWaveform("d");
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->file->path, (waves / "d.wave").string());
  // Binary files are decoded while loading: the word 0x0003 is a zero sample with both marker bits
  // set.
  EXPECT_EQ(binary->signal.markers, std::vector<uint8_t>{3});
  // Text files are only registered: their samples are read when used.
  EXPECT_TRUE(compiler().wavetable()->getWaveform("a")->signal.samples.empty());
  // The path is recorded as it was passed in; the files and subfolders found below it are not
  // listed.
  EXPECT_THAT(compiler().wavePaths(), ElementsAre(waves.string()));
}

TEST_F(WaveFilesTest, SixteenBitFilesAreLoggedAndSkipped) {
  // Created before the load so that it sees what is logged there. The skipped files are reported
  // in the log and do not end the load.
  const orvex::testing::CapturedLog log;
  writeBytes(dir.path() / "w" / "p.bin16", littleEndian({0x4000}));
  writeBytes(dir.path() / "w" / "q.wave16", littleEndian({0x4000}));

  load({(dir.path() / "w").string()});

  EXPECT_TRUE(registered().empty());
  EXPECT_TRUE(log.contains("Attempting to load waveform file in PXAWG sample format. Not yet implemented!"));
}

TEST_F(WaveFilesTest, PathsAreRecordedInOrderAndProblemsOnlyWarn) {
  const fs::path single = dir.path() / "single.csv";
  writeBytes(single, {'1', '\n'});
  const std::string missing = (dir.path() / "missing").string();
  // A name too long for the file system: its status cannot be read.
  const std::string unreadable = (dir.path() / std::string(300, 'x')).string();

  // An empty list is valid and records nothing.
  EXPECT_EQ(load({}), "");
  EXPECT_TRUE(compiler().wavePaths().empty());
  const std::string warnings = load({missing, single.string(), unreadable});

  // The two problems are worded differently: one path is known not to exist, while the status
  // query of the other fails. The valid file between them is still loaded.
  EXPECT_EQ(warnings, "Warning: waveform '" + missing + "' does not exist\n" +
                          "Warning: no such file or directory: '" + unreadable + "'\n");
  EXPECT_THAT(registered(), ElementsAre(std::pair<std::string, uint32_t>{"single", Waveform::textFile}));
  // Paths that led only to a warning are recorded as well.
  EXPECT_THAT(compiler().wavePaths(), ElementsAre(missing, single.string(), unreadable));
}

TEST_F(WaveFilesTest, TheSameFolderTwiceRegistersEveryNameTwice) {
  writeBytes(dir.path() / "w" / "a.bin", littleEndian({0x4000}));
  load({(dir.path() / "w").string(), (dir.path() / "w").string()});

  const auto& all = compiler().wavetable()->waveforms();
  ASSERT_EQ(all.size(), 2u);
  // The second registration also marks the first entry, so neither copy passes as unique. A lookup
  // by name still finds the one registered first.
  EXPECT_TRUE(all[0]->notUnique);
  EXPECT_TRUE(all[1]->notUnique);
  EXPECT_EQ(compiler().wavetable()->getWaveform("a"), all[0]);
}

TEST_F(WaveFilesTest, FilesThatCannotBeReadEndTheLoad) {
  // A socket exists but cannot be opened, also by a privileged user.
  const fs::path socketPath = dir.path() / "s.bin";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `sun_path` is a fixed array. The strict comparison leaves room for the terminating zero that
  // `strcpy` adds below, and a long temporary folder name fails here instead of overrunning the
  // array.
  ASSERT_LT(socketPath.string().size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketPath.c_str());
  // Binding is what creates the socket's entry in the file system.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  writeBytes(dir.path() / "first.bin", littleEndian({0x4000}));
  // A pipe is refused instead of blocking the load until someone writes.
  const fs::path pipePath = dir.path() / "p.wave";
  ASSERT_EQ(::mkfifo(pipePath.c_str(), 0600), 0);

  for (const fs::path& unreadable : {socketPath, pipePath}) {
    EXPECT_THAT(orvex::testing::thrownBy<OXAWGCompilerException>([&] {
                  load({(dir.path() / "first.bin").string(), unreadable.string()});
                }),
                orvex::testing::Threw<OXAWGCompilerException>("waveform '" + unreadable.string() +
                                                              "' does not exist"));
    // What was loaded before stays.
    EXPECT_THAT(registered(), ElementsAre(std::pair<std::string, uint32_t>{"first", Waveform::binaryFile}));
    // The next round needs a fresh wavetable, or "first" would be registered a second time.
    impl.reset();
  }
  ::close(fd);
}

TEST_F(WaveFilesTest, BinaryFilesAboveTwoGibibytesAreRefusedBeforeReading) {
  const fs::path big = dir.path() / "big.bin";
  // The file has to exist before it can be resized.
  writeBytes(big, {});
  // Sparse: no disk space is taken.
  fs::resize_file(big, AWGCompilerImpl::kMaxBinaryWaveFileBytes + 1);

  // The size is one byte above the limit of 2147483648, so the exact boundary is tested, and the
  // message has to name both the file and its size.
  EXPECT_THAT(orvex::testing::thrownBy<OXAWGCompilerException>([&] { load({big.string()}); }),
              orvex::testing::Threw<OXAWGCompilerException>(
                  ::testing::AllOf(HasSubstr("'" + big.string() + "'"), HasSubstr("2147483649 bytes"))));
  EXPECT_TRUE(registered().empty());
}

TEST_F(WaveFilesTest, ACancelEndsTheLoadWithTheCompilerInterrupt) {
  writeBytes(dir.path() / "w" / "a.bin", littleEndian({0x4000}));
  writeBytes(dir.path() / "w" / "b.bin", littleEndian({0x4000}));
  writeBytes(dir.path() / "w" / "c.bin", littleEndian({0x4000}));
  const std::string folder = (dir.path() / "w").string();

  // Asked once before each file; a true answer stops the job.
  for (const int stopAt : {1, 3}) {
    SCOPED_TRACE(stopAt);
    impl.reset();
    const auto cancel = std::make_shared<CountingCancel>(stopAt);
    compiler().setCancelCallback(cancel);
    EXPECT_THAT(orvex::testing::thrownBy<OXInterruptException>([&] { load({folder}); }),
                orvex::testing::Threw<OXInterruptException>("Compiler interrupted."));
    EXPECT_EQ(cancel->calls, stopAt);
    EXPECT_EQ(registered().size(), static_cast<std::size_t>(stopAt - 1));
    // The folder is recorded before its files are visited, so it is present even when the very
    // first question stops the load.
    EXPECT_THAT(compiler().wavePaths(), ElementsAre(folder));
  }

  // The callback's own exception passes unchanged; a callback that has
  // gone is not asked.
  impl.reset();
  const auto throwing = std::make_shared<ThrowingCancel>();
  compiler().setCancelCallback(throwing);
  // The exception is not turned into the compiler's interrupt; its original type reaches the
  // caller.
  EXPECT_THROW(load({folder}), std::runtime_error);
  impl.reset();
  // The temporary pointer is the sole owner, so the callback is destroyed at the end of this
  // statement; the compiler does not keep it alive. Had it survived, it would have stopped the
  // load before the first file, but all three get registered.
  compiler().setCancelCallback(std::make_shared<CountingCancel>(1));
  load({folder});
  EXPECT_EQ(registered().size(), 3u);
}

}  // namespace
}  // namespace orvex::awg
