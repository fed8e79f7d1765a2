#include "logging/log_core.hpp"

#include "logging/logging.hpp"
#include "support/child_process.hpp"
#include "support/file_contents.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace orvex::logging {
namespace {

using namespace std::chrono_literals;
using orvex::testing::runInChild;

// A generous bound for what takes microseconds.
constexpr auto kBound = 30s;

bool waitFor(const std::atomic<bool>& flag) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A thread held inside a sink, where Boost.Log holds the sink's lock: the
// fork waits until it is out, and the child names its thread and writes
// through the same sink. Without the wait the child inherited the lock held
// and hung in its first record.
TEST(LogCoreUse, AForkWaitsForAThreadInsideTheLoggingCore) {
  const auto result = runInChild([] {
    orvex::testing::TempDir dir("oxlogcore");
    if (!orvex::testing::startLoggingForCapture(dir.str())) return 10;
    orvex::testing::LogCapture capture;
    if (!capture.live()) return 11;
    std::atomic<bool> inside{false}, release{false}, forked{false};
    capture.onRecord([&](const std::string& text) {
      if (text != "held in the sink") return;
      inside = true;
      waitFor(release);
    });
    std::thread writer([] { OX_LOG(Severity::fatal) << "held in the sink"; });
    if (!waitFor(inside)) return 12;
    pid_t child = -1;
    std::thread forker([&] {
      child = fork();
      if (child == 0) {
        // On the forking thread, which never named itself: a thread is
        // no use in a child under ThreadSanitizer.
        alarm(60);
        setThreadName("forked");
        OX_LOG(Severity::fatal) << "the child's record";
        _exit(0);
      }
      forked = true;
    });
    // The fork has had time to happen; it must still wait.
    std::this_thread::sleep_for(200ms);
    const bool forkedInside = forked.load();
    release = true;
    writer.join();
    forker.join();
    if (child < 0) return 13;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 14;
    if (forkedInside) return 15;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 16;
  });
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// The rule above holds only where every call into Boost.Log's shared state
// is made under a use: so no source reaches Boost.Log but the logging
// folder's and the tests' log capture, which add a sink through a use.
TEST(LogCoreUse, OnlyTheLoggingFolderReachesBoostLog) {
  namespace fs = std::filesystem;
  const fs::path root(OX_TEST_SOURCE_DIR);
  const fs::path logging = root / "src" / "logging";
  const fs::path capture = root / "testing" / "support" / "log_capture.cpp";
  for (const char* top : {"src", "testing", "bench", "fuzz"}) {
    if (!fs::exists(root / top)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file()) continue;
      const auto extension = entry.path().extension();
      if (extension != ".cpp" && extension != ".hpp" && extension != ".h" && extension != ".c") continue;
      if (entry.path().parent_path() == logging || entry.path() == capture) continue;
      const std::string text = orvex::testing::fileText(entry.path().string());
      EXPECT_EQ(text.find("boost/log/"), std::string::npos) << entry.path();
      EXPECT_EQ(text.find("boost::log"), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace orvex::logging
