#pragma once
// What the AWG module knows while it works: its parameter values, the status
// lines collected so far, and the cores that a compile or an upload for its
// device and index involves (filled by the device object).

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::awgmodule {

class AwgDevice;

struct AwgModuleContext {
  std::string device;
  uint64_t index = 0;
  std::string sourceFile;
  std::string sourceString;
  std::string waveforms;
  bool upload = true;
  std::string elfFile;
  bool elfUpload = false;
  int32_t mdsGroup = 0;
  bool compilerStart = false;
  std::ostringstream statusText;
  // Serials of the devices taking part.
  std::vector<std::string> devices;
  // Over all those devices.
  uint64_t totalCores = 0;
  // One device object per core; cores of one device may share one object.
  std::vector<std::shared_ptr<AwgDevice>> cores;
  // The index of each core on its device, parallel to `cores`.
  std::vector<uint64_t> coreIndices;
  // The position in `cores` of the core that leads a synchronised group.
  uint64_t masterCore = 0;
  // The index in the module's own sequencer enable path.
  uint64_t awgIndex = 0;
};

}  // namespace orvex::awgmodule
