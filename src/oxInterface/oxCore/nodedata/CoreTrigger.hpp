#pragma once
// What the software triggers of the acquisition and recorder modules share:
// their settings, the base with level finding, holdoff, pre-trigger wait and
// the points of the filtered trigger signal, and the mapping of a trigger source to
// a signal index and to hardware trigger lines.

#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace orvex {

struct PathSignalPair;

// One found trigger: the trigger time in device ticks and the trigger bits
// the kind reports with it.
struct TriggerEvent {
  uint64_t timestamp = 0;
  uint32_t triggerBits = 0;
};

struct TriggerSettings {
  explicit TriggerSettings(uint64_t index) : index(index) {}
  // The re-arm offsets follow the edges that are armed, whichever of the
  // two is set last.
  void setHysteresis(double h);
  void setEdge(uint64_t e);

  std::string triggerNode;
  std::string path;
  std::string triggerPath;
  uint64_t type = 1;
  uint64_t edge = 1;
  uint64_t source = 2;
  uint64_t eventCountMode = 1;
  uint64_t count = 1;
  double level = 0;
  double hysteresis = 0;
  double risingOffset = 0;
  double fallingOffset = 0;
  bool findLevel = false;
  uint64_t holdoffCount = 0;
  double holdoffTime = 0.2;
  double delay = -0.001;
  double duration = 0.01;
  double bandwidth = 0;
  uint64_t bits = 1;
  uint32_t bitmask = 1;
  uint64_t hwTrigSource = 4;
  bool retrigger = false;
  double pulseMin = 0;
  double pulseMax = 0.001;
  bool auxFlag = false;
  uint32_t gridMode = 0;
  uint32_t gridOperation = 1;
  uint32_t gridCols = 512;
  uint32_t gridRows = 1;
  uint32_t gridRepetitions = 1;
  bool gridFlag = false;
  uint32_t gridDirection = 0;
  uint64_t index;
};

class oxTrigger {
 public:
  // `settings` is not owned and must outlive the trigger.
  oxTrigger(const TriggerSettings& settings, double timeBase) : timeBase_(timeBase), settings_(&settings) {}
  virtual ~oxTrigger() = default;
  // Turns one polled event of the node into trigger events appended to
  // `queue`; `limit` bounds the queue unless the settings ask for endless
  // triggering, `timestamp` stands for elements without a time stamp of their
  // own. The base never fires. A trigger is never started over in place: its
  // owner replaces it.
  virtual void process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                       uint64_t timestamp);

  // True once when a found level is ready to be taken.
  bool consumeFoundLevel();
  double foundLevel() const noexcept { return foundLevel_; }
  double foundHysteresis() const noexcept { return foundHysteresis_; }
  // Hands the points of the filtered trigger signal to `chunk`, in order.
  void drainEvents(oxDataChunk<CoreDouble>& chunk);
  // The storage of the points not yet handed over, emptied, for the trigger
  // that replaces this one; and its use by that trigger, so that a new
  // acquisition's trigger does not grow it again from nothing.
  std::vector<CoreDouble> takePointStorage();
  void reusePointStorage(std::vector<CoreDouble> storage);
  // True while the pre-trigger data of a negative delay is still being
  // collected; once over, the wait costs one test per sample.
  bool waitPreTrigger(uint64_t now) { return preTriggerPending_ && preTriggerStep(now); }
  bool holdoffElapsed(uint64_t now) const;
  const TriggerSettings& settings() const noexcept { return *settings_; }
  uint64_t lastTriggerTime() const noexcept { return lastTriggerTick_; }
  double timeBase() const noexcept { return timeBase_; }
  // Takes one value into level finding; returns the samples taken so far.
  uint64_t accumulateFindLevel(uint64_t now, double value);
  // The holdoff step of every condition, once the sample at `now` qualified:
  // false (and one more skipped) while the holdoff lasts, else records a
  // trigger at `triggerTime` and answers true.
  bool acceptTrigger(uint64_t now, uint64_t triggerTime);

 private:
  bool preTriggerStep(uint64_t now);

 protected:
  bool hasTriggered_ = false;
  uint64_t holdoffCounter_ = 0;
  uint64_t lastTriggerTick_ = 0;
  bool levelFound_ = false;
  bool preTriggerPending_ = true;
  bool preTriggerFirst_ = true;
  uint64_t preTriggerEndTick_ = 0;
  double findMin_ = 0;
  double findMax_ = 0;
  double foundLevel_ = 0;
  double foundHysteresis_ = 0;
  uint64_t findStartTick_ = 0;
  uint64_t findDurationTicks_ = 0;
  uint64_t findSampleCount_ = 0;
  std::vector<CoreDouble> pendingEvents_;
  double timeBase_;
  const TriggerSettings* settings_;
};

// The signal index a trigger source names (254: the hardware trigger lines);
// a source that is no trigger source throws OXAPIException.
uint8_t signalIndexFromNode(const PathSignalPair& pair);
// The hardware trigger bits a source names; throws OXAPIException otherwise.
uint32_t hwTriggerIndexFromNode(const PathSignalPair& pair);

// The value of the settings' source in a sample; another source throws
// OXAPIException.
double getDemodSampleValue(const oxTrigger& trigger, const CoreDemodSample& sample);
double getAuxInSampleValue(const oxTrigger& trigger, const CoreAuxInSample& sample);
double getImpedanceSampleValue(const oxTrigger& trigger, const CoreImpedanceSample& sample);

}  // namespace orvex
