/*
 * Turns the settings in the node tree into demodulator samples on a device clock that follows real
 * time. For each call, advance looks up the demodulation frequency, asks the resonance for its
 * response there, runs that through the stream's low-pass filter and packs the samples that have
 * become due. The filter state and the tick of the next sample live in the stream object, so each
 * demodulator on each connection needs its own, called with times from the same clock.
 */
#include "simserver/sim_trq_sweep.hpp"

#include "simserver/sim_signal_streams.hpp"

#include <chrono>
#include <cmath>

namespace orvex::simserver {

namespace {

constexpr double kFastestRate = 5e6;  // the instruments' maxdemodrate
// At most this many samples in one vector; a longer gap is stepped over.
constexpr uint64_t kMostSamples = 20000;

// Reads a node as a double whichever numeric kind it was stored as, so an integer written to a
// double node still counts; a missing node gives the fallback.
double number(const SimNodeTree& tree, const std::string& path, double fallback) {
  const auto v = tree.get(path);
  if (!v) return fallback;
  return v->kind == SimValue::Kind::Integer ? static_cast<double>(v->i) : v->d;
}

// D of "/<device>/demods/D/sample", -1 otherwise.
int demodIndexOf(const std::string& path) {
  const std::size_t at = path.find("/demods/");
  if (at == std::string::npos) return -1;
  // Skips the 8 characters of "/demods/"; atoi then stops at the next slash, so
  // "/dev1234/demods/3/sample" gives 3.
  return std::atoi(path.c_str() + at + 8);
}

// Clock ticks in one period of the fastest rate: 1 / (5e6 * 0.25e-9) = 800, rounded because the
// product is not exact in binary.
uint64_t periodTicks() { return static_cast<uint64_t>(std::llround(1.0 / (kFastestRate * kSimTrqTimebase))); }

}  // namespace

void addTrqSweepDevice(SimNodeTree& tree, const SimTrqSweepDevice& device) {
  addTrqLockIn(tree, device.device, device.instrument);
  const std::string d = "/" + lowerCopy(device.device);
  tree.setInteger(d + "/raw/stats/sync", 0);
  for (int k = 0; k < device.instrument.demodulators; ++k) {
    tree.setStream(d + "/demods/" + std::to_string(k) + "/sample", SimStream::trqDemodulator);
  }
  for (int n = 0; n < device.instrument.synthesizers; ++n) {
    // Replaces the 1 that addTrqLockIn wrote, so this loop has to come after that call.
    tree.setInteger(d + "/sigins/" + std::to_string(n) + "/rfpath", 0);
    tree.setInteger(d + "/sigouts/" + std::to_string(n) + "/rfpath", 0);
  }
}

uint64_t simTrqDeviceNow() {
  using Clock = std::chrono::steady_clock;
  // Set by the first call in the process and shared by all later ones, which keeps the ticks of
  // different streams comparable.
  static const Clock::time_point epoch = Clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
  // 4 ticks per nanosecond, from a start well above 0.
  return 1000000000ull + static_cast<uint64_t>(elapsed) * 4;
}

double simTrqDemodFrequency(const SimNodeTree& tree, const std::string& device, int demod) {
  const std::string d = "/" + lowerCopy(device);
  const std::string k = d + "/demods/" + std::to_string(demod) + "/";
  const int oscillator = static_cast<int>(number(tree, k + "oscselect", 0));
  const int input = static_cast<int>(number(tree, k + "adcselect", 0));
  double frequency = number(tree, d + "/oscs/" + std::to_string(oscillator) + "/freq", 0);
  // The input picks both the switch and the synthesizer: a 10 MHz oscillator with a 1 GHz centre
  // gives 1.01 GHz on the RF path and 10 MHz off it.
  if (number(tree, d + "/sigins/" + std::to_string(input) + "/rfpath", 0) != 0) {
    frequency += number(tree, d + "/synthesizers/" + std::to_string(input) + "/centerfreq", 0);
  }
  return frequency;
}

std::vector<std::vector<uint8_t>> SimTrqSweepStream::advance(const SimNodeTree& tree,
                                                             const SimTrqSweepDevice& device,
                                                             const std::string& path, uint64_t now,
                                                             uint32_t blockBytes) {
  const int demod = demodIndexOf(path);
  const std::string k = "/" + lowerCopy(device.device) + "/demods/" + std::to_string(demod) + "/";
  // Computed once per call from the tree as it is now and used for every sample due, so samples
  // from before a settings change must be fetched before the change is written.
  const std::complex<double> input =
      device.resonance.response(simTrqDemodFrequency(tree, device.device, demod));
  const double timeConstant = number(tree, k + "timeconstant", 0);
  const int order = static_cast<int>(number(tree, k + "order", 1));
  // At the default 1e4 samples per second this is 500 periods, so delta is 500 * 800 = 400000
  // ticks and dt is 1e-4 s. It must not round to 0, since delta divides below.
  const uint64_t periods = static_cast<uint64_t>(std::llround(kFastestRate / device.sampleRate));
  const uint64_t delta = periods * periodTicks();
  const double dt = static_cast<double>(delta) * kSimTrqTimebase;
  if (!started_) {
    started_ = true;
    filter_.settle(input);
    next_ = now + delta;
    return {};
  }
  if (now < next_) return {};
  // The sample at next_ is itself due, hence the + 1: 900000 ticks past it with a delta of 400000
  // makes 3 samples. The check above keeps the unsigned difference from wrapping.
  uint64_t count = (now - next_) / delta + 1;
  if (count > kMostSamples) {
    const uint64_t skipped = count - kMostSamples;
    // One long filter step stands for all skipped samples, as the input is constant over them.
    // With 50000 due, 30000 are stepped over, and next_ moves by whole deltas to stay on the
    // sample grid.
    filter_.step(input, static_cast<double>(skipped) * dt, timeConstant, order);
    next_ += skipped * delta;
    count = kMostSamples;
  }
  const uint64_t first = next_;
  std::vector<int64_t> components;
  components.reserve(2 * count);
  for (uint64_t i = 0; i < count; ++i) {
    const std::complex<double> out = filter_.step(input, dt, timeConstant, order);
    components.push_back(std::llround(out.real() / device.scaling));
    components.push_back(std::llround(out.imag() / device.scaling));
  }
  next_ += count * delta;
  return trqDemodulatorPayloads(path, first, static_cast<uint32_t>(periods), device.scaling, components,
                                blockBytes);
}

const SimTrqSweepDevice* findTrqSweepDevice(const std::vector<SimTrqSweepDevice>& devices,
                                            const std::string& path) {
  // Asked on every write: most servers have no such device.
  if (devices.empty()) return nullptr;
  const std::string lower = lowerCopy(path);
  for (const SimTrqSweepDevice& device : devices) {
    // The closing slash keeps dev1234 from matching a path of dev12345. The result points into the
    // caller's vector and holds only while that is unchanged.
    const std::string prefix = "/" + lowerCopy(device.device) + "/";
    if (lower.compare(0, prefix.size(), prefix) == 0) return &device;
  }
  return nullptr;
}

}  // namespace orvex::simserver
