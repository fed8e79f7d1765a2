/*
 * Turns sequencer source into one ELF file per AWG core and loads these files into the devices,
 * driven by module parameters. Parameter hooks record a request in runState_; run() picks it up
 * after processCommands(), calls compile(), uploadElf() or both, and ends with finishStep(). Both
 * steps fill context_ through detectCores() first, since file names, node paths and progress
 * shares come from its core lists. The ELF files on disk are the hand-over between the two, so an
 * upload can run without a compile. The sequencer enable runs beside this: run() polls it and a
 * hook writes it.
 */
#include "modules/awg/src/awg_module.hpp"

#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/awg/src/awg_callbacks.hpp"
#include "modules/awg/src/awg_device.hpp"
#include "modules/awg/src/awg_image_file.hpp"
#include "modules/common/module_param_table.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"
#include "oxAWG/oxAWGCompilerLib/ElfReader.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/barrier/exception_barrier.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/file_access.hpp"
#include "utils/numeric/numeric.hpp"
#include "utils/time/time_text.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "oxAPI.h"

namespace orvex {

namespace {

using awgmodule::AwgDevice;
using awgmodule::CompilerCancelCallback;
using awgmodule::ElfUploadCancelCallback;
using awgmodule::ElfUploadProgressCallback;
using awgmodule::ImageChecksum;
using awgmodule::ImageFile;
using awgmodule::makeCorePlaceholders;
using awgmodule::sectionWords;
using logging::Severity;

// compile() puts a core's serial in for $device$ and splits the text it reads at line breaks.
constexpr const char* kOptionsPath = "/$device$/features/options";
constexpr uint64_t kWaveCacheLimit = 0x8000000;
// The device's progress node counts in percent.
constexpr double kDeviceDone = 100.0;
// Counts equal readings in a row. With kProgressPollMs between two of them, a stuck device is
// given up after 100 pauses of 50 ms, about 5 seconds plus the time of the reads.
constexpr int kUnchangedReadingsToGiveUp = 101;
constexpr int kProgressPollMs = 50;
constexpr int kIdleSleepMs = 10;
// How long an idle step waits for a change of the enable.
constexpr std::chrono::milliseconds kEnablePollWait{1};
constexpr int kFollowerStartPauseMs = 100;
// An upload's pages go back to the kernel once the module has had no
// request for this long. Writing 64 MiB into pages handed back took twice
// as long as into pages kept (15 against 8 ms on one thread here, without
// a fault: the page tables' dirty marks are set anew), which an upload
// that follows another would pay; handing them back at the end of each
// step also cost 1 to 4 ms there.
constexpr std::chrono::seconds kImageKeptFor{1};
// Keeps the progress below 1.0 while waitForDevice runs; uploadElf writes 1.0 itself once the last
// core is done.
constexpr double kProgressCap = 0.98;
// Shown in compiler/status and elf/status as long as there is no outcome. In both, 0 is success
// and 1 is failure; 2 means "compiled with messages" in the first and "upload running" in the
// second.
constexpr int64_t kIdleStatus = -1;

double clampProgress(double value) { return std::max(std::min(value, kProgressCap), 0.0); }

std::string lowerCopy(std::string text) {
  // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
  // be negative, hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An image name is a plain file name: the serial and the core index go in
// front of it, and the file must stay in the "elf" folder.
void checkElfFileName(const std::string& name) {
  // Both kinds of slash are refused on every platform. An empty name passes here, so the callers
  // deal with it before: compile() fills in a default and uploadElf() throws.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." ||
      name == "..") {
    OX_THROW(OXAPIException("The ELF file name '" + name + "' must be a plain file name, without folders."));
  }
}

// "elf/file" when the client names none: the source file's stem, or a fixed
// name for a source string.
std::string defaultElfName(bool fileMode, const std::string& sourceFile) {
  if (!fileMode) return "awg_default.elf";
  // "seq/ramp.seqc" gives "ramp.elf": stem() drops the folders as well as the extension, so a
  // source file in a subfolder still yields a plain file name.
  return boost::filesystem::path(sourceFile).stem().string() + ".elf";
}

// Empty pieces count: "A\n\nB" gives "A", "" and "B", a separator at the end adds an empty last
// piece, and an empty text gives one empty piece. The result therefore has at least one entry.
std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

// Without names the compiler gets the whole waves folder. Otherwise the names are split at
// semicolons, with runs of them taken as one: "a.csv;;b.csv" gives two paths.
std::vector<std::string> waveformPaths(const boost::filesystem::path& wavesFolder, const std::string& names) {
  if (names.empty()) return {wavesFolder.string()};
  std::vector<std::string> pieces;
  boost::split(pieces, names, boost::is_any_of(";"), boost::token_compress_on);
  std::vector<std::string> paths;
  for (std::string piece : pieces) {
    // A piece that starts at the root still lies inside the waves folder.
    piece.erase(0, piece.find_first_not_of('/'));
    // A piece is empty when the list starts or ends with a semicolon, or when it held nothing but
    // slashes (erase then removes it all). It stands for the folder itself.
    paths.push_back(piece.empty() ? wavesFolder.string() : (wavesFolder / piece).string());
  }
  return paths;
}

}  // namespace

namespace awgmodule {

// Supplies the two values that the enable, ELF data and ELF progress path templates are expanded
// with.
PathPlaceholders makeCorePlaceholders(const std::string& device, uint64_t index) {
  PathPlaceholders placeholders("device", device);
  placeholders.set("index", std::to_string(index));
  return placeholders;
}

std::vector<uint32_t> sectionWords(const awg::ElfFile& file, const std::string& elfPath,
                                   const std::string& section) {
  awg::ElfReader reader(file, elfPath);
  const awg::ElfSection& found = reader.getSection(section);
  // The division rounds down, so bytes after the last whole word are dropped: a section of 10
  // bytes gives 2 words. Callers see this only through the number of words.
  std::vector<uint32_t> words(found.data.size() / sizeof(uint32_t));
  // Copied rather than cast, because the section's bytes need not be aligned for uint32_t. The
  // test avoids handing memcpy the pointer of an empty vector, which may be null.
  if (!words.empty()) std::memcpy(words.data(), found.data.data(), words.size() * sizeof(uint32_t));
  return words;
}

}  // namespace awgmodule

AwgModule::AwgModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                     const std::string& directory, const std::string& subDirectory)
    : BasicCoreModule("awgModule", std::move(handler), session, directory, subDirectory),
      pollEvent_(std::make_unique<OXEvent>()),
      directory_(BasicCoreModule::directory()) {
  // With valueType and count at zero the event reads as "nothing received" in pollAwgEnable.
  std::memset(pollEvent_.get(), 0, sizeof(OXEvent));
  // The settings are bound to the members the compile and the upload read;
  // the results are read-only and kept in their parameters.
  using M = AwgModule;
  // Device, index and sequencertype share one hook, because a change of any of them calls for a
  // new device object, a new core detection and a new enable subscription.
  makeModuleParams(
      paramFactory(),
      {
          stringParam("compiler/sourcefile", context_.sourceFile)
              .bind(context_.sourceFile)
              .into(sourceFileParam_),
          stringParam("compiler/sourcestring", context_.sourceString)
              .bind(context_.sourceString)
              .hook(this, &M::onSourceStringChanged)
              .into(sourceStringParam_),
          stringParam("compiler/waveforms", context_.waveforms)
              .bind(context_.waveforms)
              .into(waveformsParam_),
          stringParam("compiler/statusstring", "").readOnly().into(statusStringParam_),
          intParam("compiler/status", kIdleStatus, kAnyInt).readOnly().into(compilerStatusParam_),
          intParam("compiler/start", context_.compilerStart ? 1 : 0, kZeroOrOne)
              .bind(context_.compilerStart)
              .hook(this, &M::onCompilerStartChanged)
              .into(compilerStartParam_),
          intParam("compiler/upload", context_.upload ? 1 : 0, kZeroOrOne)
              .bind(context_.upload)
              .into(uploadParam_),
          stringParam("device", context_.device)
              .bind(context_.device)
              .hook(this, &M::onDeviceChanged)
              .into(deviceParam_),
          intParam("index", 0, kAnyInt)
              .bind(context_.index)
              .hook(this, &M::onDeviceChanged)
              .into(indexParam_),
          intParam("sequencertype", 0, kAnyInt)
              .bind(sequencerType_)
              .hook(this, &M::onDeviceChanged)
              .into(sequencerTypeParam_),
          stringParam("directory", directory_)
              .bind(directory_)
              .hook(this, &M::onDirectoryChanged)
              .into(directoryParam_),
          stringParam("elf/file", context_.elfFile).bind(context_.elfFile).into(elfFileParam_),
          intParam("elf/upload", context_.elfUpload ? 1 : 0, kZeroOrOne)
              .bind(context_.elfUpload)
              .hook(this, &M::onElfUploadChanged)
              .into(elfUploadParam_),
          intParam("elf/status", kIdleStatus, kAnyInt).readOnly().into(elfStatusParam_),
          intParam("elf/checksum", 0, kAnyInt).readOnly().into(checksumParam_),
          doubleParam("progress", 0.0, kAnyFiniteDouble).readOnly().into(progressParam_),
          intParam("mds/group", 0, kAnyInt).bind(context_.mdsGroup).into(mdsGroupParam_),
          intParam("awg/enable", awgEnable_ ? 1 : 0, kZeroOrOne)
              .bind(awgEnable_)
              .hook(this, &M::onAwgEnableChanged)
              .into(awgEnableParam_),
      });
  // The order matters: clearing removes the .cache folder itself, and createDirectoryStructure
  // makes it again.
  clearWaveformCache();
  createDirectoryStructure();
}

AwgModule::~AwgModule() = default;

double AwgModule::doProgress() {
  // The module thread writes the value under the parameter mutex.
  std::lock_guard<std::mutex> lock(paramMapMutex_);
  return progressParam_->value();
}

boost::filesystem::path AwgModule::awgDataPath() const { return boost::filesystem::path(directory_) / "awg"; }

// For a core with serial "dev1000" and index 1, the name "ramp.elf" becomes
// awg/elf/dev1000_1_ramp.elf. compile() writes and uploadElf() reads through this method, so both
// must see the same detected cores. A position beyond the core lists throws std::out_of_range.
boost::filesystem::path AwgModule::elfFilePath(std::size_t position) const {
  const std::string name = context_.cores.at(position)->serial() + "_" +
                           std::to_string(context_.coreIndices.at(position)) + "_" + context_.elfFile;
  return awgDataPath() / "elf" / name;
}

// --- Run step and status ---

void AwgModule::run() {
  // Comes first because the hooks it runs set runState_, which is evaluated right below; a request
  // that has just arrived is thus handled in this same step.
  processCommands();
  // A step that is to run does not wait for the enable first: what has come
  // is taken, and the rest the next step takes. A finished module's request
  // waits for the execute, and the poll's wait paces its steps meanwhile.
  const bool requested = runState_ == uploadRequested || runState_ == compileRequested;
  pollAwgEnable(requested && !finished_ ? std::chrono::milliseconds(0) : kEnablePollWait);
  if (!requested || finished_) releaseIdleImage();
  if (finished_) return;
  if (runState_ == idle) {
    // A request queued meanwhile ends the rest: its step starts at once.
    restUntilCommand(std::chrono::milliseconds(kIdleSleepMs));
    return;
  }
  // A state that is neither idle nor one of the two requests does no work here.
  if (!requested) return;
  // However the step ends, the image's pages stay until the module has
  // rested for kImageKeptFor after it (releaseIdleImage).
  struct KeepAfterStep {
    std::optional<std::chrono::steady_clock::time_point>& until;
    ~KeepAfterStep() { until = std::chrono::steady_clock::now() + kImageKeptFor; }
  } keepAfterStep{imageKeptUntil_};
  if (runState_ == uploadRequested) {
    uploadElf();
  } else if (compile() && context_.upload) {
    // Publishes the compile outcome before the upload begins. Otherwise compiler/status would stay
    // at -1 for the whole upload, until finishStep writes it.
    compilerStatusParam_->setInt(compileStatus_);
    uploadElf();
  }
  // Reached after failures too: both steps report through status parameters and a return value, so
  // the request is closed either way and is not tried again by itself.
  finishStep();
}

void AwgModule::releaseIdleImage() {
  // An empty imageKeptUntil_ means that no step has ended since the last release, so the steps of
  // a resting module do not release again and again.
  if (!imageKeptUntil_ || std::chrono::steady_clock::now() < *imageKeptUntil_) return;
  imageBuffer_.release();
  imageKeptUntil_.reset();
}

void AwgModule::finishStep() {
  // Lowering the flags and clearing the source string asks for no new step, since the hooks return
  // early on 0 and on empty text. The state still goes to idle last, after these parameters are
  // written.
  elfUploadParam_->setInt(0);
  sourceStringParam_->set("");
  // After an upload without a compile this writes -1, the value resetStatus left in
  // compileStatus_.
  compilerStatusParam_->setInt(compileStatus_);
  compilerStartParam_->setInt(0);
  runState_ = idle;
}

void AwgModule::resetStatus(const std::string& text) {
  context_.statusText.str(text);
  // str() leaves the write position at the start of the new text. Without the seek the next
  // appendStatus would write over "Compilation started" instead of adding to it.
  context_.statusText.seekp(0, std::ios_base::end);
  statusStringParam_->set(text);
  progressParam_->setDouble(0.0);
  compilerStatusParam_->setInt(kIdleStatus);
  compileStatus_ = -1;
}

// The line break depends on the parameter's text while the full text is built in the stream, so
// the two must change together, as here and in resetStatus. After a reset to "" the first line
// gets no leading break.
void AwgModule::appendStatus(const std::string& text) {
  if (!statusStringParam_->value().empty()) context_.statusText << '\n';
  context_.statusText << text;
  statusStringParam_->set(context_.statusText.str());
}

void AwgModule::onSourceStringChanged() {
  if (context_.sourceString.empty()) return;
  resetStatus("Compilation started");
  // runState_ holds a single request: when several arrive in one processCommands call, the hook
  // that runs last decides what the step does.
  runState_ = compileRequested;
}

void AwgModule::onCompilerStartChanged() {
  if (!context_.compilerStart) return;
  resetStatus("Compilation started");
  runState_ = compileRequested;
}

void AwgModule::onElfUploadChanged() {
  if (!context_.elfUpload) return;
  // Also sets the compile status back to -1, so an earlier compile's result does not stand beside
  // the new upload.
  resetStatus("");
  runState_ = uploadRequested;
}

// Does the status part of the three request hooks for a value that is still queued, and leaves
// runState_ alone. Other parameters, lowered flags, empty source strings and values of another
// type change nothing.
void AwgModule::showRequestWhileLost(ModuleParam& param, const QueuedValue& value) {
  // The thread has ended: its status is the caller's to write. The earlier
  // request's outcome would pass for this one's until the execute takes it.
  const auto* text = std::get_if<std::string_view>(&value);
  const auto* number = std::get_if<int64_t>(&value);
  // The flags take 0 or 1: a larger number is taken as 1.
  const bool flagRaised = number && *number >= 1;
  if ((&param == sourceStringParam_.get() && text && !text->empty()) ||
      (&param == compilerStartParam_.get() && flagRaised)) {
    resetStatus("Compilation started");
  } else if (&param == elfUploadParam_.get() && flagRaised) {
    resetStatus("");
  }
}

void AwgModule::onDirectoryChanged() {
  clearWaveformCache();
  createDirectoryStructure();
}

// --- Data folders ---

void AwgModule::clearWaveformCache() {
  const boost::filesystem::path cache = awgDataPath() / "waves" / ".cache";
  // A cache folder is cleared once in the lifetime of the module object. Switching from directory
  // A to B and back to A keeps what was cached in A since its clearing.
  if (clearedCacheDirs_.count(cache.string()) != 0) return;
  try {
    boost::filesystem::remove_all(cache);
    // Recorded only after remove_all succeeded, so a failed clearing is tried again the next time
    // this directory is set.
    clearedCacheDirs_.insert(cache.string());
  } catch (const std::exception& e) {
    OX_LOG(Severity::error) << "Failed to clear waveform cache: " << cache.string() << ": " << e.what();
  }
}

// create_directories accepts folders that exist already, so this can run repeatedly. A failure is
// logged and not passed on, so neither the constructor nor the directory hook throws for it.
void AwgModule::createDirectoryStructure() {
  const boost::filesystem::path awg = awgDataPath();
  try {
    boost::filesystem::create_directories(awg / "src");
    boost::filesystem::create_directories(awg / "waves" / ".cache");
    boost::filesystem::create_directories(awg / "elf");
  } catch (const std::exception& e) {
    OX_LOG(Severity::error) << "Failed to create directory structure in AWG module data path " << awg.string()
                            << ": " << e.what();
  }
}

// --- Device, cores and sequencer enable ---

void AwgModule::onDeviceChanged() {
  // The device name goes into node paths and image file names: a pattern
  // or a path would reach other devices' nodes or other folders.
  if (!context_.device.empty() && !isDeviceName(context_.device)) {
    // The empty name goes in place of the refused one, which therefore never reaches the device
    // accessor. context_.device keeps the refused text, and detectCores checks it again.
    deviceAccessor_.makeAwgDevice(session(), "", static_cast<uint32_t>(sequencerType_));
    resetIfNotFinished();
    return;
  }
  deviceAccessor_.makeAwgDevice(session(), context_.device, static_cast<uint32_t>(sequencerType_));
  if (!deviceAccessor_.hasValue()) {
    resetIfNotFinished();
    return;
  }
  // Must come before moduleEnablePath(), which uses the awgIndex set by the detection.
  detectCores(false);
  // Drops the subscription of the previous device, so that changes of its enable node no longer
  // arrive for the new one.
  unsubscribeImpl("*", true);
  const std::string enablePath = moduleEnablePath();
  subscribeImpl(enablePath, true);
  // The value comes from the device, so it is stored without running onAwgEnableChanged, which
  // would write it back.
  awgEnableParam_->setSilently(session().getInt(NodePath(enablePath)));
  resetIfNotFinished();
}

// Rebuilds the core lists in context_ from the device object. On false or an exception the
// devices, cores, indices and total are all empty, so no caller works with half a detection, and
// onAwgEnableChanged sees that it has to detect again. With prepare set, the status text also
// reports what was found.
bool AwgModule::detectCores(bool prepare) {
  context_.cores.clear();
  context_.coreIndices.clear();
  context_.masterCore = 0;
  if (!context_.device.empty() && !isDeviceName(context_.device)) {
    context_.devices.clear();
    context_.totalCores = 0;
    OX_THROW(OXAPIException("The device '" + context_.device +
                            "' is not a device name: \"dev\" followed by digits is expected."));
  }
  bool added = false;
  try {
    added = deviceAccessor_.get().addCores(context_, prepare);
  } catch (...) {
    // A failed group check leaves the names it read: none of them is used.
    context_.devices.clear();
    context_.totalCores = 0;
    context_.cores.clear();
    context_.coreIndices.clear();
    throw;
  }
  if (!added) {
    context_.devices.clear();
    context_.totalCores = 0;
    context_.cores.clear();
    context_.coreIndices.clear();
    return false;
  }
  context_.awgIndex = context_.index;
  // On one device with two cores the module's index counts pairs of cores: index 1 means the pair
  // that starts at core 2, so awgIndex becomes 2. In other cases the index is the core's own.
  if (context_.devices.size() == 1 && context_.totalCores == 2) context_.awgIndex = 2 * context_.index;
  if (prepare) {
    appendStatus("Detected " + std::to_string(context_.devices.size()) + " devices with a total of " +
                 std::to_string(context_.totalCores) + " AWG cores.");
  }
  return true;
}

// Needs a device object and an awgIndex from detectCores. It names the node the module watches,
// built from the configured device, whereas corePath builds a node of one detected core from that
// core's serial and index.
std::string AwgModule::moduleEnablePath() {
  const AwgDevice& device = deviceAccessor_.get();
  return expandPlaceholders(makeCorePlaceholders(context_.device, context_.awgIndex),
                            device.descriptor().enablePath);
}

std::string AwgModule::corePath(const std::string& pathTemplate, std::size_t position) const {
  return expandPlaceholders(
      makeCorePlaceholders(context_.cores.at(position)->serial(), context_.coreIndices.at(position)),
      pathTemplate);
}

// Only the device placeholder is filled, so this suits nodes that exist once per device, such as
// the revision.
int64_t AwgModule::readDeviceInt(const std::string& pathTemplate, const std::string& device) {
  return session().getInt(NodePath(expandPlaceholders(PathPlaceholders("device", device), pathTemplate)));
}

void AwgModule::pollAwgEnable(std::chrono::milliseconds wait) {
  // Takes one event per call and waits for it at most as long as given; a wait of zero just picks
  // up what is already there.
  session().poll(*pollEvent_, wait);
  const OXEvent& event = *pollEvent_;
  if (event.valueType == 0 || event.count == 0) return;
  // An event of the subscription of an earlier device, which stays when a
  // device change finds no device object, is none of the module's business.
  if (!deviceAccessor_.hasValue()) return;
  // Both paths are lowered before the comparison, so a difference in case between the event and
  // the descriptor does not matter.
  const std::string path = lowerCopy(reinterpret_cast<const char*>(event.path));
  if (path != lowerCopy(moduleEnablePath()) || event.valueType != OX_VALUE_TYPE_INTEGER) return;
  // Time-stamped integers: a 64-bit time stamp, then the value.
  int64_t value = 0;
  // Only the newest entry counts. Entries are 16 bytes, so with a count of 3 the last one starts
  // at byte 32 and its value at byte 40. The count is at least 1 here, as 0 returned above.
  const auto* last = static_cast<const uint8_t*>(event.value) + (event.count - 1) * 16;
  std::memcpy(&value, last + 8, sizeof value);
  awgEnableParam_->setSilently(value);
}

void AwgModule::onAwgEnableChanged() {
  // An earlier detection is reused when its lists are filled and the master lies within them.
  // After a failed detection everything is empty, and the cores are detected anew.
  const bool consistent = context_.totalCores != 0 && !context_.cores.empty() &&
                          !context_.coreIndices.empty() && context_.masterCore < context_.cores.size();
  if (!consistent && !detectCores(false)) return;
  // Nothing to switch when a detection lists no core.
  if (context_.cores.empty() || context_.masterCore >= context_.cores.size()) return;
  const std::size_t master = context_.masterCore;
  const auto enablePath = [this](std::size_t position) {
    return NodePath(corePath(context_.cores[position]->descriptor().enablePath, position));
  };
  // Decided by devices, not cores: on a single device just the master's node is written, even when
  // two cores were detected.
  const bool group = context_.devices.size() >= 2;
  if (!awgEnable_) {
    // Switching off starts with the master and switching on ends with it, so the followers are not
    // the ones to stop first or start last.
    session().syncSetInt(enablePath(master), 0);
    if (group) {
      for (std::size_t k = 0; k < context_.cores.size(); ++k) {
        if (k != master) session().setInt(enablePath(k), 0);
      }
    }
    return;
  }
  if (group) {
    for (std::size_t k = 0; k < context_.cores.size(); ++k) {
      if (k != master) session().setInt(enablePath(k), 1);
    }
    // The followers have to be enabled before the master starts; the pause gives them time for it.
    sleepMs(kFollowerStartPauseMs);
  }
  session().syncSetInt(enablePath(master), 1);
}

// --- Compile ---

bool AwgModule::compile() {
  // The inner handler reports OXException with its full description. The outer one takes other
  // standard exceptions, such as file system errors or an out-of-range core, and also what the
  // inner handler itself throws. Each way out leaves compileStatus_ at 1 and returns false, so
  // run() starts no upload.
  try {
    try {
      // compilerStart selects the mode: when it is raised the source file is compiled, even if a
      // source string is set as well.
      if (!context_.compilerStart && context_.sourceString.empty())
        OX_THROW(OXAPIException("Sequencer string to compile empty."));
      if (context_.compilerStart && context_.sourceFile.empty())
        OX_THROW(OXAPIException("Sequencer file to compile missing."));
      if (context_.elfFile.empty())
        elfFileParam_->set(defaultElfName(context_.compilerStart, context_.sourceFile));
      checkElfFileName(context_.elfFile);
      if (!detectCores(true)) {
        compileStatus_ = 1;
        return false;
      }
      const boost::filesystem::path waves = awgDataPath() / "waves";
      const std::vector<std::string> wavePaths = waveformPaths(waves, context_.waveforms);
      const AwgDevice& device = deviceAccessor_.get();
      awg::AWGCompilerConfig config;
      // Runs before the assignments below, so that these have the last word over whatever the
      // descriptor fills in.
      applyDescriptor(device.descriptor(), config);
      // No rate is known before a core is chosen; the loop sets each core's own.
      config.sampleRate = std::numeric_limits<double>::quiet_NaN();
      config.fifoPlayMode = device.fifoPlay();
      config.groupSize = context_.totalCores;
      config.waveCacheLimit = kWaveCacheLimit;
      config.waveCacheDirectory = (waves / ".cache").string();
      const auto cancel = std::make_shared<CompilerCancelCallback>(&interruptRequested_);
      // Without cores nothing is compiled and compileStatus_ stays at -1. An upload that follows
      // has nothing to send either.
      if (context_.totalCores == 0) return true;
      const std::string sourcePath = (awgDataPath() / "src" / context_.sourceFile).string();
      bool sawMessages = false;
      for (std::size_t k = 0; k < context_.totalCores; ++k) {
        const AwgDevice& core = *context_.cores.at(k);
        const std::string options = session().getString(
            NodePath(expandPlaceholders(PathPlaceholders("device", core.serial()), kOptionsPath)));
        config.deviceOptions = splitKeepingEmpty(options, '\n');
        // Integer division turns core indices into the number of the group: cores 2 and 3 with a
        // total of 2 both give 1, and groupIndex (0 and 1) tells them apart.
        config.awgIndex = context_.coreIndices.at(k) / context_.totalCores;
        config.sampleRate = core.sampleRate();
        config.groupIndex = k;
        // A new compiler for each core, because options, sample rate and group index differ
        // between them and the messages must belong to this core alone.
        awg::AWGCompiler compiler(config);
        compiler.setCancelCallback(cancel);
        try {
          compiler.loadWaveformFiles(wavePaths);
        } catch (const OXAWGCompilerException&) {
          const std::string messages = compiler.getMessages();
          appendStatus(messages);
          compileStatus_ = 1;
          return false;
        }
        // Shows the core as in progress. The previous core's result does not stay visible, but
        // sawMessages carries its messages over to the final status.
        compileStatus_ = -1;
        compilerStatusParam_->setInt(kIdleStatus);
        elfStatusParam_->setInt(kIdleStatus);
        const std::string elfPath = elfFilePath(k).string();
        try {
          std::string progress;
          const std::string ofCores =
              " for core " + std::to_string(k + 1) + " of " + std::to_string(context_.totalCores);
          if (!context_.compilerStart) {
            progress =
                context_.totalCores < 2 ? "Compiling source string" : "Compiling source string" + ofCores;
          } else {
            progress = "Compiling file " + sourcePath + (context_.totalCores < 2 ? "" : ofCores);
          }
          appendStatus(progress);
          OX_LOG(Severity::info) << progress;
          if (context_.compilerStart) {
            compiler.compileFile(sourcePath);
          } else {
            compiler.compileString(context_.sourceString);
          }
          compiler.writeElfFile(elfPath);
          const std::string messages = compiler.getMessages();
          if (messages.empty()) {
            appendStatus("Compilation successful");
          } else {
            appendStatus(messages);
            sawMessages = true;
          }
          // The worst outcome over the cores: messages of an earlier core
          // are not forgotten when a later one compiles cleanly.
          compileStatus_ = sawMessages ? 2 : 0;
          OX_LOG(Severity::info) << "Sequence successfully compiled and written to " << elfPath;
        } catch (const OXAWGCompilerException& e) {
          const std::string messages = compiler.getMessages();
          // The exception's own text is used only when the compiler collected no messages, so the
          // status names a cause in either case. ELF files written for earlier cores stay on disk.
          appendStatus(messages.empty() ? std::string(e.what()) : messages);
          appendStatus("Compilation failed");
          compileStatus_ = 1;
          return false;
        }
      }
      return true;
    } catch (const OXException& e) {
      const std::string description = describeCurrentException(e);
      appendStatus(description);
      appendStatus("Compilation failed");
      OX_LOG(Severity::error) << "AWG module: compiler failed: " << description;
      compileStatus_ = 1;
      return false;
    }
  } catch (const std::exception& e) {
    appendStatus(std::string("General error: ") + e.what());
    appendStatus("Compilation failed");
    OX_LOG(Severity::warning) << "AWG module: compiler failed: " << e.what();
    compileStatus_ = 1;
    return false;
  }
}

// --- Upload ---

bool AwgModule::uploadElf() {
  try {
    if (context_.device.empty() && context_.devices.empty())
      OX_THROW(OXAPIException("Device name/group missing."));
    if (context_.elfFile.empty()) OX_THROW(OXAPIException("ELF file name missing."));
    checkElfFileName(context_.elfFile);
    if (!detectCores(false)) {
      elfStatusParam_->setInt(1);
      return false;
    }
    // From here elf/status shows a running upload. The paths below end it with 0 after the last
    // core, or with 1 on any failure.
    elfStatusParam_->setInt(2);
    progressParam_->setDouble(0.0);
    for (std::size_t k = 0; k < context_.totalCores; ++k) {
      const std::string elfPath = elfFilePath(k).string();
      // Opened once: the revision check, the size and the bytes sent are
      // all of the file opened here, whatever the path names meanwhile.
      ImageFile file(elfPath);
      // Throws before any bytes of this core are sent. Each core is checked in its own turn, so
      // earlier cores already hold their new image when a later one is refused.
      checkRevision(file.elf(), elfPath, k);
      const AwgDevice& core = *context_.cores.at(k);
      std::string deviceText = core.serial();
      if (context_.totalCores >= 2) deviceText += ", core " + std::to_string(context_.coreIndices.at(k));
      appendStatus("Uploading ELF file to device " + deviceText);
      OX_LOG(Severity::info) << "Uploading ELF file " << elfPath << " to device " << deviceText;
      const uint64_t size = file.size();
      // The file is sent as 32-bit words; 4098 bytes would leave half a word over and are refused.
      if (size % sizeof(uint32_t) != 0) OX_THROW(OXException("File length does not match data type border."));
      if (size > deviceAccessor_.get().descriptor().maxElfSize) {
        elfStatusParam_->setInt(1);
        appendStatus("Error: ELF file too big for device memory.");
        return false;
      }
      // The buffer is a member shared by all cores and later uploads, so its pages are reused
      // until releaseIdleImage gives them back.
      file.load(static_cast<std::size_t>(size), imageBuffer_);
      // Taken while the bytes go out; a failed send waits for it before the
      // buffer is given back.
      ImageChecksum checksum(file.data(), static_cast<std::size_t>(size));
      {
        const auto cancel = std::make_shared<ElfUploadCancelCallback>(&interruptRequested_);
        session().setCancelCallback(cancel);
        const auto progress =
            std::make_shared<ElfUploadProgressCallback>(progressParam_, context_.totalCores, k);
        session().setProgressCallback(progress);
        // The length is given in words, not bytes: a file of 4096 bytes is sent as 1024 elements.
        session().setVector(NodePath(corePath(core.descriptor().elfDataPath, k)), file.data(),
                            OX_VECTOR_ELEMENT_UINT32, static_cast<std::size_t>(size) / sizeof(uint32_t));
      }
      const uint16_t crc = checksum.value();
      // The end of the transfer is not the end of the upload: the device's own progress node must
      // reach 100 before the checksum and the success are reported.
      waitForDevice(k);
      // With several cores the parameter ends up with the checksum of the last one; the log has a
      // line for each.
      checksumParam_->setInt(crc);
      appendStatus("File successfully uploaded");
      // "0x", four digits and the terminator take 7 bytes, and a 16-bit value never needs more
      // than four digits.
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(crc));
      OX_LOG(Severity::info) << "Pattern upload successful with CRC " << hex;
    }
    elfStatusParam_->setInt(0);
    progressParam_->setDouble(1.0);
    return true;
  } catch (const OXInterruptException& e) {
    // Handled ahead of OXException, so a requested stop is reported as an interruption and not as
    // a failed upload.
    elfStatusParam_->setInt(1);
    appendStatus("Elf upload interrupted.");
    OX_LOG(Severity::error) << "AWG module: elf upload interrupted. " << e.what();
  } catch (const OXException& e) {
    elfStatusParam_->setInt(1);
    appendStatus(std::string("Elf upload failed. ") + e.what());
    OX_LOG(Severity::error) << "AWG module: elf upload failed. " << e.what();
  } catch (const std::exception&) {
    elfStatusParam_->setInt(1);
    appendStatus("Elf upload failed.");
    OX_LOG(Severity::warning) << "AWG module: elf upload failed.";
  }
  return false;
}

void AwgModule::checkRevision(const awg::ElfFile& file, const std::string& elfPath, std::size_t position) {
  const std::vector<uint32_t> record = sectionWords(file, elfPath, ".version_bin");
  // Accepts a record of exactly four words, with a non-zero minimum revision in the third and zero
  // in the fourth. Any other content, an empty section included, counts as "no revision given":
  // the upload goes on with a warning.
  if (record.size() != 4 || record[2] == 0 || record[3] != 0) {
    OX_LOG(Severity::warning) << "No bitstream revision found in ELF file " << utils::quotePath(elfPath);
    return;
  }
  const uint32_t minRev = record[2];
  const AwgDevice& core = *context_.cores.at(position);
  const auto devRev = static_cast<uint32_t>(readDeviceInt(core.descriptor().revisionPath, core.serial()));
  OX_LOG(Severity::info) << "ELF minimum bitstream revision: " << minRev;
  OX_LOG(Severity::info) << "Device bitstream revision: " << devRev;
  // Zero is taken as "revision unknown". Compared as a number it would refuse every file that
  // carries a minimum.
  if (devRev == 0) {
    OX_LOG(Severity::warning) << "Skipping ELF file revision check due to missing device bitstream revision";
    return;
  }
  // Equal revisions pass: a file for revision 500 goes to a device with 500 or 501, but not to one
  // with 499.
  if (minRev > devRev) {
    const std::string text = "Cannot upload ELF file " + elfPath + " compiled for min. bitstream revision " +
                             std::to_string(minRev) + " to device with bitstream revision " +
                             std::to_string(devRev);
    appendStatus(text);
    OX_THROW(OXAPIException(text));
  }
}

// Polls the core's progress node until it reaches 100, mirrors it in the module's progress, and
// leaves by exception on a stall or an interrupt, which uploadElf turns into status text.
void AwgModule::waitForDevice(std::size_t position) {
  const AwgDevice& core = *context_.cores.at(position);
  const auto read = [&] {
    return session().getDouble(NodePath(corePath(core.descriptor().elfProgressPath, position)));
  };
  double last = read();
  // Written as a negation so that a reading that is not a number also ends the wait at once; the
  // loop condition below treats it the same way.
  if (!(last < kDeviceDone)) return;
  int unchanged = 0;
  const double cores = context_.totalCores == 0 ? 1.0 : static_cast<double>(context_.totalCores);
  double reading = last;
  do {
    reading = read();
    if (doubleEquals(reading, last)) {
      if (++unchanged >= kUnchangedReadingsToGiveUp)
        OX_THROW(OXException("Timeout during ELF file download to device."));
    } else {
      last = reading;
      // Any change starts the count again, so a slow upload is not cut off as long as the reading
      // keeps moving.
      unchanged = 0;
    }
    // Each core owns an equal share of the bar. For the second of two cores (position 1) a reading
    // of 50 gives (0.5 + 1) / 2 = 0.75.
    const double value = (reading / kDeviceDone + static_cast<double>(position)) / cores;
    // The maximum keeps the bar from falling back behind what is already shown, for example from
    // the transfer callback, which is given the same parameter. The clamp then holds the value at
    // 0.98 or less.
    progressParam_->setDouble(clampProgress(std::max(progressParam_->value(), value)));
    // Tested once per reading, so a stop request is noticed after about one 50 ms pause. The
    // exception leaves through uploadElf's interrupt handler, and the remaining cores are not
    // started.
    if (interruptRequested_) OX_THROW(OXInterruptException("File upload interrupted."));
    sleepMs(kProgressPollMs);
  } while (reading < kDeviceDone);
}

}  // namespace orvex
