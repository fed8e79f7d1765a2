#include "oxInterface/oxCore/nodedata/BitTriggers.hpp"

#include "oxInterface/oxCore/nodedata/TriggerInputs.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"

namespace orvex {
namespace {

using trigger_detail::ScalarElement;

uint32_t digitalBits(const CoreDemodSample& s) { return s.dio; }
uint32_t digitalBits(const CoreDioSample& s) { return s.bits; }
uint32_t digitalBits(const CoreImpedanceSample& s) { return s.flags; }

uint32_t digitalEventBits(const CoreDemodSample& s) { return s.trigger; }
uint32_t digitalEventBits(const CoreDioSample& /*s*/) { return 0; }
uint32_t digitalEventBits(const CoreImpedanceSample& s) { return s.trigger; }

// Evaluates every element while no level is asked for (these kinds answer a
// level request at once) and stops at the first trigger that fills the queue.
template <class T, class Evaluate>
void processBitKind(const oxTrigger& trigger, bool& levelFound, const OXEvent& event,
                    std::deque<TriggerEvent>& queue, uint64_t limit, uint64_t timestamp,
                    Evaluate&& evaluate) {
  trigger_detail::forEachElement<T>(event, timestamp, [&](const auto& element) {
    const TriggerSettings& settings = trigger.settings();
    if (settings.findLevel) {
      levelFound = true;
      return true;
    }
    uint32_t bits = 0;
    if (!evaluate(element, bits)) return true;
    queue.push_back({trigger.lastTriggerTime(), bits});
    return settings.auxFlag || queue.size() < limit;
  });
}

}  // namespace

template <class T>
bool oxDigitalTrigger<T>::isTriggered(uint64_t t, uint32_t w) {
  if (waitPreTrigger(t)) return false;
  const TriggerSettings& s = settings();
  const uint32_t pattern = static_cast<uint32_t>(s.bits) & s.bitmask;
  const uint32_t current = w & s.bitmask;
  const uint32_t previous = previousBits_ & s.bitmask;
  bool qualifies = false;
  if (hasPrevious_) {
    if ((s.edge & 1) != 0 && current == pattern && previous != pattern) {
      qualifies = true;
    } else if ((s.edge & 2) != 0 && current != pattern && previous == pattern) {
      qualifies = true;
    }
  }
  const bool fired = qualifies && acceptTrigger(t, t);
  previousBits_ = w;
  hasPrevious_ = true;
  return fired;
}

template <class T>
void oxDigitalTrigger<T>::process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                                  uint64_t timestamp) {
  processBitKind<T>(*this, levelFound_, event, queue, limit, timestamp,
                    [this](const T& sample, uint32_t& bits) {
                      bits = digitalEventBits(sample);
                      return isTriggered(sample.timestamp, digitalBits(sample));
                    });
}

// The mask is 64 bits wide and the word 32: a mask above bit 31 never becomes
// all set, and a mask of 0 is always set, so neither ever fires.
template <class T>
bool oxHWTrigger<T>::isTriggered(uint64_t t, uint32_t w) {
  if (waitPreTrigger(t)) return false;
  const TriggerSettings& s = settings();
  const uint64_t mask = s.hwTrigSource;
  const uint64_t current = w & mask;
  bool qualifies = false;
  if (hasPrevious_) {
    if (current == mask && (s.edge & 1) != 0 && previousBits_ != mask) {
      qualifies = true;
    } else if (current != mask && (s.edge & 2) != 0 && previousBits_ == mask) {
      qualifies = true;
    }
  }
  const bool fired = qualifies && acceptTrigger(t, t);
  previousBits_ = static_cast<uint32_t>(current);
  hasPrevious_ = true;
  return fired;
}

template <class T>
void oxHWTrigger<T>::process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                             uint64_t timestamp) {
  processBitKind<T>(*this, levelFound_, event, queue, limit, timestamp,
                    [this](const T& sample, uint32_t& bits) {
                      bits = sample.trigger;
                      return isTriggered(sample.timestamp, sample.trigger);
                    });
}

template <class T>
bool oxChangeTrigger<T>::isTriggered(uint64_t t, double v) {
  if (waitPreTrigger(t)) return false;
  const uint64_t edge = settings().edge;
  const bool qualifies =
      hasPrevious_ && ((v > previousValue_ && (edge & 1) != 0) || (v < previousValue_ && (edge & 2) != 0));
  const bool fired = qualifies && acceptTrigger(t, t);
  previousValue_ = v;
  hasPrevious_ = true;
  return fired;
}

template <class T>
void oxChangeTrigger<T>::process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                                 uint64_t timestamp) {
  processBitKind<T>(*this, levelFound_, event, queue, limit, timestamp,
                    [this](const ScalarElement& element, uint32_t& bits) {
                      bits = 0;
                      return isTriggered(element.timestamp, element.value);
                    });
}

template <class T>
void oxEventCountTrigger<T>::process(const OXEvent& event, std::deque<TriggerEvent>& queue, uint64_t limit,
                                     uint64_t timestamp) {
  processBitKind<T>(
      *this, levelFound_, event, queue, limit, timestamp, [this](const T& sample, uint32_t& bits) {
        const uint64_t t = sample.timestamp;
        if (waitPreTrigger(t)) return false;
        const uint64_t mode = settings().eventCountMode;
        const bool qualifies = mode == 1 || (mode == 2 && hasPrevious_ && sample.counter > previousCount_);
        previousCount_ = sample.counter;
        hasPrevious_ = true;
        bits = sample.trigger;
        return qualifies && acceptTrigger(t, t);
      });
}

template class oxDigitalTrigger<CoreDemodSample>;
template class oxDigitalTrigger<CoreDioSample>;
template class oxDigitalTrigger<CoreImpedanceSample>;
template class oxHWTrigger<CoreDemodSample>;
template class oxHWTrigger<CoreCounterSample>;
template class oxHWTrigger<CoreImpedanceSample>;
template class oxHWTrigger<CoreTriggerSample>;
template class oxChangeTrigger<double>;
template class oxChangeTrigger<long long>;
template class oxEventCountTrigger<CoreCounterSample>;

}  // namespace orvex
