/*
 * Gives one-core instruments their shared answers: no FIFO play, an unknown sampling rate, and a
 * compile that involves one core.
 */
#include "modules/awg/src/awg_device.hpp"

#include "modules/awg/src/awg_module_context.hpp"

#include <limits>

namespace orvex::awgmodule {

AwgDevice::AwgDevice(const AwgDeviceDescriptor& descriptor, std::string serial, ClientSession* session)
    : descriptor_(descriptor), session_(session), serial_(std::move(serial)) {}

AwgDevice::~AwgDevice() = default;

bool BasicAwgDevice::doFifoPlay() const { return false; }

double BasicAwgDevice::doSampleRate() const { return std::numeric_limits<double>::quiet_NaN(); }

bool BasicAwgDevice::doAddCores(AwgModuleContext& context, bool /*prepare*/) const {
  // The device list and total are overwritten but cores and indices are appended: a second call
  // without emptying leaves two cores beside a total of 1.
  context.devices = {serial()};
  context.totalCores = 1;
  context.cores.push_back(clone());
  context.coreIndices.push_back(context.index);
  return true;
}

}  // namespace orvex::awgmodule
