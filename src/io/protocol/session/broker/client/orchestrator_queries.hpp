#pragma once
// The two questions a broker asks its orchestrator: which kernel serves a
// device, and which kernel is the orchestrator's own. Every answer, a
// failed call included, arrives as the result's value or carried error; the
// promise itself does not fail. Runs on the loop that owns the capability.

#include "device/common/device_interface.hpp"
#include "device/common/device_serial.hpp"
#include "io/protocol/capnp/orchestrator/orchestrator_protocol.hpp"
#include "orvex/session/session_protocol.capnp.h"
#include "utils/kj/hopefully.hpp"

namespace orvex::broker {

using capnp_orchestrator::KernelDescriptor;

// Sends the serial as "DEV" and its number, the interface as its wire code
// and the flag false.
kj_asio::Hopefully<KernelDescriptor> getKernelInfo(orvex_capnp::Orchestrator::Client& orchestrator,
                                                   const DeviceSerial& serial, DeviceInterface interface);

kj_asio::Hopefully<KernelDescriptor> getSelfKernelInfo(orvex_capnp::Orchestrator::Client& orchestrator);

}  // namespace orvex::broker
