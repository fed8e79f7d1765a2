#include "oxInterface/oxCore/hdf5/hdf5_interface.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/hdf5/hdf5_node_visitor.hpp"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace orvex {

namespace fs = boost::filesystem;

HDF5Interface::HDF5Interface(std::string directory, std::string baseName, uint64_t directoryIndex,
                             std::string moduleName, DeviceType deviceType, uint64_t firstGroupNumber,
                             bool automaticSave, uint32_t separateFiles)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      directoryIndex_(directoryIndex),
      automaticSave_(automaticSave),
      separateFiles_(separateFiles),
      moduleName_(std::move(moduleName)),
      deviceType_(std::move(deviceType)),
      firstGroupNumber_(firstGroupNumber) {
  fileCreator_ = std::make_shared<HDF5FileCreator>(directory_, baseName_, directoryIndex_, baseName_,
                                                   separateFiles_ != 0 ? firstGroupNumber_ : 0,
                                                   automaticSave_, moduleName_, deviceType_);
}

uint64_t HDF5Interface::save(const CoreNodeTree& nodes) {
  hdf5::LibraryLock lock;
  const std::string folder = fileCreator_->folderPath();
  if (!fs::exists(folder)) fs::create_directories(folder);

  std::map<std::string, std::vector<uint64_t>> timestamps;
  for (const auto& [path, node] : nodes) {
    if (!node) continue;
    HDF5CoreNodeVisitor collector(path, nullptr, true);
    node->accept(collector);
    timestamps[path] = collector.chunkTimestamps();
  }
  // A pass per distinct creation time, and chunks of one node that share a
  // time (a module whose chunks carry no time stamp gives them all 0) a
  // pass each, in the node's order: keyed by the time and the chunk's
  // place among the node's chunks of that time. Where no node repeats a
  // time every place is 0, and the passes are those of the times alone.
  using PassKey = std::pair<uint64_t, uint64_t>;
  std::map<std::string, std::vector<PassKey>> keys;
  std::vector<PassKey> distinct;
  for (const auto& [path, stamps] : timestamps) {
    std::map<uint64_t, uint64_t> seen;
    auto& list = keys[path];
    list.reserve(stamps.size());
    for (uint64_t t : stamps) list.emplace_back(t, seen[t]++);
    distinct.insert(distinct.end(), list.begin(), list.end());
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

  HDF5CoreNodeVisitor::IndexLists indices;
  int64_t lastPass = -1;
  for (const auto& [path, list] : keys) {
    auto& passes = indices[path];
    for (const PassKey& key : list) {
      const auto pass =
          static_cast<int64_t>(std::lower_bound(distinct.begin(), distinct.end(), key) - distinct.begin());
      passes.push_back(pass);
      lastPass = std::max(lastPass, pass);
    }
  }
  // Only a save in which no node has a chunk ends here: a module node
  // without chunks must not hide the data of the others.
  if (lastPass < 0) return 0;

  HDF5FileCreator& creator = *fileCreator_;
  try {
    for (int64_t pass = 0; pass <= lastPass; ++pass) {
      const std::string current = creator.filePath();
      const bool exists = creator.nameTaken(current);
      if (exists && separateFiles_ != 0) creator.advanceFileNumber();
      creator.setNumberedGroups(separateFiles_ == 0);
      if (exists && creator.fileSize(current) > maxFileSize_) creator.advanceFileNumber();
      creator.useCurrentFile();

      const auto groupNumber = static_cast<int64_t>(firstGroupNumber_) + pass;
      for (const auto& [path, node] : nodes) {
        if (!node) continue;
        HDF5CoreNodeVisitor writer(path, fileCreator_, false);
        writer.setPass(&indices, pass, groupNumber);
        node->accept(writer);
      }
      // The pass's data reach the disk here: a failure to write them fails
      // the save. (A file held open across many passes makes the library's
      // metadata cache grow, and costs more than its close at every pass.)
      creator.endPass();
      if (automaticSave_ && separateFiles_ != 0) creator.advanceFileNumber();
    }
    // Only now do the files of the save take their names.
    creator.endSave();
  } catch (...) {
    creator.abandonSave();
    throw;
  }
  return static_cast<uint64_t>(lastPass) + 1;
}

uint64_t HDF5Interface::streamingFolderSize() const {
  try {
    uint64_t total = 0;
    for (fs::recursive_directory_iterator it(fileCreator_->folderPath()), end; it != end; ++it) {
      if (!fs::is_directory(it->status())) total += fs::file_size(it->path());
    }
    return total;
  } catch (...) {
    OX_LOG(logging::Severity::warning) << "Getting streaming folder size failed.";
    return 0;
  }
}

}  // namespace orvex
