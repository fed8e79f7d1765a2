#pragma once
// The save-engine module: writes queued chunks of node data into numbered
// folders (stream_000, stream_001, ...) below its save directory, one chunk
// per run step, cut into segments that each carry their save settings, with
// the MAT, CSV, ZView or HDF5 saver. It publishes its backlog, the bytes
// written and the current folder as read-only parameters.
//
// A producer fills the queue under queueMutex_: one chunk appended to every
// node of incomingNodes_ (nodes made as needed), the chunk's segment list
// pushed to the back of segmentQueue_, and the paths to save put into
// pendingPaths_; it may take storage from recycler_. Nothing in this library
// produces yet.

#include "modules/common/basic_core_module.hpp"
#include "modules/common/save_interface.hpp"
#include "oxInterface/oxCore/csv/csv_interface.hpp"
#include "oxInterface/oxCore/hdf5/hdf5_interface.hpp"
#include "oxInterface/oxCore/mat/mat_interface.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/textsave/zview_writer.hpp"
#include "threading/exception_handler.hpp"
#include "utils/mem/shared_maker.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

class ClientSession;

// Where a segment of a queued chunk begins and how it is saved.
struct SaveSegmentEntry {
  // Per device id (lower case), the time stamp the segment starts at.
  std::vector<std::pair<std::string, uint64_t>> startTimes;
  // The entry starts a new file with `request`.
  bool hasRequest = false;
  // On the last entry, with hasRequest: the chunk is saved whole, uncut.
  bool wholeChunk = false;
  SaveSettings request;
};
using SaveSegmentList = std::vector<SaveSegmentEntry>;

class SaveEngine : public BasicCoreModule, public SharedMaker<SaveEngine> {
 public:
  static constexpr uint64_t kIdleClearSteps = 200;

  // The save directory is `directory` (the module's base directory) joined
  // with `subDirectory`.
  SaveEngine(std::shared_ptr<threading::ExceptionHandler> handler, ClientSession& session,
             const std::string& directory, const std::string& subDirectory);

 protected:
  void onStart() override { setPriority(1); }
  void run() override;
  // Its data are queued by other modules: nothing is ever polled.
  bool takesPolledData() override { return false; }
  double doProgress() override { return 0.0; }
  bool doHasUpdate(uint64_t& lastTimestamp) override { return checkUpdate(lastTimestamp, updateCounter_); }

  // The meeting point with a producer: touched only under queueMutex_.
  std::mutex queueMutex_;
  CoreNodeTree pendingNodes_;
  CoreNodeTree incomingNodes_;
  std::deque<SaveSegmentList> segmentQueue_;
  CoreNodeTree recycler_;
  std::vector<std::string> pendingPaths_;
  std::vector<std::string> savePaths_;
  // Steps that changed a figure, counted at the step's end once all its
  // figures are set.
  std::atomic<uint64_t> updateCounter_{0};

 private:
  void recyclePending();
  // Saves the segments of the step; the byte figure of the last save that
  // succeeded, 0 when none did.
  uint64_t saveStep(const SaveSegmentList& segments, bool pathsChanged);
  uint64_t saveTree(const CoreNodeTree& tree, const SaveSettings& request, bool newFile);
  void applyDirectory(const std::string& directory);
  void writeStructureFile();
  void remakeFolderSavers();
  std::string folderText() const;

  std::string baseDirectory_;
  const std::string subDirectory_;
  std::string saveDirectory_;
  uint64_t savedBytes_ = 0;
  uint64_t queuedChunks_ = 0;
  uint32_t fileFormat_ = 0;
  // The separator last given to the CSV saver.
  std::string csvSeparator_;
  csv::CSVInterface csvSaver_;
  std::unique_ptr<mat::MATInterface> matSaver_;
  std::unique_ptr<ZViewInterface> zviewSaver_;
  std::unique_ptr<HDF5Interface> hdf5Saver_;
  // CSV saves since the last structure file.
  bool csvEntriesPending_ = false;
  bool newFileAfterStep_ = false;
  bool hasSaved_ = false;
  std::string currentFolderText_;
  uint64_t idleSteps_ = 0;
  std::set<uint32_t> reportedErrorCodes_;
  uint64_t fileIndex_ = 0;
  // The folder the MAT, ZView and HDF5 savers were made for.
  std::string saversFolder_;
  std::shared_ptr<ModuleParamInt> savedBytesParam_;
  std::shared_ptr<ModuleParamInt> queuedChunksParam_;
  std::shared_ptr<ModuleParamInt> fileFormatParam_;
  std::shared_ptr<ModuleParamString> directoryParam_;
};

}  // namespace orvex
