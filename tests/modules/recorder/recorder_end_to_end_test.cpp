// The recorder module through the exported module functions, on a connection
// to the simulated data server: its parameters and their corrections, frames
// cut around edge triggers of the server's demodulator tone compared with
// the generated samples, re-triggering, counts, the history cap, continuous
// buffers, grids, forced triggers, refused trigger sources and saving.

#include "oxAPI.h"

#include "simserver/sim_server.hpp"
#include "simserver/sim_streams.hpp"
#include "support/captured_log.hpp"
#include "support/heap_bytes.hpp"
#include "support/module_client.hpp"
#include "support/outside_reader.hpp"
#include "support/saved_file_reader.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

using testing::waitFor;

constexpr const char* kDemod0 = "/dev8000/demods/0/sample";
constexpr const char* kDemod1 = "/dev8000/demods/1/sample";
constexpr double kPi = 3.14159265358979323846;
// The server's demodulator samples: 10000 a second, 6000 ticks apart,
// sample k at tick 1000 + 6000 k.
constexpr double kRate = 10000;
constexpr uint64_t kStep = 6000;

struct Chunk {
  OXChunkHeader header{};
  std::vector<OXDemodSample> samples;
  // The time stamps of demodulator and auxiliary-input samples.
  std::vector<uint64_t> stamps;
};

uint64_t sampleNumber(uint64_t timestamp) { return (timestamp - 1000) / kStep; }

// What the server generated for sample k of a tone of `period` samples.
double toneX(uint64_t k, uint64_t period) {
  return std::cos(2 * kPi * static_cast<double>(k % period) / static_cast<double>(period));
}

simserver::SimServerOptions serverOptions(uint64_t tonePeriod) {
  simserver::SimServerOptions options;
  options.streamRate = kRate;
  options.demodSignal.tonePeriod = tonePeriod;
  options.tree.setStream("/dev8000/demods/2/sample", simserver::SimStream::complex);
  options.tree.setStream("/dev8000/demods/3/sample", simserver::SimStream::trigger);
  options.recordRate = 50;
  options.tree.setString("/dev8000/features/options", "");
  return options;
}

class RecorderEndToEnd : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void start(const simserver::SimServerOptions& options = serverOptions(1000), const char* name = "record") {
    server_ = std::make_unique<simserver::SimServer>(options);
    connect(server_->port(), OX_API_LEVEL_6);
    create(name);
  }
  void TearDown() override { close(); }

  // The error a set brings to light: it is applied on the module thread,
  // and its failure surfaces at the next call.
  std::string setFails(const char* path, const std::string& value) {
    if (oxAPIModSetString(handle_, module_, path, value.c_str()) != OX_SUCCESS) return lastError();
    int64_t ignored = 0;
    if (oxAPIModGetInteger(handle_, module_, "flags", &ignored) != OX_SUCCESS) return lastError();
    return {};
  }
  // An edge trigger on the x of demodulator 0, rising through 0.
  void edgeOn(const char* node = "/dev8000/demods/0/sample.x") {
    setString("device", "dev8000");
    setInt("0/type", 1);
    setDouble("0/level", 0.0);
    setDouble("0/hysteresis", 0.01);
    setDouble("0/holdoff/time", 0.0);
    setString("0/triggernode", node);
  }
  void subscribeAndExecute(const char* path = kDemod0) {
    subscribe(path);
    execute();
  }
  // Records one grid of `cols` x `rows` to its end and returns its chunk.
  Chunk recordOneGrid(int64_t mode, int64_t cols, int64_t rows) {
    setInt("0/grid/mode", mode);
    setInt("0/grid/cols", cols);
    setInt("0/grid/rows", rows);
    setInt("0/count", 1);
    subscribeAndExecute();
    EXPECT_TRUE(waitFor([&] { return finished(); })) << progress();
    const std::vector<Chunk> grids = read()[kDemod0];
    EXPECT_EQ(grids.size(), 1u);
    return grids.empty() ? Chunk{} : grids.front();
  }
  // Ends the connection of start(), for a loop that starts again.
  void restart() { close(); }
  // Every chunk of every node of one read.
  std::map<std::string, std::vector<Chunk>> read() {
    std::map<std::string, std::vector<Chunk>> nodes;
    ModuleClient::read([&](const Node& node) {
      if (node.name.rfind("/dev", 0) != 0) return;
      std::vector<Chunk>& list = nodes[node.name];
      for (uint64_t k = 0; k < node.chunks; ++k) {
        const OXModuleEvent* event = chunk(k);
        Chunk c;
        c.header = *event->header;
        if (node.type == OX_VALUE_TYPE_DEMOD_SAMPLE) {
          const auto* samples = static_cast<const OXDemodSample*>(event->value);
          c.samples.assign(samples, samples + event->count);
          for (const OXDemodSample& sample : c.samples) c.stamps.push_back(sample.timeStamp);
        } else if (node.type == OX_VALUE_TYPE_AUXIN_SAMPLE) {
          const auto* samples = static_cast<const OXAuxInSample*>(event->value);
          for (uint64_t n = 0; n < event->count; ++n) c.stamps.push_back(samples[n].timeStamp);
        }
        list.push_back(c);
      }
    });
    return nodes;
  }

  std::unique_ptr<simserver::SimServer> server_;
};

// Every sample of a frame is the generated one, consecutive, and the frame
// holds the duration from its start.
void expectGeneratedFrame(const Chunk& frame, uint64_t period, std::size_t expectedSamples) {
  ASSERT_FALSE(frame.samples.empty());
  // With the neighbour on either side that the frame's ends fall between.
  EXPECT_GE(frame.samples.size(), expectedSamples);
  EXPECT_LE(frame.samples.size(), expectedSamples + 2);
  for (std::size_t n = 0; n < frame.samples.size(); ++n) {
    const OXDemodSample& s = frame.samples[n];
    EXPECT_EQ(s.x, toneX(sampleNumber(s.timeStamp), period)) << n;
    if (n > 0) {
      EXPECT_EQ(s.timeStamp - frame.samples[n - 1].timeStamp, kStep) << n;
    }
  }
}

TEST_F(RecorderEndToEnd, ParametersStartAtTheirDefaultsAndReadBackTheirCorrections) {
  start();
  const std::vector<std::pair<const char*, int64_t>> ints = {{"flags", 1},
                                                             {"historylength", 100000},
                                                             {"0/type", 1},
                                                             {"0/edge", 1},
                                                             {"0/count", 1},
                                                             {"0/source", 2},
                                                             {"0/hwtrigsource", 4},
                                                             {"0/eventcount/mode", 1},
                                                             {"0/grid/operation", 1},
                                                             {"0/grid/cols", 512},
                                                             {"0/grid/rows", 1},
                                                             {"0/grid/repetitions", 1},
                                                             {"0/grid/mode", 0},
                                                             {"triggered", 0},
                                                             {"endless", 0},
                                                             {"0/retrigger", 0}};
  for (const auto& [path, value] : ints) EXPECT_EQ(getInt(path), value) << path;
  const std::vector<std::pair<const char*, double>> doubles = {
      {"buffersize", 1.0},  {"0/holdoff/time", 0.2}, {"0/delay", -0.001},
      {"0/duration", 0.01}, {"0/pulse/max", 0.001},  {"0/level", 0.0}};
  for (const auto& [path, value] : doubles) EXPECT_EQ(getDouble(path), value) << path;
  EXPECT_EQ(getString("0/triggernode"), "");

  // Read-only and clamped by the bindings and the change actions.
  EXPECT_NE(oxAPIModSetIntegerData(handle_, module_, "triggered", 1), OX_SUCCESS);
  const struct {
    const char* path;
    int64_t set;
    int64_t read;
  } clamps[] = {
      {"0/count", -3, 0},
      {"historylength", int64_t{1} << 40, 4294967295},
      {"0/grid/cols", 0, 1},
      {"0/grid/cols", int64_t{1} << 32, 2147483647},  // not 0 after a 32-bit cut
      {"0/grid/rows", int64_t{1} << 31, 2147483647},  // not negative
      {"0/grid/rows", -7, 1},
      {"0/grid/repetitions", -2, 1},
      {"forcetrigger", 1, 0},
  };
  for (const auto& c : clamps) {
    setInt(c.path, c.set);
    EXPECT_EQ(getInt(c.path), c.read) << c.path << " set to " << c.set;
  }
  // At its bound the buffer leaves no room beside its margin: the frame is
  // cut to its floor, said once, and starts that much before the trigger.
  testing::CapturedLog log;
  setDouble("buffersize", 0.05);
  EXPECT_EQ(getDouble("buffersize"), 0.1);
  EXPECT_EQ(getDouble("0/duration"), 1e-6);
  EXPECT_EQ(getDouble("0/delay"), -1e-6);
  EXPECT_EQ(log.count("Duration must not be smaller or equal zero. Will change it to 1 us."), 1u);
}

TEST_F(RecorderEndToEnd, DurationAndBufferSizeKeepEachOtherConsistent) {
  start();
  testing::CapturedLog log;
  setDouble("0/duration", 0);
  EXPECT_EQ(getDouble("0/duration"), 1e-6);
  EXPECT_EQ(log.count("Duration must not be smaller or equal zero. Will change it to 1 us."), 1u);

  setDouble("0/duration", 2);
  EXPECT_DOUBLE_EQ(getDouble("buffersize"), 2.0 * 1.05 + 0.1);
  EXPECT_TRUE(
      log.contains("Updated the SW trigger buffer size automatically to 2.2s in order to match the "
                   "requested recording time."));
  setDouble("0/duration", 0.01);
  EXPECT_EQ(getDouble("buffersize"), 1.0);

  // A buffer set by the client stays while the duration fits.
  setDouble("buffersize", 0.5);
  setDouble("0/duration", 0.2);
  EXPECT_EQ(getDouble("buffersize"), 0.5);

  // A buffer set too small for the frame cuts the frame to the room left
  // beside the margin and keeps the pre-trigger part.
  setDouble("buffersize", 1.0);
  setDouble("0/duration", 0.5);
  setDouble("buffersize", 0.2);
  EXPECT_NEAR(getDouble("0/duration"), 0.1, 1e-12);
  EXPECT_EQ(getDouble("0/delay"), -0.001);
  EXPECT_EQ(getDouble("buffersize"), 0.2);

  // A set of the delay keeps what it was set to; the next buffer-size or
  // duration change keeps the pre-trigger part within the buffer less its
  // margin.
  setDouble("buffersize", 1.0);
  setDouble("0/delay", -5);
  EXPECT_EQ(getDouble("0/delay"), -5);
  // A set of either to the value it has changes nothing.
  setDouble("buffersize", 1.0);
  setDouble("0/duration", getDouble("0/duration"));
  EXPECT_EQ(getDouble("0/delay"), -5);
  setDouble("0/duration", 0.01);
  EXPECT_NEAR(getDouble("0/delay"), -0.9, 1e-12);
  setDouble("0/delay", -5);
  setDouble("buffersize", 3);
  EXPECT_NEAR(getDouble("0/delay"), -2.9, 1e-12);

  // The order of sets counts: a set of the duration sizes the buffer anew,
  // and says so only at status level.
  setDouble("0/delay", -0.001);
  setDouble("buffersize", 3);
  log.clear();
  setDouble("0/duration", 0.05);
  EXPECT_EQ(getDouble("buffersize"), 1.0);
  EXPECT_EQ(
      log.count("Updated the SW trigger buffer size automatically to 1s in order to match the requested "
                "recording time."),
      1u)
      << log.digest();
  setDouble("buffersize", 3);
  EXPECT_EQ(getDouble("buffersize"), 3.0);
  EXPECT_EQ(getDouble("0/duration"), 0.05);
}

// One table over the orders of the sets of "buffersize", "0/duration" and
// "0/delay" (their bounds, NaN and inf among them) and over a stream sent
// late: none, the trigger's stream or the recorded one, by 0.3 to 2.5 s. The
// recorder triggers on the auxiliary input (ten rising edges a second at
// 10,000 samples/s) and records it and demodulator 0. In every run each
// frame flagged complete holds its samples, from the last one before its
// start to the first one at or after its end, and a frame without them says
// so once in the log; the run ends within a bound, and the process holds
// no more than a bound over what it held before the run. A stream less late
// than the buffers can wait for (two buffer periods less the frame) gives
// whole frames, but for a first one that reaches before the run's first
// sample; the parameters read back what the sets leave.
TEST_F(RecorderEndToEnd, FramesFlaggedCompleteHoldTheirSamplesWhateverTheOrderOfSetsAndAStreamSentLate) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr const char* kAux = "/dev8000/auxins/0/sample";
  constexpr const char* kFloor = "Duration must not be smaller or equal zero. Will change it to 1 us.";
  constexpr const char* kIncomplete = " are cut without all their samples and not flagged complete";
  enum class Whole { yes, maybe, no };
  struct Set {
    const char* path;
    double value;
  };
  struct Case {
    std::vector<Set> sets;
    const char* late;  // the stream sent late, or none
    int lateMs;
    double buffer, duration, delay;                             // read back
    std::vector<std::pair<std::string, std::size_t>> warnings;  // texts and how often
    bool run;
    Whole whole;
  };
  const double d = 0.05;
  const std::string clampedBuffer = "Module parameter /buffersize clamped from ";
  // clang-format off
  const std::vector<Case> cases = {
      {{{"0/duration", d}}, nullptr, 0, 1, d, -0.001, {}, true, Whole::yes},
      {{{"0/duration", d}}, kAux, 300, 1, d, -0.001, {}, true, Whole::yes},
      {{{"0/duration", d}}, kDemod0, 800, 1, d, -0.001, {}, true, Whole::yes},
      {{{"0/duration", d}}, kDemod0, 1500, 1, d, -0.001, {}, true, Whole::yes},
      {{{"0/duration", d}}, kAux, 1500, 1, d, -0.001, {}, true, Whole::yes},
      {{{"0/duration", d}, {"buffersize", 3}}, kDemod0, 2500, 3, d, -0.001, {}, true, Whole::yes},
      {{{"0/duration", d}, {"buffersize", 2}}, kAux, 2500, 2, d, -0.001, {}, true, Whole::yes},
      // A set of the duration alone brings a buffer above 1 s back to 1 s.
      {{{"buffersize", 2}, {"0/duration", d}}, kAux, 800, 1, d, -0.001, {}, true, Whole::yes},
      {{{"0/duration", d}, {"buffersize", 0.5}}, kDemod0, 300, 0.5, d, -0.001, {}, true, Whole::yes},
      // A frame that leaves no room in the buffer grows it; one set after the
      // buffer is cut to the room.
      {{{"buffersize", 0.5}, {"0/duration", 2}}, nullptr, 0, 2.2, 2, -0.001, {}, false, Whole::yes},
      {{{"0/duration", 2}, {"buffersize", 0.5}}, nullptr, 0, 0.5, 0.4, -0.001, {}, true, Whole::yes},
      // At its least the buffer has no room: the duration stays at its floor.
      {{{"buffersize", 0.05}, {"0/duration", d}}, nullptr, 0, 0.1, 1e-6, -1e-6, {{kFloor, 2}}, true, Whole::yes},
      {{{"0/duration", d}, {"buffersize", 0.1}}, kDemod0, 800, 0.1, 1e-6, -1e-6, {{kFloor, 1}}, true, Whole::no},
      {{{"0/duration", d}, {"buffersize", kNaN}}, kAux, 300, 0.1, 1e-6, -1e-6,
       {{clampedBuffer + "nan to 0.1", 1}, {kFloor, 1}}, true, Whole::maybe},
      {{{"0/duration", kNaN}}, nullptr, 0, 1, 1e-6, -0.001, {{kFloor, 1}}, true, Whole::yes},
      // A delay set after the buffer keeps its value until the next change of
      // either: frames that reach before the data held are not flagged complete.
      {{{"buffersize", 0.5}, {"0/duration", d}, {"0/delay", -0.5}}, nullptr, 0, 0.5, d, -0.5, {}, true,
       Whole::maybe},
      {{{"0/duration", d}, {"0/delay", -5}}, nullptr, 0, 1, d, -5, {}, true, Whole::no},
      {{{"0/delay", -0.5}, {"buffersize", 0.5}, {"0/duration", d}}, kDemod0, 300, 0.5, d, -0.4, {}, true,
       Whole::maybe},
      // Any finite buffer is taken as set; inf is the largest double, as the
      // parameter's clamp gives it and says.
      {{{"buffersize", kInf}}, nullptr, 0, DBL_MAX, 0.01, -0.001, {{clampedBuffer + "inf to 1.79769e+308", 1}},
       false, Whole::yes},
      {{{"0/duration", d}, {"buffersize", 1e12}}, nullptr, 0, 1e12, d, -0.001, {}, false, Whole::yes},
      {{{"buffersize", 3600}}, nullptr, 0, 3600, 0.01, -0.001, {}, false, Whole::yes},
      {{{"0/duration", 5000}}, nullptr, 0, 5250.1, 5000, -0.001, {}, false, Whole::yes},
      {{{"0/duration", kInf}}, nullptr, 0, DBL_MAX, DBL_MAX, -0.001,
       {{"Module parameter /0/duration clamped from inf to 1.79769e+308", 1},
        {clampedBuffer + "inf to 1.79769e+308", 1}}, false, Whole::yes},
  };
  // clang-format on
  constexpr int kFrames = 6;
  for (const Case& c : cases) {
    std::ostringstream what;
    for (const Set& set : c.sets) what << set.path << "=" << set.value << " ";
    what << (c.late ? c.late : "none late") << " " << c.lateMs << " ms";
    SCOPED_TRACE(what.str());
    simserver::SimServerOptions options = serverOptions(1000);
    if (c.late) options.lateStreams[c.late] = std::chrono::milliseconds(c.lateMs);
    start(options);
    edgeOn("/dev8000/auxins/0/sample.auxin0");
    setInt("0/count", kFrames);
    testing::CapturedLog log;
    for (const Set& set : c.sets) setDouble(set.path, set.value);
    EXPECT_NEAR(getDouble("buffersize"), c.buffer, 1e-9);
    EXPECT_NEAR(getDouble("0/duration"), c.duration, 1e-9);
    EXPECT_NEAR(getDouble("0/delay"), c.delay, 1e-9);
    for (const auto& [text, times] : c.warnings)
      EXPECT_EQ(log.count(text), times) << text << "\n" << log.digest();
    if (c.warnings.empty()) {
      EXPECT_EQ(log.count("clamped from"), 0u) << log.digest();
    }
    if (!c.run) {
      restart();
      continue;
    }
    subscribe(kDemod0);
    subscribe(kAux);
    const std::size_t before = testing::processBytes();
    std::size_t most = before;
    execute();
    // Six triggers come in 0.6 s; the frames within three buffer periods
    // after their ends.
    const bool ended = waitFor([&] {
      most = std::max(most, testing::processBytes());
      return finished();
    });
    EXPECT_TRUE(ended) << progress() << "\n" << log.digest();
    EXPECT_LT(most - before, std::size_t{64} << 20) << "bytes held beyond the run's start";
    const double duration = getDouble("0/duration");
    // As the module counts them, truncated.
    const auto ticks = static_cast<uint64_t>(duration / (1.0 / 60e6));
    std::size_t incomplete = 0;
    // The run's first frame may reach before the stream's first sample: it
    // then holds the samples from there on, not flagged complete.
    std::size_t beforeTheRun = 0;
    const auto nodes = read();
    for (const char* path : {kDemod0, kAux}) {
      SCOPED_TRACE(path);
      // A stream that came after the run's last frame has none, and says so.
      if (nodes.count(path) == 0) {
        EXPECT_NE(c.whole, Whole::yes) << "no frames";
        incomplete += kFrames;
        continue;
      }
      const std::vector<Chunk>& frames = nodes.at(path);
      EXPECT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
      for (const Chunk& frame : frames) {
        const uint64_t begin = frame.header.createdTimestamp;
        if ((frame.header.flags & 1u) == 0) {
          const bool fromTheRunsStart = &frame == &frames.front() && !frame.stamps.empty() &&
                                        frame.stamps.front() > begin && frame.stamps.back() >= begin + ticks;
          ++(fromTheRunsStart ? beforeTheRun : incomplete);
          continue;
        }
        if (frame.stamps.empty()) {
          ADD_FAILURE() << "a complete frame at " << begin << " is empty";
          continue;
        }
        EXPECT_LT(frame.stamps.front(), begin);
        EXPECT_GE(frame.stamps.back(), begin + ticks);
        for (std::size_t n = 1; n < frame.stamps.size(); ++n) {
          if (frame.stamps[n] - frame.stamps[n - 1] == kStep) continue;
          ADD_FAILURE() << "a gap after " << frame.stamps[n - 1];
          break;
        }
      }
    }
    if (c.whole == Whole::yes) {
      EXPECT_EQ(incomplete, 0u) << log.digest();
    }
    if (c.whole == Whole::no) {
      EXPECT_GT(incomplete, 0u);
    }
    EXPECT_EQ(log.count(kIncomplete), incomplete + beforeTheRun > 0 ? 1u : 0u) << log.digest();
    if (incomplete + beforeTheRun > 0) {
      // Named by the buffer size in use, which the sets may have changed.
      std::ostringstream named;
      named << "with the 'buffersize' in use, " << getDouble("buffersize")
            << " s. A larger 'buffersize' waits longer.";
      EXPECT_EQ(log.count(named.str()), 1u) << log.digest();
    }
    restart();
  }
}

// One recorded stream arrives 90 ms behind the trigger's. With frames of
// 1 ms and buffer periods of 0.101 s, a frame is ready as soon as 50 ms
// after its end, before the late stream has reached it: it waits until both
// have passed its end (the input buffers held a period longer where they
// would drop its start), so that both streams' frames are whole, also where
// a loaded machine stalls the late stream for longer than a period.
TEST_F(RecorderEndToEnd, AFrameWaitsForAStreamThatArrivesLate) {
  simserver::SimServerOptions options = serverOptions(1000);
  options.lateStreams[kDemod1] = std::chrono::milliseconds(90);
  start(options);
  edgeOn();
  setDouble("0/duration", 0.001);
  setDouble("buffersize", 0.101);
  setInt("0/count", 30);
  ASSERT_EQ(oxAPIModSubscribe(handle_, module_, kDemod1), OX_SUCCESS);
  subscribeAndExecute();
  ASSERT_TRUE(waitFor([&] { return finished(); }, std::chrono::seconds(60))) << progress();
  const auto nodes = read();
  ASSERT_EQ(nodes.count(kDemod0), 1u);
  ASSERT_EQ(nodes.count(kDemod1), 1u);
  const std::vector<Chunk>& onTime = nodes.at(kDemod0);
  const std::vector<Chunk>& late = nodes.at(kDemod1);
  ASSERT_EQ(onTime.size(), 30u);
  ASSERT_EQ(late.size(), 30u);
  for (std::size_t f = 0; f < onTime.size(); ++f) {
    SCOPED_TRACE(f);
    expectGeneratedFrame(onTime[f], 1000, 10);
    expectGeneratedFrame(late[f], 1000, 10);
    ASSERT_FALSE(onTime[f].samples.empty());
    ASSERT_FALSE(late[f].samples.empty());
    EXPECT_EQ(late[f].samples.front().timeStamp, onTime[f].samples.front().timeStamp);
    EXPECT_EQ(late[f].samples.back().timeStamp, onTime[f].samples.back().timeStamp);
  }
}

// A buffer too long for a count of nanoseconds keeps its period open: the
// buffer is not handed over within the test, rather than every step.
TEST_F(RecorderEndToEnd, AHugeBufferSizeKeepsItsBufferPeriodOpen) {
  start();
  setString("device", "dev8000");
  setInt("0/type", 0);
  setDouble("buffersize", 1e13);  // 1e19 microseconds: already beyond 64 bits
  subscribeAndExecute();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(read()[kDemod0].empty());
  setDouble("buffersize", 1e300);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(read()[kDemod0].empty());
}

TEST_F(RecorderEndToEnd, TriggerSourcesAreResolvedOrRefused) {
  start();
  testing::CapturedLog log;
  EXPECT_EQ(setFails("0/triggernode", "dev8000/demods/0/sample.x"),
            "The parameter 'trigger/0/triggernode' must be an absolute path.");
  EXPECT_NE(setFails("0/triggernode", "/dev8000/demods/0/sample.nosuchsignal")
                .find("Illegal source path/signal for trigger: /dev8000/demods/0/sample.nosuchsignal."),
            std::string::npos);
  setString("0/triggernode", "");
  // The deprecated form: relative paths need the device, and warn.
  EXPECT_EQ(setFails("0/path", "demods/0/sample"),
            "Device has not been set. The parameter 'trigger/device' must be set to a device ID in order for "
            "the recorder module to work.");
  EXPECT_TRUE(log.contains("0/path is deprecated."));
  setString("0/path", "/dev8000/demods/0/sample");
}

TEST_F(RecorderEndToEnd, EdgeTriggeredFramesHoldTheGeneratedSamplesAndTheCountFinishes) {
  start(serverOptions(1000), "trigger");
  edgeOn();
  setInt("0/count", 3);
  subscribeAndExecute();
  ASSERT_TRUE(waitFor([&] { return finished(); })) << progress();
  EXPECT_EQ(progress(), 1.0);
  const auto nodes = read();
  ASSERT_EQ(nodes.count(kDemod0), 1u);
  const std::vector<Chunk>& frames = nodes.at(kDemod0);
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    SCOPED_TRACE(f);
    const Chunk& frame = frames[f];
    // 0.01 s of samples from 0.001 s before the crossing of 0, rising, that
    // is a quarter period before the tone's start (sample 750 of 1000).
    expectGeneratedFrame(frame, 1000, 100);
    const uint64_t first = sampleNumber(frame.samples.front().timeStamp);
    EXPECT_NEAR(static_cast<double>(first % 1000), 740.0, 1.0);
    EXPECT_EQ(frame.header.triggerNumber, f);
    EXPECT_EQ(frame.header.flags & 1u, 1u);
    EXPECT_EQ(frame.header.gridRows, 0u);
    EXPECT_EQ(frame.header.gridRepetitions, 1u);
  }
  // A read hands the frames over: the next read starts afresh.
  const auto again = read();
  EXPECT_TRUE(again.count(kDemod0) == 0 || again.at(kDemod0).empty());
}

TEST_F(RecorderEndToEnd, RetriggeringJoinsTheFramesOfOneBlock) {
  // A tone of 50 samples: 200 triggers a second, frames of 80 samples that
  // overlap the next trigger. The first triggers come within half a buffer
  // margin (0.05 s) of the stream's first tick, and yet are cut.
  for (const int retrigger : {0, 1}) {
    SCOPED_TRACE(retrigger);
    start(serverOptions(50));
    edgeOn();
    setDouble("0/duration", 0.008);
    setInt("0/retrigger", retrigger);
    setInt("0/count", 20);
    subscribeAndExecute();
    ASSERT_TRUE(waitFor([&] { return finished(); })) << progress();
    const std::vector<Chunk> frames = read()[kDemod0];
    if (retrigger == 0) {
      ASSERT_EQ(frames.size(), 20u);
      for (const Chunk& frame : frames) expectGeneratedFrame(frame, 50, 80);
    } else {
      // The frames of a block join: from the first trigger to the end of the
      // twentieth, without a sample twice.
      ASSERT_GE(frames.size(), 1u);
      EXPECT_LT(frames.size(), 20u);
      std::size_t total = 0;
      for (const Chunk& frame : frames) {
        expectGeneratedFrame(frame, 50, frame.samples.size());
        total += frame.samples.size();
      }
      EXPECT_GE(total, 19u * 50u + 80u);
    }
    restart();
  }
}

TEST_F(RecorderEndToEnd, TheHistoryCapsTheFramesOfABlockAndALengthOfZeroKeepsOne) {
  start(serverOptions(20));
  edgeOn();
  setDouble("0/duration", 0.001);
  setInt("historylength", 10);
  setInt("0/count", 100000);
  subscribeAndExecute();
  // About 500 events are ready in a block; the newest ten are recorded and
  // the older ones dropped. A block may find fewer ready (the first, while
  // the stream has only begun), never more than ten. Fifteen frames span
  // two blocks or more.
  ASSERT_TRUE(waitFor([&] { return progress() * 100000 >= 15; })) << progress();
  const std::vector<Chunk> frames = read()[kDemod0];
  // Frames of one block follow each other trigger by trigger (one a tone
  // period of 20 samples); a dropped event leaves a gap.
  std::vector<std::size_t> runs;
  uint64_t previous = 0;
  for (const Chunk& frame : frames) {
    ASSERT_FALSE(frame.samples.empty());
    const uint64_t period = sampleNumber(frame.samples.front().timeStamp) / 20;
    if (runs.empty() || period != previous + 1) runs.push_back(0);
    ++runs.back();
    previous = period;
  }
  ASSERT_GE(runs.size(), 2u) << frames.size() << " frames without a dropped event";
  for (const std::size_t run : runs) EXPECT_LE(run, 10u);

  ASSERT_EQ(oxAPIModFinish(handle_, module_), OX_SUCCESS);
  setInt("historylength", 0);
  setInt("0/count", 1);
  ASSERT_EQ(oxAPIModExecute(handle_, module_), OX_SUCCESS);
  ASSERT_TRUE(waitFor([&] { return finished(); })) << "a history length of 0 keeps one frame";
  EXPECT_EQ(read()[kDemod0].size(), 1u);
}

TEST_F(RecorderEndToEnd, ContinuousRecordingMovesWholeBuffersUnderOneHeader) {
  start();
  setString("device", "dev8000");
  setInt("0/type", 0);
  ASSERT_EQ(oxAPIModSubscribe(handle_, module_, kDemod1), OX_SUCCESS);
  subscribeAndExecute();
  // A read that holds whole buffers (one buffer period or more) of both
  // nodes: on a loaded machine the first buffers may be moved before the
  // first data of the second node came, and go to a read of the first alone.
  decltype(read()) nodes;
  waitFor(
      [&] {
        nodes = read();
        return nodes.count(kDemod0) == 1 && !nodes.at(kDemod0).empty() && nodes.count(kDemod1) == 1 &&
               nodes.at(kDemod1).size() == nodes.at(kDemod0).size();
      },
      std::chrono::seconds(60));
  ASSERT_EQ(nodes.count(kDemod0), 1u);
  ASSERT_EQ(nodes.count(kDemod1), 1u);
  const std::vector<Chunk>& a = nodes.at(kDemod0);
  const std::vector<Chunk>& b = nodes.at(kDemod1);
  ASSERT_GE(a.size(), 1u);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t n = 0; n < a.size(); ++n) {
    EXPECT_EQ(a[n].header.createdTimestamp, b[n].header.createdTimestamp);
    EXPECT_STREQ(a[n].header.name, b[n].header.name);
    EXPECT_EQ(a[n].header.triggerNumber, 0u);
    EXPECT_EQ(a[n].header.flags & 1u, 1u);
    if (!a[n].samples.empty()) expectGeneratedFrame(a[n], 1000, a[n].samples.size());
  }
}

TEST_F(RecorderEndToEnd, ForcedTriggersMakeFramesAndSetTriggered) {
  start();
  edgeOn();
  setDouble("0/level", 100.0);  // the tone never reaches it
  setInt("0/count", 2);
  subscribeAndExecute();
  ASSERT_EQ(oxAPIModTrigger(handle_, module_), OX_SUCCESS);
  ASSERT_TRUE(waitFor([&] { return getInt("triggered") == 1; }));
  // The second once the first frame is made, long after recording began.
  ASSERT_TRUE(waitFor([&] { return progress() >= 0.5; })) << progress();
  setInt("forcetrigger", 1);
  ASSERT_TRUE(waitFor([&] { return finished(); }));
  const std::vector<Chunk> frames = read()[kDemod0];
  ASSERT_EQ(frames.size(), 2u);
  // A trigger forced with the module's first data has a pre-trigger part
  // (1 ms, 10 samples) from before the first sample the module recorded;
  // its frame still ends where it is due.
  EXPECT_GE(frames[0].samples.size(), 90u);
  expectGeneratedFrame(frames[0], 1000, std::min<std::size_t>(frames[0].samples.size(), 100));
  EXPECT_GE(frames[0].samples.back().timeStamp, frames[0].header.createdTimestamp + 100 * kStep);
  expectGeneratedFrame(frames[1], 1000, 100);
  EXPECT_EQ(getInt("triggered"), 0) << "a finished module clears it";
}

// A forced trigger asked for while the module is finished (from its making,
// or after a run reached its count) is kept for the next run, which takes
// it with its first data: the frame holds data of that run only.
TEST_F(RecorderEndToEnd, AForcedTriggerAskedForWhileFinishedMakesTheNextRunsFrame) {
  const struct {
    const char* what;
    bool afterARun;
    bool byParameter;
  } cases[] = {
      {"before the first execute, oxAPIModTrigger", false, false},
      {"before the first execute, forcetrigger", false, true},
      {"after a finished run, oxAPIModTrigger", true, false},
      {"after a finished run, forcetrigger", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    edgeOn();
    setDouble("0/level", 100.0);  // the tone never reaches it
    setInt("0/count", 1);
    subscribe(kDemod0);
    if (c.afterARun) {
      execute();
      ASSERT_EQ(oxAPIModTrigger(handle_, module_), OX_SUCCESS);
      ASSERT_TRUE(waitFor([&] { return finished(); }));
      ASSERT_EQ(read()[kDemod0].size(), 1u);
    }
    if (c.byParameter) {
      setInt("forcetrigger", 1);
      EXPECT_EQ(getInt("forcetrigger"), 0);  // taken by the module's thread
    } else {
      ASSERT_EQ(oxAPIModTrigger(handle_, module_), OX_SUCCESS);
    }
    // The finished module goes on draining its subscription meanwhile.
    const uint64_t idleFrom = server_->streamedSamples();
    ASSERT_TRUE(waitFor([&] { return server_->streamedSamples() >= idleFrom + 1000; }));
    EXPECT_TRUE(finished());
    const uint64_t before = server_->streamedSamples();
    execute();
    ASSERT_TRUE(waitFor([&] { return finished(); })) << progress();
    const std::vector<Chunk> frames = read()[kDemod0];
    ASSERT_EQ(frames.size(), 1u);
    // Its pre-trigger part (1 ms, 10 samples) lies before the run's first
    // sample; the frame ends where it is due.
    EXPECT_GE(frames[0].samples.size(), 90u);
    expectGeneratedFrame(frames[0], 1000, std::min<std::size_t>(frames[0].samples.size(), 100));
    for (const OXDemodSample& sample : frames[0].samples) EXPECT_GE(sampleNumber(sample.timeStamp), before);
    restart();
  }
}

// A frame is flagged complete only when it holds its samples: from the last
// one before its start to the first one at or after its end. A trigger
// forced before the execute is taken with the run's first data, so that a
// delay reaching back before it cuts a frame of which the run has only the
// part after its first sample, or nothing; the log says so once.
TEST_F(RecorderEndToEnd, AFrameReachingBeforeTheRunsFirstSampleIsNotFlaggedComplete) {
  constexpr const char* kIncomplete = " are cut without all their samples and not flagged complete";
  enum class Holds { whole, fromTheRunsFirstSample, nothing };
  const struct {
    double delay, duration;
    Holds holds;
  } cases[] = {
      {0.05, 0.1, Holds::whole},
      {-0.9, 1.0, Holds::fromTheRunsFirstSample},
      {-0.9, 0.05, Holds::nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "delay " << c.delay << ", duration " << c.duration);
    start();
    edgeOn();
    setDouble("0/level", 100.0);  // the tone never reaches it
    setInt("0/count", 1);
    // The buffer set after the duration stays, with room for the frame.
    setDouble("0/duration", c.duration);
    setDouble("buffersize", 2);
    setDouble("0/delay", c.delay);
    ASSERT_EQ(getDouble("0/delay"), c.delay);
    setInt("forcetrigger", 1);
    // The finished module drains its subscription until the device clock
    // has passed the pre-trigger part, which then starts after tick 0.
    subscribe(kDemod0);
    ASSERT_TRUE(waitFor([&] { return server_->streamedSamples() >= 12000; }));
    testing::CapturedLog log;
    execute();
    ASSERT_TRUE(waitFor([&] { return finished(); })) << progress();
    const std::vector<Chunk> frames = read()[kDemod0];
    ASSERT_EQ(frames.size(), 1u);
    const Chunk& frame = frames[0];
    const uint64_t begin = frame.header.createdTimestamp;
    const auto ticks = static_cast<uint64_t>(c.duration * 60e6);
    switch (c.holds) {
      case Holds::whole:
        EXPECT_EQ(frame.header.flags & 1u, 1u);
        ASSERT_FALSE(frame.stamps.empty());
        EXPECT_LT(frame.stamps.front(), begin);
        EXPECT_GE(frame.stamps.back(), begin + ticks);
        expectGeneratedFrame(frame, 1000, static_cast<std::size_t>(c.duration * kRate));
        break;
      case Holds::fromTheRunsFirstSample:
        EXPECT_EQ(frame.header.flags & 1u, 0u);
        ASSERT_FALSE(frame.stamps.empty());
        EXPECT_GT(frame.stamps.front(), begin);
        EXPECT_GE(frame.stamps.back(), begin + ticks);
        break;
      case Holds::nothing:
        EXPECT_EQ(frame.header.flags & 1u, 0u);
        EXPECT_TRUE(frame.stamps.empty());
        break;
    }
    EXPECT_EQ(log.count(kIncomplete), c.holds == Holds::whole ? 0u : 1u) << log.digest();
    restart();
  }
}

// "0/duration" 0 is taken as 1 us: a frame holds the last sample before its
// start and the first one after it, and between them the one at its start
// where a sample falls on it, as a forced trigger (at a sample's time) and
// the default delay of whole sample steps make it; a crossing between
// samples does not.
TEST_F(RecorderEndToEnd, AFrameOfTheShortestDurationHoldsTheSamplesAroundItsStart) {
  const struct {
    bool forced;
    std::vector<int64_t> steps;  // the samples' time stamps, in steps from the start
  } cases[] = {{true, {-1, 0, 1}}, {false, {-1, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forced ? "forced" : "edge");
    start();
    edgeOn();
    setDouble("0/level", c.forced ? 100.0 : 0.3);  // 100: the tone never reaches it
    setInt("0/count", 2);
    setDouble("0/duration", 0);
    ASSERT_EQ(getDouble("0/duration"), 1e-6);
    subscribeAndExecute();
    if (c.forced) {
      // Once the run holds data from before the frame.
      for (int k = 0; k < 2; ++k) {
        const uint64_t now = server_->streamedSamples();
        ASSERT_TRUE(waitFor([&] { return server_->streamedSamples() >= now + 1000; }));
        ASSERT_EQ(oxAPIModTrigger(handle_, module_), OX_SUCCESS);
        ASSERT_TRUE(waitFor([&] { return progress() >= 0.5 * (k + 1); })) << progress();
      }
    }
    ASSERT_TRUE(waitFor([&] { return finished(); })) << progress();
    const std::vector<Chunk> frames = read()[kDemod0];
    ASSERT_EQ(frames.size(), 2u);
    for (const Chunk& frame : frames) {
      EXPECT_EQ(frame.header.flags & 1u, 1u);
      ASSERT_EQ(frame.stamps.size(), c.steps.size());
      const uint64_t begin = frame.header.createdTimestamp;
      for (std::size_t n = 0; n < c.steps.size(); ++n) {
        const int64_t offset = static_cast<int64_t>(frame.stamps[n] - begin);
        if (c.steps[n] == 0) {
          EXPECT_EQ(offset, 0);
        } else {
          // Within the step on its side.
          EXPECT_GT(offset * c.steps[n], 0) << n;
          EXPECT_LE(offset * c.steps[n], static_cast<int64_t>(kStep)) << n;
        }
      }
    }
    restart();
  }
}

// "triggered" is neither a count nor kept for a reader: after each trigger
// of a slow tone it reads 1 until the buffer period after the trigger's
// frame has ended, and 0 before the next trigger, with no read in between.
TEST_F(RecorderEndToEnd, TriggeredReadsOneAfterEachTriggerAndZeroBetweenThemWithoutARead) {
  start(serverOptions(10000));  // one rising edge a second
  edgeOn();
  setDouble("buffersize", 0.1);
  setDouble("0/duration", 0.01);
  setInt("endless", 1);
  subscribeAndExecute();
  waitForPulses("triggered", 3, std::chrono::seconds(20));
}

TEST_F(RecorderEndToEnd, LevelFindingPublishesLevelAndHysteresis) {
  start();
  edgeOn();
  setDouble("0/level", 100.0);
  setInt("0/findlevel", 1);
  setInt("endless", 1);
  subscribeAndExecute();
  ASSERT_TRUE(waitFor([&] { return getInt("0/findlevel") == 0; }));
  // The tone spans -1 ... 1: the level is found in its middle.
  EXPECT_NEAR(getDouble("0/level"), 0.0, 0.05);
  EXPECT_GT(getDouble("0/hysteresis"), 0.0);
}

TEST_F(RecorderEndToEnd, TriggerNodesOfComplexOrTriggerSamplesEndTheModuleWithItsError) {
  for (const char* node : {"/dev8000/demods/2/sample.x", "/dev8000/demods/3/sample.x"}) {
    SCOPED_TRACE(node);
    start();
    edgeOn(node);
    const std::string path = std::string(node).substr(0, std::string(node).rfind('.'));
    subscribe(path);
    // The module may meet its first sample before the execute, which then
    // reports the failure once its own work is done; else a progress call
    // does.
    std::string error;
    if (oxAPIModExecute(handle_, module_) != OX_SUCCESS) {
      error = lastError();
    } else {
      ASSERT_TRUE(waitFor([&] {
        double p = 0;
        if (oxAPIModProgress(handle_, module_, &p) == OX_SUCCESS) return false;
        error = lastError();
        return true;
      }));
    }
    EXPECT_NE(error.find("Unknown event type."), std::string::npos) << error;
    // The failure ended the run: the wait for the end ends, also after the
    // finish a script sends to be sure.
    EXPECT_TRUE(finished());
    finish();
    EXPECT_TRUE(finished());
    restart();
  }
}

TEST_F(RecorderEndToEnd, WithoutADeviceNothingIsCutAndTheWaitIsLoggedOnce) {
  start();
  testing::CapturedLog log;
  setInt("0/type", 1);
  setDouble("0/holdoff/time", 0.0);
  setString("0/triggernode", "/dev8000/demods/0/sample.x");
  subscribeAndExecute();
  // Logged once a trigger has come, and then not again.
  EXPECT_TRUE(waitFor([&] { return log.contains("frames wait until it is known"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_FALSE(finished());
  EXPECT_TRUE(read()[kDemod0].empty());
  EXPECT_EQ(log.count("frames wait until it is known"), 1u);
  // With the device the next events turn into frames.
  setString("device", "dev8000");
  ASSERT_TRUE(waitFor([&] { return finished(); }));
  EXPECT_EQ(read()[kDemod0].size(), 1u);
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

using testing::kPython;
using testing::readWith;

// Values of the server's tone (period 1000) at the given time stamps as
// numpy interpolates them, linearly or to the nearest sample.
// With `amPeriod`, the tone's amplitude is 1 + amDepth cos(2 pi k / amPeriod).
std::vector<double> numpyTone(const std::vector<uint64_t>& stamps, bool linear, uint64_t amPeriod = 0,
                              double amDepth = 0) {
  std::vector<std::string> argv = {kPython,
                                   "-c",
                                   "import numpy, sys\n"
                                   "p, d = int(sys.argv[2]), float(sys.argv[3])\n"
                                   "t = numpy.array([float(a) for a in sys.argv[4:]])\n"
                                   "k = numpy.arange(0, int(t.max() - 1000) // 6000 + 3)\n"
                                   "xp = 1000.0 + 6000.0 * k\n"
                                   "a = 1 + d * numpy.cos(2 * numpy.pi * (k % p) / p) if p else 1\n"
                                   "fp = a * numpy.cos(2 * numpy.pi * (k % 1000) / 1000)\n"
                                   "if sys.argv[1] == 'linear':\n"
                                   "    v = numpy.interp(t, xp, fp)\n"
                                   "else:\n"
                                   "    v = fp[numpy.rint((t - 1000.0) / 6000.0).astype(int)]\n"
                                   "print(' '.join(repr(float(a)) for a in v))\n",
                                   linear ? "linear" : "nearest",
                                   std::to_string(amPeriod),
                                   std::to_string(amDepth)};
  for (uint64_t s : stamps) argv.push_back(std::to_string(s));
  std::istringstream out(readWith(argv));
  std::vector<double> values;
  double v = 0;
  while (out >> v) values.push_back(v);
  return values;
}

TEST_F(RecorderEndToEnd, GridRowsAreTheToneInterpolatedOntoTheColumns) {
  const struct {
    int64_t mode;
    bool linear;
  } modes[] = {{2, true}, {1, false}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    start();
    edgeOn();
    // Four events fill the rows; the fifth wraps to row 0 and completes it.
    const Chunk grid = recordOneGrid(m.mode, 50, 4);
    EXPECT_EQ(grid.header.flags & 1u, 1u);
    EXPECT_EQ(grid.header.gridRows, 4u);
    EXPECT_EQ(grid.header.gridCols, 50u);
    EXPECT_EQ(grid.header.gridMode, m.mode);
    EXPECT_EQ(grid.header.gridRepetitions, 1u);
    EXPECT_EQ(grid.header.triggerNumber, 0u);
    // 0.01 s in 50 columns: 12000 ticks of 1/60 MHz each.
    EXPECT_DOUBLE_EQ(grid.header.gridColDelta, 12000 / 60e6);
    ASSERT_EQ(grid.samples.size(), 200u);
    std::vector<uint64_t> stamps;
    for (const OXDemodSample& s : grid.samples) stamps.push_back(s.timeStamp);
    for (std::size_t c = 1; c < 50; ++c) EXPECT_EQ(stamps[c] - stamps[c - 1], 12000u) << c;
    const std::vector<double> expected = numpyTone(stamps, m.linear);
    ASSERT_EQ(expected.size(), stamps.size());
    for (std::size_t n = 0; n < stamps.size(); ++n) EXPECT_NEAR(grid.samples[n].x, expected[n], 1e-9) << n;
    restart();
  }
}

TEST_F(RecorderEndToEnd, AGridOfTwoRepetitionsStaysWithTheModuleUntilCompleteAndReverseRowsFall) {
  // A trigger every 0.4 s: the nine events need several buffer periods.
  start(serverOptions(4000));
  edgeOn();
  setInt("0/grid/mode", 2);
  setInt("0/grid/cols", 20);
  setInt("0/grid/rows", 4);
  setInt("0/grid/repetitions", 2);
  setInt("0/grid/direction", 1);
  setInt("0/count", 1);
  subscribeAndExecute();
  // Progress counts the rows of the grid under construction; a read leaves
  // that grid with the module.
  ASSERT_TRUE(waitFor([&] { return progress() > 0; })) << progress();
  EXPECT_FALSE(finished());
  const std::vector<Chunk> partial = read()[kDemod0];
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial.front().header.flags & 1u, 0u) << "not complete yet";
  ASSERT_TRUE(waitFor([&] { return finished(); })) << progress();
  const std::vector<Chunk> grids = read()[kDemod0];
  ASSERT_EQ(grids.size(), 1u);
  const Chunk& grid = grids.front();
  EXPECT_EQ(grid.header.flags & 1u, 1u);
  EXPECT_EQ(grid.header.gridRepetitions, 2u);
  EXPECT_EQ(grid.header.gridDirection, 1);
  ASSERT_EQ(grid.samples.size(), 80u);
  for (std::size_t r = 0; r < 4; ++r) {
    for (std::size_t c = 1; c < 20; ++c) {
      EXPECT_LT(grid.samples[r * 20 + c].timeStamp, grid.samples[r * 20 + c - 1].timeStamp) << r << " " << c;
    }
  }
}

TEST_F(RecorderEndToEnd, WithoutATriggerTheFrameClockFillsTheGridRows) {
  start();
  setString("device", "dev8000");
  setInt("0/type", 0);
  const Chunk grid = recordOneGrid(1, 10, 3);
  ASSERT_EQ(grid.samples.size(), 30u);
  // 0.01 s in 10 columns of 60000 ticks; one frame period between rows.
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 1; c < 10; ++c) {
      EXPECT_EQ(grid.samples[r * 10 + c].timeStamp - grid.samples[r * 10 + c - 1].timeStamp, 60000u);
    }
    if (r > 0) {
      EXPECT_EQ(grid.samples[r * 10].timeStamp - grid.samples[(r - 1) * 10].timeStamp, 600000u);
    }
  }
}

// A time stamp far off the device clock, a spike to the top of the clock
// or a jump that the clock then follows, restarts the frame clock with one
// warning instead of queueing frames until the pending-events error ends
// the module.
TEST_F(RecorderEndToEnd, ATimeStampFarOffTheClockRestartsTheFrameClockAndRowsGoOn) {
  constexpr uint64_t kJumpAt = 20000;
  for (const simserver::FarClockJump& c : simserver::farClockJumps(kJumpAt, kStep)) {
    SCOPED_TRACE(c.name);
    restart();
    simserver::SimServerOptions options = serverOptions(1000);
    options.streamJumps = {c.jump};
    start(options);
    testing::CapturedLog log;
    setString("device", "dev8000");
    setInt("0/type", 0);
    setInt("0/grid/mode", 1);
    setInt("0/grid/cols", 10);
    setInt("endless", 1);
    subscribeAndExecute();
    // The stream runs from the server's start: a slow machine may begin
    // recording after the jump, and then the clock never sees it.
    const bool rowsBeforeTheJump = waitFor(
        [&] {
          const auto nodes = read();
          return nodes.count(kDemod0) != 0 && !nodes.at(kDemod0).empty() &&
                 !nodes.at(kDemod0).front().samples.empty() &&
                 nodes.at(kDemod0).front().samples.front().timeStamp < c.unjumpedTick;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    ASSERT_TRUE(waitFor([&] { return server_->streamedSamples() > kJumpAt + 2000; }));
    // Rows of data after the jump.
    const bool rowsAfterTheJump = waitFor(
        [&] {
          const auto nodes = read();
          if (nodes.count(kDemod0) == 0) return false;
          for (const Chunk& grid : nodes.at(kDemod0)) {
            for (const OXDemodSample& s : grid.samples) {
              if (s.timeStamp > c.unjumpedTick && s.timeStamp != UINT64_MAX - 1000) return true;
            }
          }
          return false;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(200));
    EXPECT_TRUE(rowsAfterTheJump);
    EXPECT_FALSE(finished());
    const std::size_t breaks = log.count("far from the frame clock");
    if (c.alwaysSeen && rowsBeforeTheJump) {
      EXPECT_EQ(breaks, 1u) << log.digest();
    }
    EXPECT_LE(breaks, 1u) << log.digest();
  }
}

TEST_F(RecorderEndToEnd, RepeatedGridRowsAreReplacedOrAveraged) {
  // The tone's amplitude varies over 3000 samples: the two repetitions of a
  // row, two tone periods (2000 samples) apart, differ. The tone crosses 0
  // at a sample, so the repetitions lie exactly 2000 samples apart.
  constexpr uint64_t kAmPeriod = 3000;
  constexpr double kAmDepth = 0.5;
  constexpr uint64_t kRepeat = 2000 * kStep;
  for (const int64_t operation : {0, 1}) {
    SCOPED_TRACE(operation);
    simserver::SimServerOptions options = serverOptions(1000);
    options.demodSignal.amPeriod = kAmPeriod;
    options.demodSignal.amDepth = kAmDepth;
    start(options);
    edgeOn();
    setInt("0/grid/repetitions", 2);
    setInt("0/grid/operation", operation);
    const Chunk grid = recordOneGrid(2, 50, 2);
    ASSERT_EQ(grid.samples.size(), 100u);
    std::vector<uint64_t> stamps;
    for (const OXDemodSample& s : grid.samples) stamps.push_back(s.timeStamp);
    // Replace keeps the second repetition and its times; average keeps the
    // times of the first and the mean of both.
    std::vector<uint64_t> other = stamps;
    for (uint64_t& t : other) t = operation == 0 ? t - kRepeat : t + kRepeat;
    const std::vector<double> at = numpyTone(stamps, true, kAmPeriod, kAmDepth);
    const std::vector<double> atOther = numpyTone(other, true, kAmPeriod, kAmDepth);
    ASSERT_EQ(at.size(), stamps.size());
    ASSERT_EQ(atOther.size(), stamps.size());
    double largestDifference = 0;
    for (std::size_t n = 0; n < stamps.size(); ++n) {
      const double expected = operation == 0 ? at[n] : (at[n] + atOther[n]) / 2;
      EXPECT_NEAR(grid.samples[n].x, expected, 1e-6) << n;
      largestDifference = std::max(largestDifference, std::abs(at[n] - atOther[n]));
    }
    EXPECT_GT(largestDifference, 0.1) << "the repetitions differ";
    restart();
  }
}

TEST_F(RecorderEndToEnd, AwgControlPlacesEachEventInTheRowItsTriggerWordNames) {
  // The trigger word numbers the tone periods in steps of 3: the event of
  // period n belongs to row 3 n mod 4, so the rows come 3, 2, 1, 0, ...
  simserver::SimServerOptions options = serverOptions(1000);
  options.demodSignal.periodMarkStep = 3;
  start(options);
  edgeOn();
  setInt("awgcontrol", 1);
  setInt("0/grid/mode", 1);
  setInt("0/grid/cols", 10);
  setInt("0/grid/rows", 4);
  setInt("0/count", 2);
  subscribeAndExecute();
  ASSERT_TRUE(waitFor([&] { return finished(); })) << progress();
  const std::vector<Chunk> grids = read()[kDemod0];
  // The first grid may begin at any row and ends when row 0 comes round
  // again; the second is whole.
  ASSERT_EQ(grids.size(), 2u);
  for (std::size_t g = 0; g < grids.size(); ++g) {
    SCOPED_TRACE(g);
    ASSERT_EQ(grids[g].samples.size(), 40u);
    EXPECT_EQ(grids[g].header.flags & 1u, 1u);
    std::size_t filled = 0;
    for (std::size_t r = 0; r < 4; ++r) {
      const uint64_t first = grids[g].samples[r * 10].timeStamp;
      if (first < 1000) continue;  // a row the first grid never reached
      ++filled;
      EXPECT_EQ(sampleNumber(first) / 1000 * 3 % 4, r);
    }
    if (g == 1) {
      EXPECT_EQ(filled, 4u);
    }
  }
}

TEST_F(RecorderEndToEnd, AFinishedCountLeavesNothingOfItsRunToTheNextExecute) {
  // 200 triggers a second; the count of 2 finishes while the next events
  // wait in the queue and the input buffers hold the data around them. The
  // next execute records from data that came after it, as the first did:
  // whole frames of the generated tone, none of the events or data of the
  // run before nor of the time the module sat finished.
  start(serverOptions(50));
  edgeOn();
  setDouble("0/duration", 0.008);
  setInt("0/count", 2);
  subscribeAndExecute();
  ASSERT_TRUE(waitFor([&] { return finished(); }));
  const std::vector<Chunk> first = read()[kDemod0];
  ASSERT_EQ(first.size(), 2u);
  // One stream: sample k is the k-th the server sent. What it sent while
  // the module was finished, and then for a while more, has long reached
  // the module when it executes.
  const uint64_t idleFrom = server_->streamedSamples();
  ASSERT_TRUE(waitFor([&] { return server_->streamedSamples() >= idleFrom + 2000; }));
  const uint64_t before = server_->streamedSamples();
  ASSERT_TRUE(waitFor([&] { return server_->streamedSamples() >= before + 1000; }));
  ASSERT_EQ(oxAPIModExecute(handle_, module_), OX_SUCCESS);
  ASSERT_TRUE(waitFor([&] { return finished(); }));
  const std::vector<Chunk> second = read()[kDemod0];
  ASSERT_EQ(second.size(), 2u);
  for (const Chunk& frame : second) {
    expectGeneratedFrame(frame, 50, 80);
    for (const OXDemodSample& sample : frame.samples) EXPECT_GE(sampleNumber(sample.timeStamp), before);
  }
}

TEST_F(RecorderEndToEnd, ProgressCountsFramesAndTheRowsOfTheGridUnderConstruction) {
  // Forced triggers, one at a time, each waited for: a frame or a row each.
  const struct {
    int64_t rows;
    std::vector<std::pair<int, double>> afterTriggers;  // triggers so far, progress
    double endless;
  } cases[] = {
      {1, {{3, 0.75}}, 0.0},                 // count 4: 3 frames
      {10, {{5, 0.125}, {15, 0.375}}, 0.5},  // a grid done, 5 rows of the next
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    start();
    edgeOn();
    setDouble("0/level", 100.0);
    setDouble("buffersize", 0.2);
    setInt("0/count", 4);
    if (c.rows > 1) {
      setInt("0/grid/mode", 1);
      setInt("0/grid/cols", 5);
      setInt("0/grid/rows", c.rows);
    }
    subscribeAndExecute();
    int done = 0;
    for (const auto& [triggers, expected] : c.afterTriggers) {
      for (; done < triggers; ++done) {
        const double before = progress();
        ASSERT_EQ(oxAPIModTrigger(handle_, module_), OX_SUCCESS);
        ASSERT_TRUE(waitFor([&] { return progress() > before; })) << done;
      }
      EXPECT_DOUBLE_EQ(progress(), expected) << triggers << " triggers";
    }
    EXPECT_FALSE(finished());
    setInt("endless", 1);
    EXPECT_TRUE(waitFor([&] { return progress() == c.endless; })) << progress() << " endless";
    restart();
  }
}

// One saved file of `extension` below `folder` whose name holds `part`,
// the header files left out.
std::string savedFile(const std::string& folder, const std::string& extension, const std::string& part = "") {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == extension && name.find("header") == std::string::npos &&
        name.find(part) != std::string::npos)
      files.push_back(entry.path().string());
  }
  EXPECT_EQ(files.size(), 1u) << extension << " below " << folder;
  return files.empty() ? std::string() : files.front();
}

TEST_F(RecorderEndToEnd, SavedFramesReadBackWithOutsideReaders) {
  testing::TempDir folder{"recordersave"};
  start();
  edgeOn();
  setInt("0/count", 2);
  subscribeAndExecute();
  ASSERT_TRUE(waitFor([&] { return finished(); }));
  const struct {
    int64_t format;
    const char* extension;
  } formats[] = {{4, ".h5"}, {0, ".mat"}, {1, ".csv"}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.extension);
    const std::string sub = folder.str() + "/" + std::to_string(f.format);
    setString("save/directory", sub);
    setInt("save/fileformat", f.format);
    ASSERT_EQ(oxAPIModSave(handle_, module_, "frames"), OX_SUCCESS) << lastError();
    ASSERT_TRUE(waitFor([&] { return getInt("save/save") == 0; }));
  }
  EXPECT_EQ(testing::readSavedWith(
                savedFile(folder.str() + "/4", ".h5"),
                "import numpy\n"
                "for g in sorted(f):\n"
                "    d = f[g + '/dev8000/demods/0/sample']\n"
                "    k = (d['timestamp'][:] - 1000) // 6000\n"
                "    x = numpy.cos(2 * numpy.pi * (k % 1000) / 1000)\n"
                "    print(g, len(k) >= 100, bool(numpy.allclose(d['x'][:], x, rtol=0, atol=1e-12)))\n"),
            "000 True True\n001 True True\n");
  EXPECT_EQ(testing::readSavedWith(savedFile(folder.str() + "/0", ".mat"),
                                   "print(sorted(k for k in m if not k.startswith('__')))\n"),
            "['dev8000']\n");
  EXPECT_EQ(
      testing::readSavedWith(savedFile(folder.str() + "/1", ".csv", "demods_0_sample"),
                             "h = rows[0]\n"
                             "print(sorted(set(r[h.index('chunk')] for r in rows[1:])), len(rows) > 200)\n"),
      "['0', '1'] True\n");
}

// A stream later than the buffers wait for gives frames without samples; a
// CSV save names in structure.xml only the files it wrote, and the node
// whose frames all came without samples has none.
TEST_F(RecorderEndToEnd, ACsvSaveOfFramesWithoutSamplesNamesOnlyTheFilesItWrote) {
  testing::TempDir folder{"recorderlate"};
  simserver::SimServerOptions options = serverOptions(1000);
  options.lateStreams[kDemod1] = std::chrono::milliseconds(5000);
  start(options);
  edgeOn();
  setDouble("0/duration", 0.01);
  // Ten triggers a second: the run outlasts the lateness, and the frames
  // cut once the late stream has begun to come are without its samples.
  setInt("0/count", 80);
  subscribe(kDemod0);
  subscribeAndExecute(kDemod1);
  ASSERT_TRUE(waitFor([&] { return finished(); })) << progress();
  setString("save/directory", folder.str());
  setInt("save/fileformat", 1);
  ASSERT_EQ(oxAPIModSave(handle_, module_, "late"), OX_SUCCESS) << lastError();
  ASSERT_TRUE(waitFor([&] { return getInt("save/save") == 0; }));
  const std::string saved = folder.str() + "/late_000";
  ASSERT_TRUE(std::filesystem::exists(saved + "/structure.xml"));
  EXPECT_EQ(
      testing::readWith({testing::kPython, "-c",
                         "import os, sys, xml.etree.ElementTree as t\n"
                         "for n in t.parse(os.path.join(sys.argv[1], 'structure.xml')).iter('node'):\n"
                         "    if '/demods/' not in n.get('key'): continue\n"
                         "    files = (n.findtext('files') or '').split()\n"
                         "    print(n.get('key'), len(files), n.findtext('file_count'),\n"
                         "          all(os.path.exists(os.path.join(sys.argv[1], f)) for f in files))\n",
                         saved}),
      "/dev8000/demods/0/sample 1 1 True\n/dev8000/demods/1/sample 0 0 True\n");
}

// Frames that begin further before their trigger than the buffers reach
// (`0/delay` -5 s, set after a `buffersize` of 1 s, keeps its value) hold no
// sample of any node, the trigger's low-pass signal included. However the
// CSV save is asked for, it writes no row for them and structure.xml names
// no file: no node of the results held a value.
TEST_F(RecorderEndToEnd, ACsvSaveOfFramesWithoutAnySampleWritesNoRowByEverySaveRoad) {
  const char* const kLowpass = "/dev8000/trigger/0/lowpass";
  testing::TempDir folder{"recorderempty"};
  start();
  edgeOn();
  setDouble("buffersize", 1.0);
  setDouble("0/duration", 0.2);
  setDouble("0/delay", -5.0);
  setInt("0/count", 2);
  setString("save/directory", folder.str());
  setInt("save/fileformat", 1);
  subscribeAndExecute();
  ASSERT_TRUE(waitFor([&] { return finished(); })) << progress();
  // A save copies the results; the read after them takes them and saves
  // what it took. No frame holds a sample.
  const char* const names[] = {"asked", "set", "onread"};
  ASSERT_EQ(oxAPIModSave(handle_, module_, names[0]), OX_SUCCESS) << lastError();
  ASSERT_TRUE(waitFor([&] { return getInt("save/save") == 0; }));
  setString("save/filename", names[1]);
  setInt("save/save", 1);
  ASSERT_TRUE(waitFor([&] { return getInt("save/save") == 0; }));
  setString("save/filename", names[2]);
  setInt("save/saveonread", 1);
  std::map<std::string, std::vector<uint64_t>> counts;
  ModuleClient::read([&](const Node& node) {
    if (node.name.rfind("/dev8000/", 0) != 0) return;
    for (uint64_t k = 0; k < node.chunks; ++k) counts[node.name].push_back(chunk(k)->count);
  });
  EXPECT_EQ(counts, (std::map<std::string, std::vector<uint64_t>>{{kDemod0, {0, 0}}, {kLowpass, {0, 0}}}));
  ASSERT_TRUE(waitFor([&] { return getInt("save/save") == 0; }));
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        testing::readWith({testing::kPython, "-c",
                           "import os, sys, xml.etree.ElementTree as t\n"
                           "print(sorted(os.listdir(sys.argv[1])))\n"
                           "for n in t.parse(os.path.join(sys.argv[1], 'structure.xml')).iter('node'):\n"
                           "    print(n.get('key'), repr(n.findtext('files') or ''), "
                           "n.findtext('file_count'), n.findtext('chunk_count'))\n",
                           folder.str() + "/" + name + "_000"}),
        "['structure.xml']\n" + std::string(kDemod0) + " '' 0 0\n" + kLowpass + " '' 0 0\n");
  }
}

}  // namespace
}  // namespace orvex
