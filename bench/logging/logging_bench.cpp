// Cost of one log statement: while logging is off, while it is on but the
// thresholds drop the record, and while the record is written. The cases run
// in this order in one process, since logging cannot be switched off again
// before exit once a start made it count records.

#include "logging/logging.hpp"

#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using orvex::logging::Severity;

// Starts logging into a temporary folder once, at the default threshold.
void startLogging() {
  static orvex::testing::TempDir dir("oxbench");
  static const bool started = orvex::logging::initLogging("bench", dir.str());
  benchmark::DoNotOptimize(started);
}

void BM_LogOff(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    OX_LOG(Severity::warning) << "value " << value;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_LogOff);

void BM_LogOnFiltered(benchmark::State& state) {
  startLogging();
  int value = 0;
  for (auto _ : state) {
    OX_LOG(Severity::debug) << "value " << value;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_LogOnFiltered);

// The console sink writes the same record to standard error, sent to
// /dev/null here, so the figure is file plus console.
void BM_LogOnWrittenToFile(benchmark::State& state) {
  startLogging();
  const int savedStderr = ::dup(STDERR_FILENO);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, STDERR_FILENO);
  int value = 0;
  for (auto _ : state) {
    OX_LOG(Severity::warning) << "value " << ++value;
  }
  ::dup2(savedStderr, STDERR_FILENO);
  ::close(devNull);
  ::close(savedStderr);
}
BENCHMARK(BM_LogOnWrittenToFile);

}  // namespace
