#pragma once
// The state the parts of the TRQ sweep engine share: the values that change
// while a sweep runs, each with its observers, and the settings the module
// parameters put in place. Module thread only: the signals take no lock.

#include "api/common/node_path.hpp"
#include "device/common/device_serial.hpp"
#include "device/types/device_type.hpp"
#include "modules/sweeper/sweeper_grid.hpp"

#include <boost/signals2/dummy_mutex.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/signals2/signal_type.hpp>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvex::detail {

// A number that cannot be mixed up with numbers of another meaning.
template <typename T, typename Tag>
class TypedValue {
 public:
  constexpr explicit TypedValue(T value) noexcept : value_(value) {}
  constexpr T value() const noexcept { return value_; }

  friend constexpr bool operator==(TypedValue a, TypedValue b) noexcept { return a.value_ == b.value_; }
  friend constexpr bool operator!=(TypedValue a, TypedValue b) noexcept { return a.value_ != b.value_; }
  friend constexpr bool operator<(TypedValue a, TypedValue b) noexcept { return a.value_ < b.value_; }

 private:
  T value_;
};

struct DemodulatorIndexTag {};
using DemodulatorIndex = TypedValue<uint64_t, DemodulatorIndexTag>;

// Ordered by serial number, then by index.
struct DemodulatorKey {
  DeviceSerial serial;
  DemodulatorIndex index;

  friend bool operator<(const DemodulatorKey& a, const DemodulatorKey& b) noexcept {
    if (a.serial != b.serial) return a.serial < b.serial;
    return a.index < b.index;
  }
  friend bool operator==(const DemodulatorKey& a, const DemodulatorKey& b) noexcept {
    return a.serial == b.serial && a.index == b.index;
  }
};

// The low-pass filter in force on one demodulator.
struct DemodulatorProperties {
  double timeConstant = 0;  // s
  double bandwidth = 0;     // Hz, noise-equivalent
  int64_t order = 0;
};

using DemodulatorPropertiesMap = std::map<DemodulatorKey, DemodulatorProperties>;

// Same keys in the same order, equal orders, time constants and bandwidths
// within one machine epsilon of each other.
bool nearlyEqualProperties(const DemodulatorPropertiesMap& a, const DemodulatorPropertiesMap& b);

// Observers run in ascending group order, within a group in connection
// order, on the caller's thread.
template <typename T>
using UnlockedSignal = typename boost::signals2::signal_type<
    void(T), boost::signals2::keywords::mutex_type<boost::signals2::dummy_mutex>>::type;

// Compared within one machine epsilon, see nearlyEqualProperties.
struct NearlyEqualProperties {
  bool operator()(const DemodulatorPropertiesMap& a, const DemodulatorPropertiesMap& b) const {
    return nearlyEqualProperties(a, b);
  }
};

template <typename T, typename Equal = std::equal_to<T>>
struct ObservableValue {
  std::optional<T> value;
  UnlockedSignal<T> changed;

  // Stores and notifies unless the value is set and equal to the new one
  // (with std::equal_to, NaN equals nothing and always notifies). An
  // observer that throws leaves the value stored and the later observers
  // uncalled.
  void set(const T& newValue) {
    if (value && Equal{}(*value, newValue)) return;
    value = newValue;
    changed(newValue);
  }
};

class TrqSweeperParameters {
 public:
  using Connection = boost::signals2::connection;

  // Throws when no grid point has been set since construction or the last
  // reset: the value 0 would pass for the first point of a sweep.
  uint64_t gridPointIndex() const;
  // 0, 0, NaN and the empty map for a field never set.
  uint64_t pointStartTimestamp() const noexcept { return pointStartTimestamp_.value.value_or(0); }
  uint64_t lastTimestamp() const noexcept { return lastTimestamp_.value.value_or(0); }
  double settlingTime() const noexcept {
    return settlingTime_.value.value_or(std::numeric_limits<double>::quiet_NaN());
  }
  const DemodulatorPropertiesMap& demodulatorProperties() const noexcept;

  void setGridPointIndex(uint64_t index);
  void setPointStartTimestamp(uint64_t timestamp);
  void setLastTimestamp(uint64_t timestamp);
  // Exact comparison: NaN notifies every time.
  void setSettlingTime(double seconds);
  void setDemodulatorProperties(const DemodulatorPropertiesMap& properties);

  // Unset, so that the next set notifies even for the same number; notifies
  // no one now.
  void resetGridPointIndex() noexcept { gridPointIndex_.value.reset(); }

  // The caller keeps the connection as a scoped connection.
  Connection connectGridPointIndex(const UnlockedSignal<uint64_t>::slot_type& slot, int group = 0);
  Connection connectLastTimestamp(const UnlockedSignal<uint64_t>::slot_type& slot);
  Connection connectDemodulatorProperties(const UnlockedSignal<DemodulatorPropertiesMap>::slot_type& slot);

 private:
  ObservableValue<uint64_t> gridPointIndex_;
  ObservableValue<uint64_t> pointStartTimestamp_;
  ObservableValue<uint64_t> lastTimestamp_;
  ObservableValue<double> settlingTime_;
  ObservableValue<DemodulatorPropertiesMap, NearlyEqualProperties> demodulatorProperties_;
};

// The settings the module parameters put in place; the other parts only read
// them.
struct ConstTrqSweeperParameters {
  uint64_t pollTimeout = 500;  // ms
  std::vector<double> gridPoints;
  std::vector<GridPointSettings> gridPointSettings;
  uint64_t averagingSamples = 1;
  double averagingTime = 0.001;  // s
  double averagingTcFactor = 5;
  std::string device;
  double timebase = std::numeric_limits<double>::quiet_NaN();  // s per tick
  DeviceType deviceType;
  std::set<NodePath> subscribedPaths;
  bool phaseUnwrap = false;
  int64_t scanMode = 0;          // 0 sequential, 1 binary, 2 bidirectional, 3 reverse
  int64_t bandwidthControl = 2;  // 0 manual, 1 fixed, 2 automatic
};

}  // namespace orvex::detail
