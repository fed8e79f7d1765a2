// Replays inputs through a fuzz target without libFuzzer, for the test build:
// every file named, and every file of every folder named, in name order.
// With --mutations each input is also fed cut short at every length and with
// each byte overwritten by 0x00 and by 0xff, so that the sanitizers of the
// test build see the reader on broken input near the seeds. With
// --timeout=SECONDS every single feed is held to that time, as libFuzzer's
// -timeout holds every input: one that runs longer ends the replay with a
// report naming it, so that a slow input fails the tests as a crash does.
// The last line names the slowest feed and its time, against which that
// limit is set.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Aborts the process when the feed it was armed for has not ended in time.
// A thread of its own, so that the target's work is never interrupted by a
// signal it might not expect.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : limit_(limit), thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void arm(std::string input) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      input_ = std::move(input);
      deadline_ = std::chrono::steady_clock::now() + limit_;
    }
    wake_.notify_one();
  }
  void disarm() {
    const std::lock_guard<std::mutex> lock(mutex_);
    deadline_.reset();
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (!deadline_) {
        wake_.wait(lock);
        continue;
      }
      // A copy: the feed may re-arm or disarm while this thread waits.
      const auto deadline = *deadline_;
      wake_.wait_until(lock, deadline);
      if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
        std::fprintf(stderr, "timeout: %s ran longer than %lld s\n", input_.c_str(),
                     static_cast<long long>(limit_.count()));
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::string input_;
  bool quit_ = false;
  std::thread thread_;
};

struct Slowest {
  std::string name;
  std::chrono::steady_clock::duration time{};
};

int feed(const std::string& bytes, Watchdog* watchdog, const std::string& name, Slowest& slowest) {
  // A copy of exactly the input's size, so that a read past its end is seen.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  if (watchdog != nullptr) watchdog->arm(name);
  const auto start = std::chrono::steady_clock::now();
  const int result = LLVMFuzzerTestOneInput(copy.data(), copy.size());
  const auto time = std::chrono::steady_clock::now() - start;
  if (watchdog != nullptr) watchdog->disarm();
  if (time > slowest.time) slowest = {name, time};
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  bool mutations = false;
  long seconds = 0;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mutations") == 0) {
      mutations = true;
    } else if (std::strncmp(argv[i], "--timeout=", 10) == 0) {
      seconds = std::strtol(argv[i] + 10, nullptr, 10);
      if (seconds <= 0) {
        std::fprintf(stderr, "bad time limit %s\n", argv[i]);
        return 1;
      }
    } else if (std::filesystem::is_directory(argv[i])) {
      std::vector<std::filesystem::path> found;
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
        if (entry.is_regular_file()) found.push_back(entry.path());
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  std::optional<Watchdog> watchdog;
  if (seconds > 0) watchdog.emplace(std::chrono::seconds(seconds));
  Watchdog* const limit = watchdog ? &*watchdog : nullptr;
  Slowest slowest;
  for (const auto& path : files) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    const std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (feed(input, limit, path.string(), slowest) != 0) return 1;
    if (!mutations) continue;
    for (std::size_t cut = 0; cut < input.size(); ++cut) {
      feed(input.substr(0, cut), limit, path.string() + " cut to " + std::to_string(cut) + " bytes", slowest);
    }
    for (std::size_t at = 0; at < input.size(); ++at) {
      for (const char replacement : {'\x00', '\xff'}) {
        std::string mutated = input;
        mutated[at] = replacement;
        feed(mutated, limit,
             path.string() + " with byte " + std::to_string(at) + " set to " +
                 (replacement == 0 ? "0x00" : "0xff"),
             slowest);
      }
    }
  }
  std::printf("replayed %zu inputs%s; slowest %s in %.1f ms\n", files.size(),
              mutations ? " with their mutations" : "", slowest.name.c_str(),
              std::chrono::duration<double, std::milli>(slowest.time).count());
  return 0;
}
