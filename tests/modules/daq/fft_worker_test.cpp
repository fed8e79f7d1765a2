#include "modules/daq/fft_worker.hpp"

#include "golden_values.hpp"
#include "support/captured_log.hpp"
#include "support/wait_for.hpp"
#include "threading/exception_handler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex::daq {
namespace {

using Spectrum = std::vector<std::complex<double>>;
constexpr double kPi = 3.141592653589793;
const char* const kPath = "/dev8047/demods/0/sample";

// The node's signals: 0 real, 1 and 2 a complex pair, 3 a phase.
enum Source : uint64_t { real = 0, re = 1, im = 2, phase = 3 };

std::shared_ptr<FftWorker> makeWorker(const MetaDataQueues& queues) {
  return std::make_shared<FftWorker>(std::make_shared<threading::ExceptionCarrier>(16), queues);
}

TriggerMetaDataPtr makeRecord(uint64_t timestamp = 0) {
  return std::make_shared<TriggerMetaData>(TriggerEvent{timestamp, 0}, 1, 0.0);
}

NodeTrigMetaData& addNode(TriggerMetaData& record, uint64_t columns, const std::string& path = kPath) {
  return record.node(path, 4, columns);
}

void addSpectrum(NodeTrigMetaData& node, const std::string& key, SignalKind kind, uint32_t window,
                 uint64_t first = real, uint64_t second = real) {
  node.addFft(key, 1, first, second, kind, window, 0, 1e-9, std::nan(""), 0.0);
}

Spectrum fromPairs(const std::vector<double>& pairs) {
  Spectrum out;
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) out.emplace_back(pairs[i], pairs[i + 1]);
  return out;
}

void expectSpectrum(const Spectrum& actual, const Spectrum& expected, const std::string& name) {
  ASSERT_EQ(actual.size(), expected.size()) << name;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(std::abs(actual[i] - expected[i]), 0.0, 1e-12 * (1.0 + std::abs(expected[i])))
        << name << " bin " << i;
  }
}

double largest(const Spectrum& spectrum) {
  double m = 0.0;
  for (const auto& v : spectrum) m = std::max(m, std::abs(v));
  return m;
}

TEST(FftWorker, SpectraMatchNumpyForEveryKindAndWindow) {
  MetaDataQueues queues;
  auto worker = makeWorker(queues);
  auto record = makeRecord();
  NodeTrigMetaData& node = addNode(*record, 16);
  node.signals()[real] = golden::values("fft_input_real");
  const auto& pairs = golden::values("fft_input_complex");
  for (std::size_t i = 0; i < 16; ++i) {
    node.signals()[re][i] = pairs[2 * i];
    node.signals()[im][i] = pairs[2 * i + 1];
  }
  node.signals()[phase] = golden::values("fft_input_phase");
  const uint32_t windows[] = {0, 1, 2, 3, 4, 16, 17, 18};
  for (uint32_t w : windows) {
    const std::string n = std::to_string(w);
    addSpectrum(node, "real" + n, signalKindPlain, w);
    addSpectrum(node, "complex" + n, signalKindComplex, w, re, im);
    addSpectrum(node, "phase" + n, signalKindPhase, w, phase, phase);
    addSpectrum(node, "df" + n, signalKindPhaseDerivative, w, phase, phase);
  }
  worker->processRecord(*record);

  for (uint32_t w : windows) {
    const std::string n = std::to_string(w);
    const struct {
      std::string key;
      std::string golden;
      uint64_t bins;
    } expected[] = {{"real" + n, "fft_real_" + n, 9},
                    {"complex" + n, "fft_complex_" + n, 15},
                    {"phase" + n, "fft_phase_" + n, 9},
                    {"df" + n, "fft_phase_" + n, 9}};
    for (const auto& e : expected) {
      const FftMetaData& fft = node.ffts().at(e.key);
      expectSpectrum(fft.spectrum(), fromPairs(golden::values(e.golden)), e.key);
      EXPECT_EQ(fft.fftLength(), 16u) << e.key;
      EXPECT_EQ(fft.binCount(), e.bins) << e.key;
      EXPECT_EQ(fft.lengthRatio(), 1u) << e.key;
    }
  }
  EXPECT_DOUBLE_EQ(node.ffts().at("real0").amplitudeScale(), 1.0 / 16);
  EXPECT_DOUBLE_EQ(node.ffts().at("real0").noiseBandwidth(), 1.0);
}

TEST(FftWorker, LengthsBinsAndPreviews) {
  struct Case {
    const char* name;
    uint64_t columns;
    bool preview;
    uint64_t samples;
    uint64_t length;
    uint64_t ratio;
    uint64_t complexBins;
    uint64_t realBins;
  };
  const Case cases[] = {
      {"6 columns", 6, false, 0, 4, 1, 3, 3},
      {"8 columns", 8, false, 0, 8, 1, 7, 5},
      {"preview of 3 samples", 8, true, 3, 2, 4, 7, 5},
      {"preview without samples", 8, true, 0, 1, 8, 7, 5},
      // A preview can count samples that found no column; the transform
      // still stays within the columns.
      {"preview counting more samples than columns", 8, true, 20, 8, 1, 7, 5},
  };
  for (const auto& c : cases) {
    MetaDataQueues queues;
    auto worker = makeWorker(queues);
    auto record = makeRecord();
    NodeTrigMetaData& node = addNode(*record, c.columns);
    for (auto& signal : node.signals()) {
      for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(0.7 * i);
    }
    node.setPreview(c.preview);
    node.setSampleCount(c.samples);
    addSpectrum(node, "c", signalKindComplex, 1, re, im);
    addSpectrum(node, "r", signalKindPlain, 1);
    addSpectrum(node, "p", signalKindPhase, 0, phase, phase);
    worker->processRecord(*record);
    for (const char* key : {"c", "r", "p"}) {
      const FftMetaData& fft = node.ffts().at(key);
      const bool isComplex = std::string(key) == "c";
      EXPECT_EQ(fft.fftLength(), c.length) << c.name << " " << key;
      EXPECT_EQ(fft.lengthRatio(), c.ratio) << c.name << " " << key;
      EXPECT_EQ(fft.binCount(), isComplex ? c.complexBins : c.realBins) << c.name << " " << key;
      EXPECT_EQ(fft.spectrum().size(), isComplex ? c.length : c.length / 2 + 1) << c.name << " " << key;
      for (const auto& v : fft.spectrum()) EXPECT_TRUE(std::isfinite(std::abs(v))) << c.name << " " << key;
    }
  }
}

TEST(FftWorker, PhaseStepsAbovePiAreUnwrapped) {
  // A staircase of the given step; a spectrum of the phase kind only
  // changes when the steps are unwrapped.
  auto spectrumOf = [](double step) {
    MetaDataQueues queues;
    auto worker = makeWorker(queues);
    auto record = makeRecord();
    NodeTrigMetaData& node = addNode(*record, 16);
    for (std::size_t i = 0; i < 16; ++i) node.signals()[phase][i] = step * static_cast<double>((i + 1) / 2);
    addSpectrum(node, "p", signalKindPhase, 1, phase, phase);
    worker->processRecord(*record);
    return node.ffts().at("p").spectrum();
  };
  expectSpectrum(spectrumOf(4.0), spectrumOf(4.0 - 2 * kPi), "4.0 is unwrapped by -2 pi");
  expectSpectrum(spectrumOf(-4.0), spectrumOf(-4.0 + 2 * kPi), "-4.0 is unwrapped by +2 pi");
  // Equal only when 3.0 is kept and 3.0 - 2 pi (below -pi) is unwrapped.
  expectSpectrum(spectrumOf(3.0), spectrumOf(3.0 - 2 * kPi), "3.0 is kept");
  EXPECT_GT(largest(spectrumOf(3.0)), 1.0);

  // A ramp is removed whole, also through the wraps of a wrapped ramp.
  MetaDataQueues queues;
  auto worker = makeWorker(queues);
  auto record = makeRecord();
  NodeTrigMetaData& node = addNode(*record, 16);
  for (std::size_t i = 0; i < 16; ++i) node.signals()[phase][i] = std::remainder(0.3 + 1.1 * i, 2 * kPi);
  addSpectrum(node, "p", signalKindPhaseDerivative, 0, phase, phase);
  worker->processRecord(*record);
  EXPECT_LT(largest(node.ffts().at("p").spectrum()), 1e-11);
}

TEST(FftWorker, FailedSpectraStayEmptyAndTheRestGoesOn) {
  testing::CapturedLog log;
  MetaDataQueues queues;
  auto worker = makeWorker(queues);
  auto record = makeRecord();
  NodeTrigMetaData& node = addNode(*record, 8);
  addSpectrum(node, "a unknown window", signalKindPlain, 5);
  addSpectrum(node, "b source out of range", signalKindComplex, 0, re, 4);
  addSpectrum(node, "c fine", signalKindPlain, 0);
  node.ffts().at("b source out of range").spectrum().assign(3, 1.0);
  worker->processRecord(*record);

  const FftMetaData& unknown = node.ffts().at("a unknown window");
  EXPECT_TRUE(unknown.spectrum().empty());
  EXPECT_EQ(unknown.fftLength(), 0u);
  EXPECT_EQ(unknown.binCount(), 0u);
  EXPECT_TRUE(log.contains("Unknown FFT window function."));
  const FftMetaData& outOfRange = node.ffts().at("b source out of range");
  EXPECT_EQ(outOfRange.spectrum().size(), 3u);
  EXPECT_EQ(outOfRange.binCount(), 0u);
  EXPECT_TRUE(log.contains("Source signal index out of bounds. Skipped FFT calculation."));
  EXPECT_EQ(node.ffts().at("c fine").spectrum().size(), 5u);
}

TEST(FftWorker, PlansAreKeptPerKeyAndRemadeOnlyForANewLength) {
  MetaDataQueues queues;
  auto worker = makeWorker(queues);
  auto record = makeRecord();
  addSpectrum(addNode(*record, 16, "/dev1/demods/0/sample"), "shared", signalKindPlain, 1);
  addSpectrum(addNode(*record, 16, "/dev1/demods/1/sample"), "shared", signalKindPlain, 1);
  addSpectrum(addNode(*record, 16, "/dev1/demods/2/sample"), "own", signalKindComplex, 1, re, im);
  worker->processRecord(*record);
  worker->processRecord(*record);
  EXPECT_EQ(worker->rawFft("shared")->plansMade(), 1u);
  EXPECT_EQ(worker->rawFft("own")->plansMade(), 1u);
  EXPECT_EQ(worker->rawFft("none"), nullptr);

  auto shorter = makeRecord();
  addSpectrum(addNode(*shorter, 8), "shared", signalKindPlain, 1);
  worker->processRecord(*shorter);
  EXPECT_EQ(worker->rawFft("shared")->plansMade(), 2u);
}

TEST(FftWorker, ThreadPassesEveryRecordOnInOrder) {
  MetaDataQueues queues;
  auto worker = makeWorker(queues);
  EXPECT_EQ(worker->name(), "FFTCalc");
  worker->start();
  for (uint64_t t = 1; t <= 6; ++t) {
    auto record = makeRecord(t);
    if (t % 3 != 0) {
      NodeTrigMetaData& node = addNode(*record, 32);
      // Every second record asks for a window that does not exist.
      addSpectrum(node, "s", signalKindPlain, t % 2 == 0 ? 99 : 1);
    }
    queues.processing()->push(record, 100);
  }
  std::vector<uint64_t> order;
  testing::waitFor(
      [&] {
        while (auto ready = queues.ready()->tryPop()) {
          order.push_back(ready->trigger().timestamp);
          if (!ready->nodes().empty()) {
            const FftMetaData& fft = ready->nodes().begin()->second->ffts().at("s");
            EXPECT_EQ(fft.spectrum().size(), ready->trigger().timestamp % 2 == 0 ? 0u : 17u);
          }
        }
        return order.size() >= 6;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(5));
  EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(worker->running());
  // The worker waits on an empty queue; join wakes it.
  worker->join();
  EXPECT_FALSE(worker->running());
  EXPECT_FALSE(worker->threw());
}

TEST(FftWorker, StopWakesAWaitingWorker) {
  MetaDataQueues queues;
  auto worker = makeWorker(queues);
  worker->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  worker->stop();
  worker->join();
  EXPECT_FALSE(worker->running());
  // Joined, it hands nothing on until it starts again, as a module's
  // worker does when the module's thread starts anew; then it takes what
  // waits, rather than end at its first step.
  queues.processing()->push(makeRecord(1), 10);
  EXPECT_EQ(queues.ready()->tryPop(), nullptr);
  worker->start();
  TriggerMetaDataPtr ready;
  EXPECT_TRUE(testing::waitFor([&] { return (ready = queues.ready()->tryPop()) != nullptr; }));
  EXPECT_TRUE(worker->running());
  worker->join();
}

TEST(TransferFunctionRepo, ResponsesAreCachedPerKeyForOneBinSpacing) {
  TransferFunctionRepo repo;
  DemodFilterResponse& first = repo.response(10.0, 1e-3, 4, 64);
  first.update(1e-3, 4, 10.0, 64);
  EXPECT_EQ(&repo.response(10.0, 1e-3, 4, 64), &first);
  repo.response(10.0, 1e-3, 3, 64);
  repo.response(10.0, 2e-3, 4, 64);
  repo.response(10.0, std::nan(""), 4, 64);
  EXPECT_EQ(&repo.response(10.0, std::nan(""), 4, 64), &repo.response(10.0, std::nan(""), 4, 64));
  EXPECT_EQ(repo.size(), 4u);
  // Another spacing forgets every response before answering.
  repo.response(20.0, 1e-3, 4, 64);
  EXPECT_EQ(repo.size(), 1u);
  EXPECT_EQ(repo.response(20.0, 1e-3, 4, 64).response().size(), 0u);
}

}  // namespace
}  // namespace orvex::daq
