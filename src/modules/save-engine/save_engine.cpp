#include "modules/save-engine/save_engine.hpp"

#include "logging/logging.hpp"
#include "modules/common/module_param_table.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/file_access.hpp"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#ifdef __linux__
#include <unistd.h>
#endif

namespace orvex {

using logging::Severity;

namespace {

constexpr const char* kBaseName = "stream";

std::string joinPath(const std::string& folder, const std::string& name) {
  if (name.empty()) return folder;
  return folder + "/" + name;
}

std::string numberedFolder(const std::string& folder, uint64_t index) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "_%03llu", static_cast<unsigned long long>(index));
  return folder + "/" + kBaseName + suffix;
}

}  // namespace

SaveEngine::SaveEngine(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
                       const std::string& directory, const std::string& subDirectory)
    : BasicCoreModule("saveEngine", std::move(handler), session, directory, subDirectory),
      baseDirectory_(BasicCoreModule::directory()),
      subDirectory_(subDirectory),
      saveDirectory_(joinPath(baseDirectory_, subDirectory_)),
      csvSaver_(saveDirectory_, kBaseName, 0, 0, "", false),
      currentFolderText_(saveDirectory_) {
  remakeFolderSavers();
  // Figures of the engine alone: clients read them, the engine writes them.
  makeModuleParams(paramFactory(),
                   {
                       intParam("savedbytes", 0, kAnyInt).readOnly().into(savedBytesParam_),
                       intParam("queuedchunks", 0, kAnyInt).readOnly().into(queuedChunksParam_),
                       intParam("fileformat", 0, kAnyInt).readOnly().into(fileFormatParam_),
                       stringParam("directory", saveDirectory_).readOnly().into(directoryParam_),
                   });
}

std::string SaveEngine::folderText() const { return numberedFolder(saveDirectory_, fileIndex_); }

void SaveEngine::remakeFolderSavers() {
  // The MAT, ZView and HDF5 savers write into the folder they were made
  // for: a new folder gets new ones.
  saversFolder_ = folderText();
  matSaver_ = std::make_unique<mat::MATInterface>(saveDirectory_, kBaseName, fileIndex_, 0);
  zviewSaver_ = std::make_unique<ZViewInterface>(saveDirectory_, kBaseName, fileIndex_, false);
  hdf5Saver_ = std::make_unique<HDF5Interface>(saveDirectory_, kBaseName, fileIndex_, name(), DeviceType(), 0,
                                               false, 0);
}

void SaveEngine::run() {
  processCommands();
  bool pathsChanged = false;
  bool changed = false;
  SaveSegmentList segments;
  {
    // The paths and the chunk they came with are taken under one lock: a
    // chunk produced between two lockings would be saved with the paths of
    // the one before it, and its own nodes left out.
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!pendingPaths_.empty()) {
      if (!savePaths_.empty()) pathsChanged = savePaths_ != pendingPaths_;
      savePaths_ = std::move(pendingPaths_);
      pendingPaths_.clear();
    }
    if (incomingNodes_.chunkCount() > 0) {
      if (pendingNodes_.chunkCount() > 0 && recycler_.chunkCount() < 2) {
        recyclePending();
      } else {
        pendingNodes_.clear();
      }
      incomingNodes_.transferTo(pendingNodes_, 1);
      if (!segmentQueue_.empty()) {
        segments = std::move(segmentQueue_.front());
        segmentQueue_.pop_front();
      }
    }
    if (idleSteps_ == kIdleClearSteps) {
      OX_LOG(Severity::debug) << "SaveEngine: Long idle time -> recycler clear.";
      recycler_.clear();
      pendingNodes_.clear();
    }
    const uint64_t queued = incomingNodes_.chunkCount() + pendingNodes_.chunkCount();
    if (queued != queuedChunks_) {
      queuedChunks_ = queued;
      queuedChunksParam_->updateValue(static_cast<int64_t>(queued));
      changed = true;
#ifdef __linux__
      if (queued == 0) {
        OX_LOG(Severity::debug) << "Syncing all recorded data to disk";
        ::sync();
        OX_LOG(Severity::debug) << "Syncing done";
      }
#endif
    }
  }
  if (segments.empty()) {
    if (changed) ++updateCounter_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (idleSteps_ <= kIdleClearSteps) ++idleSteps_;
    return;
  }

  const uint64_t bytes = saveStep(segments, pathsChanged);

  const std::string text = folderText();
  if (text != currentFolderText_ && segments.back().hasRequest) {
    currentFolderText_ = text;
    directoryParam_->set(text);
    changed = true;
  }
  if (bytes != savedBytes_) {
    savedBytes_ = bytes;
    savedBytesParam_->updateValue(static_cast<int64_t>(bytes));
    changed = true;
  }
  if (changed) ++updateCounter_;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SaveEngine::recyclePending() {
  auto recycled = recycler_.begin();
  for (auto& [path, node] : pendingNodes_) {
    // Recycler nodes without a pending node before this path: the empty
    // ones go, the others keep step with one more chunk.
    while (recycled != recycler_.end() && recycled->first < path) {
      if (!recycled->second || recycled->second->chunkCount() == 0) {
        recycled = recycler_.erase(recycled);
      } else {
        recycled->second->growBy(1);
        ++recycled;
      }
    }
    if (recycled == recycler_.end() || recycled->first != path) {
      recycled = recycler_.insert(path, node->cloneEmpty()).first;
    }
    node->transferAndClear(recycled->second, 1);
    ++recycled;
  }
}

uint64_t SaveEngine::saveStep(const SaveSegmentList& segments, bool pathsChanged) {
  // A segment begins at the first entry and at every later one that carries
  // a request; an entry without one continues the segment before it.
  std::vector<const SaveSegmentEntry*> starts;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i == 0 || segments[i].hasRequest) starts.push_back(&segments[i]);
  }
  const SaveSegmentEntry& last = segments.back();
  uint64_t bytes = 0;
  try {
    if (last.hasRequest && last.wholeChunk) {
      CoreNodeTree tree;
      for (const auto& [path, node] : pendingNodes_) {
        if (std::find(savePaths_.begin(), savePaths_.end(), path) != savePaths_.end())
          tree.insert(path, node);
      }
      bytes = saveTree(tree, starts.back()->request, pathsChanged);
      hasSaved_ = true;
      newFileAfterStep_ = false;
    } else {
      std::vector<SplitMark> marks;
      for (std::size_t j = 0; j < starts.size(); ++j) {
        if (j > 0) marks.push_back(SplitMark{starts[j]->startTimes, false, false});
        marks.push_back(SplitMark{starts[j]->startTimes, true, false});
      }
      std::vector<CoreNodeTree> trees(starts.size());
      for (const auto& [path, node] : pendingNodes_) {
        if (std::find(savePaths_.begin(), savePaths_.end(), path) == savePaths_.end()) continue;
        std::vector<OxNodePtr> pieces;
        node->split(pieces, marks, extractDeviceId(path));
        for (std::size_t i = 0; i < pieces.size() && i < trees.size(); ++i) {
          pieces[i]->setModuleNodeFlag(node->moduleNode());
          pieces[i]->setEquisampled(node->equisampled());
          pieces[i]->setName(node->name());
          trees[i].insert(path, pieces[i]);
        }
      }
      const bool several = starts.size() > 1 || (!last.hasRequest && !last.wholeChunk);
      for (std::size_t i = 0; i < trees.size(); ++i) {
        bytes = saveTree(trees[i], starts[i]->request, i == 0 && pathsChanged);
        hasSaved_ = true;
        if (fileFormat_ == saveFormatCsv && several) writeStructureFile();
        newFileAfterStep_ = several;
      }
    }
    idleSteps_ = 0;
  } catch (const OXException& e) {
    if (reportedErrorCodes_.insert(e.getErrorCode()).second) OX_LOG(Severity::error) << e.what();
  }
  return bytes;
}

uint64_t SaveEngine::saveTree(const CoreNodeTree& tree, const SaveSettings& request, bool newFile) {
  const uint32_t previousFormat = fileFormat_;
  const bool formatChanged = request.fileFormat != fileFormat_;
  fileFormat_ = request.fileFormat;
  // The first separator is no change.
  const bool separatorChanged = !csvSeparator_.empty() && csvSeparator_ != request.csvSeparator;
  const bool nextFolder = hasSaved_ && (formatChanged || separatorChanged || newFile || newFileAfterStep_ ||
                                        (!request.directory.empty() && request.directory != baseDirectory_));
  // A CSV folder that is left gets its structure file, whatever the reason
  // for the next folder, unless the last step wrote it already; otherwise
  // its entries would end up in the next folder's file.
  if (previousFormat == saveFormatCsv && nextFolder && csvEntriesPending_) writeStructureFile();
  csvSeparator_ = request.csvSeparator;
  csvSaver_.setSeparator(request.csvSeparator);
  applyDirectory(request.directory);
  if (nextFolder) ++fileIndex_;
  csvSaver_.setDirectoryIndex(fileIndex_);
  if (saversFolder_ != folderText()) remakeFolderSavers();
  switch (fileFormat_) {
    case saveFormatMat:
      matSaver_->save(tree);
      return matSaver_->bytesWritten();
    case saveFormatCsv:
      csvEntriesPending_ = true;
      csvSaver_.save(tree, request.csvLocale);
      return csvSaver_.totalBytes();
    case saveFormatZView:
      zviewSaver_->save(tree);
      return zviewSaver_->totalBytes();
    case saveFormatHdf5:
      hdf5Saver_->save(tree);
      return hdf5Saver_->streamingFolderSize();
    default:
      return 0;
  }
}

void SaveEngine::writeStructureFile() {
  csvSaver_.writeStructureFile();
  csvEntriesPending_ = false;
}

void SaveEngine::applyDirectory(const std::string& directory) {
  // An empty directory names none: the current one stays.
  if (!directory.empty() && directory != baseDirectory_) {
    baseDirectory_ = directory;
    saveDirectory_ = joinPath(baseDirectory_, subDirectory_);
    csvSaver_.setDirectory(saveDirectory_);
  }
  if (!boost::filesystem::exists(saveDirectory_)) {
    saveDirectory_ = joinPath(baseDirectory_, subDirectory_);
    csvSaver_.setDirectory(saveDirectory_);
    utils::makeDirectories(saveDirectory_);
  }
}

}  // namespace orvex
