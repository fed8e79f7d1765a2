#pragma once
// The AWG module ("awgModule"): compiles a sequencer program for every AWG
// core of a device, or of a synchronised group of devices, writes the
// images into its "elf" folder, uploads them to the cores and switches the
// sequencers on and off. The client drives it through parameters alone: a
// source string or a start flag asks for a compile (followed by an upload
// when "compiler/upload" is set), "elf/upload" for an upload of the images
// already there. All of it runs on the module thread, one request per run
// step; a client write during a compile or an upload interrupts it.

#include "modules/awg/src/awg_device_accessor.hpp"
#include "modules/awg/src/awg_image_file.hpp"
#include "modules/awg/src/awg_module_context.hpp"
#include "modules/common/basic_core_module.hpp"
#include "modules/common/module_param.hpp"
#include "utils/mem/shared_maker.hpp"
#include "utils/text/path_placeholders.hpp"

#include <boost/filesystem/path.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct OXEvent;

namespace orvex {

class AwgModule : public BasicCoreModule, public SharedMaker<AwgModule> {
 public:
  AwgModule(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
            const std::string& directory, const std::string& subDirectory);
  ~AwgModule() override;

  // The "awg" folder under "directory".
  boost::filesystem::path awgDataPath() const;
  // The image of the core at `position` of the detected cores: the folder
  // "elf", named by the core's serial, "_", its index, "_" and "elf/file".
  boost::filesystem::path elfFilePath(std::size_t position) const;

 protected:
  void run() override;
  // The device's enable node is followed on every pass, finished or not.
  bool takesPolledData() override { return true; }
  double doProgress() override;
  // A compile or an upload asked while the connection is lost shows its
  // status as the change handler that takes it will.
  void showRequestWhileLost(ModuleParam& param, const QueuedValue& value) override;

 private:
  enum RunState : uint32_t { idle = 0, uploadRequested = 1, compileRequested = 2 };

  void finishStep();
  // Hands the image's pages back to the kernel once no step has run for a
  // while.
  void releaseIdleImage();
  void resetStatus(const std::string& text);
  void appendStatus(const std::string& text);

  void onSourceStringChanged();
  void onCompilerStartChanged();
  void onElfUploadChanged();
  void onDirectoryChanged();
  void onDeviceChanged();
  void onAwgEnableChanged();

  void clearWaveformCache();
  void createDirectoryStructure();

  bool detectCores(bool prepare);
  // Takes a change of the enable that has come, waiting up to `wait` for one.
  void pollAwgEnable(std::chrono::milliseconds wait);
  std::string moduleEnablePath();
  std::string corePath(const std::string& pathTemplate, std::size_t position) const;
  int64_t readDeviceInt(const std::string& pathTemplate, const std::string& device);

  bool compile();
  bool uploadElf();
  void uploadCore(std::size_t position);
  void checkRevision(const awg::ElfFile& file, const std::string& elfPath, std::size_t position);
  void waitForDevice(std::size_t position);

  std::unique_ptr<OXEvent> pollEvent_;
  // The bytes of the image being uploaded, kept from upload to upload.
  awgmodule::ImageBuffer imageBuffer_;
  // When its pages go back to the kernel; empty before the first step and
  // once they have gone back.
  std::optional<std::chrono::steady_clock::time_point> imageKeptUntil_;
  uint32_t runState_ = idle;
  awgmodule::AwgDeviceAccessor deviceAccessor_;
  int32_t sequencerType_ = 0;
  bool awgEnable_ = false;
  std::set<std::string> clearedCacheDirs_;
  awgmodule::AwgModuleContext context_;
  int32_t compileStatus_ = -1;
  // "directory"; read and written on the module thread.
  std::string directory_;

  std::shared_ptr<ModuleParamString> sourceFileParam_;
  std::shared_ptr<ModuleParamString> sourceStringParam_;
  std::shared_ptr<ModuleParamString> waveformsParam_;
  std::shared_ptr<ModuleParamString> statusStringParam_;
  std::shared_ptr<ModuleParamInt> compilerStatusParam_;
  std::shared_ptr<ModuleParamInt> compilerStartParam_;
  std::shared_ptr<ModuleParamInt> uploadParam_;
  std::shared_ptr<ModuleParamString> deviceParam_;
  std::shared_ptr<ModuleParamInt> indexParam_;
  std::shared_ptr<ModuleParamInt> sequencerTypeParam_;
  std::shared_ptr<ModuleParamString> directoryParam_;
  std::shared_ptr<ModuleParamString> elfFileParam_;
  std::shared_ptr<ModuleParamInt> elfUploadParam_;
  std::shared_ptr<ModuleParamInt> elfStatusParam_;
  std::shared_ptr<ModuleParamInt> checksumParam_;
  std::shared_ptr<ModuleParamDouble> progressParam_;
  std::shared_ptr<ModuleParamInt> mdsGroupParam_;
  std::shared_ptr<ModuleParamInt> awgEnableParam_;
};

}  // namespace orvex

namespace orvex::awgmodule {

// "/$device$/..." with "device" and "index" (decimal) set.
PathPlaceholders makeCorePlaceholders(const std::string& device, uint64_t index);
// The named section of the open ELF image `file` (named `elfPath` in
// messages) as 32-bit words in memory order; bytes beyond the last whole
// word are dropped. Throws awg::ElfException for a missing section or an
// image the reader refuses.
std::vector<uint32_t> sectionWords(const awg::ElfFile& file, const std::string& elfPath,
                                   const std::string& section);

}  // namespace orvex::awgmodule
