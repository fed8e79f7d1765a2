// Demodulator samples of a resonant device: the line seen through the
// filter, a written frequency that takes effect late (or never), the
// demodulator's oscillator and harmonic, and a tuned centre.
#include "simserver/sim_resonant_demods.hpp"

#include "simserver/sim_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace orvex::simserver {
namespace {

constexpr const char* kPath = "/dev2301/demods/1/sample";
constexpr double kRate = 1e4;  // 6000 ticks a sample

struct Sample {
  uint64_t timestamp;
  std::complex<double> z;
  double frequency;
};

// Takes the payload apart in the order of its fields, so every field must be read even where its
// value is dropped. The phase is not kept but checked against the angle of x + iy, which holds for
// every sample decoded here.
std::vector<Sample> decode(const std::vector<uint8_t>& payload) {
  Decoder in(payload);
  in.u16();
  const uint32_t count = in.u32();
  in.str();
  std::vector<Sample> samples;
  for (uint32_t n = 0; n < count; ++n) {
    Sample s{};
    s.timestamp = in.u64();
    const double x = in.f64();
    const double y = in.f64();
    s.z = {x, y};
    s.frequency = in.f64();
    const double phase = in.f64();
    EXPECT_NEAR(phase, std::arg(s.z), 1e-12);
    // These four fields are read only to move on to the next sample's time stamp.
    in.u32();
    in.u32();
    in.f64();
    in.f64();
    samples.push_back(s);
  }
  return samples;
}

// Demodulator 1 follows oscillator 1 at twice its frequency, 2 × 49 kHz = 98 kHz. Oscillator 0 at
// 50 kHz would give 100 kHz instead, so following the wrong one shows in the samples.
SimNodeTree instrument() {
  SimNodeTree tree;
  tree.setDouble("/dev2301/oscs/0/freq", 5e4);
  tree.setDouble("/dev2301/oscs/1/freq", 4.9e4);
  tree.setInteger("/dev2301/demods/1/oscselect", 1);
  tree.setInteger("/dev2301/demods/1/harmonic", 2);
  tree.setDouble("/dev2301/demods/1/timeconstant", 1e-3);
  tree.setInteger("/dev2301/demods/1/order", 3);
  tree.setDouble("/dev2301/auxouts/0/offset", 0.0);
  return tree;
}

TEST(SimResonantDemod, AWrittenFrequencyReachesTheSamplesThroughTheFilterAfterItsDelay) {
  // Samples are 0.1 ms apart, so with a delay of 2 ms the 20th falls exactly on the change and 19
  // come before it. The infinite delay's 1000 exceeds the 100 samples asked for, so all of them
  // stay old.
  const struct {
    double delay;
    // Samples after the write that still show the old frequency; the one
    // stamped at the change shows the new one, not yet filtered.
    uint64_t lateSamples;
  } cases[] = {{0.0, 0}, {2e-3, 19}, {std::numeric_limits<double>::infinity(), 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    SimNodeTree tree = instrument();
    SimResonantDevice device;
    device.resonance = {1e5, 2e3, 1e-3};
    device.frequencyDelay = c.delay;
    SimResonantDemod demod;
    // The demodulator and the stream state serve both payload calls, so the second block goes on
    // from the filter and the time stamp the first one reached.
    SimStreamState state;
    // Demodulator 1 looks at oscillator 1 (49 kHz) times 2, settled.
    const auto before = decode(demod.payload(tree, kPath, 10, state, kRate, {}, device));
    const std::complex<double> old = device.resonance.response(9.8e4);
    for (const Sample& s : before) {
      EXPECT_NEAR(std::abs(s.z - old), 0.0, 1e-15);
      EXPECT_EQ(s.frequency, 9.8e4);
    }
    const uint64_t written = before.back().timestamp;
    tree.setDouble("/dev2301/oscs/1/freq", 5e4);
    const std::complex<double> fresh = device.resonance.response(1e5);
    const auto after = decode(demod.payload(tree, kPath, 100, state, kRate, {}, device));
    for (std::size_t i = 0; i < after.size(); ++i) {
      const Sample& s = after[i];
      EXPECT_EQ(s.timestamp, written + 6000 * (i + 1));
      if (i < c.lateSamples) {
        EXPECT_EQ(s.frequency, 9.8e4) << i;
        EXPECT_NEAR(std::abs(s.z - old), 0.0, 1e-15) << i;
      } else {
        EXPECT_EQ(s.frequency, 1e5) << i;
        // Time since the change took effect, not since the write: with a delay of 2 ms, sample 19
        // is 20 × 6000 ticks after the write, which is 2 ms, so t is 0 and the filter still gives
        // the old value.
        const double t = static_cast<double>(s.timestamp - written) / kSimClockBase - c.delay;
        EXPECT_NEAR(std::abs(s.z - lowPassStep(old, fresh, t, 1e-3, 3)), 0.0, 1e-15) << i;
      }
    }
  }
}

TEST(SimResonantDemod, TheTuningNodeMovesTheCentreAtOnce) {
  SimNodeTree tree = instrument();
  SimResonantDevice device;
  device.resonance = {1e5, 2e3, 1e-3};
  device.centreTuning = 1e3;  // Hz per volt
  // With no time constant the filter passes its input straight through, so the moved centre must
  // show in the very first sample.
  tree.setDouble("/dev2301/demods/1/timeconstant", 0.0);
  SimResonantDemod demod;
  SimStreamState state;
  tree.setDouble("/dev2301/auxouts/0/offset", -2.0);
  const auto samples = decode(demod.payload(tree, kPath, 3, state, kRate, {}, device));
  // Centre 98 kHz, seen at 2 × 49 kHz: the peak.
  for (const Sample& s : samples) EXPECT_NEAR(std::abs(s.z - std::complex<double>(1e-3, 0)), 0.0, 1e-15);
}

TEST(SimResonantDemod, OnlyDemodulatorSamplePathsAreParsed) {
  std::string device;
  int demod = -1;
  // The device name comes back in lower case, and the index may have more than one digit.
  EXPECT_TRUE(parseDemodSamplePath("/DEV2301/demods/12/sample", device, demod));
  EXPECT_EQ(device, "dev2301");
  EXPECT_EQ(demod, 12);
  // Refused are an empty and a non-numeric index, another kind of node, text after "sample", a
  // missing leading slash and a bare device.
  for (const char* path : {"/dev2301/demods//sample", "/dev2301/demods/x/sample", "/dev2301/imps/0/sample",
                           "/dev2301/demods/0/samplex", "dev2301/demods/0/sample", "/dev2301"}) {
    EXPECT_FALSE(parseDemodSamplePath(path, device, demod)) << path;
  }
}

}  // namespace
}  // namespace orvex::simserver
