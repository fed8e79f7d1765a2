#pragma once
// The file-writing state of a module's save thread: creates the base
// directory, cleans the base name, numbers the folder that receives the files
// (a new one per ordinary save, one per automatic-save series) and hands the
// nodes to the writer of the requested format.

#include "device/types/device_type.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"

#include <cstdint>
#include <string>

namespace orvex {

enum class SaveKind : uint32_t { Full = 0, Selected = 1, AutosaveIncremental = 2, AutosaveFull = 3 };

// File-format codes of `fileFormat`.
enum SaveFileFormat : uint32_t {
  saveFormatMat = 0,
  saveFormatCsv = 1,
  saveFormatZView = 2,
  saveFormatSxm = 3,
  saveFormatHdf5 = 4
};

struct SaveSettings {
  uint32_t fileFormat = saveFormatMat;
  std::string csvSeparator = ";";
  std::string csvLocale = "C";
  std::string directory;
  uint32_t kind = static_cast<uint32_t>(SaveKind::Full);
  uint32_t seriesFlag = 0;
};

class SaveInterface {
 public:
  explicit SaveInterface(std::string subFolder);

  // Failures of the OXException family (a directory that cannot be made, a
  // failing writer) are logged at error severity and then passed on, so that
  // the save thread can report them to the module's next caller.
  void save(CoreNodeTree& nodes, const std::string& baseDirectory, const std::string& fileName,
            const SaveSettings& settings, const std::string& moduleName, const DeviceType& deviceType);

  // One more than the largest number of a folder of the target path whose
  // name holds `baseName`, "_" and a digit and ends in digits; 0 if none or
  // when the target path does not exist. Throws OXException (0x8011) when
  // the target path exists but cannot be listed: a number chosen without
  // seeing the folders there could be that of an earlier save.
  uint64_t nextIndex(const std::string& baseName) const;

  uint64_t fileIndex() const { return fileIndex_; }
  uint64_t autosaveIndex() const { return autosaveIndex_; }
  uint64_t fileCounter() const { return fileCounter_; }

 private:
  std::string targetPath() const;
  // Makes the folder baseName_NNN of the next free number from nextIndex on,
  // exclusively: a number whose folder another save (of this process or any
  // other) made first is passed over. Returns the number.
  uint64_t reserveFolder(const std::string& target, const std::string& baseName);
  void write(CoreNodeTree& nodes, const std::string& target, const std::string& baseName, uint64_t folder,
             const SaveSettings& settings, const std::string& moduleName, const DeviceType& deviceType);

  uint64_t fileIndex_ = 0;
  uint64_t autosaveIndex_ = 0;
  std::string lastDirectory_;
  std::string subFolder_;
  uint64_t fileCounter_ = 0;
};

// True when x < 2e-7 or the quotient y / x, truncated, is 1000 or more; a
// negative quotient is false.
bool exceedsRatioLimit(double x, double y);

}  // namespace orvex
