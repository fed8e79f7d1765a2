/*
 * Reads the values of polled events straight from their bytes into the accumulator of a sample
 * kind until a grid point has enough of them. makeEventStatistics picks the class for a value
 * type, and Reader<T> tells its update the record size, the accumulator and how one record is
 * added. Between calls the object keeps the read position and the last time stamp, so an event
 * that holds more values than a point needs is continued for the next point. reset must come
 * before update, because it puts the accumulator of the right kind in place.
 */
#include "modules/sweeper/event_statistics.hpp"

#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/mem/unaligned.hpp"

#include "api/common/event_record.hpp"

#include <cmath>
#include <string>
#include <type_traits>

namespace orvex::detail {
namespace {

// Records lie at arbitrary byte offsets in the event, so a value is loaded as unaligned; casting
// the pointer and reading through it would be undefined behaviour.
template <class V>
V at(const uint8_t* record, std::size_t offset) {
  return loadUnaligned<V>(record + offset);
}

// How a kind reads one record: its size, its accumulator, and whether a
// record moves the last timestamp (only a NaN double does not). Plain
// values (value types 1 and 2) have no time stamp.
template <class T>
struct Reader {
  // Kinds without a specialization stop here: they have no stride and no add, which is why update
  // must branch with if constexpr before it names either.
  static constexpr bool accumulates = false;
  using Accumulator = RunningStatistics;
};

template <>
struct Reader<double> {
  static constexpr bool accumulates = true;
  using Accumulator = RunningStatistics;
  // A time stamp of 8 bytes, then a value of 8 bytes. A plain record is the value alone, so add
  // skips 8 bytes and shares addPlain.
  static constexpr std::size_t stride = 16;
  static bool isPlain(uint32_t valueType) { return valueType == OX_VALUE_TYPE_DOUBLE_UNTIMED; }
  static bool addPlain(Accumulator& a, const uint8_t* r) {
    const double v = at<double>(r, 0);
    // A NaN would spoil the mean of the whole point. The false also keeps update from taking this
    // record's time stamp as the last one.
    if (std::isnan(v)) return false;
    a.add(v);
    return true;
  }
  static bool add(Accumulator& a, const uint8_t* r) { return addPlain(a, r + 8); }
};

template <>
struct Reader<long long> {
  static constexpr bool accumulates = true;
  using Accumulator = RunningStatistics;
  static constexpr std::size_t stride = 16;
  static bool isPlain(uint32_t valueType) { return valueType == OX_VALUE_TYPE_INTEGER_UNTIMED; }
  static bool addPlain(Accumulator& a, const uint8_t* r) {
    // Averages are kept as double, so integers beyond 2^53 in magnitude may be rounded here.
    a.add(static_cast<double>(at<int64_t>(r, 0)));
    return true;
  }
  static bool add(Accumulator& a, const uint8_t* r) { return addPlain(a, r + 8); }
};

template <>
struct Reader<CoreCounterSample> {
  static constexpr bool accumulates = true;
  using Accumulator = RunningStatistics;
  static constexpr std::size_t stride = 16;
  static bool isPlain(uint32_t) { return false; }
  static bool add(Accumulator& a, const uint8_t* r) {
    // The counter is a signed 32-bit number right after the time stamp; the last 4 bytes of the
    // record are not read.
    a.add(static_cast<double>(at<int32_t>(r, 8)));
    return true;
  }
};

template <>
struct Reader<CoreDemodSample> {
  static constexpr bool accumulates = true;
  using Accumulator = DemodSampleStatistics;
  static constexpr std::size_t stride = 64;
  static bool isPlain(uint32_t) { return false; }
  // A sample without x or y is left out by the accumulator, yet the device
  // did deliver it: the time stamp moves on.
  static bool add(Accumulator& a, const uint8_t* r) {
    CoreDemodSample sample;
    sample.copyFrom(r);
    a.add(sample);
    return true;
  }
};

template <>
struct Reader<CoreAuxInSample> {
  static constexpr bool accumulates = true;
  using Accumulator = AuxInSampleStatistics;
  static constexpr std::size_t stride = 24;
  static bool isPlain(uint32_t) { return false; }
  static bool add(Accumulator& a, const uint8_t* r) {
    // Only the value at byte 8 is averaged; bytes 16 to 23 of the record are not read.
    a.ch0.add(at<double>(r, 8));
    return true;
  }
};

template <>
struct Reader<CoreImpedanceSample> {
  static constexpr bool accumulates = true;
  using Accumulator = ImpedanceSampleStatistics;
  static constexpr std::size_t stride = 80;
  static bool isPlain(uint32_t) { return false; }
  static bool add(Accumulator& a, const uint8_t* r) {
    CoreImpedanceSample sample;
    sample.copyFrom(r);
    a.add(sample);
    return true;
  }
};

// The value area of an event is fixed; a count that does not fit it would
// have update read past the record.
void checkValueArea(const OXEvent& event, std::size_t stride) {
  // Dividing the area instead of multiplying the count cannot overflow, however large the count
  // is. The division rounds down: 100 bytes at a stride of 16 would allow 6 values, and a count of
  // 7 is refused.
  if (event.count > OX_EVENT_DATA_SIZE / stride) {
    OX_THROW(OXAPIException("The event of " + eventPathString(event) + " holds " +
                            std::to_string(event.count) + " values of " + std::to_string(stride) +
                            " bytes, more than its value area."));
  }
}

}  // namespace

// Replaces the accumulator by an empty one of this kind, which is also what std::get in update
// relies on. The read position and the last time stamp are left alone, so a reset between two
// points does not lose the place in an event.
template <class T>
void BasicEventStatistics<T>::reset() {
  using Accumulator = typename Reader<T>::Accumulator;
  // Decided at compile time: an accumulator that can be made from a bool is given the phase
  // unwrapping setting, the others have no use for it.
  if constexpr (std::is_constructible_v<Accumulator, bool>) {
    statistics() = Accumulator(unwrapPhase());
  } else {
    statistics() = Accumulator();
  }
}

// Adds the values from the read position on whose time is past fromTimestamp. True means that the
// point is complete and values are left over. With maxCount 3 and an event of 5 values, values 0
// to 2 are added, the call returns true at position 3, and the next point starts there. An event
// of exactly 3 values returns false, and the point is reported complete only when another value
// turns up.
template <class T>
bool BasicEventStatistics<T>::update(const OXEvent& event, uint64_t fromTimestamp, uint64_t maxCount) {
  using R = Reader<T>;
  if constexpr (!R::accumulates) {
    return EventStatistics::update(event, fromTimestamp, maxCount);
  } else {
    auto& accumulator = std::get<typename R::Accumulator>(statistics());
    // The layout follows the value type of this event, not the hasTimestamps flag given at
    // construction.
    const bool plain = R::isPlain(event.valueType);
    const std::size_t stride = plain ? 8 : R::stride;
    // Must come before the loop, which trusts the count for its pointer arithmetic.
    checkValueArea(event, stride);
    const uint64_t entry = readPosition();
    uint64_t last = lastTimestamp();
    for (uint64_t i = entry; i < event.count; ++i) {
      // Before each value: a point that is complete leaves the value for
      // the next point.
      if (accumulator.count() >= maxCount) {
        setReadPosition(i);
        setLastTimestamp(last);
        return true;
      }
      const uint8_t* record = event.data + i * stride;
      if constexpr (std::is_same_v<T, double> || std::is_same_v<T, long long>) {
        if (plain) {
          // Values without time stamps count once the sweeper's clock, kept
          // in the last timestamp, is past the settling.
          if (last > fromTimestamp) R::addPlain(accumulator, record);
          continue;
        }
      }
      const uint64_t timestamp = at<uint64_t>(record, 0);
      // The comparison is strict: a value stamped exactly fromTimestamp is not counted.
      if (timestamp > fromTimestamp && R::add(accumulator, record)) last = timestamp;
    }
    // Lets the time move on even if no value was added. With stamps 100, 110 and 120, a
    // fromTimestamp of 200 and a last time stamp of 50, nothing counts, yet the last time stamp
    // becomes 100.
    if (!plain && entry < event.count) {
      const uint64_t first = at<uint64_t>(event.data + entry * stride, 0);
      if (first > last) last = first;
    }
    setLastTimestamp(last);
    return false;
  }
}

// The member templates are defined in this source file, so a kind that makeEventStatistics uses
// must be instantiated here; a new kind needs its own line.
template class BasicEventStatistics<double>;
template class BasicEventStatistics<long long>;
template class BasicEventStatistics<CoreCounterSample>;
template class BasicEventStatistics<CoreDemodSample>;
template class BasicEventStatistics<CoreAuxInSample>;
template class BasicEventStatistics<CoreImpedanceSample>;
template class BasicEventStatistics<CoreScopeWave>;
template class BasicEventStatistics<CorePwaWave>;
template class BasicEventStatistics<CoreDioSample>;
template class BasicEventStatistics<std::string>;
template class BasicEventStatistics<CoreString>;
template class BasicEventStatistics<CoreTreeChange>;
template class BasicEventStatistics<CoreAsyncReply>;
template class BasicEventStatistics<CoreVectorData>;

namespace {

template <class T>
std::shared_ptr<EventStatistics> made(bool hasTimestamps, uint64_t nodeIndex = 0, uint64_t signalIndex = 0,
                                      bool unwrapPhase = false) {
  auto statistics =
      std::make_shared<BasicEventStatistics<T>>(hasTimestamps, nodeIndex, signalIndex, unwrapPhase);
  // Done here rather than in the constructor, so that the object leaves with the accumulator of
  // its kind and can be updated at once.
  statistics->reset();
  return statistics;
}

}  // namespace

std::shared_ptr<EventStatistics> makeEventStatistics(uint32_t valueType, uint32_t apiLevel,
                                                     uint64_t nodeIndex, uint64_t signalIndex,
                                                     bool unwrapPhase) {
  // The timed and untimed forms of a value share one class and differ in the flag. Kinds that do
  // not average are made as well, so their paths have an entry even though no point completes on
  // them.
  switch (valueType) {
    case OX_VALUE_TYPE_DOUBLE_UNTIMED:
      return made<double>(false);
    case OX_VALUE_TYPE_DOUBLE:
      return made<double>(true);
    case OX_VALUE_TYPE_INTEGER_UNTIMED:
      return made<long long>(false);
    case OX_VALUE_TYPE_INTEGER:
      return made<long long>(true);
    case OX_VALUE_TYPE_COUNTER_SAMPLE:
      return made<CoreCounterSample>(true);
    case OX_VALUE_TYPE_DEMOD_SAMPLE:
      return made<CoreDemodSample>(true, nodeIndex, signalIndex, unwrapPhase);
    case OX_VALUE_TYPE_AUXIN_SAMPLE:
      return made<CoreAuxInSample>(true);
    case OX_VALUE_TYPE_IMPEDANCE_SAMPLE:
      return made<CoreImpedanceSample>(true, nodeIndex, signalIndex, unwrapPhase);
    case OX_VALUE_TYPE_SCOPE_WAVE_LEVEL1:
      return made<CoreScopeWave>(false);
    case OX_VALUE_TYPE_SCOPE_WAVE_LEVEL4:
    case OX_VALUE_TYPE_SCOPE_WAVE_LEVEL5:
      return made<CoreScopeWave>(true);
    case OX_VALUE_TYPE_PWA_WAVE:
      return made<CorePwaWave>(true);
    case OX_VALUE_TYPE_DIO_SAMPLE:
      return made<CoreDioSample>(true);
    case OX_VALUE_TYPE_BYTE_ARRAY_UNTIMED:
      return made<std::string>(false);
    case OX_VALUE_TYPE_BYTE_ARRAY:
      return apiLevel >= 6 ? made<CoreString>(true) : made<std::string>(true);
    case OX_VALUE_TYPE_TREE_CHANGE_UNTIMED:
      return made<CoreTreeChange>(false);
    case OX_VALUE_TYPE_TREE_CHANGE:
      return made<CoreTreeChange>(true);
    case OX_VALUE_TYPE_ASYNC_REPLY:
      return made<CoreAsyncReply>(true);
    case OX_VALUE_TYPE_VECTOR_DATA:
      return made<CoreVectorData>(true);
    default:
      OX_THROW(OXAPIException("Unknown event type."));
  }
}

}  // namespace orvex::detail
