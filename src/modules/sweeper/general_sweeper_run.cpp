// The general engine's module thread: one step polls one event, feeds it to
// the statistics of its node path and moves the sweep on (write a grid
// value, wait until the devices have settled, collect, finish points in scan
// order, start the next loop), then serves saving and reading.
#include "logging/logging.hpp"
#include "modules/sweeper/general_sweeper.hpp"
#include "modules/sweeper/general_sweeper_helpers.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/path_placeholders.hpp"
#include "utils/text/regex.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <thread>

namespace orvex::detail {

using logging::Severity;

namespace {

constexpr std::chrono::milliseconds kPollTimeout{500};
// The two sleeps keep the thread from spinning: the short one follows a poll that brought nothing,
// the longer one replaces polling once the sweep has finished.
constexpr std::chrono::milliseconds kIdleSleep{1};
constexpr std::chrono::milliseconds kFinishedSleep{10};
// The frequency wait of a point gives up after this many times its planned
// settling, and never before the floor.
constexpr double kFrequencyWaitFactor = 20;
// In seconds, and shared by both waits below. A planned 0.1 s gives 20 * 0.1 = 2 s, so the floor
// of 5 s applies; a planned 1 s gives 20 s.
constexpr double kFrequencyWaitFloor = 5;
// Grid values at or below this add no period to the remaining time in finishPoints(), which also
// keeps zero out of the division 1 / value.
constexpr double kOneTenthFrequency = 2e-7;

// Nanoseconds of the host's monotonic clock, so changes of the wall clock do not disturb the
// waits. Use it only for differences between such readings, not against the device ticks in
// events. The wait members use 0 for "no wait running".
int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Types whose value area begins with a 64-bit timestamp, which startSettling() reads at offset 0.
// A type that is neither here nor in untimed() makes it throw, so a new timed type must be added
// here before it can start a point.
bool hasFirstTimestamp(uint32_t valueType) {
  switch (valueType) {
    case 3:
    case 5:
    case 6:
    case 8:
    case 32:
    case 33:
    case 35:
    case 36:
    case 38:
    case 46:
    case 48:
    case 50:
    case 67:
    case 68:
      return true;
    default:
      return false;
  }
}

// Events of these types cannot supply the tick at which settling starts; startSettling() passes
// over them and waits for another event.
bool untimed(uint32_t valueType) {
  return valueType == 1 || valueType == 2 || valueType == 4 || valueType == 7 || valueType == 16;
}

// Hands over the index instead of the demodulator record, because callers need the channel number
// to build node paths.
template <class F>
void forEachUsedDemod(std::vector<DeviceRecord>& records, F f) {
  for (DeviceRecord& record : records) {
    for (std::size_t d = 0; d < record.demods.size(); ++d) {
      if (isUsed(record.demods[d])) f(record, d);
    }
  }
}

}  // namespace

// Commands and the clear request are served in every step, even after the sweep has finished. The
// two time checks follow the dispatch, so an event that ends a wait counts before its time is
// judged, and they also run after an empty poll, so a silent device cannot hold the sweep for
// ever.
void GeneralSweeper::run() {
  processCommands();
  takeClearHistoryRequest(*clearHistoryParam_, [this] {
    if (!results_.empty()) results_.setChunkCount(0);
  });
  if (finished_) {
    std::this_thread::sleep_for(kFinishedSleep);
  } else {
    session().poll(*pollEvent_, kPollTimeout);
    pollEventPosition_ = 0;
    const OXEvent& event = *pollEvent_;
    if (event.valueType == 0 || event.count == 0) {
      std::this_thread::sleep_for(kIdleSleep);
    } else {
      const std::string path = lowerCaseEventPath(event);
      std::shared_ptr<EventStatistics> entry;
      const auto found = statistics_.find(path);
      if (found != statistics_.end()) {
        entry = found->second;
      } else {
        // For a path without statistics, updateStatsList() may supply an entry. If it stays null,
        // the event is dropped unless it comes from the grid node during a frequency wait.
        updateStatsList(path, entry);
      }
      if (entry) {
        dispatchEvent(path, *entry);
      } else if (pointState_ == PointState::awaitFrequency && boost::iends_with(path, gridNode_)) {
        handleGridNodeEvent(path);
      }
    }
    if (pointState_ == PointState::awaitFrequency) checkFrequencyWait();
    if (pointState_ == PointState::collect) checkPointProgress();
  }
  handOverResults();
}

// Lets an event of the grid node itself prove that the oscillator has changed. The whole path must
// match: "/dev12/oscs/0/freq" yields serial "dev12" and oscillator 0, while grid nodes of another
// form are ignored here.
void GeneralSweeper::handleGridNodeEvent(const std::string& path) {
  static const boost::regex& oscillator = orvex::utils::lastingRegex(
      "(\\/(dev[0-9]+)\\/oscs\\/([0-9]+)\\/)freq$", boost::regex::perl | boost::regex::icase);
  boost::smatch match;
  if (!boost::regex_match(path, match, oscillator) || !match[2].matched || !match[3].matched) return;
  const auto index = boost::lexical_cast<uint64_t>(match[3].str());
  if (deviceRecords_.empty()) return;
  // The first record stands in when no serial matches the path, so the list must not be empty at
  // this point.
  DeviceRecord* record = &deviceRecords_.front();
  for (DeviceRecord& candidate : deviceRecords_) {
    if (boost::iequals(candidate.serial, match[2].str())) {
      record = &candidate;
      break;
    }
  }
  noteSeenFrequency(*pollEvent_);
  const bool changed = findFrequencyChange(*pollEvent_, index, *record, expectedFrequency_);
  // Zero stops the clock: checkFrequencyWait() then returns at once.
  if (changed) frequencyWaitStart_ = 0;
  OX_LOG(Severity::debug) << "Oscillator " << index << " on device " << match[2].str() << " result "
                          << (changed ? 1 : 0);
}

// Returns null for an index beyond the records. Callers go on without a record, using the sweep's
// own sample count and the first device's time base.
DeviceRecord* GeneralSweeper::recordAt(uint64_t index) {
  if (index < deviceRecords_.size()) return &deviceRecords_[index];
  return nullptr;
}

void GeneralSweeper::noteMissingRecord(const std::string& what) {
  // One flag covers every kind of missing record, so only the first one is logged and a stream of
  // samples cannot flood the log.
  if (missingRecordLogged_) return;
  missingRecordLogged_ = true;
  OX_LOG(Severity::warning) << "The sweep has no record of " << what
                            << "; its samples are averaged with the sweep's sample count.";
}

void GeneralSweeper::dispatchEvent(const std::string& path, EventStatistics& entry) {
  const OXEvent& event = *pollEvent_;
  // Entries without the mode flag get the timestamp last taken from a flagged demodulator entry.
  // This gives them a time to compare with suppressUntil at the end of this method.
  if (entry.modeFlag()) {
    if (event.valueType == OX_VALUE_TYPE_DEMOD_SAMPLE) referenceTimestamp_ = entry.lastTimestamp();
  } else {
    entry.setLastTimestamp(referenceTimestamp_);
  }
  DeviceRecord* record = recordAt(entry.nodeIndex());
  if (!record) noteMissingRecord("device " + std::to_string(entry.nodeIndex()) + " of " + path);
  noteNotANumber(path, event);
  switch (pointState_) {
    case PointState::nextPoint:
      startPoint(path, entry, record);
      // A self-running AWG steps from its restart on, so the event that
      // starts a loop may already hold the first steps: it is scanned like
      // every later one, or those steps would pass for skipped.
      if (pointState_ == PointState::awgTriggered && gridIsAwgTrigger_)
        collectAwgTriggered(path, entry, record);
      break;
    case PointState::applyPoint:
      applyPoint(path, entry, record);
      break;
    case PointState::awaitFrequency:
      noteSeenFrequency(event);
      // The event that shows the new frequency may already hold samples of the point, so it is
      // collected at once instead of being dropped.
      if (record && findFrequencyChange(event, entry.signalIndex(), *record, expectedFrequency_)) {
        frequencyWaitStart_ = 0;
        collect(path, entry, record);
      }
      break;
    case PointState::awaitFirstSample:
      startSettling(path, entry, record);
      break;
    case PointState::awgTriggered:
      collectAwgTriggered(path, entry, record);
      break;
    case PointState::collect:
      collect(path, entry, record);
      break;
    // This event only closes the loop; its samples are not collected. If another loop follows, the
    // next event with statistics starts its first point.
    case PointState::loopEnd:
      endLoop();
      break;
  }
  // applyPoint() refreshes the suppression once per point. Points below 10 Hz can last long, so it
  // is renewed here whenever the entry's time has reached suppressUntil.
  if (fastMode_ && record && !record->imps.empty() && currentPoint_ < gridValues_.size() &&
      gridValues_[currentPoint_] < 10 && entry.lastTimestamp() >= record->suppressUntil) {
    refreshImpedanceSuppression(*record, entry.lastTimestamp());
  }
}

void GeneralSweeper::collectAwgTriggered(const std::string& path, EventStatistics& entry,
                                         DeviceRecord* record) {
  // Scheduling has to come first, since collect() looks only at scan positions below
  // scheduledPoints_.
  scheduleAwgTriggeredPoints(record ? record->timeBase
                                    : (deviceRecords_.empty() ? 1.0 : deviceRecords_.front().timeBase));
  collect(path, entry, record);
}

// finishedPoints_ is a position in scan order, whereas currentPoint_ indexes the grid and the
// per-point arrays. With a scan order of 2, 0, 1 and one finished point, the next grid index is 0.
void GeneralSweeper::startPoint(const std::string& path, EventStatistics& entry, DeviceRecord* record) {
  const uint64_t n = finishedPoints_;
  if (n >= gridValues_.size()) {
    std::fill(pointSettleStart_.begin(), pointSettleStart_.end(), 0);
    std::fill(pointSettleEnd_.begin(), pointSettleEnd_.end(), 0);
    std::fill(pointDone_.begin(), pointDone_.end(), 0);
    pointState_ = PointState::loopEnd;
    return;
  }
  currentPoint_ = scanOrder_.at(n);
  // The state is stored before the call, so if applyPoint() leaves by an exception, the next
  // dispatched event applies the same point again.
  pointState_ = PointState::applyPoint;
  applyPoint(path, entry, record);
}

void GeneralSweeper::applyPoint(const std::string& /*path*/, EventStatistics& entry, DeviceRecord* record) {
  const uint64_t p = currentPoint_;
  for (DeviceRecord& device : deviceRecords_) {
    // Cleared for each point, because checkFrequencyWait() names the devices whose flag is still
    // unset.
    device.frequencyChangeFound = false;
    for (DemodRecord& demod : device.demods) {
      if (!isUsed(demod)) continue;
      const double r = demod.rate;
      // The largest of three demands wins: a fixed number of samples, a time, and a number of time
      // constants. At 1000 samples per second, 0.25 s gives 250; 5 time constants of 0.01 s give
      // 50; with a minimum of 20 samples the count is 250. The maximum with 0.0 keeps negative
      // products out of the unsigned cast.
      const auto a = static_cast<uint64_t>(std::max(0.0, std::trunc(averagingTime_ * r)));
      const auto b = static_cast<uint64_t>(
          std::max(0.0, std::trunc(r * (averagingTc_ * pointAveragingTc_.at(p)) + 0.5)));
      uint64_t count = std::max({averagingSamples_, a, b});
      if (count == 0) count = 1;
      // Placed after the maximum so that it overrides all three demands.
      if (demod.usedByImpedance && filterMode_ == 0 && pointOnePeriod_.at(p)) count = 1;
      demod.sampleCount = count;
    }
  }
  try {
    // A failed range step is only logged and the point is still measured; exceptions other than
    // OXException do leave the method.
    applyRangeStepping(p);
  } catch (const OXException& e) {
    OX_LOG(Severity::debug) << "Range step of point " << p << " failed: " << e.what();
  }
  if (fastMode_ && bandwidthControl_ != 0) {
    const bool sinc = pointSinc_.at(p) != 0;
    // The filter is written only when it changes. sincActive_ is updated after the writes, so
    // writes that throw are tried again at the next application.
    if (sinc != sincActive_) {
      forEachUsedDemod(deviceRecords_, [&](DeviceRecord& device, std::size_t d) {
        session().setInt(devicePath(device.serial, "/$device$/demods/$demod$/sinc", {{"demod", d}}),
                         sinc ? 1 : 0);
      });
      for (const DeviceRecord& device : deviceRecords_) session().echoDevice(device.serial);
      sincActive_ = sinc;
    }
    if (pointTimeConstant_.at(p) != appliedTimeConstant_) {
      // On an upward step the grid node is first sent 1 % above the target, for instance to 1010
      // for 1000, so it is told to leave the lower frequency before the time constants change. The
      // exact value is written further down, which must stay after this.
      if (bandwidthPerPoint_ && gridValues_.at(p) > currentGridValue_)
        asyncSetDoubleOnAllDevices(gridNode_, 1.01 * gridValues_.at(p));
      forEachUsedDemod(deviceRecords_, [&](DeviceRecord& device, std::size_t d) {
        session().asyncSetDouble(
            devicePath(device.serial, "/$device$/demods/$demod$/timeconstant", {{"demod", d}}),
            pointTimeConstant_.at(p));
      });
      appliedTimeConstant_ = pointTimeConstant_.at(p);
    }
  }
  PointState next = PointState::awaitFirstSample;
  if (awgControl_) {
    // A self-running AWG steps by itself, so only the other kind gets its grid value written here.
    if (!gridIsAwgTrigger_) asyncSetDoubleOnAllDevices("raw/awgs/0/sweeps/0/value", gridValues_.at(p));
    next = PointState::awgTriggered;
  } else if (!fastMode_) {
    // Outside fast mode only the first device's grid node is written, though every device is
    // echoed before the first sample is awaited.
    if (!deviceRecords_.empty())
      session().setDouble(devicePath(deviceRecords_.front().serial, "/$device$/" + gridNode_),
                          gridValues_.at(p));
    if (impAutoRange_ && finishedPoints_ == 0) resetInputRanges();
    for (const DeviceRecord& device : deviceRecords_) session().echoDevice(device.serial);
    next = PointState::awaitFirstSample;
  } else {
    // At the start of each loop the ranges are reset with the node 1 % above the first value; the
    // exact value follows right after.
    if (impAutoRange_ && finishedPoints_ == 0) {
      setDoubleConfirmedOnAllDevices(gridNode_, 1.01 * gridValues_.at(p));
      resetInputRanges();
    }
    if (sincActive_) {
      setDoubleConfirmedOnAllDevices(gridNode_, gridValues_.at(p));
    } else {
      asyncSetDoubleOnAllDevices(gridNode_, gridValues_.at(p));
    }
    expectedFrequency_ = gridValues_.at(p);
    next = PointState::awaitFrequency;
    frequencyWaitStart_ = steadyNow();
    // NaN marks that no frequency has been seen since this point was written, so the message of a
    // failed wait cannot quote one from the previous point.
    lastSeenFrequency_ = std::numeric_limits<double>::quiet_NaN();
  }
  pointState_ = next;
  // Starts the clock of checkPointProgress(), in every mode.
  pointStart_ = steadyNow();
  currentGridValue_ = gridValues_.at(p);
  if (fastMode_ && record && !record->imps.empty() && entry.lastTimestamp() >= record->suppressUntil)
    refreshImpedanceSuppression(*record, entry.lastTimestamp());
}

// Keeps the frequency of the event's newest sample for the message of checkFrequencyWait(); other
// value types leave it unchanged.
void GeneralSweeper::noteSeenFrequency(const OXEvent& event) {
  if (event.count == 0) return;
  if (event.valueType == OX_VALUE_TYPE_DEMOD_SAMPLE) {
    lastSeenFrequency_ = readEventValue<double>(
        event, (event.count - 1) * sizeof(OXDemodSample) + offsetof(OXDemodSample, frequency));
  } else if (event.valueType == OX_VALUE_TYPE_DOUBLE) {
    // Each record takes 16 bytes with its value in the second half: with 3 records the newest
    // value lies at 2 * 16 + 8 = 40.
    constexpr std::size_t kSize = 16;
    lastSeenFrequency_ = readEventValue<double>(event, (event.count - 1) * kSize + 8);
  }
}

void GeneralSweeper::checkFrequencyWait() {
  if (frequencyWaitStart_ == 0 || currentPoint_ >= pointSettlingTime_.size()) return;
  const double planned = pointSettlingTime_[currentPoint_];
  const double bound = std::max(kFrequencyWaitFloor, kFrequencyWaitFactor * planned);
  const double waited = static_cast<double>(steadyNow() - frequencyWaitStart_) * 1e-9;
  if (waited <= bound) return;
  std::string devices;
  for (const DeviceRecord& record : deviceRecords_) {
    if (record.frequencyChangeFound) continue;
    if (!devices.empty()) devices += ", ";
    devices += record.serial;
  }
  std::ostringstream text;
  text.precision(12);
  text << "The sweep gave up waiting for device " << (devices.empty() ? std::string("?") : devices)
       << " to show the frequency " << expectedFrequency_ << " Hz of its grid node " << gridNode_ << " after "
       << bound << " s; the last frequency seen was " << lastSeenFrequency_ << " Hz.";
  // Cleared before the throw, so that a later step does not report the same wait again.
  frequencyWaitStart_ = 0;
  OX_THROW(OXAPIException(text.str()));
}

// Judges only the newest sample and remembers one path. A good sample clears the mark only if it
// comes from that same path, so a working demodulator does not hide a failing one. A second
// failing path replaces the first, which is noted again at its next bad sample.
void GeneralSweeper::noteNotANumber(const std::string& path, const OXEvent& event) {
  if (event.valueType != OX_VALUE_TYPE_DEMOD_SAMPLE || event.count == 0) return;
  // A count beyond the value area has no newest sample within it; the
  // statistics refuse such an event.
  if (event.count > OX_EVENT_DATA_SIZE / sizeof(OXDemodSample)) return;
  const std::size_t last = (event.count - 1) * sizeof(OXDemodSample);
  const double x = readEventValue<double>(event, last + offsetof(OXDemodSample, x));
  const double y = readEventValue<double>(event, last + offsetof(OXDemodSample, y));
  if (std::isnan(x) || std::isnan(y)) {
    notANumberPath_ = path;
  } else if (notANumberPath_ == path) {
    notANumberPath_.clear();
  }
}

// Limits the time of a point only while a path is marked as delivering NaN; a point that is merely
// slow is left to run. The plan adds overhead, settling and averaging: 0.5 s in total allows 20 *
// 0.5 = 10 s.
void GeneralSweeper::checkPointProgress() {
  if (notANumberPath_.empty() || pointStart_ == 0 || currentPoint_ >= pointSettlingTime_.size()) return;
  const uint64_t p = currentPoint_;
  const double planned =
      pointOverhead_ + pointSettlingTime_[p] + averagingTc_ * pointAveragingTc_[p] + averagingTime_;
  const double bound = std::max(kFrequencyWaitFloor, kFrequencyWaitFactor * planned);
  const double waited = static_cast<double>(steadyNow() - pointStart_) * 1e-9;
  if (waited <= bound) return;
  std::ostringstream text;
  text.precision(12);
  text << "The sweep cannot measure the point " << gridValues_.at(p) << " of its grid node " << gridNode_
       << ": the samples of " << notANumberPath_ << " are still not numbers (NaN) after " << bound
       << " s, and a point averages numbers only.";
  pointStart_ = 0;
  OX_THROW(OXAPIException(text.str()));
}

// Takes the first timestamp of the first timed event as the start of settling, so the wait runs on
// the device's clock. A settling of 0.25 s at a time base of 1e-6 s ends 250000 ticks later.
void GeneralSweeper::startSettling(const std::string& path, EventStatistics& entry, DeviceRecord* record) {
  const OXEvent& event = *pollEvent_;
  if (untimed(event.valueType)) return;
  if (!hasFirstTimestamp(event.valueType)) OX_THROW(OXException("Unknown event type."));
  const double timeBase =
      record ? record->timeBase : (deviceRecords_.empty() ? 1.0 : deviceRecords_.front().timeBase);
  const uint64_t p = currentPoint_;
  const auto first = readEventValue<uint64_t>(event, 0);
  pointSettleStart_.at(p) = first;
  pointSettleEnd_.at(p) = first + static_cast<uint64_t>(std::trunc(pointSettlingTime_.at(p) / timeBase));
  // Opens the point to collect(), which therefore has to be called after this.
  ++scheduledPoints_;
  pointState_ = PointState::collect;
  collect(path, entry, record);
}

uint64_t GeneralSweeper::pointSampleCount(const EventStatistics& entry, const DeviceRecord* record) {
  const uint32_t valueType = pollEvent_->valueType;
  if (valueType != OX_VALUE_TYPE_DEMOD_SAMPLE && valueType != OX_VALUE_TYPE_IMPEDANCE_SAMPLE)
    return averagingSamples_;
  if (!record) return averagingSamples_;
  uint64_t demod = entry.signalIndex();
  if (valueType == OX_VALUE_TYPE_IMPEDANCE_SAMPLE) {
    if (demod >= record->imps.size()) {
      noteMissingRecord("impedance channel " + std::to_string(demod) + " of " + record->serial);
      return averagingSamples_;
    }
    // An impedance entry's signal index counts impedance channels, so it must be translated to the
    // demodulator that measures the current before the count can be looked up.
    demod = record->imps[demod].currentDemod;
  }
  if (demod >= record->demods.size()) {
    noteMissingRecord("demodulator " + std::to_string(demod) + " of " + record->serial);
    return averagingSamples_;
  }
  return record->demods[demod].sampleCount;
}

// One event can finish several points: with three scheduled points and the entry at position 1,
// positions 1 and 2 are both tried. The loop stops at the first point whose statistics need more
// data. j is a position in scan order, q the grid index stored with the result.
void GeneralSweeper::collect(const std::string& path, EventStatistics& entry, DeviceRecord* record) {
  uint64_t j = entry.pointIndex();
  bool finishedAny = false;
  while (j < scheduledPoints_) {
    const uint64_t q = scanOrder_.at(j);
    // A point already marked as done is passed over without storing a result, but the entry still
    // advances so that it does not hold back finishPoints().
    if (pointDone_.at(q)) {
      entry.reset();
      ++j;
      entry.setPointIndex(j);
      entry.setReadPosition(0);
      continue;
    }
    const uint64_t n = pointSampleCount(entry, record);
    if (!entry.update(*pollEvent_, pointSettleEnd_.at(q), n)) break;
    storePointResult(path, q, entry);
    entry.reset();
    finishedAny = true;
    ++j;
    entry.setPointIndex(j);
    entry.setReadPosition(0);
  }
  if (finishedAny) finishPoints(path);
}

// A point is finished only when every path that counts has passed it, so the slowest entry
// decides: entries at positions 5, 3 and 4 finish the points before 3. Passive paths and
// demodulators that are not subscribed are left out, as they would otherwise stall the sweep.
void GeneralSweeper::finishPoints(const std::string& path) {
  uint64_t end = scheduledPoints_;
  for (const auto& [entryPath, entry] : statistics_) {
    if (passivePaths_.count(entryPath) != 0) continue;
    if (demodSamplePaths_.count(entryPath) != 0) {
      const DeviceRecord* record = recordAt(entry->nodeIndex());
      if (!record || entry->signalIndex() >= record->demods.size() ||
          !record->demods[entry->signalIndex()].subscribed)
        continue;
    }
    end = std::min(end, entry->pointIndex());
  }
  if (end <= finishedPoints_) return;
  double remaining = remainingTimeEstimate_;
  for (uint64_t i = finishedPoints_; i < end; ++i) {
    const uint64_t q = scanOrder_.at(i);
    if (pointOnePeriod_.at(q) && gridValues_.at(q) > kOneTenthFrequency) remaining -= 1 / gridValues_.at(q);
    remaining -= pointOverhead_ + pointSettlingTime_.at(q) + averagingTc_ * pointAveragingTc_.at(q);
    // The estimate may run out before the points do, so it is held at zero instead of going
    // negative.
    if (remaining < 0) remaining = 0;
  }
  remainingTimeEstimate_ = remaining;
  if (awgControl_) {
    remainingTimeParam_->setDouble(remaining);
  } else {
    const int64_t now = steadyNow();
    lastEstimateTime_ = now;
    const double elapsed = static_cast<double>(now - sweepStartTime_) / 1e9;
    // Scales the plan by the pace so far. With 100 s planned, 60 s remaining and 50 s elapsed, the
    // ratio is 50 / 40 = 1.25 and 75 s are reported. Both times must exceed 10 s, so a short start
    // does not distort the ratio.
    if (elapsed > 10 && totalTimeEstimate_ - remaining > 10)
      timeRatio_ = elapsed / (totalTimeEstimate_ - remaining);
    updateCallCount_ = 0;
    remainingTimeParam_->setDouble(remaining * timeRatio_);
  }
  // Must be read before startPoint() below, which zeroes the settling times once the last point is
  // finished.
  resultTimestamp_ = pointSettleEnd_.at(scanOrder_.at(end - 1));
  results_.setLastTimestamp(path, resultTimestamp_);
  finishedPoints_ = end;
  pointState_ = PointState::nextPoint;
  const auto found = statistics_.find(path);
  // Starts the next point within the same event, which saves waiting for another one. If the path
  // has no entry, the nextPoint state leaves the start to the next dispatched event.
  if (found != statistics_.end()) startPoint(path, *found->second, recordAt(found->second->nodeIndex()));
}

void GeneralSweeper::keepWithinSharedBound() {
  if (results_.keepWithinBound()) boundNotice_.reached(name(), "finished sweeps", moduleMemoryBound());
}

void GeneralSweeper::endLoop() {
  ++loopIndex_;
  results_.finishLastChunks();
  if (results_.keepWithinBound()) boundNotice_.reached(name(), "finished sweeps", moduleMemoryBound());
  // The index has already been incremented, so a loop count of 1 ends after the first pass. Once
  // finished_ is set, run() no longer polls.
  if (!endless_ && loopIndex_ >= loopCount_) {
    if (currentPoint_ < pointSettleEnd_.size()) resultTimestamp_ = pointSettleEnd_[currentPoint_];
    finished_.exchange(true);
    return;
  }
  finishedPoints_ = 0;
  currentPoint_ = scanOrder_.empty() ? 0 : scanOrder_.front();
  scheduledPoints_ = 0;
  lastSampleTimestamp_ = 0;
  std::fill(pointSettleStart_.begin(), pointSettleStart_.end(), 0);
  std::fill(pointSettleEnd_.begin(), pointSettleEnd_.end(), 0);
  std::fill(pointDone_.begin(), pointDone_.end(), 0);
  // Every entry must return to position 0. Left at the end of the old loop, it would stay at or
  // above scheduledPoints_ and collect() would skip the new loop's points.
  for (auto& [entryPath, entry] : statistics_) {
    entry->setPointIndex(0);
    entry->setReadPosition(0);
  }
  if (bandwidthControl_ == 0) {
    for (DeviceRecord& record : deviceRecords_) {
      for (std::size_t d = 0; d < record.demods.size(); ++d) {
        const DemodRecord& demod = record.demods[d];
        if (!demod.subscribed) continue;
        session().asyncSetInt(devicePath(record.serial, "/$device$/demods/$demod$/order", {{"demod", d}}),
                              static_cast<int64_t>(demod.order));
        session().asyncSetDouble(
            devicePath(record.serial, "/$device$/demods/$demod$/timeconstant", {{"demod", d}}),
            demod.timeConstant);
      }
    }
  }
  // Restarted only after the counters and marks are cleared, so the new steps are not counted on
  // top of the old loop's.
  if (awgControl_) restartAwgSweep();
  pointState_ = PointState::nextPoint;
  remainingTimeEstimate_ = totalTimeEstimate_;
  if (!awgControl_) {
    timeRatio_ = 1.0;
    sweepStartTime_ = steadyNow();
    lastEstimateTime_ = sweepStartTime_;
  }
  // Reached only when another loop follows, which then gets a chunk of its own.
  results_.addChunk();
}

}  // namespace orvex::detail
