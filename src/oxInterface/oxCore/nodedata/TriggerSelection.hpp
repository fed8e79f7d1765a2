#pragma once
// Which software trigger a module builds for its trigger node, from the value
// type of the node's first event and the trigger type of the settings.

#include "oxInterface/oxCore/nodedata/CoreTrigger.hpp"

#include <cstdint>
#include <memory>

namespace orvex {

// The two modules differ for trigger samples (47) and ordinary byte arrays
// (34): the data acquisition module takes the first with a hardware trigger
// whatever the type and ignores the second; the recorder refuses both.
enum class TriggerHost { dataAcquisition, recorder };

// A plain trigger, which never fires, for a value type and trigger type that
// select no kind; a value type no trigger knows throws OXAPIException
// "Unknown event type.".
std::unique_ptr<oxTrigger> makeTrigger(uint32_t valueType, TriggerHost host, const TriggerSettings& settings,
                                       double timeBase);

}  // namespace orvex
