#include "oxInterface/oxCore/nodedata/TriggerSelection.hpp"

#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/BitTriggers.hpp"
#include "oxInterface/oxCore/nodedata/LevelTriggers.hpp"
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"
#include "utils/exceptions/exceptions.hpp"

namespace orvex {
namespace {

enum TriggerType : uint64_t {
  kAnalogEdge = 1,
  kDigital = 2,
  kPulse = 3,
  kTrackingEdge = 4,
  kChange = 5,
  kHardware = 6,
  kTrackingPulse = 7,
  kEventCount = 8,
};

template <class T>
std::unique_ptr<oxTrigger> levelKind(uint64_t type, const TriggerSettings& s, double timeBase) {
  switch (type) {
    case kAnalogEdge:
      return std::make_unique<oxAnalogTrigger<T>>(s, timeBase);
    case kPulse:
      return std::make_unique<oxPulseTrigger<T>>(s, timeBase);
    case kTrackingEdge:
      return std::make_unique<oxTrackingEdgeTrigger<T>>(s, timeBase);
    case kTrackingPulse:
      return std::make_unique<oxTrackingPulseTrigger<T>>(s, timeBase);
    default:
      return nullptr;
  }
}

template <class T>
std::unique_ptr<oxTrigger> scalarKind(uint64_t type, const TriggerSettings& s, double timeBase) {
  if (type == kAnalogEdge) return std::make_unique<oxAnalogTrigger<T>>(s, timeBase);
  if (type == kChange) return std::make_unique<oxChangeTrigger<T>>(s, timeBase);
  return nullptr;
}

std::unique_ptr<oxTrigger> selected(uint32_t valueType, TriggerHost host, const TriggerSettings& s,
                                    double timeBase, bool& known) {
  known = true;
  const uint64_t type = s.type;
  switch (valueType) {
    case OX_VALUE_TYPE_DOUBLE_UNTIMED:
    case OX_VALUE_TYPE_DOUBLE:
      return scalarKind<double>(type, s, timeBase);
    case OX_VALUE_TYPE_INTEGER_UNTIMED:
    case OX_VALUE_TYPE_INTEGER:
      return scalarKind<long long>(type, s, timeBase);
    case OX_VALUE_TYPE_DEMOD_SAMPLE:
    case OX_VALUE_TYPE_IMPEDANCE_SAMPLE: {
      const bool demod = valueType == OX_VALUE_TYPE_DEMOD_SAMPLE;
      if (type == kDigital) {
        if (demod) return std::make_unique<oxDigitalTrigger<CoreDemodSample>>(s, timeBase);
        return std::make_unique<oxDigitalTrigger<CoreImpedanceSample>>(s, timeBase);
      }
      if (type == kHardware) {
        if (demod) return std::make_unique<oxHWTrigger<CoreDemodSample>>(s, timeBase);
        return std::make_unique<oxHWTrigger<CoreImpedanceSample>>(s, timeBase);
      }
      return demod ? levelKind<CoreDemodSample>(type, s, timeBase)
                   : levelKind<CoreImpedanceSample>(type, s, timeBase);
    }
    case OX_VALUE_TYPE_AUXIN_SAMPLE:
      return levelKind<CoreAuxInSample>(type, s, timeBase);
    case CoreScopeWave::kValueTypeV1:
    case CoreScopeWave::kValueTypeV2:
    case CoreScopeWave::kValueTypeV3:
      if (type == kAnalogEdge) return std::make_unique<oxAnalogTrigger<CoreScopeWave>>(s, timeBase);
      return nullptr;
    case OX_VALUE_TYPE_DIO_SAMPLE:
      if (type == kDigital) return std::make_unique<oxDigitalTrigger<CoreDioSample>>(s, timeBase);
      return nullptr;
    case OX_VALUE_TYPE_PWA_WAVE:
      if (type == kAnalogEdge) return std::make_unique<oxAnalogTrigger<CorePwaWave>>(s, timeBase);
      return nullptr;
    case OX_VALUE_TYPE_COUNTER_SAMPLE:
      if (type == kHardware) return std::make_unique<oxHWTrigger<CoreCounterSample>>(s, timeBase);
      if (type == kEventCount) return std::make_unique<oxEventCountTrigger<CoreCounterSample>>(s, timeBase);
      return nullptr;
    case CoreTriggerSample::kValueType:
      if (host == TriggerHost::dataAcquisition) {
        return std::make_unique<oxHWTrigger<CoreTriggerSample>>(s, timeBase);
      }
      break;
    case OX_VALUE_TYPE_BYTE_ARRAY_UNTIMED:
    case OX_VALUE_TYPE_TREE_CHANGE_UNTIMED:
    case OX_VALUE_TYPE_BYTE_ARRAY:
    case OX_VALUE_TYPE_TREE_CHANGE:
    case OX_VALUE_TYPE_ASYNC_REPLY:
    case OX_VALUE_TYPE_VECTOR_DATA:
      return nullptr;
    default:
      break;
  }
  // Value type 34 is known to the data acquisition module only.
  known = valueType == OX_VALUE_TYPE_COMPLEX && host == TriggerHost::dataAcquisition;
  return nullptr;
}

}  // namespace

std::unique_ptr<oxTrigger> makeTrigger(uint32_t valueType, TriggerHost host, const TriggerSettings& settings,
                                       double timeBase) {
  bool known = false;
  std::unique_ptr<oxTrigger> trigger = selected(valueType, host, settings, timeBase, known);
  if (!known) OX_THROW(OXAPIException("Unknown event type."));
  if (!trigger) trigger = std::make_unique<oxTrigger>(settings, timeBase);
  return trigger;
}

}  // namespace orvex
