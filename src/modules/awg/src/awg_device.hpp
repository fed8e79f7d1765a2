#pragma once
// The AWG cores of one instrument as the sequencer compiler and the AWG
// module see them: the node paths and compiler settings of the instrument
// (its descriptor), its FIFO play mode and sampling rate, and which cores a
// compile or an upload involves. This file holds the instruments with one
// core per compile; the multi-channel family is BelmarAwg.

#include "oxInterface/oxCore/seqc/awg_device_descriptor.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"

#include <memory>
#include <string>

namespace orvex::awgmodule {

struct AwgModuleContext;

// Immutable once made. The session is not owned and must outlive the object
// and every copy of it.
class AwgDevice {
 public:
  AwgDevice(const AwgDeviceDescriptor& descriptor, std::string serial, ClientSession* session);
  virtual ~AwgDevice();
  AwgDevice& operator=(const AwgDevice&) = delete;

  const AwgDeviceDescriptor& descriptor() const noexcept { return descriptor_; }
  const std::string& serial() const noexcept { return serial_; }
  ClientSession* session() const noexcept { return session_; }

  // Whether the cores play in FIFO play mode; the compiler refuses a program
  // whose device type demands the other mode.
  bool fifoPlay() const { return doFifoPlay(); }
  // Hz; NaN when the object does not know it.
  double sampleRate() const { return doSampleRate(); }
  // Adds the cores that a compile or an upload for the context's device and
  // index involves to the context (the caller empties its cores first).
  // `prepare`: the result is about to be used, so the device may be set up
  // for it. False when the cores cannot be used.
  bool addCores(AwgModuleContext& context, bool prepare) const { return doAddCores(context, prepare); }

 protected:
  AwgDevice(const AwgDevice&) = default;

 private:
  virtual bool doFifoPlay() const = 0;
  virtual double doSampleRate() const = 0;
  virtual bool doAddCores(AwgModuleContext& context, bool prepare) const = 0;

  AwgDeviceDescriptor descriptor_;
  ClientSession* session_;
  std::string serial_;
};

// One core per compile: the context's index on the object's own device.
class BasicAwgDevice : public AwgDevice {
 public:
  using AwgDevice::AwgDevice;

  virtual std::shared_ptr<AwgDevice> clone() const = 0;

 private:
  bool doFifoPlay() const override;
  double doSampleRate() const override;
  bool doAddCores(AwgModuleContext& context, bool prepare) const override;
};

// A one-core instrument kind, told apart from the others by the builder of
// its descriptor alone.
template <AwgDeviceDescriptor (*makeDescriptor)(LazyDeviceType&)>
class OneCoreAwg final : public BasicAwgDevice {
 public:
  OneCoreAwg(const std::string& serial, ClientSession* session)
      : BasicAwgDevice(describe(serial, session), serial, session) {}

  std::shared_ptr<AwgDevice> clone() const override { return std::make_shared<OneCoreAwg>(*this); }

 private:
  // The builders of these kinds never resolve the type, so none is read.
  static AwgDeviceDescriptor describe(const std::string& serial, ClientSession* session) {
    LazyDeviceType type = session ? LazyDeviceType(*session, serial) : LazyDeviceType(DeviceType());
    return makeDescriptor(type);
  }
};

using VestraAwg = OneCoreAwg<vestraDescriptor>;
using TamrikAwg = OneCoreAwg<tamrikDescriptor>;
using OlvaneQaAwg = OneCoreAwg<olvaneQaDescriptor>;
using OlvaneSgAwg = OneCoreAwg<olvaneSgDescriptor>;
using OlvaneQcSgAwg = OneCoreAwg<olvaneQcSgDescriptor>;

}  // namespace orvex::awgmodule
