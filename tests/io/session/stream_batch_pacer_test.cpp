/*
 * Drives a StreamBatchPacer through scripted sequences of read cycles, batch waits and writes on a
 * simulated clock, so no case depends on real time or sockets. Each case in a table joins short
 * step lists into one script and runs it against a fresh pacer. The test then compares two results
 * with the table: whether the pacer was batching after any step, and whether it still is after the
 * last one.
 */
#include "io/session/stream_batch_pacer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex {
namespace {

using namespace std::chrono_literals;
using Clock = StreamBatchPacer::Clock;

constexpr std::size_t kBatch = StreamBatchPacer::kBatch;

// One thing that happens to the pacer, `after` the one before it.
struct Step {
  enum Kind { cycle, batchWait, write } kind = cycle;
  // Read for `cycle` steps alone; the other kinds leave it at 0.
  std::size_t bytes = 0;
  std::chrono::microseconds after{0};
};

// `repeat` times the same cycle.
std::vector<Step> cycles(int repeat, std::size_t bytes, std::chrono::microseconds every) {
  // The gap comes before the first cycle too: 10 cycles 50us apart end 500us after the previous
  // step.
  return std::vector<Step>(static_cast<std::size_t>(repeat), Step{Step::cycle, bytes, every});
}

// Takes the left side by value, so joining onto a shared list such as `fast` leaves that list
// unchanged for the next case.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  std::string name;
  std::vector<Step> steps;
  // True here with false below means that batching started and then stopped.
  bool everBatching;
  bool batchingAtTheEnd;
};

TEST(StreamBatchPacer, AsksForABatchOnlyWhileTheStreamFillsOneWithinThePause) {
  const Step wait{Step::batchWait, 0, 0us};
  const Step wrote{Step::write, 0, 0us};
  // Both batch lists open with a wait, so they may only follow steps that leave the pacer
  // batching.
  const auto filledBatch = std::vector<Step>{wait, {Step::cycle, kBatch, 600us}};
  const auto shortBatch = std::vector<Step>{wait, {Step::cycle, kBatch / 2, 1000us}};
  const auto fast = cycles(10, 64 << 10, 50us);  // about 1.3 GB/s
  // clang-format off
  const std::vector<Case> cases = {
      {"one small message at a time",          cycles(200, 60, 100us),                            false, false},
      {"10,000 small messages a second",       cycles(200, 60, 100us) + cycles(200, 60, 1us),     false, false},
      {"just under a batch within the pause",  cycles(40, 32 << 10, 130us),                       false, false},
      {"a backlog read long after it came",    cycles(1, 60, 0us) + cycles(3, 1 << 20, 5000us),   false, false},
      {"a stream at full speed",               fast,                                              true,  true},
      {"a whole batch in one read",            cycles(1, 60, 0us) + cycles(1, kBatch, 200us),     true,  true},
      {"batches that keep filling",            fast + filledBatch + filledBatch + filledBatch,    true,  true},
      {"a batch that came short",              fast + filledBatch + shortBatch,                   true,  false},
      {"a batch wait that brought nothing",    fast + std::vector<Step>{wait, {Step::cycle, 0, 1000us}}, true, false},
      {"the caller wrote",                     fast + std::vector<Step>{wrote},                   true,  false},
      {"the cycle right after a write",        fast + std::vector<Step>{wrote, {Step::cycle, kBatch, 10us}}, true, false},
      {"full speed again after a write",       fast + std::vector<Step>{wrote} + fast,            true,  true},
      {"a stream that slows down",             fast + filledBatch + shortBatch + cycles(50, 600, 100us), true, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    StreamBatchPacer pacer;
    Clock::time_point now{};
    now += 1s;
    bool ever = false;
    for (const auto& step : c.steps) {
      now += step.after;
      switch (step.kind) {
        case Step::cycle:
          // The time is passed on only if the pacer asks for it; a skipped cycle still moves `now`
          // forward.
          if (pacer.needsTime(step.bytes)) pacer.cycle(step.bytes, now);
          break;
        case Step::batchWait:
          // A failure here ends the whole test, leaving later cases unrun, while the EXPECT checks
          // below let them go on.
          ASSERT_TRUE(pacer.batching()) << c.name << ": a batch wait while not batching";
          pacer.batchWaitStarts();
          break;
        case Step::write:
          pacer.wrote();
          break;
      }
      // Sampled after every step, since a later short batch or write can end batching before the
      // script does.
      ever = ever || pacer.batching();
    }
    EXPECT_EQ(ever, c.everBatching) << c.name;
    EXPECT_EQ(pacer.batching(), c.batchingAtTheEnd) << c.name;
  }
}

}  // namespace
}  // namespace orvex
