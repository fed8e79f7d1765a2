#include "modules/sweeper/trq/trqli_node_data.hpp"

#include "device/common/device_serial.hpp"
#include "modules/sweeper/relative_node_path.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "oxInterface/oxCore/nodedata/NodeData.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/regex.hpp"

#include <boost/signals2/connection.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace orvex::detail {

namespace {

constexpr uint64_t kNoTimestamp = std::numeric_limits<uint64_t>::max();

// The first timestamp of the first vector, if the data holds one.
class TimestampExtractor final : public NodeDataVisitor {
 public:
  void visit(std::vector<TrqDemodulatorVectorData>& values) override {
    if (!values.empty()) timestamp = values.front().firstTimestamp;
  }
  std::optional<uint64_t> timestamp;
};

class TrqliNodeDataSync {
 public:
  TrqliNodeDataSync(ClientSession& session, const DeviceSerial& device, TrqSweeperParameters& parameters)
      : session_(session), syncPath_("/" + device.toLower() + "/raw/stats/sync") {
    // After the extractors (group 0): they start over before the sync reads.
    gridPointConnection_ = parameters.connectGridPointIndex([this](uint64_t) { onChangeGridPoint(); }, 1);
  }
  TrqliNodeDataSync(const TrqliNodeDataSync&) = delete;
  TrqliNodeDataSync& operator=(const TrqliNodeDataSync&) = delete;

  NodeDataSourceState& output() noexcept { return output_.state(); }

  void operator()(NodeDataPtr data) {
    TimestampExtractor extractor;
    data->accept(extractor);
    if (extractor.timestamp && *extractor.timestamp < syncTimestamp_) return;
    output_.emit(std::move(data));
  }

 private:
  void onChangeGridPoint() {
    const OxNodes nodes = session_.get(NodePaths(syncPath_.str()), 0);
    if (nodes.empty() || !nodes.front())
      OX_THROW(OXInternalException("Unexpected empty reply from getNodes"));
    syncTimestamp_ = nodes.front()->lastChunkTimestamp();
  }

  // Until the first grid point every vector is dropped.
  uint64_t syncTimestamp_ = kNoTimestamp;
  ClientSession& session_;
  data_stream::SourceDefinition<NodeDataPtr> output_;
  NodePath syncPath_;
  boost::signals2::scoped_connection gridPointConnection_;
};

// Settling, accumulation and the point's time span of one path.
class NodeDataExtractor final : public NodeDataVisitor {
 public:
  NodeDataExtractor(const ConstTrqSweeperParameters& constParameters, TrqSweeperParameters& parameters)
      : accumulator_(constParameters.phaseUnwrap),
        constParameters_(constParameters),
        parameters_(parameters) {
    gridPointConnection_ = parameters.connectGridPointIndex([this](uint64_t) { restart(); });
  }
  NodeDataExtractor(const NodeDataExtractor&) = delete;
  NodeDataExtractor& operator=(const NodeDataExtractor&) = delete;

  void visit(std::vector<TrqDemodulatorVectorData>& vectors) override {
    found = true;
    if (vectors.empty()) return;
    const uint64_t t0 = vectors.front().firstTimestamp;
    if (!settleEndTimestamp_) {
      settleEndTimestamp_ =
          saturatingAdd(t0, settlingTicks(parameters_.settlingTime(), constParameters_.timebase));
    }
    // Only the first vector's start counts: a block that begins before the
    // settle end is left out whole.
    if (t0 < *settleEndTimestamp_) return;
    for (const TrqDemodulatorVectorData& vector : vectors) accumulator_.add(vector);
    if (!firstTimestamp_) {
      firstTimestamp_ = t0;
      parameters_.setPointStartTimestamp(std::max(parameters_.pointStartTimestamp(), t0));
    }
    const TrqDemodulatorVectorData& last = vectors.back();
    const uint64_t count = last.samples().count;
    lastTimestamp_ = last.firstTimestamp + (count == 0 ? 0 : (count - 1) * last.timestampDelta);
    parameters_.setLastTimestamp(*lastTimestamp_);
  }

  const DemodVectorStatistics& accumulator() const noexcept { return accumulator_; }
  // Device seconds between the first and the last sample taken.
  double span() const {
    if (!firstTimestamp_ || !lastTimestamp_) return 0;
    return static_cast<double>(*lastTimestamp_ - *firstTimestamp_) * constParameters_.timebase;
  }

  bool found = false;

 private:
  void restart() {
    settleEndTimestamp_.reset();
    firstTimestamp_.reset();
    lastTimestamp_.reset();
    accumulator_ = DemodVectorStatistics(constParameters_.phaseUnwrap);
  }

  DemodVectorStatistics accumulator_;
  const ConstTrqSweeperParameters& constParameters_;
  TrqSweeperParameters& parameters_;
  std::optional<uint64_t> settleEndTimestamp_;
  std::optional<uint64_t> firstTimestamp_;
  std::optional<uint64_t> lastTimestamp_;
  boost::signals2::scoped_connection gridPointConnection_;
};

class TrqliNodeDataProcessor {
 public:
  TrqliNodeDataProcessor(const NodePath& path, const ConstTrqSweeperParameters& constParameters,
                         TrqSweeperParameters& parameters)
      : constParameters_(&constParameters),
        parameters_(&parameters),
        extractor_(std::make_unique<NodeDataExtractor>(constParameters, parameters)),
        output_(std::make_unique<data_stream::SourceDefinition<PathStatistics>>()),
        path_(path),
        key_{DeviceSerial(extractDeviceId(path.str())),
             DemodulatorIndex(demodulatorIndexOf(path).value_or(0))} {}

  data_stream::detail::SourceDefinitionState<PathStatistics>& output() noexcept { return output_->state(); }

  void operator()(NodeDataPtr data) {
    extractor_->found = false;
    data->accept(*extractor_);
    if (!extractor_->found) OX_THROW(OXAPIException("Unsupported data format in the TRQLI sweeper."));
    // A demodulator without properties counts with the averaging time only.
    double timeConstant = 0;
    const DemodulatorPropertiesMap& properties = parameters_->demodulatorProperties();
    if (const auto found = properties.find(key_); found != properties.end()) {
      timeConstant = found->second.timeConstant;
    }
    const double product = constParameters_->averagingTcFactor * timeConstant;
    const double required = std::isnan(product) ? constParameters_->averagingTime
                                                : std::max(product, constParameters_->averagingTime);
    const DemodVectorStatistics& accumulator = extractor_->accumulator();
    if (accumulator.count() < constParameters_->averagingSamples) return;
    if (required > extractor_->span()) return;
    output_->emit(PathStatistics(path_, NodeStatistics(accumulator)));
  }

 private:
  const ConstTrqSweeperParameters* constParameters_;
  TrqSweeperParameters* parameters_;
  std::unique_ptr<NodeDataExtractor> extractor_;
  std::unique_ptr<data_stream::SourceDefinition<PathStatistics>> output_;
  NodePath path_;
  DemodulatorKey key_;
};

}  // namespace

uint64_t settlingTicks(double seconds, double timebase) noexcept {
  const double ticks = std::ceil(seconds / timebase);
  if (std::isnan(ticks) || ticks <= 0) return 0;
  if (ticks >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(ticks);
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) noexcept {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

void checkSupportedNode(const NodePath& path) {
  static const boost::regex& pattern =
      orvex::utils::lastingRegex("demods/[0-9]+/sample", boost::regex::perl | boost::regex::icase);
  if (!boost::regex_match(stripDevicePrefix(path.str()), pattern)) {
    OX_THROW(OXAPIException("The TRQLI sweeper only supports demodulator data."));
  }
}

data_stream::SourceHandle<NodeDataPtr> makeNodeDataSync(data_stream::SourceHandle<NodeDataPtr> input,
                                                        const DeviceSerial& device,
                                                        TrqSweeperParameters& parameters,
                                                        ClientSession& session) {
  auto sync = std::make_shared<TrqliNodeDataSync>(session, device, parameters);
  TrqliNodeDataSync* stage = sync.get();
  data_stream::SourceHandle<NodeDataPtr> handle = data_stream::connectStage(
      std::move(input), [stage](NodeDataPtr data) { (*stage)(std::move(data)); }, stage->output());
  // Behind the link: the link is cut before the sync goes.
  auto link = handle.keepAlive.begin();
  handle.keepAlive.insert_after(link, std::move(sync));
  return handle;
}

data_stream::SourceHandle<PathStatistics> makeNodeDataProcessor(
    data_stream::SourceHandle<NodeDataPtr> input, const NodePath& path,
    const ConstTrqSweeperParameters& constParameters, TrqSweeperParameters& parameters) {
  checkSupportedNode(path);
  TrqliNodeDataProcessor processor(path, constParameters, parameters);
  parameters.setPointStartTimestamp(0);
  auto& output = processor.output();
  return data_stream::connectStage(std::move(input), std::move(processor), output);
}

}  // namespace orvex::detail
