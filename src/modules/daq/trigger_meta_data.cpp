/*
 * Builds the nested records of a trigger: nodes are kept by path, and within a node the spectra
 * are kept by key. The set-up is stored here, while column data and results come in later through
 * the references and setters of the header.
 */
#include "modules/daq/trigger_meta_data.hpp"

#include <limits>

namespace orvex::daq {

FftMetaData::FftMetaData(double timeBase, uint64_t ticksPerColumn, uint64_t firstSource,
                         uint64_t secondSource, SignalKind kind, uint32_t windowType,
                         double filterTimeConstant, uint64_t filterOrder, double centerFrequency)
    : timeBase_(timeBase),
      ticksPerColumn_(ticksPerColumn),
      firstSource_(firstSource),
      secondSource_(secondSource),
      kind_(kind),
      windowType_(windowType),
      filterTimeConstant_(filterTimeConstant),
      filterOrder_(filterOrder),
      centerFrequency_(centerFrequency) {}

// With 2 signals and 4 columns this makes 4 zero time stamps and 2 vectors of 4 NaN values,
// indexed by signal first, then by column.
NodeTrigMetaData::NodeTrigMetaData(uint64_t signalCount, uint64_t columnCount)
    : timestamps_(columnCount, 0),
      signals_(signalCount, std::vector<double>(columnCount, std::numeric_limits<double>::quiet_NaN())) {}

void NodeTrigMetaData::addFft(const std::string& key, uint64_t ticksPerColumn, uint64_t firstSource,
                              uint64_t secondSource, SignalKind kind, uint32_t windowType,
                              uint64_t filterOrder, double timeBase, double filterTimeConstant,
                              double centerFrequency) {
  // The constructor takes these values in another order than addFft does; integers and doubles
  // convert into each other, so a swapped pair can still compile.
  ffts_.try_emplace(key, timeBase, ticksPerColumn, firstSource, secondSource, kind, windowType,
                    filterTimeConstant, filterOrder, centerFrequency);
}

TriggerMetaData::TriggerMetaData(const TriggerEvent& trigger, uint64_t ticksPerColumn, double delayColumns)
    : trigger_(trigger), ticksPerColumn_(ticksPerColumn), delayColumns_(delayColumns) {}

NodeTrigMetaData& TriggerMetaData::node(const std::string& path, uint64_t signalCount, uint64_t columnCount) {
  auto found = nodes_.find(path);
  if (found == nodes_.end()) {
    // The map holds a pointer to the record, so a reference returned earlier stays valid while
    // other nodes are added.
    found = nodes_.emplace(path, std::make_shared<NodeTrigMetaData>(signalCount, columnCount)).first;
  }
  return *found->second;
}

}  // namespace orvex::daq
