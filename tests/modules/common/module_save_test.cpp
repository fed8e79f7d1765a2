// The save parameters and the module-thread steps of saving, with a writer
// of the tests behind the save thread.

#include "modules/common/module_save.hpp"

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

using namespace std::chrono_literals;

class ModuleSaveTest : public ::testing::Test {
 protected:
  std::unique_ptr<ModuleSave> make(const std::string& threadName = "zoomFFT") {
    ModuleSaveHost host{threadName, ModuleParamFactory(&params, &paramMutex), &moduleMutex, &directory,
                        [this] {
                          ++resets;
                          if (watched) pendingAtResets.push_back(watched->saver()->pendingCount());
                        }};
    auto writer = [this](SaveRequest& request) {
      std::unique_lock<std::mutex> lock(mutex);
      released.wait(lock, [this] { return !hold; });
      written.push_back(request.fileName + "@" + request.settings.directory);
      if (inspect) inspect(request);
    };
    return std::make_unique<ModuleSave>(carrier, writer, host, "zoomFFT", "zoomFFT");
  }
  int64_t intParam(const std::string& path) {
    return std::static_pointer_cast<ModuleParamInt>(params.at(path))->value();
  }
  std::string stringParam(const std::string& path) {
    return std::static_pointer_cast<ModuleParamString>(params.at(path))->value();
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
    released.notify_all();
  }
  static CoreNodeTree results() {
    CoreNodeTree tree;
    auto node = std::make_shared<oxData<CoreDouble>>(true);
    node->growBy(1);
    node->chunks().back()->data.emplace_back(1, 2.0);
    tree.insert("/dev8/demods/0/r", node);
    return tree;
  }

  ModuleParamMap params;
  std::mutex paramMutex;
  std::mutex moduleMutex;
  std::string directory = "/tmp/base";
  int resets = 0;
  // The saves queued at each reset of the module `watched`.
  ModuleSave* watched = nullptr;
  std::vector<uint64_t> pendingAtResets;
  std::shared_ptr<threading::ExceptionCarrier> carrier = std::make_shared<threading::ExceptionCarrier>(8);
  LazyDeviceType deviceType{DeviceType()};
  std::mutex mutex;
  std::condition_variable released;
  bool hold = false;
  std::vector<std::string> written;
  // Sees each request as the writer gets it, on the save thread.
  std::function<void(SaveRequest&)> inspect;
};

TEST_F(ModuleSaveTest, ParametersAndThreadName) {
  auto save = make();
  EXPECT_EQ(save->saver()->name(), "SaveBackgroundZoomFFT");
  EXPECT_EQ(intParam("/save/fileformat"), 0);
  EXPECT_EQ(stringParam("/save/directory"), "/tmp/base");
  EXPECT_EQ(stringParam("/save/filename"), "zoomFFT");
  EXPECT_EQ(stringParam("/save/csvseparator"), ";");
  EXPECT_EQ(stringParam("/save/csvlocale"), "C");
  EXPECT_EQ(intParam("/save/save"), 0);
  EXPECT_EQ(intParam("/save/saveonread"), 0);
  params.at("/save/fileformat")->setInt(9);
  EXPECT_EQ(intParam("/save/fileformat"), 4);
  params.at("/save/directory")->setInt(0);
  EXPECT_EQ(directory, "0");
  EXPECT_EQ(make("")->saver()->name(), "SaveBackground");
}

TEST_F(ModuleSaveTest, FileNamesAreEscapedAndKeptInsideTheDirectory) {
  auto save = make();
  const std::pair<std::string, std::string> cases[] = {
      {"a<b&c", "a&lt;b&amp;c"},
      {"../x/..\\y\\z", "xyz"},
      {"a&amp;b(1)+", "a&amp;b(1)+"},
  };
  for (const auto& [given, expected] : cases) {
    std::static_pointer_cast<ModuleParamString>(params.at("/save/filename"))->set(given);
    EXPECT_EQ(stringParam("/save/filename"), expected) << given;
    EXPECT_EQ(save->fileName(), expected);
  }
}

// A set of save/filename or save/directory resets the module once its batch
// of sets has been applied. A save asked for in the same batch, before or
// after the name, first takes the results as they are, under save/filename
// as its pass finds it (or the name that the save carries); its pass resets
// after it.
TEST_F(ModuleSaveTest, ANameOrFolderResetsAfterTheSaveAskedWithItTookTheResults) {
  auto save = make();
  watched = save.get();
  hold = true;
  save->saver()->start();
  const auto setName = [&](const std::string& name) {
    std::static_pointer_cast<ModuleParamString>(params.at("/save/filename"))->set(name);
  };
  setName("alone");
  EXPECT_EQ(resets, 0) << "not before the batch is applied";
  save->afterSets();
  EXPECT_EQ(resets, 1);
  std::static_pointer_cast<ModuleParamString>(params.at("/save/directory"))->set("/tmp/other");
  save->afterSets();
  EXPECT_EQ(resets, 2);
  save->afterSets();
  EXPECT_EQ(resets, 2) << "one reset per request";

  const CoreNodeTree tree = results();
  setName("a");
  params.at("/save/save")->setInt(1);
  setName("b");
  save->afterSets();
  EXPECT_EQ(resets, 2) << "the save has not taken the results yet";
  save->saveIfRequested(tree, deviceType);
  EXPECT_EQ(pendingAtResets, (std::vector<uint64_t>{0, 0, 1}));
  release();
  ASSERT_TRUE(testing::waitFor([&] { return save->saver()->pendingCount() == 0; }, 60s, 5ms));
  save->saveIfRequested(tree, deviceType);
  ASSERT_EQ(intParam("/save/save"), 0);
  // A save that carries its own name (oxAPIModSave's) keeps it.
  std::static_pointer_cast<ModuleParamString>(params.at("/save/directory"))->set("/tmp/third");
  setName("c");
  params.at("/save/save")->setInt(1);
  save->nameAskedSave();
  setName("d");
  save->afterSets();
  save->saveIfRequested(tree, deviceType);
  EXPECT_EQ(resets, 4);
  ASSERT_TRUE(testing::waitFor([&] { return save->saver()->pendingCount() == 0; }, 60s, 5ms));
  // save/save alone is named at the pass that queues it.
  EXPECT_EQ(written, (std::vector<std::string>{"b@/tmp/other", "c@/tmp/third"}));
  EXPECT_EQ(stringParam("/save/filename"), "d");
}

// save/save reads 1 while the request waits or is written, 0 on the first
// pass after the thread is empty.
TEST_F(ModuleSaveTest, SaveFlagCycleWithASlowWriter) {
  auto save = make();
  save->saver()->start();
  hold = true;
  params.at("/save/save")->setInt(1);
  const CoreNodeTree tree = results();
  save->saveIfRequested(tree, deviceType);
  EXPECT_EQ(intParam("/save/save"), 1);
  std::this_thread::sleep_for(30ms);
  save->saveIfRequested(tree, deviceType);
  EXPECT_EQ(intParam("/save/save"), 1);
  release();
  testing::waitFor([&] { return save->saver()->pendingCount() == 0; }, 2s, 5ms);
  save->saveIfRequested(tree, deviceType);
  EXPECT_EQ(intParam("/save/save"), 0);
  EXPECT_EQ(written, (std::vector<std::string>{"zoomFFT@/tmp/base"}));
  // The results handed over stay with the module.
  EXPECT_EQ(tree.find("/dev8/demods/0/r")->second->chunkCount(), 1u);
}

using DoubleNode = oxData<CoreDouble>;

// Results of two nodes whose histories differ in length: three chunks of
// one record each, and one chunk.
CoreNodeTree unevenResults() {
  CoreNodeTree tree;
  auto history = std::make_shared<DoubleNode>(true);
  for (int k = 0; k < 3; ++k) {
    history->growBy(1);
    history->chunks().back()->data.emplace_back(k, 1.5 * k);
  }
  auto other = std::make_shared<DoubleNode>(true);
  other->growBy(1);
  other->chunks().back()->data.emplace_back(7, 7.0);
  tree.insert("/dev8/scopes/0/wave", history);
  tree.insert("/dev8/scopes/1/wave", other);
  return tree;
}

// Every save holds the records the results held when it was asked for,
// whatever the lengths of the histories. Shared, the request holds the older
// chunks themselves and a copy of the newest: the results go on changing
// their newest chunk while the save waits, and keep every chunk.
TEST_F(ModuleSaveTest, SavesHoldTheResultsAsAskedForCopiedOrSharingTheOlderChunks) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared);
    auto save = make();
    if (shared) save->shareOlderChunks();
    save->saver()->start();
    const CoreNodeTree tree = unevenResults();
    auto& history = static_cast<DoubleNode&>(*tree.find("/dev8/scopes/0/wave")->second);
    std::vector<std::shared_ptr<DoubleNode::Chunk>> savedChunks;
    std::size_t savedNodes = 0;
    inspect = [&](SaveRequest& request) {
      savedNodes = request.nodes.size();
      savedChunks = static_cast<DoubleNode&>(*request.nodes.find("/dev8/scopes/0/wave")->second).chunks();
    };
    hold = true;
    params.at("/save/save")->setInt(1);
    save->saveIfRequested(tree, deviceType);
    history.chunks().back()->data.emplace_back(9, 99.0);
    release();
    ASSERT_TRUE(testing::waitFor([&] { return save->saver()->pendingCount() == 0; }, 2s, 5ms));
    EXPECT_FALSE(carrier->pop());
    EXPECT_EQ(savedNodes, 2u);
    ASSERT_EQ(savedChunks.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      ASSERT_EQ(savedChunks[k]->data.size(), 1u) << k;
      EXPECT_EQ(savedChunks[k]->data[0].value, 1.5 * static_cast<double>(k));
      EXPECT_EQ(savedChunks[k] == history.chunks()[k], shared && k < 2) << k;
    }
    EXPECT_EQ(history.chunkCount(), 3u);
    EXPECT_EQ(history.chunks().back()->data.size(), 2u);
  }
}

// A save asked for when the results hold nothing (a read took them) is not
// queued: the module's handler and the log say so, and save/save returns to
// 0 in the same pass. A save on read saves what the read takes, whatever it
// holds, quietly: save/save shows it until it is written.
TEST_F(ModuleSaveTest, ASaveOfNoResultsIsReportedNotQueued) {
  orvex::testing::CapturedLog log;
  auto save = make();
  save->saver()->start();
  CoreNodeTree chunkless;
  chunkless.insert("/dev8/demods/0/r", std::make_shared<oxData<CoreDouble>>(true));
  for (const CoreNodeTree& tree : {CoreNodeTree(), chunkless}) {
    params.at("/save/save")->setInt(1);
    save->saveIfRequested(tree, deviceType);
    EXPECT_EQ(intParam("/save/save"), 0);
    EXPECT_EQ(save->saver()->pendingCount(), 0u);
    const std::exception_ptr failure = carrier->pop();
    ASSERT_TRUE(failure);
    EXPECT_THAT(
        orvex::testing::thrownBy<OXException>([&] { std::rethrow_exception(failure); }),
        orvex::testing::Threw<OXException>(
            "Nothing was saved to /tmp/base: the module holds no results. A read of the results takes "
            "them; with save/saveonread set to 1 each read saves what it takes."));
  }
  EXPECT_TRUE(log.contains("Nothing was saved to /tmp/base"));
  params.at("/save/saveonread")->setInt(1);
  for (const CoreNodeTree& tree : {CoreNodeTree(), chunkless}) {
    save->saveOnReadIfRequested(tree, deviceType);
    EXPECT_EQ(intParam("/save/save"), 1);
    ASSERT_TRUE(orvex::testing::waitFor([&] { return save->saver()->pendingCount() == 0; }, 60s, 5ms));
    save->saveIfRequested(tree, deviceType);
    EXPECT_EQ(intParam("/save/save"), 0);
  }
  EXPECT_FALSE(carrier->pop());
  EXPECT_EQ(written.size(), 2u);
}

TEST_F(ModuleSaveTest, ManualSaveDuringAnotherIsRefusedWithAWarning) {
  orvex::testing::CapturedLog log;
  auto save = make();
  const CoreNodeTree tree = results();
  SaveSettings settings;
  save->queueSave(tree, "one", settings, deviceType);
  save->queueSave(tree, "two", settings, deviceType);
  EXPECT_EQ(save->saver()->pendingCount(), 1u);
  EXPECT_TRUE(log.contains("Save of two ignored"));
  // Automatic saves are queued whatever is outstanding.
  settings.kind = static_cast<uint32_t>(SaveKind::AutosaveFull);
  save->queueSave(tree, "auto", settings, deviceType);
  EXPECT_EQ(save->saver()->pendingCount(), 2u);
  // Save on read shows 1 at once.
  params.at("/save/saveonread")->setInt(1);
  save->saveOnReadIfRequested(tree, deviceType);
  EXPECT_EQ(intParam("/save/save"), 1);
  EXPECT_EQ(save->saver()->pendingCount(), 3u);
}

}  // namespace
}  // namespace orvex
