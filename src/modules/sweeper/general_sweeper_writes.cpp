// The general engine's writes on every device, the AWG that steps the grid
// itself, and the impedance analyser's ranging and one-period averaging.
#include "api/common/node_path.hpp"
#include "logging/logging.hpp"
#include "modules/common/demodulator_filter.hpp"
#include "modules/common/save_interface.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "modules/sweeper/general_sweeper_helpers.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace orvex::detail {

using logging::Severity;

namespace {

// Seconds; refreshImpedanceSuppression converts this to device ticks with each record's own time
// base.
constexpr double kSuppressSeconds = 10;
constexpr double kLowestRange = 1e-7;
constexpr double kOnePeriodBandwidth = 100;
constexpr double kOnePeriodSettling = 0.2;
constexpr double kLowFrequency = 2e-7;
constexpr unsigned kStepIndexShift = 18;

// Where the samples that carry an AWG trigger word keep it.
struct TriggerLayout {
  std::size_t recordSize;
  std::size_t triggerOffset;
};

// Empty for a value type without a known trigger word. scheduleAwgTriggeredPoints tests for that
// and leaves quietly, while the readers below go through requireTriggerLayout, which throws.
std::optional<TriggerLayout> triggerLayoutOf(uint32_t valueType) {
  switch (valueType) {
    case OX_VALUE_TYPE_DEMOD_SAMPLE:
      return TriggerLayout{64, 44};
    case OX_VALUE_TYPE_IMPEDANCE_SAMPLE:
      return TriggerLayout{80, 44};
    case OX_VALUE_TYPE_COUNTER_SAMPLE:
      return TriggerLayout{16, 12};
    default:
      return std::nullopt;
  }
}

TriggerLayout requireTriggerLayout(const OXEvent& event) {
  const auto layout = triggerLayoutOf(event.valueType);
  if (!layout) throwStructValueMissing();
  return *layout;
}

// The time stamp is the first field of a record, so no field offset is added: record 2 of a
// demodulator event is read at byte 2 * 64 = 128.
uint64_t timestampAt(const OXEvent& event, std::size_t record) {
  return readEventValue<uint64_t>(event, record * requireTriggerLayout(event).recordSize);
}

// Record 2 of a demodulator event has its trigger word at byte 2 * 64 + 44 = 172.
uint32_t triggerWordAt(const OXEvent& event, std::size_t record) {
  const TriggerLayout layout = requireTriggerLayout(event);
  return readEventValue<uint32_t>(event, record * layout.recordSize + layout.triggerOffset);
}

}  // namespace

// ---- writes on every device -------------------------------------------

template <class Write>
void GeneralSweeper::onAllDevices(const std::string& relative, Write write) {
  // The memory holds the paths of one relative path at a time. Emptying it together with changing
  // the key keeps a path made for the former node from being written to.
  if (relative != devicePathsRelative_) {
    devicePaths_.clear();
    devicePathsRelative_ = relative;
  }
  // Each path is made just before its write, as without the memory: a path
  // that cannot be made fails after the writes on the devices before it.
  // A record whose serial changed gets its path made again.
  for (std::size_t i = 0; i < deviceRecords_.size(); ++i) {
    const DeviceRecord& record = deviceRecords_[i];
    // Entry i belongs to device i. If making a path or a write threw in an earlier call, the
    // vector is shorter than the device list, and this branch goes on filling it from there.
    if (i == devicePaths_.size()) {
      devicePaths_.push_back({record.serial, devicePath(record.serial, "/$device$/" + relative)});
    } else if (devicePaths_[i].serial != record.serial) {
      devicePaths_[i] = {record.serial, devicePath(record.serial, "/$device$/" + relative)};
    }
    // The path is a reference into devicePaths_, so a write must not call back into onAllDevices:
    // another relative path would clear the vector under it.
    write(record, devicePaths_[i].path);
  }
}

void GeneralSweeper::setDoubleOnAllDevices(const std::string& relative, double value) {
  onAllDevices(relative,
               [&](const DeviceRecord&, const NodePath& path) { session().setDouble(path, value); });
}

void GeneralSweeper::asyncSetDoubleOnAllDevices(const std::string& relative, double value) {
  onAllDevices(relative,
               [&](const DeviceRecord&, const NodePath& path) { session().asyncSetDouble(path, value); });
}

void GeneralSweeper::setIntOnAllDevices(const std::string& relative, int64_t value) {
  onAllDevices(relative, [&](const DeviceRecord&, const NodePath& path) { session().setInt(path, value); });
}

void GeneralSweeper::asyncSetIntOnAllDevices(const std::string& relative, int64_t value) {
  onAllDevices(relative,
               [&](const DeviceRecord&, const NodePath& path) { session().asyncSetInt(path, value); });
}

void GeneralSweeper::setDoubleConfirmedOnAllDevices(const std::string& relative, double value) {
  onAllDevices(relative, [&](const DeviceRecord& record, const NodePath& path) {
    if (record.isKt2) {
      // The old server has no synchronising set: the echo orders the write
      // before the read-back, which arrives as poll data.
      session().setDouble(path, value);
      session().echoDevice(record.serial);
      session().getValueAsPollData(path);
    } else {
      session().syncSetDouble(path, value);
    }
  });
}

// ---- AWG-controlled sweeps --------------------------------------------

void GeneralSweeper::restartAwgSweep() {
  try {
    // The sweep is switched off first, configured, and enabled only by the last write, so the AWG
    // does not start on half of the new settings. A write that throws skips the ones after it, the
    // enable included.
    setIntOnAllDevices("raw/awgs/0/sweeps/0/enable", 0);
    setDoubleOnAllDevices("raw/awgs/0/sweeps/0/duration", 100.0);
    // Mode 0 goes with a grid made of the AWG's own trigger index and has the AWG count through
    // the samples. Otherwise mode 1 is used with a count of 1, and the AWG is told which node to
    // step.
    setIntOnAllDevices("raw/awgs/0/sweeps/0/mode", gridIsAwgTrigger_ ? 0 : 1);
    if (gridIsAwgTrigger_) {
      setIntOnAllDevices("raw/awgs/0/sweeps/0/count", static_cast<int64_t>(sampleCount_));
    } else {
      setIntOnAllDevices("raw/awgs/0/sweeps/0/count", 1);
      for (const DeviceRecord& record : deviceRecords_) {
        // This cannot go through onAllDevices with one shared value: the string written is itself
        // a path that contains the serial of the device it is written to.
        session().setString(devicePath(record.serial, "/$device$/raw/awgs/0/sweeps/0/node"),
                            devicePath(record.serial, "/$device$/" + gridNode_).str());
      }
    }
    setIntOnAllDevices("raw/awgs/0/sweeps/0/enable", 1);
  } catch (const OXException&) {
    // The failure ends here, so the caller is not told that the AWG was left unstarted.
    OX_LOG(Severity::warning) << "Could not restart AWG. Is the AWG available on the specified device?";
  }
}

// Turns rising edges of the masked trigger bits into started grid points. Each edge takes the next
// point in scan order and sets its settling window from the edge's time stamp. True when at least
// one point was scheduled. pollEvent_ must be set, as it is dereferenced before any test.
bool GeneralSweeper::scheduleAwgTriggeredPoints(double timeBase) {
  const OXEvent& event = *pollEvent_;
  if (!triggerLayoutOf(event.valueType) || event.count == 0) return false;
  const uint64_t last = timestampAt(event, event.count - 1);
  // An event whose last sample is not newer than the newest one handled is dropped whole; its
  // edges would otherwise schedule further points.
  if (last <= lastSampleTimestamp_) return false;
  const uint64_t pointCount = gridValues_.size();
  // This only logs. The bounds test at the rising edge below is what keeps scanOrder_ from being
  // read past its end.
  if (scheduledPoints_ >= pointCount) OX_LOG(Severity::status) << "Large trigger index " << scheduledPoints_;
  bool scheduled = false;
  // With an AWG trigger grid the step in the trigger word should equal the number of points
  // scheduled so far. For other grids the step is not compared and this stays 0.
  uint32_t expectedStep = gridIsAwgTrigger_ ? static_cast<uint32_t>(scheduledPoints_) : 0;
  for (std::size_t r = 0; r < event.count; ++r) {
    const uint32_t trigger = triggerWordAt(event, r);
    if ((trigger & awgTriggerMask_) != 0) {
      const uint32_t step = trigger >> kStepIndexShift;
      if (gridIsAwgTrigger_ && step > expectedStep) {
        // Example: with 3 points scheduled and step 5 arriving, reached is 5. Scan positions 3 and
        // 4 are marked done without data, and the edge test below can then schedule position 5,
        // after which step 6 is expected.
        const uint64_t reached = scheduledPoints_ + (step - expectedStep);
        // A step beyond the grid ends the reading of this event, before any point is marked as
        // skipped.
        if (reached >= pointCount) break;
        // Steps the AWG made without the sweeper seeing their start.
        for (uint64_t k = scheduledPoints_; k < reached; ++k) pointDone_.at(scanOrder_.at(k)) = 1;
        scheduledPoints_ = reached;
      }
      // Only the change from clear to set starts a point, so a trigger held over many samples
      // counts once. The previous word is a member, which carries the comparison across the border
      // between two events.
      if ((previousTriggerBits_ & awgTriggerMask_) == 0 && scheduledPoints_ < pointCount) {
        const uint64_t q = scanOrder_.at(scheduledPoints_);
        const uint64_t timestamp = timestampAt(event, r);
        pointSettleStart_.at(q) = timestamp;
        // Rounding up keeps the window from being shorter than the settling time: 0.6 s at a time
        // base of 0.25 s is 2.4 ticks and becomes 3.
        pointSettleEnd_.at(q) =
            timestamp + static_cast<uint64_t>(std::ceil(pointSettlingTime_.at(q) / timeBase));
        ++scheduledPoints_;
        scheduled = true;
        expectedStep = gridIsAwgTrigger_ ? static_cast<uint32_t>(scheduledPoints_) : 0;
      }
    }
    previousTriggerBits_ = trigger;
  }
  lastSampleTimestamp_ = last;
  return scheduled;
}

// ---- impedance ranging --------------------------------------------------

void GeneralSweeper::refreshImpedanceSuppression(DeviceRecord& record, uint64_t timestamp) {
  for (std::size_t i = 0; i < record.imps.size(); ++i) {
    if (!record.imps[i].enabled) continue;
    session().asyncSetInt(devicePath(record.serial, "/$device$/imps/$imp$/auto/suppress", {{"imp", i}}), 1);
  }
  // Dividing by the time base gives ticks: at 0.5 s per tick the suppression lasts until timestamp
  // + 20. The deadline moves even when no impedance channel is enabled.
  record.suppressUntil = timestamp + static_cast<uint64_t>(kSuppressSeconds / record.timeBase);
}

void GeneralSweeper::resetInputRanges() {
  // Ranges are reset only before the first point has finished; later in the sweep,
  // applyRangeStepping triggers the range changes instead.
  if (finishedPoints_ != 0 || !impAutoRange_) return;
  for (const DeviceRecord& record : deviceRecords_) {
    if (record.family == familyKt2) continue;
    const auto path = [&](const char* pattern) { return devicePath(record.serial, pattern); };
    // The handler sits inside the loop, so a device that refuses a write loses its own remaining
    // writes but does not keep the next devices from being reset.
    try {
      if (record.family == familyNp) session().setDouble(path("/$device$/currins/0/range"), 1e-6);
      session().setInt(path("/$device$/raw/impedance/minmaxreset"), 1);
      if (allCurrentInputsBelow8_) session().setInt(path("/$device$/currins/0/autorange"), 1);
      if (allVoltageInputsBelow8_) session().setInt(path("/$device$/sigins/0/autorange"), 1);
    } catch (const OXException& e) {
      OX_LOG(Severity::debug) << "Input range reset of " << record.serial << " failed: " << e.what();
    }
  }
}

// Must run before currentGridValue_ is moved to the new point, since that member is read here as
// the previous frequency. Errors are logged and swallowed, so a failed range step does not stop
// the sweep.
void GeneralSweeper::applyRangeStepping(uint64_t index) {
  try {
    if (impRangeStepping_ && allCurrentInputsBelow8_ && !frequencyLimits_.empty()) {
      const double f = gridValues_.at(index);
      // Each entry pairs a range with the frequency above which it applies, and the search relies
      // on those frequencies descending. With limits 1000, 100 and 10, a frequency of 500 finds
      // the entry of 100. A frequency at or below the lowest limit finds none and leaves the range
      // alone.
      const auto band =
          std::find_if(frequencyLimits_.begin(), frequencyLimits_.end(),
                       [f](const std::pair<double, double>& limit) { return limit.second < f; });
      if (band != frequencyLimits_.end()) {
        const auto k = static_cast<std::size_t>(band - frequencyLimits_.begin());
        const double range = band->first == 0 ? kLowestRange : band->first;
        const double previous = currentGridValue_;
        // Saves the write while the sweep stays in one band. In the example above band 1 reaches
        // from above 100 up to and including 1000: coming from 300 writes nothing, coming from
        // 2000 writes the range. The first point has no predecessor and writes.
        const bool sameBand =
            finishedPoints_ > 0 &&
            (k == 0 ? previous > frequencyLimits_[0].second
                    : frequencyLimits_[k].second < previous && previous <= frequencyLimits_[k - 1].second);
        if (!sameBand) asyncSetDoubleOnAllDevices("raw/currins/0/rangestep/minrange", range);
      }
    }
    if (impAutoRange_ && finishedPoints_ > 0) {
      if (allCurrentInputsBelow8_) {
        // When both kinds of input qualify, one shared trigger steps them together; the two
        // separate triggers serve the cases where only one kind does.
        asyncSetIntOnAllDevices(
            allVoltageInputsBelow8_ ? "raw/impedance/rangesteptrigger" : "currins/0/rangestep/trigger", 1);
      } else if (allVoltageInputsBelow8_) {
        asyncSetIntOnAllDevices("sigins/0/rangestep/trigger", 1);
      }
    }
  } catch (const OXException& e) {
    OX_LOG(Severity::debug) << "Range step at point " << index << " failed: " << e.what();
  }
}

// ---- one-period averaging -----------------------------------------------

void GeneralSweeper::applyOnePeriodPoints(double rate) {
  if (!anyImpOnePeriod_) return;
  for (uint64_t i = 0; i < gridValues_.size(); ++i) {
    const double f = gridValues_[i];
    if (!exceedsRatioLimit(f, rate)) continue;
    // The point's old share is taken out before its times are recomputed and the new share is
    // added after, so the total stays in step with the arrays. The period added below is not part
    // of what is taken out, so a second run over the same estimate would count it twice.
    totalTimeEstimate_ -= averagingTc_ * pointAveragingTc_[i] + pointSettlingTime_[i];
    recomputeOnePeriodPoint(i);
    totalTimeEstimate_ += averagingTc_ * pointAveragingTc_[i] + pointSettlingTime_[i];
    // One period of the signal, for example 2 s at 0.5 Hz. The limit keeps zero out of the
    // division and the addition below 5e6 s.
    if (f > kLowFrequency) totalTimeEstimate_ += 1 / f;
  }
}

void GeneralSweeper::recomputeOnePeriodPoint(uint64_t index) {
  const DemodulatorFilter filter(effectiveOrder_);
  pointSinc_.at(index) = 0;
  pointOnePeriod_.at(index) = 1;
  // Under automatic bandwidth both values derive from the same 3 dB bandwidth, at most 100: a
  // maximum of 1000 gives 100, a maximum of 10 stays 10. This must come before the settling time,
  // which uses the new time constant. Other modes keep the time constant already set.
  if (bandwidthControl_ == 2) {
    const double bandwidth = std::min(maxBandwidth_, kOnePeriodBandwidth);
    pointBandwidth_.at(index) = filter.bandwidth3dBToNep(bandwidth);
    pointTimeConstant_.at(index) = filter.bandwidth3dBToTc(bandwidth);
  }
  if (filterMode_ != 0) {
    // The longest of three times wins. A filter that settles in 8 time constants of 0.05 s needs
    // 0.4 s, which exceeds the floor of 0.2 s; a settlingTime_ of 1 s would override both.
    pointSettlingTime_.at(index) =
        std::max(filter.settlingTimeInTc(settlingInaccuracy_) * pointTimeConstant_.at(index),
                 std::max(kOnePeriodSettling, settlingTime_));
    pointAveragingTc_.at(index) = pointTimeConstant_.at(index);
  } else {
    pointSettlingTime_.at(index) = kOnePeriodSettling;
    pointAveragingTc_.at(index) = 0;
  }
}

}  // namespace orvex::detail
