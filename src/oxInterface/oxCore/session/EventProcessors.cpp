/*
 * Turns a path's server events into NodeData through a processor that makeEventProcessor picks by
 * value type. The vector processors keep a partly assembled CoreVectorData between calls: each
 * event goes through reassemble, and process returns null until a block completes the transfer.
 * The completed vector becomes the base part of a TRQ element, which the matching finishElement
 * overload then finishes, in some cases with data asked from the session. Demodulator vectors can
 * further be flattened into plain samples.
 */
#include "oxInterface/oxCore/session/EventProcessors.hpp"

#include "api/common/node_value_type.hpp"
#include "logging/logging.hpp"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"

#include <cstring>
#include <type_traits>

namespace orvex::detail {
namespace {

// The value type of the events whose blocks each deserializer reads.
template <class T>
constexpr NodeValueType blockKind() noexcept {
  // A type without a line of its own falls through to VectorData. That is right for
  // CoreVectorData, but a newly added TRQ type would then have its own events ignored by
  // reassemble until it is listed here.
  if constexpr (std::is_same_v<T, TrqWaveformVectorData>) return NodeValueType::TrqWaveformVector;
  if constexpr (std::is_same_v<T, TrqResultLoggerVectorData>) return NodeValueType::TrqResultLoggerVector;
  if constexpr (std::is_same_v<T, TrqScopeVectorData>) return NodeValueType::TrqScopeVector;
  if constexpr (std::is_same_v<T, TrqDemodulatorVectorData>) return NodeValueType::TrqDemodulatorVector;
  return NodeValueType::VectorData;
}

// Feeds the event's block; the completed vector, or nothing yet. The
// assembly starts afresh after a completed transfer.
//
// A path's deserializer is made for the value type of the path's first
// event, and a server may later send the path with another one. Such an
// event carries no block: its value area past the bytes it brought still
// holds an earlier event's block, which must not be read as this event's.
bool reassemble(CoreVectorData& assembly, const OXEvent& event, NodeValueType kind, const std::string& path,
                CoreVectorData& completed) {
  // Checked before the assembly is touched, so a mismatched event leaves the blocks gathered so
  // far as they were.
  if (event.valueType != toWord(kind)) {
    OX_LOG(logging::Severity::warning)
        << "Ignored an event of value type " << event.valueType << " on the vector path " << path
        << " (value type " << toWord(kind) << ").";
    return false;
  }
  // The size is that of the whole value area, not of the bytes that arrived.
  if (!assembly.addBlock(event.data, OX_EVENT_DATA_SIZE)) return false;
  // Copied out before the reset below; without that reset the next transfer's first block would be
  // added to a vector that is already finished.
  completed = assembly;
  assembly = CoreVectorData();
  return true;
}

void finishElement(TrqWaveformVectorData& element, const std::string&, ClientSession&) {
  element.convertToComplex();
}
// Nothing to convert, but TrqDeserializer calls finishElement for its element type, so the
// overload has to exist.
void finishElement(TrqResultLoggerVectorData&, const std::string&, ClientSession&) {}
void finishElement(TrqScopeVectorData& element, const std::string& path, ClientSession& session) {
  // The device is asked for its type only if applyScaling calls the function, and a type once read
  // serves further calls for this vector. The lambda refers to a local, so it must not be kept
  // beyond this call.
  LazyDeviceType deviceType(session, extractDeviceId(path));
  element.applyScaling([&deviceType] { return deviceType.get().isTrqLi(); });
}
void finishElement(TrqDemodulatorVectorData& element, const std::string& path, ClientSession& session) {
  // Must run before demodVectorsToSamples, which multiplies the delta by the sample index to get
  // timestamps.
  element.convertTimestampDelta(session.getTimeBase(path), session.getMaxDemodRate(path));
}

// Gets the typed vectors back out of a NodeData by visiting it. They are moved, so the visited
// data no longer holds them afterwards.
class DemodVectorExtracter final : public NodeDataVisitor {
 public:
  void visit(std::vector<TrqDemodulatorVectorData>& values) override { vectors = std::move(values); }
  std::vector<TrqDemodulatorVectorData> vectors;
};

}  // namespace

// Keeps no state between calls and gives a result for every event, unlike the vector processors.
std::unique_ptr<NodeData> OxEventIdentityProcessor::process(const OXEvent& event) {
  return std::make_unique<OxEventHolder>(event);
}

std::unique_ptr<NodeData> CoreVectorDeserializer::process(const OXEvent& event) {
  CoreVectorData completed;
  if (!reassemble(staging_, event, blockKind<CoreVectorData>(), path_, completed)) return nullptr;
  return std::make_unique<NodeDataHolder<CoreVectorData>>(path_, std::vector<CoreVectorData>{completed});
}

template <class T>
std::unique_ptr<NodeData> TrqDeserializer<T>::process(const OXEvent& event) {
  CoreVectorData completed;
  if (!reassemble(assembly_, event, blockKind<T>(), path_, completed)) return nullptr;
  // One completed transfer gives exactly one element.
  std::vector<T> values(1);
  // The base's assignment decodes the extra header into T's fields.
  static_cast<CoreVectorData&>(values.front()) = completed;
  // Runs after the base assignment because the conversions work on the decoded fields.
  finishElement(values.front(), path_, *session_);
  return std::make_unique<NodeDataHolder<T>>(path_, std::move(values));
}

// The template's process is defined in this source file, so other sources can link only to the
// instantiations listed here. A new vector type needs a line here as well as its blockKind entry
// and finishElement overload.
template class TrqDeserializer<TrqWaveformVectorData>;
template class TrqDeserializer<TrqResultLoggerVectorData>;
template class TrqDeserializer<TrqScopeVectorData>;
template class TrqDeserializer<TrqDemodulatorVectorData>;

std::vector<CoreDemodSample> demodVectorsToSamples(const std::vector<TrqDemodulatorVectorData>& vectors) {
  std::size_t total = 0;
  // Counted first so that the samples are stored with a single allocation.
  for (const auto& vector : vectors) total += vector.samples().count;
  std::vector<CoreDemodSample> samples;
  samples.reserve(total);
  for (const auto& vector : vectors) {
    const auto raw = vector.samples();
    const double scale = vector.scaling;
    for (std::size_t k = 0; k < raw.count; ++k) {
      int64_t parts[2];
      // Copied with memcpy because the raw bytes need not be aligned for int64_t.
      std::memcpy(parts, raw.data + k * TrqDemodulatorVectorData::kSampleBytes, sizeof parts);
      CoreDemodSample sample;
      // With a first timestamp of 1000 and a delta of 8, sample 3 is stamped 1024. Integer parts
      // 200 and -50 with a scale of 0.5 give x = 100 and y = -25.
      sample.timestamp = vector.firstTimestamp + k * vector.timestampDelta;
      sample.x = static_cast<double>(parts[0]) * scale;
      sample.y = static_cast<double>(parts[1]) * scale;
      samples.push_back(sample);
    }
  }
  return samples;
}

std::unique_ptr<NodeData> TrqDemodSampleDeserializer::process(const OXEvent& event) {
  std::unique_ptr<NodeData> vectors = inner_.process(event);
  if (!vectors) return nullptr;
  DemodVectorExtracter extracter;
  vectors->accept(extracter);
  // The extracter took only the vectors, so the path can still be read from the holder.
  return std::make_unique<NodeDataHolder<CoreDemodSample>>(vectors->path(),
                                                           demodVectorsToSamples(extracter.vectors));
}

}  // namespace orvex::detail

namespace orvex {

std::unique_ptr<detail::OxEventProcessor> makeEventProcessor(const std::string& path, uint32_t valueType,
                                                             bool demodVectorsAsSamples,
                                                             ClientSession& session) {
  using namespace detail;
  switch (valueType) {
    case toWord(NodeValueType::VectorData):
      return std::make_unique<CoreVectorDeserializer>(path);
    case toWord(NodeValueType::TrqWaveformVector):
      return std::make_unique<TrqDeserializer<TrqWaveformVectorData>>(path, session);
    case toWord(NodeValueType::TrqResultLoggerVector):
      return std::make_unique<TrqDeserializer<TrqResultLoggerVectorData>>(path, session);
    case toWord(NodeValueType::TrqScopeVector):
      return std::make_unique<TrqDeserializer<TrqScopeVectorData>>(path, session);
    case toWord(NodeValueType::TrqDemodulatorVector):
      // The flag matters for this value type only; the other vector types are delivered as vectors
      // either way.
      if (demodVectorsAsSamples) return std::make_unique<TrqDemodSampleDeserializer>(path, session);
      return std::make_unique<TrqDeserializer<TrqDemodulatorVectorData>>(path, session);
    default:
      return std::make_unique<OxEventIdentityProcessor>();
  }
}

}  // namespace orvex
