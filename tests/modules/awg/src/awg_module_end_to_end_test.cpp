// The AWG module through the exported module functions, on a connection to
// the simulated data server: compiles for one-core and grouped instruments,
// image uploads with checksum, revision and size checks, image names that
// are no regular files, images cut short or written over in place while
// they are uploaded, interruptions,
// the sequencer enable order of a synchronised group, the data folders and
// the refused device and file names. Images are read back with readelf and
// the checksum with python3.

#include "oxAPI.h"

#include "modules/awg/src/awg_callbacks.hpp"
#include "oxAWG/oxAWGCompilerLib/ElfWriter.hpp"
#include "simserver/sim_awg_instruments.hpp"
#include "simserver/sim_server.hpp"
#include "support/captured_log.hpp"
#include "support/module_client.hpp"
#include "support/outside_reader.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

namespace fs = boost::filesystem;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using simserver::SimElfProgress;

constexpr const char* kProgram = "wave w = gauss(256, 128, 32);\nwhile (true) {\n  playWave(w);\n}\n";
constexpr const char* kOneCore = "dev8100";  // VRXLI: one core per compile
constexpr const char* kGrouped = "dev8200";  // PXAWG4 grouped: two cores

class AwgModuleEndToEnd : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void start(SimElfProgress progress = SimElfProgress::complete) {
    options_.tree = simserver::SimNodeTree();
    options_.tree.setInteger("/ox/about/revision", 230241338);
    options_.elfProgress = progress;
    simserver::addAwgInstrument(options_.tree, kOneCore, simserver::awgInstrumentPreset("VRXLI"));
    simserver::SimAwgInstrument grouped = simserver::awgInstrumentPreset("PXAWG4");
    grouped.channelGrouping = 1;
    grouped.fifoPlay = 1;
    grouped.slaveRevision = 69000;  // new enough for the compiler's images
    simserver::addAwgInstrument(options_.tree, kGrouped, grouped);
    for (const char* device : {"dev8301", "dev8302"}) {
      simserver::SimAwgInstrument synced = simserver::awgInstrumentPreset("PXAWG8");
      synced.channelGrouping = -1;
      synced.fifoPlay = 1;
      simserver::addAwgInstrument(options_.tree, device, synced);
    }
    simserver::addMdsGroup(options_.tree, 1, "dev8301,dev8302", 2);
    server_ = std::make_unique<simserver::SimServer>(options_);
    ASSERT_NO_FATAL_FAILURE(connect(server_->port(), OX_API_LEVEL_6));
    ASSERT_NO_FATAL_FAILURE(create("awgModule"));
    awg_ = fs::path(getString("directory")) / "awg";
  }
  void TearDown() override { close(); }

  // Sets are queued; a get waits until the module thread applied them.
  void applied() { getInt("awg/enable"); }
  // The one-shot triggers read idle again once the step that served them
  // ended. The step writes a compile's outcome after them, so a compile
  // has ended once its status left -1 too. A bounded wait, not a measure
  // of speed.
  void waitForStep() {
    if (!testing::waitFor(
            [&] {
              return getInt("compiler/start") == 0 && getInt("elf/upload") == 0 &&
                     getString("compiler/sourcestring").empty() &&
                     (getInt("compiler/status") != -1 || statusLines().front() != "Compilation started");
            },
            std::chrono::seconds(60), std::chrono::milliseconds(5))) {
      ADD_FAILURE() << "the step did not end; status: " << getString("compiler/statusstring");
    }
  }
  void waitUntil(const std::function<bool()>& done, const char* what) {
    if (!testing::waitFor(done, std::chrono::seconds(60), std::chrono::milliseconds(5))) {
      ADD_FAILURE() << "waited in vain for " << what;
    }
  }
  void compileString(const std::string& device, const std::string& program = kProgram) {
    setString("device", device);
    execute();
    setString("compiler/sourcestring", program);
    waitForStep();
  }
  void upload() {
    setInt("elf/upload", 1);
    waitForStep();
  }
  std::vector<std::string> statusLines() {
    std::vector<std::string> lines;
    std::string text = getString("compiler/statusstring");
    std::string::size_type start = 0;
    while (start <= text.size()) {
      const auto end = std::min(text.find('\n', start), text.size());
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  std::vector<std::string> elfFiles() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(awg_ / "elf"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<uint8_t> uploaded(const std::string& path) {
    const auto value = server_->tree().get(path);
    return value ? value->bytes : std::vector<uint8_t>{};
  }
  static std::vector<uint8_t> fileBytes(const fs::path& path) {
    std::ifstream in(path.string(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A running module on the one-core device whose uploads send the image
  // "made.elf"; returns the path that image is read from.
  fs::path startForMadeImages() {
    start();
    setString("device", kOneCore);
    setString("elf/file", "made.elf");
    execute();
    return awg_ / "elf" / "dev8100_0_made.elf";
  }
  // An image the compiler did not write: a program section and, when given,
  // a revision record.
  void writeImage(const fs::path& path, const std::vector<uint32_t>* record) {
    awg::ElfWriter writer(0x00F3);
    writer.writeProgram({0x10000000u, 0x20000000u});
    if (record) {
      writer.writeSection(reinterpret_cast<const uint8_t*>(record->data()),
                          static_cast<uint32_t>(record->size() * 4), ".version_bin");
    }
    ASSERT_TRUE(writer.save(path.string()));
  }

  testing::TempDir home_;
  testing::ScopedEnv env_{"HOME", home_.str().c_str()};
  simserver::SimServerOptions options_;
  std::unique_ptr<simserver::SimServer> server_;
  fs::path awg_;
};

TEST_F(AwgModuleEndToEnd, ListsItsEighteenParametersWithoutTheGroupSwitch) {
  start();
  std::vector<char> buffer(1 << 16);
  ASSERT_EQ(oxAPIModListNodes(handle_, module_, "*", buffer.data(), static_cast<uint32_t>(buffer.size()), 1),
            OX_SUCCESS)
      << lastError();
  std::vector<std::string> paths;
  std::string text = buffer.data();
  for (std::string::size_type start = 0; start < text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (end > start) paths.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_THAT(paths, ElementsAre("/awg/enable", "/compiler/sourcefile", "/compiler/sourcestring",
                                 "/compiler/start", "/compiler/status", "/compiler/statusstring",
                                 "/compiler/upload", "/compiler/waveforms", "/device", "/directory",
                                 "/elf/checksum", "/elf/file", "/elf/status", "/elf/upload", "/index",
                                 "/mds/group", "/progress", "/sequencertype"));
  // Read-only results refuse the client.
  EXPECT_NE(oxAPIModSetIntegerData(handle_, module_, "elf/status", 0), OX_SUCCESS);
  // A flag takes 0 or 1: a larger value is clamped and still starts.
  setString("device", kOneCore);
  setInt("compiler/upload", 0);
  execute();
  setInt("compiler/start", 5);
  waitForStep();
  EXPECT_THAT(getString("compiler/statusstring"), HasSubstr("Sequencer file to compile missing."));
}

TEST_F(AwgModuleEndToEnd, OneCoreCompileAndUploadWithChecksumAndTriggersBackAtRest) {
  start();
  EXPECT_EQ(getInt("compiler/status"), -1);
  EXPECT_EQ(getInt("elf/status"), -1);
  EXPECT_EQ(getInt("compiler/upload"), 1);
  compileString(kOneCore);
  const fs::path image = awg_ / "elf" / "dev8100_0_awg_default.elf";
  EXPECT_EQ(getString("elf/file"), "awg_default.elf");
  EXPECT_THAT(statusLines(),
              ElementsAre("Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
                          "Compiling source string", "Compilation successful",
                          "Uploading ELF file to device dev8100", "File successfully uploaded"));
  EXPECT_EQ(getInt("compiler/status"), 0);
  EXPECT_EQ(getInt("elf/status"), 0);
  EXPECT_EQ(getDouble("progress"), 1.0);
  double progress = 0;
  EXPECT_EQ(oxAPIModProgress(handle_, module_, &progress), OX_SUCCESS);
  EXPECT_EQ(progress, 1.0);
  EXPECT_EQ(getInt("compiler/start"), 0);
  EXPECT_EQ(getInt("elf/upload"), 0);
  EXPECT_EQ(getString("compiler/sourcestring"), "");
  ASSERT_TRUE(fs::exists(image));

  // The image as readelf sees it, and as the device received it.
  const std::string sections = testing::readWith({"readelf", "-S", "-W", image.string()});
  EXPECT_THAT(sections, HasSubstr(".version_bin"));
  EXPECT_THAT(sections, HasSubstr(".text"));
  EXPECT_EQ(uploaded("/dev8100/awgs/0/elf/data"), fileBytes(image));
  const std::string crc = testing::readWith(
      {testing::kPython, "-c",
       "import binascii,sys;print(binascii.crc_hqx(open(sys.argv[1],'rb').read(),0xFFFF))", image.string()});
  EXPECT_EQ(getInt("elf/checksum"), std::stoll(crc));
  EXPECT_THAT(server_->writeRecord(), Contains(HasSubstr("vector /dev8100/awgs/0/elf/data 2")));

  // A new request of the same kind runs again; without "compiler/upload"
  // nothing is sent.
  setInt("compiler/upload", 0);
  server_->clearWriteRecord();
  setString("compiler/sourcestring", kProgram);
  waitForStep();
  EXPECT_EQ(getInt("compiler/status"), 0) << getString("compiler/statusstring");
  EXPECT_TRUE(server_->writeRecord().empty());
  upload();
  EXPECT_THAT(statusLines(),
              ElementsAre("Uploading ELF file to device dev8100", "File successfully uploaded"));
  EXPECT_EQ(server_->writeRecord().size(), 1u);
}

TEST_F(AwgModuleEndToEnd, GroupedCoresGetAnImageEachNamedByTheirIndex) {
  start();
  compileString(kGrouped);
  EXPECT_EQ(getInt("compiler/status"), 0);
  EXPECT_EQ(getInt("elf/status"), 0);
  EXPECT_THAT(elfFiles(), ElementsAre("dev8200_0_awg_default.elf", "dev8200_1_awg_default.elf"));
  EXPECT_THAT(statusLines(),
              ElementsAre("Compilation started", "Detected 1 devices with a total of 2 AWG cores.",
                          "Compiling source string for core 1 of 2", "Compilation successful",
                          "Compiling source string for core 2 of 2", "Compilation successful",
                          "Uploading ELF file to device dev8200, core 0", "File successfully uploaded",
                          "Uploading ELF file to device dev8200, core 1", "File successfully uploaded"));
  for (int core = 0; core < 2; ++core) {
    const fs::path image = awg_ / "elf" / ("dev8200_" + std::to_string(core) + "_awg_default.elf");
    EXPECT_EQ(uploaded("/dev8200/awgs/" + std::to_string(core) + "/elf/data"), fileBytes(image)) << core;
    EXPECT_THAT(testing::readWith({"readelf", "-h", image.string()}), HasSubstr("ELF32"));
  }
}

// The first device of the group runs faster than the second, and the
// program speaks only on fast cores: the last cores compile without a word.
TEST_F(AwgModuleEndToEnd, MessagesOfAnEarlierCoreAreNotForgotten) {
  start();
  server_->tree().setDouble("/dev8302/system/clocks/sampleclock/freq", 2.0e9);
  setInt("mds/group", 1);
  setString("device", "dev8301");
  setInt("compiler/upload", 0);
  execute();
  setString("compiler/sourcestring",
            "const r = DEVICE_SAMPLE_RATE;\nif (r > 2.2e9) {\n  info(\"fast\");\n}\nwait(4);\n");
  waitForStep();
  const std::vector<std::string> lines = statusLines();
  EXPECT_EQ(lines.at(1), "Detected 2 devices with a total of 8 AWG cores.");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Info: fast"), 4);
  EXPECT_EQ(lines.back(), "Compilation successful");
  EXPECT_EQ(getInt("compiler/status"), 2);
  EXPECT_EQ(elfFiles().size(), 8u);
}

TEST_F(AwgModuleEndToEnd, FileModeNamesTheImageAfterTheSource) {
  start();
  setString("device", kOneCore);
  setInt("compiler/upload", 0);
  execute();
  fs::create_directories(awg_ / "src" / "sub");
  std::ofstream(awg_.string() + "/src/sub/my.test.seqc") << kProgram;
  setString("compiler/sourcefile", "sub/my.test.seqc");
  setInt("compiler/start", 1);
  waitForStep();
  EXPECT_EQ(getString("elf/file"), "my.test.elf");
  EXPECT_THAT(statusLines(), Contains("Compiling file " + (awg_ / "src" / "sub/my.test.seqc").string()));
  EXPECT_TRUE(fs::exists(awg_ / "elf" / "dev8100_0_my.test.elf"));

  // A missing file, and no file name at all.
  setString("compiler/sourcefile", "absent.seqc");
  setInt("compiler/start", 1);
  waitForStep();
  EXPECT_EQ(getInt("compiler/status"), 1);
  EXPECT_EQ(statusLines().back(), "Compilation failed");
  setString("compiler/sourcefile", "");
  setInt("compiler/start", 1);
  waitForStep();
  EXPECT_THAT(getString("compiler/statusstring"), HasSubstr("Sequencer file to compile missing."));
  EXPECT_EQ(getInt("compiler/status"), 1);
}

// A program of 70,000 bytes is refused as a text, with the ways that take
// it, rather than cut and compiled as another program; through the file
// road it compiles whole. Cut anywhere in its comments, it would not.
TEST_F(AwgModuleEndToEnd, ALongProgramIsTakenWholeOrRefusedNeverCut) {
  start();
  std::string program = "wave w = gauss(256, 128, 32);\nwhile (true) {\n";
  while (program.size() < 70000 - 20) program += "  // " + std::string(60, '.') + "\n";
  program += "  playWave(w);\n}\n";
  ASSERT_GE(program.size(), 70000u);
  setString("device", kOneCore);
  setInt("compiler/upload", 0);
  execute();
  EXPECT_EQ(oxAPIModSetString(handle_, module_, "compiler/sourcestring", program.c_str()),
            OX_ERROR_INVALID_ARGUMENT);
  EXPECT_THAT(lastError(), HasSubstr("longer than 65536 bytes"));
  EXPECT_THAT(lastError(), HasSubstr("compiler/sourcefile"));
  applied();
  EXPECT_EQ(getString("compiler/statusstring"), "");
  EXPECT_FALSE(fs::exists(awg_ / "elf" / "dev8100_0_awg_default.elf"));

  fs::create_directories(awg_ / "src");
  std::ofstream(awg_.string() + "/src/long.seqc") << program;
  setString("compiler/sourcefile", "long.seqc");
  setInt("compiler/start", 1);
  waitForStep();
  EXPECT_EQ(getInt("compiler/status"), 0) << getString("compiler/statusstring");
  EXPECT_TRUE(fs::exists(awg_ / "elf" / "dev8100_0_long.elf"));
}

// An image name that is a symbolic link is written through, as a write at
// the name would be: the link stays, the file it leads to takes the new
// image whole (its part file beside it, none left behind), and the upload
// sends that file.
TEST_F(AwgModuleEndToEnd, ACompileWritesThroughALinkAtTheImagesName) {
  start();
  const testing::TempDir elsewhere;
  const fs::path real = elsewhere.path() / "kept.elf";
  std::ofstream(real.string()) << "old";
  const fs::path link = awg_ / "elf" / "dev8100_0_awg_default.elf";
  fs::create_symlink(real, link);
  compileString(kOneCore);
  EXPECT_EQ(getInt("compiler/status"), 0) << getString("compiler/statusstring");
  EXPECT_EQ(getInt("elf/status"), 0);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), real);
  EXPECT_THAT(testing::readWith({"readelf", "-h", real.string()}), HasSubstr("ELF32"));
  EXPECT_EQ(uploaded("/dev8100/awgs/0/elf/data"), fileBytes(real));
  EXPECT_THAT(elfFiles(), ElementsAre("dev8100_0_awg_default.elf"));
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(elsewhere.path()))
    beside.push_back(entry.path().filename().string());
  EXPECT_THAT(beside, ElementsAre("kept.elf"));
}

// "compiler/waveforms" names folders of the waves folder; doubled
// separators add nothing, a leading "/" stays inside.
TEST_F(AwgModuleEndToEnd, TheWaveformListPicksFoldersOfTheWavesFolder) {
  start();
  for (const char* name : {"one", "two", "three"}) {
    fs::create_directories(awg_ / "waves" / name);
    std::ofstream out((awg_ / "waves" / name / (std::string("w_") + name + ".csv")).string());
    for (int i = 0; i < 32; ++i) out << (i % 2 ? 0.5 : -0.5) << "\n";
  }
  setString("device", kOneCore);
  setInt("compiler/upload", 0);
  execute();
  struct Case {
    const char* list;
    const char* plays;
    int64_t status;
  };
  const Case cases[] = {
      {"one;;/two", "w_two", 0},
      {"one;;two", "w_three", 1},
      {"", "w_three", 0},
      // The empty first piece is the whole waves folder, which holds
      // "one" again: found twice, with a warning.
      {";one", "w_one", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.plays);
    setString("compiler/waveforms", c.list);
    setString("compiler/sourcestring", std::string("playWave(\"") + c.plays + "\");\n");
    waitForStep();
    EXPECT_EQ(getInt("compiler/status"), c.status) << getString("compiler/statusstring");
  }
}

TEST_F(AwgModuleEndToEnd, ACompileErrorIsReportedAndNothingUploaded) {
  start();
  compileString(kOneCore, "undefinedFunction(1);");
  EXPECT_EQ(getInt("compiler/status"), 1);
  EXPECT_EQ(statusLines().back(), "Compilation failed");
  EXPECT_TRUE(server_->writeRecord().empty());
  EXPECT_TRUE(elfFiles().empty());
}

TEST_F(AwgModuleEndToEnd, RevisionRecordDecidesWhetherTheImageGoes) {
  const fs::path image = startForMadeImages();
  struct Case {
    std::vector<uint32_t> record;
    int64_t deviceRevision;
    bool sent;
    const char* log;
  };
  const Case cases[] = {
      {{1, 2, 65000, 0}, 64999, false, "Cannot upload ELF file"},
      {{1, 2, 65000, 0}, 65000, true, "ELF minimum bitstream revision: 65000"},
      {{1, 2, 65000, 0}, 0, true, "Skipping ELF file revision check"},
      {{1, 2, 65000, 7}, 64999, true, "No bitstream revision found in ELF file"},
      {{1, 2, 0, 0}, 64999, true, "No bitstream revision found in ELF file"},
      {{1, 2, 65000, 0, 0}, 64999, true, "No bitstream revision found in ELF file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log + std::string(" / ") + std::to_string(c.deviceRevision));
    writeImage(image, &c.record);
    server_->tree().setInteger("/dev8100/system/fpgarevision", c.deviceRevision);
    server_->clearWriteRecord();
    testing::CapturedLog log;
    upload();
    EXPECT_TRUE(log.contains(c.log));
    EXPECT_EQ(getInt("elf/status"), c.sent ? 0 : 1);
    EXPECT_EQ(server_->writeRecord().size(), c.sent ? 1u : 0u);
    if (!c.sent) {
      const std::string refusal =
          "Cannot upload ELF file " + image.string() +
          " compiled for min. bitstream revision 65000 to device with bitstream revision 64999";
      EXPECT_THAT(statusLines(), ElementsAre(refusal, "Elf upload failed. " + refusal));
    }
  }
}

TEST_F(AwgModuleEndToEnd, ImagesOfTheWrongShapeAreRefusedAndTheModuleGoesOn) {
  const fs::path image = startForMadeImages();
  const std::vector<uint32_t> record{1, 2, 1, 0};

  writeImage(image, nullptr);
  upload();
  EXPECT_THAT(statusLines(), ElementsAre("Elf upload failed."));
  EXPECT_EQ(getInt("elf/status"), 1);

  writeImage(image, &record);
  std::ofstream(image.string(), std::ios::app | std::ios::binary) << "xy";
  upload();
  EXPECT_THAT(statusLines(), ElementsAre("Uploading ELF file to device dev8100",
                                         "Elf upload failed. File length does not match data type border."));

  // 256 MiB, the core's limit, plus one word: refused before it is read
  // (a sparse file, so it costs no disk).
  writeImage(image, &record);
  fs::resize_file(image, (uint64_t{256} << 20) + 4);
  testing::CapturedLog log;
  upload();
  EXPECT_THAT(statusLines(), ElementsAre("Uploading ELF file to device dev8100",
                                         "Error: ELF file too big for device memory."));
  EXPECT_EQ(getInt("elf/status"), 1);
  EXPECT_FALSE(log.contains("elf upload failed"));

  fs::remove(image);
  upload();
  EXPECT_THAT(getString("compiler/statusstring"), HasSubstr("Elf upload failed."));
  EXPECT_TRUE(server_->writeRecord().empty());

  // Still serving: a good image goes.
  writeImage(image, &record);
  upload();
  EXPECT_EQ(getInt("elf/status"), 0);
}

// Another program cuts the image short and lengthens it again in place,
// over and over, while the module uploads it: an upload that measured the
// long file and then meets the short one fails with its own text, every
// other upload sends what it read, and the process goes on. How many
// uploads meet a cut is the machine's business; the count of uploads is
// fixed, so that the verdict is not.
TEST_F(AwgModuleEndToEnd, AnImageCutShortInPlaceDuringAnUploadFailsThatUploadOnly) {
  const fs::path image = startForMadeImages();
  const std::vector<uint32_t> record{1, 2, 1, 0};
  ASSERT_NO_FATAL_FAILURE(writeImage(image, &record));
  constexpr off_t kShort = off_t{64} << 10;  // still the whole image
  constexpr off_t kLong = off_t{16} << 20;   // zeros after it
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kLong), 0);
  std::atomic<bool> stop{false};
  std::thread cutter([&] {
    for (bool cut = true; !stop; cut = !cut) {
      if (::ftruncate(fd, cut ? kShort : kLong) != 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const std::string failed = "Elf upload failed. Failed to read ELF file.";
  std::set<std::string> outcomes;
  for (int k = 0; k < 30; ++k) {
    upload();
    const std::string outcome = statusLines().back();
    outcomes.insert(outcome);
    if (outcome != failed) {
      const std::size_t sent = uploaded("/dev8100/awgs/0/elf/data").size();
      EXPECT_TRUE(sent == static_cast<std::size_t>(kShort) || sent == static_cast<std::size_t>(kLong))
          << sent;
    }
  }
  stop = true;
  cutter.join();
  ::close(fd);
  for (const std::string& outcome : outcomes)
    EXPECT_THAT(outcome, AnyOf("File successfully uploaded", failed));

  // Still serving: the image at rest goes whole.
  ASSERT_NO_FATAL_FAILURE(writeImage(image, &record));
  upload();
  EXPECT_EQ(getInt("elf/status"), 0);
  EXPECT_EQ(uploaded("/dev8100/awgs/0/elf/data"), fileBytes(image));
}

// An image name that is no regular file is refused at once as an image
// that cannot be read: a FIFO nobody writes (whose open would wait for a
// writer for ever, and the module with it), a folder, a link to a device.
// The module goes on to upload a good image, and finishes, clears and
// ends as always.
TEST_F(AwgModuleEndToEnd, AnImageNameThatIsNoRegularFileIsRefusedAtOnce) {
  const fs::path image = startForMadeImages();
  const std::vector<uint32_t> record{1, 2, 1, 0};
  const struct {
    const char* kind;
    std::function<void()> make;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0); }},
      {"folder", [&] { fs::create_directory(image); }},
      {"link to a device", [&] { fs::create_symlink("/dev/null", image); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove(image);
    ASSERT_NO_FATAL_FAILURE(c.make());
    server_->clearWriteRecord();
    upload();
    ASSERT_EQ(getInt("elf/status"), 1);
    EXPECT_THAT(statusLines(), ElementsAre("Elf upload failed."));
    EXPECT_TRUE(server_->writeRecord().empty());
  }
  fs::remove(image);
  ASSERT_NO_FATAL_FAILURE(writeImage(image, &record));
  upload();
  EXPECT_EQ(getInt("elf/status"), 0);
  EXPECT_EQ(uploaded("/dev8100/awgs/0/elf/data"), fileBytes(image));

  fs::remove(image);
  ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0);
  upload();
  ASSERT_EQ(getInt("elf/status"), 1);
  finish();
  close();
}

// Another program writes a second image of the same size over the first
// in place (from its start, without cutting the file, in one write) just
// after each upload was asked for, before the upload opens the image,
// while it reads it or after: an upload whose read met the write fails as
// a read cut short fails and sends nothing; every other upload sends one of
// the two images whole, with that image's checksum. How many uploads meet
// a write is the machine's business; the count of uploads is fixed, so
// that the verdict is not.
TEST_F(AwgModuleEndToEnd, AnImageWrittenOverInPlaceDuringAnUploadIsSentWholeOrNotAtAll) {
  const fs::path image = startForMadeImages();
  const std::vector<uint32_t> record{1, 2, 1, 0};
  constexpr std::size_t kBytes = std::size_t{32} << 20;
  std::vector<uint8_t> images[2];
  uint16_t checksums[2] = {};
  for (int i = 0; i < 2; ++i) {
    ASSERT_NO_FATAL_FAILURE(writeImage(image, &record));
    images[i] = fileBytes(image);
    const std::size_t elf = images[i].size();
    images[i].resize(kBytes);
    for (std::size_t b = elf; b < kBytes; ++b)
      images[i][b] = static_cast<uint8_t>((b * 2654435761u >> 13) + i);
    checksums[i] = awgmodule::crc16(0xFFFF, images[i].data(), kBytes);
  }
  const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto writeOver = [&](const std::vector<uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::pwrite(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
      ASSERT_GT(n, 0);
      at += static_cast<std::size_t>(n);
    }
  };
  ASSERT_NO_FATAL_FAILURE(writeOver(images[0]));
  const std::string failed = "Elf upload failed. Failed to read ELF file.";
  for (int k = 0; k < 40; ++k) {
    SCOPED_TRACE(k);
    server_->clearWriteRecord();
    setInt("elf/upload", 1);
    // The write lands anywhere from before the read to after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(k % 11));
    ASSERT_NO_FATAL_FAILURE(writeOver(images[(k + 1) % 2]));
    waitForStep();
    if (statusLines().back() == failed) {
      EXPECT_EQ(getInt("elf/status"), 1);
      EXPECT_TRUE(server_->writeRecord().empty());
      continue;
    }
    ASSERT_EQ(getInt("elf/status"), 0) << getString("compiler/statusstring");
    const std::vector<uint8_t> sent = uploaded("/dev8100/awgs/0/elf/data");
    const int which = sent == images[0] ? 0 : sent == images[1] ? 1 : -1;
    ASSERT_NE(which, -1) << "sent a mixture of " << sent.size() << " bytes, checksum "
                         << getInt("elf/checksum");
    EXPECT_EQ(getInt("elf/checksum"), checksums[which]);
  }
  ::close(fd);
}

TEST_F(AwgModuleEndToEnd, ARampingDeviceProgressIsFollowedToTheEnd) {
  start(SimElfProgress::ramp);
  compileString(kOneCore);
  EXPECT_EQ(getInt("elf/status"), 0);
  EXPECT_EQ(getDouble("progress"), 1.0);
  EXPECT_EQ(server_->tree().get("/dev8100/awgs/0/elf/progress")->d, 100.0);
}

TEST_F(AwgModuleEndToEnd, AStalledDeviceTimesOut) {
  start(SimElfProgress::stall);
  compileString(kOneCore);
  EXPECT_EQ(getInt("elf/status"), 1);
  EXPECT_EQ(statusLines().back(), "Elf upload failed. Timeout during ELF file download to device.");
  EXPECT_EQ(getInt("elf/checksum"), 0);
  EXPECT_LE(getDouble("progress"), 0.98);
}

TEST_F(AwgModuleEndToEnd, AParameterWriteInterruptsAnUpload) {
  start(SimElfProgress::stall);
  setString("device", kOneCore);
  setInt("compiler/upload", 0);
  compileString(kOneCore);
  setInt("elf/upload", 1);
  waitUntil([&] { return getInt("elf/status") == 2; }, "the upload");
  setInt("mds/group", 5);  // any accepted write
  waitForStep();
  waitUntil([&] { return getInt("elf/status") == 1; }, "the interruption");
  EXPECT_EQ(statusLines().back(), "Elf upload interrupted.");
}

TEST_F(AwgModuleEndToEnd, AParameterWriteInterruptsACompile) {
  start();
  setString("device", kOneCore);
  execute();
  // Long enough to compile that the write comes during it.
  const std::string program = "cvar j;\nfor (j = 0; j < 100000; j++) {\n  setUserReg(0, j);\n}\n";
  setString("compiler/sourcestring", program);
  waitUntil(
      [&] { return getString("compiler/statusstring").find("Compiling source string") != std::string::npos; },
      "the compile");
  setInt("mds/group", 3);
  waitForStep();
  EXPECT_THAT(getString("compiler/statusstring"), HasSubstr("Compiler interrupted."));
  EXPECT_EQ(statusLines().back(), "Compilation failed");
  EXPECT_EQ(getInt("compiler/status"), 1);
  EXPECT_TRUE(server_->writeRecord().empty());
}

TEST_F(AwgModuleEndToEnd, AGroupStartsFollowersFirstAndStopsThemLast) {
  start();
  setInt("mds/group", 1);
  setString("device", "dev8301");
  server_->clearWriteRecord();
  setInt("awg/enable", 1);
  EXPECT_EQ(getInt("awg/enable"), 1);
  std::vector<std::string> started;
  for (const char* core : {"dev8301/awgs/0", "dev8301/awgs/1", "dev8301/awgs/2", "dev8302/awgs/0",
                           "dev8302/awgs/1", "dev8302/awgs/2", "dev8302/awgs/3"}) {
    started.push_back("setint /" + std::string(core) + "/enable 1");
  }
  started.push_back("syncsetint /dev8301/awgs/3/enable 1");
  EXPECT_EQ(server_->writeRecord(), started);

  server_->clearWriteRecord();
  setInt("awg/enable", 0);
  applied();
  std::vector<std::string> stopped{"syncsetint /dev8301/awgs/3/enable 0"};
  for (const char* core : {"dev8301/awgs/0", "dev8301/awgs/1", "dev8301/awgs/2", "dev8302/awgs/0",
                           "dev8302/awgs/1", "dev8302/awgs/2", "dev8302/awgs/3"}) {
    stopped.push_back("setint /" + std::string(core) + "/enable 0");
  }
  EXPECT_EQ(server_->writeRecord(), stopped);
}

TEST_F(AwgModuleEndToEnd, TheInstrumentsOwnEnableChangesReachTheParameterOnly) {
  start();
  setString("device", kOneCore);
  EXPECT_EQ(getInt("awg/enable"), 0);
  server_->clearWriteRecord();
  server_->instrumentSetInt("/dev8100/awgs/0/enable", 1);
  waitUntil([&] { return getInt("awg/enable") == 1; }, "the enable event");
  server_->instrumentSetInt("/DEV8100/awgs/0/enable", 0);
  waitUntil([&] { return getInt("awg/enable") == 0; }, "the second enable event");
  EXPECT_TRUE(server_->writeRecord().empty());

  // One write of the client switches the core; writing the same value
  // again writes nothing.
  setInt("awg/enable", 1);
  setInt("awg/enable", 1);
  applied();
  EXPECT_THAT(server_->writeRecord(), ElementsAre("syncsetint /dev8100/awgs/0/enable 1"));

  // Events of the old subscription while no device object is held pass by.
  // The device change is applied before the event is sent: a set waits in
  // the module's queue, and an event polled before it would still meet the
  // old device.
  setString("device", "");
  applied();
  server_->instrumentSetInt("/dev8100/awgs/0/enable", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(getInt("awg/enable"), 1);
  execute();
  setInt("elf/upload", 1);
  waitForStep();
  EXPECT_EQ(getInt("elf/status"), 1);
}

TEST_F(AwgModuleEndToEnd, EachCacheFolderIsClearedOncePerModule) {
  start();
  const fs::path first = awg_.parent_path();
  for (const char* sub : {"src", "waves/.cache", "elf"}) EXPECT_TRUE(fs::is_directory(awg_ / sub)) << sub;
  std::ofstream((awg_ / "waves" / ".cache" / "kept").string()) << "x";

  testing::TempDir other;
  fs::create_directories(other.path() / "awg" / "waves" / ".cache");
  std::ofstream((other.path() / "awg" / "waves" / ".cache" / "gone").string()) << "x";
  setString("directory", other.str());
  EXPECT_EQ(getString("directory"), other.str());
  EXPECT_FALSE(fs::exists(other.path() / "awg" / "waves" / ".cache" / "gone"));
  EXPECT_TRUE(fs::is_directory(other.path() / "awg" / "elf"));

  // Back to a folder cleared before: its cache stays, missing folders come.
  fs::remove_all(awg_ / "src");
  setString("directory", first.string());
  EXPECT_EQ(getString("directory"), first.string());
  EXPECT_TRUE(fs::exists(awg_ / "waves" / ".cache" / "kept"));
  EXPECT_TRUE(fs::is_directory(awg_ / "src"));
}

TEST_F(AwgModuleEndToEnd, DeviceAndFileNamesThatReachElsewhereAreRefused) {
  start();
  execute();
  for (const char* device : {"*", "dev8100/awgs", "dev*", "../dev8100"}) {
    SCOPED_TRACE(device);
    setString("device", device);
    server_->clearWriteRecord();
    setString("compiler/sourcestring", kProgram);
    waitForStep();
    EXPECT_EQ(getInt("compiler/status"), 1);
    EXPECT_THAT(getString("compiler/statusstring"), HasSubstr("is not a device name"));
    upload();
    EXPECT_EQ(getInt("elf/status"), 1);
    EXPECT_THAT(getString("compiler/statusstring"), HasSubstr("is not a device name"));
    EXPECT_TRUE(server_->writeRecord().empty());
    EXPECT_TRUE(elfFiles().empty());
  }

  setString("device", kOneCore);
  for (const char* file : {"../escape.elf", "sub/inner.elf", "/tmp/abs.elf"}) {
    SCOPED_TRACE(file);
    setString("elf/file", file);
    server_->clearWriteRecord();
    setString("compiler/sourcestring", kProgram);
    waitForStep();
    EXPECT_EQ(getInt("compiler/status"), 1);
    EXPECT_THAT(getString("compiler/statusstring"), HasSubstr("must be a plain file name"));
    upload();
    EXPECT_THAT(getString("compiler/statusstring"), HasSubstr("must be a plain file name"));
    EXPECT_TRUE(server_->writeRecord().empty());
    EXPECT_TRUE(elfFiles().empty());
  }
  EXPECT_FALSE(fs::exists(awg_ / "escape.elf"));
}

TEST_F(AwgModuleEndToEnd, AFailedGroupCheckLeavesNoDeviceToUploadTo) {
  start();
  simserver::addMdsGroup(server_->tree(), 2, "dev8301,dev8302", 1);  // not synchronised
  setInt("mds/group", 2);
  setString("device", "dev8301");
  setString("elf/file", "x.elf");
  execute();
  setString("compiler/sourcestring", kProgram);
  waitForStep();
  EXPECT_THAT(getString("compiler/statusstring"), HasSubstr("MDS devices not synchronized."));
  setString("device", "");
  server_->clearWriteRecord();
  upload();
  EXPECT_THAT(statusLines(), ElementsAre("Elf upload failed. Device name/group missing."));
  EXPECT_TRUE(server_->writeRecord().empty());
}

}  // namespace
}  // namespace orvex
