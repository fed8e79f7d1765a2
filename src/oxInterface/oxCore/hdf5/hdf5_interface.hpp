#pragma once
// The HDF5 saver: writes a tree of nodes into numbered HDF5 files, one pass
// per chunk group. Passes follow the created timestamps of the module nodes'
// chunks; nodes that are not module nodes write their chunk of the pass and
// grow their datasets from save to save.
//
// A save holds an hdf5::LibraryLock from start to end: the library's C++
// interface may not be used by two threads at once, and a pass's tests and
// writes must see no other writer. Its files keep their names only once the
// save has written them whole (hdf5_file_creator.hpp).

#include "device/types/device_type.hpp"
#include "oxInterface/oxCore/hdf5/hdf5_file_creator.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace orvex {

class HDF5Interface {
 public:
  static constexpr uint64_t kDefaultMaxFileSize = 1000000000;

  // separateFiles 1 starts a file per save and, for automatic saves, per
  // chunk group, all groups then numbered 000. Nothing is created on disk.
  HDF5Interface(std::string directory, std::string baseName, uint64_t directoryIndex, std::string moduleName,
                DeviceType deviceType, uint64_t firstGroupNumber, bool automaticSave, uint32_t separateFiles);

  // The number of chunk groups written; 0 when no node has a chunk to save.
  uint64_t save(const CoreNodeTree& nodes);
  // Bytes of the regular files below the folder; 0, with a warning, when
  // they cannot be counted.
  uint64_t streamingFolderSize() const;

  // Files larger than this at the start of a pass are not written further.
  void setMaxFileSize(uint64_t bytes) noexcept { maxFileSize_ = bytes; }
  const std::shared_ptr<HDF5FileCreator>& fileCreator() const noexcept { return fileCreator_; }

 private:
  std::string directory_;
  std::string baseName_;
  uint64_t directoryIndex_;
  std::shared_ptr<HDF5FileCreator> fileCreator_;
  bool automaticSave_;
  uint32_t separateFiles_;
  std::string moduleName_;
  DeviceType deviceType_;
  uint64_t firstGroupNumber_;
  uint64_t maxFileSize_ = kDefaultMaxFileSize;
};

}  // namespace orvex
