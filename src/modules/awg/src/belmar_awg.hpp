#pragma once
// The multi-channel AWG instruments (PXAWG4, PXAWG8): several physical cores
// may be joined into one logical AWG (channel grouping), or handed to a
// multi-device synchronisation group whose instruments are compiled and
// uploaded together.

#include "modules/awg/src/awg_device.hpp"

namespace orvex::awgmodule {

class BelmarAwg final : public AwgDevice {
 public:
  // Reads the instrument's type, options and FIFO play node. Throws the
  // unsupported-type error for a type code of another family.
  BelmarAwg(DeviceTypeCode typeCode, const std::string& serial, ClientSession* session);
  BelmarAwg(const BelmarAwg&) = default;

 private:
  bool doFifoPlay() const override { return fifoPlayMode_; }
  // Read afresh at every call.
  double doSampleRate() const override;
  // Channel grouping -1 hands the cores to the synchronisation group of the
  // context's "mds/group"; the group is checked first, and with `prepare`
  // every instrument of it is switched to group play.
  bool doAddCores(AwgModuleContext& context, bool prepare) const override;

  void addGroupedCores(AwgModuleContext& context, int64_t grouping) const;
  // Throws the group's fault when `strict`, else returns false. The
  // context's devices become the group's as read either way.
  bool handleError(AwgModuleContext& context, bool strict) const;
  void addMdsCores(AwgModuleContext& context) const;

  bool fifoPlayMode_ = false;
};

}  // namespace orvex::awgmodule
