// The streamed records decoded from the simulated data server's own bytes,
// over a real session: PWA waves, trigger samples, vectors sent in several
// blocks and the TRQ vector kinds with their extra headers.
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"
#include "oxInterface/oxCore/signals/TrqVectorData.hpp"
#include "simserver/sim_server.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>
#include <boost/algorithm/string/predicate.hpp>

#include <array>
#include <chrono>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

namespace orvex {
namespace {

using namespace std::chrono_literals;
namespace sim = simserver;

constexpr const char* kDevice = "dev8047";

// Runs one simulated server and one client session per test. start has to come first, since next
// and collect poll the session it creates. Members are destroyed in reverse order of declaration,
// so the session goes before the server it is connected to and before the factory.
class SignalStreams : public ::testing::Test {
 protected:
  // Fills the node tree before the server is built, because the server takes its options in the
  // constructor. The device type is a parameter since the scope test's scaling asks for it.
  void start(const std::string& leaf, sim::SimStream kind, const std::string& devtype = "KT2LI") {
    path_ = std::string("/") + kDevice + "/" + leaf;
    sim::SimServerOptions options;
    options.tree = sim::SimNodeTree::demo(kDevice);
    options.tree.setStream(path_, kind);
    options.tree.setString(std::string("/") + kDevice + "/features/devtype", devtype);
    options.tree.setString(std::string("/") + kDevice + "/features/options", "");
    // The time base and the maximum demodulator rate are read back through the session in the
    // demodulator test, where they give 64 ticks per period.
    options.tree.setDouble(std::string("/") + kDevice + "/system/properties/timebase", 0.25e-9);
    options.tree.setDouble(std::string("/") + kDevice + "/system/properties/maxdemodrate", 62.5e6);
    options.recordRate = 0;
    // 3000 doubles make 24000 bytes, more than two blocks of 8192, so each such vector needs three
    // blocks and the joining of blocks is exercised.
    options.signalShape.vectorElements = kElements;
    options.signalShape.blockBytes = 8192;
    server_ = std::make_unique<sim::SimServer>(options);
    session_ = std::make_unique<ClientSession>("127.0.0.1", server_->port(),
                                               factory_.makeClientConnection(ServerKind::automatic), 6);
    session_->connect();
    session_->subscribe(NodePath(path_));
  }

  // The next event of the node, skipping empty polls.
  const OXEvent& next() {
    const bool came = testing::waitFor(
        [&] {
          session_->poll(*event_, 100ms);
          // Events of other nodes are passed over as well, and paths are compared without regard
          // to case.
          return event_->count != 0 && boost::iequals(path_, reinterpret_cast<const char*>(event_->path));
        },
        10s, 0ms);
    if (came) return *event_;
    ADD_FAILURE() << "no event of " << path_;
    // The last poll may have left an event of another node in the buffer; clearing the count keeps
    // the caller from reading it as its own.
    event_->count = 0;
    return *event_;
  }

  // Feeds events to `record` until `transfers` vectors have completed;
  // `onComplete` sees each, with its number and the blocks it took. A stream
  // that ends before then fails the test.
  template <class Record, class F>
  void collect(Record& record, int transfers, F onComplete) {
    for (int done = 0, blocks = 0; done < transfers;) {
      const OXEvent& e = next();
      // A fatal assertion returns from collect only, and the test body carries on after it. This
      // is why the vector test checks how many records it kept before it goes through them.
      ASSERT_NE(e.count, 0u) << "no event after " << done << " of " << transfers << " vectors";
      ++blocks;
      // addBlock returns true once the vector is complete; until then the loop keeps feeding the
      // same record.
      if (!record.addBlock(e.data, OX_EVENT_DATA_SIZE)) continue;
      onComplete(done, blocks);
      ++done;
      blocks = 0;
    }
  }

  static constexpr uint32_t kElements = 3000;
  std::string path_;
  MainClientConnectionFactory factory_;
  std::unique_ptr<sim::SimServer> server_;
  std::unique_ptr<ClientSession> session_;
  std::unique_ptr<OXEvent> event_ = std::make_unique<OXEvent>();
};

// T has to match the element type of the record, which is not checked here. The bytes are copied
// out rather than cast, so their alignment does not matter, and a trailing part of an element is
// dropped. The guard avoids calling memcpy with pointers of empty vectors, which may be null.
template <class T>
std::vector<T> elementsOf(const CoreVectorData& v) {
  std::vector<T> out(v.data()->size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), v.data()->data(), out.size() * sizeof(T));
  return out;
}

TEST_F(SignalStreams, PwaWavesCarryTheirHeaderAndBins) {
  start("pwas/0/wave", sim::SimStream::pwa);
  for (uint64_t n = 0; n < 3; ++n) {
    const OXEvent& e = next();
    // The type is checked first because the wave is built straight from the event's raw data.
    ASSERT_EQ(e.valueType, CorePwaWave::kValueType);
    const CorePwaWave wave(e.data);
    EXPECT_EQ(wave.timestamp, sim::signalRecordTimestamp(n));
    // Records are numbered from 0, so the counts are 1000, 2000 and 3000, and a lost first record
    // would fail the test.
    EXPECT_EQ(wave.sampleCount, 1000 * (n + 1));
    EXPECT_EQ(wave.inputSelect, 2u);
    EXPECT_EQ(wave.oscSelect, 1u);
    EXPECT_EQ(wave.harmonic, 3u);
    EXPECT_EQ(wave.frequency, 1.5e6);
    EXPECT_EQ(wave.type, 1);
    EXPECT_EQ(wave.mode, 2);
    EXPECT_EQ(wave.commensurable, 1);
    ASSERT_EQ(wave.bins.size(), 64u);
    for (uint64_t k = 0; k < wave.bins.size(); ++k) {
      EXPECT_EQ(wave.bins[k].binPhase, sim::pwaBinPhase(n, k, 64));
      EXPECT_EQ(wave.bins[k].x, sim::pwaBinX(n, k));
      EXPECT_EQ(wave.bins[k].y, sim::pwaBinY(n, k));
      EXPECT_EQ(wave.bins[k].countBin, sim::pwaBinCount(n, k));
    }
  }
}

TEST_F(SignalStreams, TriggerSamplesFollowOneAnother) {
  start("triggers/0/sample", sim::SimStream::trigger);
  // Runs on across events: three events of 16 samples each make 48, and a lost or repeated sample
  // shifts all the expected values after it.
  uint64_t i = 0;
  while (i < 48) {
    const OXEvent& e = next();
    ASSERT_EQ(e.valueType, CoreTriggerSample::kValueType);
    ASSERT_EQ(e.count, 16u);
    for (std::size_t s = 0; s < e.count; ++s, ++i) {
      const CoreTriggerSample t = CoreTriggerSample::fromEvent(e, s);
      EXPECT_EQ(t.timestamp, 1000 + i * sim::kTriggerStep);
      EXPECT_EQ(t.sampleTick, i * 16);
      EXPECT_EQ(t.trigger, i & 0xFF);
      EXPECT_EQ(t.missedTriggers, i % 5);
      // Bits 1 to 4 of the sample number: for 37, 37 >> 1 is 18, and 18 & 0xF is 2.
      EXPECT_EQ(t.awgTrigger, (i >> 1) & 0xF);
      // Repeats the sample number in all four bytes, so sample 5 gives 0x05050505 and a byte in
      // the wrong place shows up.
      EXPECT_EQ(t.dio, static_cast<uint32_t>(i * 0x01010101u));
      EXPECT_EQ(t.sequenceIndex, i);
    }
  }
}

TEST_F(SignalStreams, VectorsArriveInBlocksAndCopiesKeepTheirBytes) {
  start("scopes/0/stream/vector", sim::SimStream::vector);
  CoreVectorData record;
  std::vector<CoreVectorData> kept;
  collect(record, 3, [&](int n, int blocks) {
    EXPECT_EQ(blocks, 3);  // 24000 bytes in blocks of 8192
    EXPECT_EQ(record.status(), 0);
    EXPECT_EQ(record.timestamp(), sim::signalRecordTimestamp(n));
    EXPECT_EQ(record.elementType(), static_cast<uint32_t>(OX_VECTOR_ELEMENT_DOUBLE));
    EXPECT_TRUE(record.extraHeader()->empty());
    kept.push_back(record);
  });
  ASSERT_EQ(kept.size(), 3u);
  // The copies are compared only after the record has taken in all three transfers, so a copy
  // whose bytes were overwritten by a later vector would fail.
  for (uint64_t n = 0; n < kept.size(); ++n) {
    const auto values = elementsOf<double>(kept[n]);
    ASSERT_EQ(values.size(), kElements);
    for (uint64_t k = 0; k < values.size(); ++k)
      ASSERT_EQ(values[k], sim::vectorElementValue(n, k)) << n << " " << k;
  }
}

TEST_F(SignalStreams, TrqWaveformsBecomeComplex) {
  start("qas/0/result/waveform", sim::SimStream::trqWaveform);
  TrqWaveformVectorData record;
  collect(record, 2, [&](int n, int) {
    EXPECT_EQ(record.extraHeaderVersion().minor, 1u);
    EXPECT_EQ(record.extraHeader()->size(), 8u);
    // Conversion works on a copy, so the record that receives the next transfer keeps its original
    // form.
    TrqWaveformVectorData converted = record;
    converted.convertToComplex();
    const auto values = elementsOf<std::complex<double>>(converted);
    ASSERT_EQ(values.size(), kElements / 2);
    for (uint64_t k = 0; k < values.size(); ++k) {
      // The comparison is exact, so the expected value multiplies by the reciprocal; dividing by
      // 131071 could round differently in the last bit.
      ASSERT_EQ(values[k].real(), sim::waveformWord(n, 2 * k) * (1.0 / 131071)) << k;
      ASSERT_EQ(values[k].imag(), sim::waveformWord(n, 2 * k + 1) * (1.0 / 131071)) << k;
    }
  });
}

TEST_F(SignalStreams, TrqResultLoggerHeadersAreDecoded) {
  start("qas/0/result/logger", sim::SimStream::trqResultLogger);
  TrqResultLoggerVectorData record;
  collect(record, 2, [&](int n, int) {
    EXPECT_TRUE(record.headerDecoded);
    EXPECT_EQ(record.loggerTimestamp, sim::signalRecordTimestamp(n));
    EXPECT_EQ(record.loggerWord0, static_cast<uint32_t>(n));
    EXPECT_EQ(record.loggerWord1, kElements);
    EXPECT_EQ(record.loggerValue0, sim::kTrqLoggerValue0);
    // The value changes with each record, 0 and then 0.5, so a header kept from the first transfer
    // is noticed in the second.
    EXPECT_EQ(record.loggerValue1, n * 0.5);
    const auto values = elementsOf<double>(record);
    ASSERT_EQ(values.size(), kElements);
    for (uint64_t k = 0; k < values.size(); ++k) ASSERT_EQ(values[k], sim::loggerElementValue(n, k));
  });
}

TEST_F(SignalStreams, TrqScopeScaledWithTheServersDeviceType) {
  start("scopes/0/wave", sim::SimStream::trqScope, "TRQLI");
  TrqScopeVectorData record;
  LazyDeviceType device(*session_, kDevice);
  collect(record, 2, [&](int n, int) {
    EXPECT_TRUE(record.headerDecoded);
    EXPECT_EQ(record.firstTimestamp, sim::signalRecordTimestamp(n));
    EXPECT_EQ(record.sampleIntervalTicks, 16u);
    EXPECT_EQ(record.scaling, sim::kTrqScopeScaling);
    EXPECT_EQ(record.triggerTimestamp, sim::signalRecordTimestamp(n) - 500);
    EXPECT_EQ(record.segmentCount, 1u);
    EXPECT_EQ(record.auxWord2, 1u);
    TrqScopeVectorData scaled = record;
    // The device type is passed as a callback and comes from the server's node tree, where start
    // put TRQLI.
    scaled.applyScaling([&device] { return device.get().isTrqLi(); });
    const auto values = elementsOf<double>(scaled);
    ASSERT_EQ(values.size(), kElements);
    for (uint64_t k = 0; k < values.size(); ++k) {
      ASSERT_EQ(values[k], sim::trqScopeSample(n, k) * sim::kTrqScopeScaling);
    }
  });
}

TEST_F(SignalStreams, TrqDemodulatorStepInTicksOfTheServersDevice) {
  start("demods/0/sample.vector", sim::SimStream::trqDemodulator, "TRQLI");
  TrqDemodulatorVectorData record;
  collect(record, 2, [&](int n, int) {
    EXPECT_TRUE(record.headerDecoded);
    EXPECT_EQ(record.firstTimestamp, sim::signalRecordTimestamp(n));
    EXPECT_TRUE(record.demodFlag);
    EXPECT_EQ(record.demodByte, 7);
    EXPECT_EQ(record.demodWords, (std::array<uint32_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(record.scaling, 0.125);
    EXPECT_EQ(record.demodValue1, -1.5);
    EXPECT_EQ(record.demodShort0, 9);
    EXPECT_EQ(record.demodShort1, 10);
    TrqDemodulatorVectorData converted = record;
    // Both factors are looked up through the session by the path of the node. Only the copy is
    // converted, so the record keeps its step in the unit the server sent.
    converted.convertTimestampDelta(session_->getTimeBase(path_), session_->getMaxDemodRate(path_));
    // 1 / (62.5e6 x 0.25e-9) = 64 ticks per fastest period
    EXPECT_EQ(converted.timestampDelta, sim::kTrqDemodDelta * 64u);
    const auto samples = record.samples();
    ASSERT_EQ(samples.count, kElements / 2);
    for (std::size_t k = 0; k < samples.count; ++k) {
      int64_t xy[2];
      // A sample is two 64-bit integers, x then y, so 3000 elements give 1500 samples. Copying
      // them out avoids reading integers from a byte pointer that may not be aligned.
      std::memcpy(xy, samples.data + k * TrqDemodulatorVectorData::kSampleBytes, sizeof xy);
      ASSERT_EQ(xy[0], sim::trqDemodComponent(n, 2 * k));
      ASSERT_EQ(xy[1], sim::trqDemodComponent(n, 2 * k + 1));
    }
  });
}

}  // namespace
}  // namespace orvex
