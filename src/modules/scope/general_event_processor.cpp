#include "modules/scope/general_event_processor.hpp"

#include "api/common/event_record.hpp"
#include "logging/logging.hpp"
#include "logging/throttled_log.hpp"
#include "modules/scope/in_place_scope_processor.hpp"
#include "modules/scope/real_fft_scope_processor.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/PathSignalPair.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/mem/unaligned.hpp"
#include "utils/text/text_utils.hpp"

#include <locale>
#include <string>
#include <utility>

namespace orvex::scope {

namespace {

using logging::Severity;

std::string lowerEventPath(const OXEvent& event) {
  return toLowerCopy(std::string(reinterpret_cast<const char*>(event.path)), std::locale::classic());
}

}  // namespace

std::shared_ptr<ScopeProcessor> makeScopeProcessorFor(int32_t mode, ScopeSettings* settings,
                                                      std::shared_ptr<ScopeHistoryNode> history,
                                                      std::shared_ptr<ChunkNameGenerator> names,
                                                      const std::shared_ptr<TimeTracker>& tracker) {
  switch (mode) {
    case 0:
      return std::make_shared<PassThroughScopeProcessor>(settings, std::move(history), std::move(names),
                                                         tracker);
    case 1:
      return std::make_shared<MovingAverageScopeProcessor>(settings, std::move(history), std::move(names),
                                                           tracker);
    case 3:
      return std::make_shared<RealFftScopeProcessor>(settings, std::move(history), std::move(names), tracker);
    default:
      OX_THROW(OXException("Unsupported scope module mode."));
  }
}

GeneralEventProcessor::GeneralEventProcessor(std::shared_ptr<ScopeHistoryNode> history,
                                             ScopeSettings* settings, ApproximateTimestamps* timestamps,
                                             const std::shared_ptr<TimeTracker>& tracker,
                                             std::shared_ptr<ChunkNameGenerator> names, int32_t apiLevel)
    : history_(std::move(history)),
      settings_(settings),
      timestamps_(timestamps),
      tracker_(tracker->shared_from_this()),
      names_(std::move(names)),
      apiLevel_(apiLevel) {}

bool GeneralEventProcessor::process(const OXEvent& event, double clockBase) {
  const CoreScopeWave block = getScopeBlock(event, clockBase);
  return makeScopeProcessor().addBlock(block);
}

CoreScopeWave GeneralEventProcessor::getScopeBlock(const OXEvent& event, double clockBase) {
  const auto* value = static_cast<const uint8_t*>(event.value);
  // A header declaring more samples than its event holds must not give a
  // view that reaches past the event: such a block takes a copy of what is
  // there, and the assembler sees it short.
  const bool owns = CoreScopeWave::eventValueBytes(event.valueType, value) > OX_EVENT_DATA_SIZE;
  switch (event.valueType) {
    case CoreScopeWave::kValueTypeV3:
      return CoreScopeWave(event.valueType, value, owns, clockBase);
    case CoreScopeWave::kValueTypeV2:
      return CoreScopeWave(event.valueType, value, owns, clockBase);
    case CoreScopeWave::kValueTypeV1: {
      CoreScopeWave block(event.valueType, value, owns);
      if (apiLevel_ > 1) return block;
      const std::string device = extractDeviceId(lowerEventPath(event));
      const auto found = timestamps_->find(device);
      if (found == timestamps_->end()) {
        OX_LOG(Severity::warning) << "Unknown approximate TS for device " << device;
        return block;
      }
      block.timestamp = found->second;
      block.startTimestamp = found->second;
      block.triggerTimestamp = found->second;
      ++found->second;
      return block;
    }
    default:
      OX_THROW(OXException("Unexpected event type."));
  }
}

ScopeSegmentAssembler& GeneralEventProcessor::makeScopeProcessor() {
  if (!assembler_) {
    assembler_.emplace(makeScopeProcessorFor(settings_->mode, settings_, history_, names_, tracker_));
  }
  return *assembler_;
}

NodeDataProcessor::NodeDataProcessor(std::shared_ptr<ScopeHistoryNode> history, ScopeSettings* settings,
                                     ApproximateTimestamps* timestamps, uint32_t apiLevel,
                                     std::shared_ptr<TimeTracker> tracker,
                                     std::shared_ptr<ChunkNameGenerator> names, double clockBase)
    : history_(std::move(history)),
      settings_(settings),
      timestamps_(timestamps),
      apiLevel_(apiLevel),
      tracker_(std::move(tracker)),
      names_(std::move(names)),
      clockBase_(clockBase) {}

bool NodeDataProcessor::process(NodeData& data) {
  result_ = false;
  data.accept(*this);
  return result_;
}

double NodeDataProcessor::progress() const noexcept {
  if (const auto* general = std::get_if<std::unique_ptr<GeneralEventProcessor>>(&processor_))
    return (*general)->progress();
  if (const auto* trq = std::get_if<std::unique_ptr<TrqDataProcessor>>(&processor_))
    return (*trq)->progress();
  return 0.0;
}

void NodeDataProcessor::settleHistory(uint64_t letGo) noexcept {
  if (const auto* general = std::get_if<std::unique_ptr<GeneralEventProcessor>>(&processor_))
    (*general)->settleHistory(letGo);
  if (const auto* trq = std::get_if<std::unique_ptr<TrqDataProcessor>>(&processor_))
    (*trq)->settleHistory(letGo);
}

uint64_t NodeDataProcessor::records() const noexcept {
  if (const auto* general = std::get_if<std::unique_ptr<GeneralEventProcessor>>(&processor_))
    return (*general)->records();
  if (const auto* trq = std::get_if<std::unique_ptr<TrqDataProcessor>>(&processor_)) return (*trq)->records();
  return 0;
}

void NodeDataProcessor::visit(std::vector<TrqScopeVectorData>& values) {
  if (values.empty()) return;
  auto* trq = std::get_if<std::unique_ptr<TrqDataProcessor>>(&processor_);
  if (trq == nullptr) {
    processor_ = std::make_unique<TrqDataProcessor>(history_, settings_, names_);
    trq = std::get_if<std::unique_ptr<TrqDataProcessor>>(&processor_);
  }
  try {
    result_ = (*trq)->process(values.back(), clockBase_);
  } catch (const OXException& e) {
    // A shot the processors cannot read is dropped; the next one may be
    // sound.
    logging::ThrottledLog(Severity::error, 5) << "Scope shot dropped: " << e.what();
  }
}

void NodeDataProcessor::visit(const OXEvent& event) {
  switch (event.valueType) {
    case CoreScopeWave::kValueTypeV1:
    case CoreScopeWave::kValueTypeV2:
    case CoreScopeWave::kValueTypeV3: {
      auto* general = std::get_if<std::unique_ptr<GeneralEventProcessor>>(&processor_);
      if (general == nullptr) {
        processor_ = std::make_unique<GeneralEventProcessor>(history_, settings_, timestamps_, tracker_,
                                                             names_, static_cast<int32_t>(apiLevel_));
        general = std::get_if<std::unique_ptr<GeneralEventProcessor>>(&processor_);
      }
      result_ = (*general)->process(event, clockBase_);
      break;
    }
    case OX_VALUE_TYPE_INTEGER_UNTIMED: {
      // An event without values has no last value to take, and one that
      // counts more than its value area holds has none within it.
      if (event.count == 0) break;
      const uint64_t bytes = uint64_t{event.count} * sizeof(int64_t);
      if (bytes > OX_EVENT_DATA_SIZE) {
        logging::ThrottledLog(Severity::error, 5)
            << "The event of '" << eventPathString(event) << "' declares " << bytes
            << " value bytes, more than the " << OX_EVENT_DATA_SIZE << " its value area holds; ignored.";
        break;
      }
      const auto* values = static_cast<const uint8_t*>(event.value);
      const auto last = loadUnaligned<int64_t>(values + (event.count - 1) * sizeof(int64_t));
      (*timestamps_)[extractDeviceId(lowerEventPath(event))] = static_cast<uint64_t>(last);
      break;
    }
    default:
      break;
  }
}

}  // namespace orvex::scope
