/*
 * Holds the values that change during a sweep and tells observers about them. A setter stores a
 * value and calls the observers before it returns, unless the value equals the stored one. The
 * strategy and the controls can therefore reach the engine and its parameters without knowing
 * them.
 */
#include "modules/sweeper/trq/trq_sweeper_parameters.hpp"

#include "utils/exceptions/exceptions.hpp"
#include "utils/numeric/numeric.hpp"

namespace orvex::detail {

// Both maps are sorted by key, so walking them in step compares matching entries. The size check
// comes first, as the loop tests only the end of a.
bool nearlyEqualProperties(const DemodulatorPropertiesMap& a, const DemodulatorPropertiesMap& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (!(i->first == j->first)) return false;
    const DemodulatorProperties& p = i->second;
    const DemodulatorProperties& q = j->second;
    if (!nearlyEqual(p.timeConstant, q.timeConstant) || !nearlyEqual(p.bandwidth, q.bandwidth) ||
        p.order != q.order) {
      return false;
    }
  }
  return true;
}

uint64_t TrqSweeperParameters::gridPointIndex() const {
  if (!gridPointIndex_.value) OX_THROW(OXException("The grid point index is not set."));
  return *gridPointIndex_.value;
}

const DemodulatorPropertiesMap& TrqSweeperParameters::demodulatorProperties() const noexcept {
  // Never destroyed: the library's threads may still sweep as the process
  // exits.
  static const DemodulatorPropertiesMap* kNone = new const DemodulatorPropertiesMap;
  // The reference leads to the stored map itself, so a caller must not set new properties while
  // iterating over it.
  return demodulatorProperties_.value ? *demodulatorProperties_.value : *kNone;
}

// The end of a sweep is handled inside this call, so the engine's restart or finished flag may
// have changed when it returns.
void TrqSweeperParameters::setGridPointIndex(uint64_t index) { gridPointIndex_.set(index); }

void TrqSweeperParameters::setPointStartTimestamp(uint64_t timestamp) { pointStartTimestamp_.set(timestamp); }

void TrqSweeperParameters::setLastTimestamp(uint64_t timestamp) { lastTimestamp_.set(timestamp); }

void TrqSweeperParameters::setSettlingTime(double seconds) { settlingTime_.set(seconds); }

// A map within the tolerance is not stored either; later ones are compared with the map last
// stored.
void TrqSweeperParameters::setDemodulatorProperties(const DemodulatorPropertiesMap& properties) {
  demodulatorProperties_.set(properties);
}

TrqSweeperParameters::Connection TrqSweeperParameters::connectGridPointIndex(
    const UnlockedSignal<uint64_t>::slot_type& slot, int group) {
  // Lower groups run first, so an observer that must see the effects of the others takes a higher
  // one.
  return gridPointIndex_.changed.connect(group, slot);
}

TrqSweeperParameters::Connection TrqSweeperParameters::connectLastTimestamp(
    const UnlockedSignal<uint64_t>::slot_type& slot) {
  return lastTimestamp_.changed.connect(0, slot);
}

TrqSweeperParameters::Connection TrqSweeperParameters::connectDemodulatorProperties(
    const UnlockedSignal<DemodulatorPropertiesMap>::slot_type& slot) {
  return demodulatorProperties_.changed.connect(0, slot);
}

}  // namespace orvex::detail
