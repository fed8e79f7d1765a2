// The save thread: queueing, the bound on incremental automatic saves, write
// failures reaching the module's carrier, and requests waiting at stop.

#include "modules/common/save_background.hpp"

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"
#include "threading/exception_handler.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvex::detail {
namespace {

using namespace std::chrono_literals;

// Chunks whose headers carry the creation stamps given.
std::shared_ptr<oxData<CoreDouble>> nodeWithChunks(const std::vector<uint64_t>& created) {
  auto node = std::make_shared<oxData<CoreDouble>>(true);
  for (uint64_t stamp : created) {
    // One chunk per stamp, each holding a single sample, so the number of stamps given is the
    // node's chunk count: {10, 20} makes two chunks.
    node->growBy(1);
    node->chunks().back()->header->createdTimestamp = stamp;
    node->chunks().back()->data.emplace_back(stamp, 1.0);
  }
  return node;
}

SaveSettings kindOf(SaveKind kind) {
  SaveSettings settings;
  settings.kind = static_cast<uint32_t>(kind);
  return settings;
}

// A writer of the tests: records what it is given and can be held.
struct Recorder {
  // Guards the fields below while the save thread runs. Tests set `hold` and `failOn` before
  // starting the thread, and so need no lock there.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> names;
  std::vector<size_t> chunkCounts;
  bool hold = false;
  std::string failOn;

  // The function returned keeps a pointer to this recorder, so the recorder must outlive the save
  // thread. The tests ensure it by joining before they end.
  SaveBackground::Writer writer() {
    return [this](SaveRequest& request) {
      std::unique_lock<std::mutex> lock(mutex);
      // Blocks the save thread inside the write, so a held request is one being written, no longer
      // merely queued. The wait gives up the mutex, which lets release() take it.
      changed.wait(lock, [this] { return !hold; });
      names.push_back(request.fileName);
      size_t chunks = 0;
      // Totals the chunks over all nodes of the request: two paths with two chunks each count as
      // 4.
      for (const auto& entry : request.nodes) chunks += entry.second->chunkCount();
      chunkCounts.push_back(chunks);
      changed.notify_all();
      // Thrown only after the name is recorded, so a failed request still shows up in `names`.
      if (request.fileName == failOn) OX_THROW(OXIOException("disk full"));
    };
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
    changed.notify_all();
  }
  size_t written() {
    std::lock_guard<std::mutex> lock(mutex);
    return names.size();
  }
};

class SaveBackgroundTest : public ::testing::Test {
 protected:
  // The saver comes back unstarted, so a test can fill the queue before anything is written. It
  // shares the fixture's carrier, where the test looks for write failures.
  std::shared_ptr<SaveBackground> makeSaver() {
    return makeShared<SaveBackground>("SaveBackgroundTest", carrier, recorder.writer());
  }
  std::shared_ptr<threading::ExceptionCarrier> carrier = std::make_shared<threading::ExceptionCarrier>(16);
  Recorder recorder;
};

TEST_F(SaveBackgroundTest, PendingCoversWaitingAndWriting) {
  recorder.hold = true;
  auto saver = makeSaver();
  saver->start();
  CoreNodeTree scratch;
  scratch.insert("/dev8/demods/0/r", nodeWithChunks({1, 2}));
  // The count returned includes the request just added. With the writer held it cannot drop in
  // between, so the next call must return 2 even if the thread has already taken this one.
  EXPECT_EQ(saver->enqueueMoved(scratch, "first", kindOf(SaveKind::Full), "DAQ", DeviceType()), 1u);
  // The scratch copy is moved, not copied: it keeps its nodes without chunks.
  EXPECT_EQ(scratch.find("/dev8/demods/0/r")->second->chunkCount(), 0u);
  EXPECT_EQ(saver->enqueueCopied(scratch, "second", kindOf(SaveKind::Full), "DAQ", DeviceType()), 2u);
  // Time for the thread to take the first request into the held writer. The count must then still
  // be 2: one being written and one waiting.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(saver->pendingCount(), 2u);
  recorder.release();
  EXPECT_TRUE(testing::waitFor([&] { return saver->pendingCount() == 0; }, 5s, 5ms));
  EXPECT_EQ(recorder.names, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(recorder.chunkCounts[0], 2u);
  saver->stop();
  saver->join();
}

TEST_F(SaveBackgroundTest, IncrementalSavesCarryOnlyNewChunksAndEvictTheOldest) {
  orvex::testing::CapturedLog log;
  auto saver = makeSaver();  // not started: everything waits
  CoreNodeTree results;
  results.insert("/dev8/demods/0/r", nodeWithChunks({10, 20}));
  // Stamps 15 and 16 lie below the other path's 20. A newest stamp shared by both paths could drop
  // them from the first incremental save, so this checks that each path is tracked on its own.
  results.insert("/dev8/demods/1/r", nodeWithChunks({15, 16}));
  saver->enqueueCopied(results, "full", kindOf(SaveKind::Full), "", DeviceType());
  saver->enqueueCopied(results, "inc", kindOf(SaveKind::AutosaveIncremental), "", DeviceType());
  // Growing the node after two requests were queued must not change them: the first incremental
  // save is still expected to hold four chunks, not five.
  results.find("/dev8/demods/0/r")->second->growBy(1);
  auto grown = std::static_pointer_cast<oxData<CoreDouble>>(results.find("/dev8/demods/0/r")->second);
  grown->chunks().back()->header->createdTimestamp = 30;
  // These 200 requests join the two already queued. The count reaches 201 at i = 200, and the last
  // one, i = 201, would make it 202 and so forces the eviction.
  for (int i = 2; i < 202; ++i) {
    EXPECT_LE(saver->enqueueCopied(results, "inc" + std::to_string(i), kindOf(SaveKind::AutosaveIncremental),
                                   "", DeviceType()),
              201u);
  }
  // 202 requests: one eviction (the full save, the oldest), one warning.
  EXPECT_EQ(saver->pendingCount(), 201u);
  // Counted rather than just looked for, since a second warning would mean a second eviction.
  size_t warnings = 0;
  for (const auto& m : log.messages()) {
    warnings += m.find("Saving cannot keep up with the volume of data. Dropping oldest save request") !=
                std::string::npos;
  }
  EXPECT_EQ(warnings, 1u);
  // Other kinds never evict.
  CoreNodeTree other;
  other.insert("/dev8/demods/2/r", nodeWithChunks({1, 2, 3, 4, 5}));
  saver->enqueueCopied(other, "full", kindOf(SaveKind::Full), "", DeviceType());
  EXPECT_EQ(saver->pendingCount(), 202u);

  saver->start();
  EXPECT_TRUE(testing::waitFor([&] { return saver->pendingCount() == 0; }, 5s, 5ms));
  saver->stop();
  saver->join();
  // 201 requests left after the eviction plus the last full save. Having "inc" first shows that
  // the evicted one was the full save at the head of the queue.
  ASSERT_EQ(recorder.names.size(), 202u);
  EXPECT_EQ(recorder.names[0], "inc");
  EXPECT_EQ(recorder.chunkCounts[0], 4u);  // first sight of each path: all chunks
  EXPECT_EQ(recorder.chunkCounts[1], 1u);  // only the chunk created at 30
  EXPECT_EQ(recorder.chunkCounts[2], 0u);  // nothing new
  EXPECT_EQ(recorder.chunkCounts.back(), 5u);
}

TEST_F(SaveBackgroundTest, WriteFailuresReachTheCarrierAndTheThreadGoesOn) {
  recorder.failOn = "bad";
  auto saver = makeSaver();
  saver->start();
  CoreNodeTree results;
  results.insert("/dev8/demods/0/r", nodeWithChunks({1}));
  saver->enqueueCopied(results, "bad", kindOf(SaveKind::Full), "", DeviceType());
  saver->enqueueCopied(results, "good", kindOf(SaveKind::Full), "", DeviceType());
  EXPECT_TRUE(testing::waitFor([&] { return saver->pendingCount() == 0; }, 5s, 5ms));
  EXPECT_EQ(recorder.names, (std::vector<std::string>{"bad", "good"}));
  // The carrier hands the save thread's exception to this thread with its type intact.
  EXPECT_THROW(carrier->rethrowIfAny(), OXIOException);
  // The failure was caught around the single write and did not end the thread, which is why "good"
  // could follow "bad".
  EXPECT_FALSE(saver->threw());
  saver->stop();
  saver->join();
}

TEST_F(SaveBackgroundTest, RequestsWaitingAtStopAreWritten) {
  // Holding the first write keeps the other requests queued when stop() is called.
  recorder.hold = true;
  auto saver = makeSaver();
  saver->start();
  CoreNodeTree results;
  results.insert("/dev8/demods/0/r", nodeWithChunks({1}));
  for (int i = 0; i < 5; ++i) {
    saver->enqueueCopied(results, "r" + std::to_string(i), kindOf(SaveKind::Full), "", DeviceType());
  }
  // Must return without waiting for the thread: the writer is still held, and what releases it is
  // only started afterwards.
  saver->stop();
  // Needs a thread of its own, because join() below blocks this one until the held writes are
  // through.
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    recorder.release();
  });
  saver->join();
  releaser.join();
  EXPECT_EQ(recorder.written(), 5u);
  EXPECT_EQ(saver->pendingCount(), 0u);
}

// The real writers behind the thread: a CSV save lands in a numbered folder.
TEST(SaveBackgroundFiles, WritesThroughTheSaveInterface) {
  orvex::testing::TempDir dir("savebg");
  auto carrier = std::make_shared<threading::ExceptionCarrier>(4);
  // Passing a string where the other tests pass a writer function selects the saver's own file
  // writing.
  auto saver = makeShared<SaveBackground>("SaveBackgroundFiles", carrier, std::string());
  saver->start();
  CoreNodeTree results;
  results.insert("/dev8/demods/0/r", nodeWithChunks({1}));
  SaveSettings settings;
  settings.fileFormat = saveFormatCsv;
  settings.directory = dir.str();
  // Two saves under one name must get separate folders, numbered 000 and 001. Both may still be
  // queued when stop() follows, so the checks also rely on waiting requests being written.
  saver->enqueueCopied(results, "daq", settings, "DAQ", DeviceType());
  saver->enqueueCopied(results, "daq", settings, "DAQ", DeviceType());
  saver->stop();
  saver->join();
  EXPECT_TRUE(boost::filesystem::is_directory(dir.path() / "daq_000"));
  EXPECT_TRUE(boost::filesystem::is_directory(dir.path() / "daq_001"));
  // A folder can exist although writing into it failed, so the carrier must be empty as well.
  EXPECT_EQ(carrier->pop(), nullptr);
}

}  // namespace
}  // namespace orvex::detail
