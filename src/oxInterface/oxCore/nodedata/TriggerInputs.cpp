#include "oxInterface/oxCore/nodedata/TriggerInputs.hpp"

#include "logging/logging.hpp"
#include "utils/mem/unaligned.hpp"

namespace orvex::trigger_detail {

using logging::Severity;

TriggerInput<double>::Element TriggerInput<double>::read(const OXEvent& event, std::size_t i,
                                                         uint64_t timestamp) noexcept {
  const std::size_t bytes = elementBytes(event.valueType);
  // Timed elements carry (time stamp, value); the trigger takes the value.
  return {timestamp, loadUnaligned<double>(event.data + i * bytes + (bytes - 8))};
}

TriggerInput<long long>::Element TriggerInput<long long>::read(const OXEvent& event, std::size_t i,
                                                               uint64_t timestamp) noexcept {
  const std::size_t bytes = elementBytes(event.valueType);
  return {timestamp, static_cast<double>(loadUnaligned<int64_t>(event.data + i * bytes + (bytes - 8)))};
}

std::size_t readableElements(const OXEvent& event, std::size_t elementBytes) {
  if (event.count == 0) return 0;
  if (elementBytes == 0) {
    OX_LOG(Severity::error) << "Software trigger got an event of value type " << event.valueType
                            << " that it does not read; the event is skipped.";
    return 0;
  }
  const std::size_t fit = OX_EVENT_DATA_SIZE / elementBytes;
  if (event.count > fit) {
    OX_LOG(Severity::error) << "Event count " << event.count << " overruns the value area of " << fit
                            << " elements; the trigger reads only those.";
    return fit;
  }
  return event.count;
}

}  // namespace orvex::trigger_detail
