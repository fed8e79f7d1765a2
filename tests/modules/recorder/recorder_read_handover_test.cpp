// The recorder's read hand-over with its own module thread: a read that
// times out while the module thread is held up loses nothing and the next
// read gets the frames; hasUpdate tells a newer result or a changed
// parameter from neither.

#include "modules/recorder/recorder_module.hpp"

#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "simserver/sim_server.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "threading/exception_handler.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace orvex::testing {
namespace {

constexpr const char* kSample = "/dev8000/demods/0/sample";

// Its module thread stops between two steps while `hold` is set (the
// data server's stream waits meanwhile), and goes on once it is cleared.
class HeldRecorder : public RecorderModule {
 public:
  using RecorderModule::RecorderModule;
  using BasicCoreModule::readSlice_;
  std::atomic<bool> hold{false};
  std::atomic<bool> held{false};

 protected:
  void run() override {
    while (hold) {
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    RecorderModule::run();
  }
};

std::size_t framesOf(const CoreNodeTree& tree) {
  const auto found = tree.find(kSample);
  return found == tree.end() ? 0 : found->second->chunkCount();
}

TEST(RecorderReadHandOver, AReadThatTimesOutLosesNothingAndTheNextReadGetsTheFrames) {
  simserver::SimServerOptions options;
  options.streamRate = 10000;
  options.tree.setString("/dev8000/features/options", "");
  simserver::SimServer server(options);
  MainClientConnectionFactory factory;
  ClientSession session("127.0.0.1", server.port(), factory.makeClientConnection(ServerKind::automatic),
                        OX_API_LEVEL_6);
  session.connect();
  TempDir folder("recorderhandover");
  auto carrier = std::make_shared<threading::ExceptionCarrier>(16);
  auto module = makeShared<HeldRecorder>(carrier, session, folder.str(), "", 1, 0.0);
  module->readSlice_ = std::chrono::milliseconds(300);
  module->start();

  module->setString("device", "dev8000");
  module->setDouble("0/level", 0.0);
  module->setDouble("0/hysteresis", 0.01);
  module->setDouble("0/holdoff/time", 0.0);
  module->setString("0/triggernode", std::string(kSample) + ".x");
  module->setInt("0/count", 2);
  module->subscribe(kSample);
  module->execute();
  ASSERT_TRUE(waitFor([&] { return module->finished(); }));

  module->hold = true;
  ASSERT_TRUE(waitFor([&] { return module->held.load(); }));
  CoreNodeTree tree;
  const Thrown timeout = thrownBy<OXAPIException>([&] { module->readInto(tree); });
  EXPECT_EQ(timeout.what, "Timeout during read.");
  module->hold = false;

  CoreNodeTree late;
  module->readInto(late);
  ASSERT_EQ(framesOf(late), 2u);
  EXPECT_TRUE(late.find(kSample)->second->lastChunkHeader()->isFinished());
  // Handed over once: a finished recording keeps nothing.
  CoreNodeTree again;
  module->readInto(again);
  EXPECT_EQ(framesOf(again), 0u);

  // An update is a result newer than the caller's, or a parameter changed
  // since the last read.
  uint64_t seen = 0;
  EXPECT_TRUE(module->hasUpdate(seen)) << "a result newer than none";
  EXPECT_GT(seen, 0u);
  EXPECT_FALSE(module->hasUpdate(seen)) << "nothing newer, nothing changed since the read";
  module->setInt("endless", 1);
  EXPECT_TRUE(waitFor([&] {
    uint64_t copy = seen;
    return module->hasUpdate(copy);
  }));
  module->stop();
  module->join();
}

}  // namespace
}  // namespace orvex::testing
