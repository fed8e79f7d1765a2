#pragma once
// Which kind of AWG core serves an instrument, and where on the instrument a
// compiled image goes: the node-path templates, limits and compiler switches
// of each kind. Used with and without a device object (the compile front
// door asks for them directly).

#include "device/types/device_type.hpp"
#include "oxAWG/oxAWGCompilerLib/AWGCompilerConfig.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace orvex {

class ClientSession;
class LazyDeviceType;

// The sequencer a compile is for, as the AWG module's "sequencertype" gives
// it. Only an instrument with both kinds of sequencer needs one but `auto`.
enum : uint32_t {
  sequencerTypeAuto = 0,
  sequencerTypeQa = 1,
  sequencerTypeSg = 2,
};

// Node-path templates use "$device$" (the serial) and "$index$" (the core).
struct AwgDeviceDescriptor {
  // A compiler device type bit (awg::DeviceTypeBit).
  uint32_t awgDeviceType = 0;
  std::string elfDataPath;
  std::string elfProgressPath;
  std::string enablePath;
  // Bytes.
  uint32_t maxElfSize = 0;
  // Where the compiler places the program segment of the image.
  uint32_t baseAddress = 0;
  // The waveform sample format handed to the compiler.
  uint32_t sampleFormat = 0;
  // Every waveform cache allocation in the one slot at address 0.
  bool singleSlot = false;
  // The bitstream revision read before an upload.
  std::string revisionPath;
};

// The compiler device type of an instrument type code; 0 when no AWG serves
// the combination. The sequencer type matters only for TRQQC.
uint32_t awgDeviceTypeOf(DeviceTypeCode typeCode, uint32_t sequencerType);
// Reads the instrument's type from the server; {type code, compiler device
// type}. Read failures propagate.
std::pair<DeviceTypeCode, uint32_t> queryAwgDeviceType(const std::string& serial, ClientSession& session,
                                                       uint32_t sequencerType);
// "Unsupported device or sequencer type (<type name>, sequencer: <word>)."
std::string unsupportedTypeMessage(DeviceTypeCode typeCode, uint32_t sequencerType);

// One builder per compiler device type. Only belmarDescriptor resolves the
// type (its image limit depends on the memory extension option); the others
// never touch it.
AwgDeviceDescriptor vestraDescriptor(LazyDeviceType& type);
AwgDeviceDescriptor belmarDescriptor(LazyDeviceType& type);
AwgDeviceDescriptor tamrikDescriptor(LazyDeviceType& type);
AwgDeviceDescriptor olvaneQaDescriptor(LazyDeviceType& type);
AwgDeviceDescriptor olvaneSgDescriptor(LazyDeviceType& type);
AwgDeviceDescriptor olvaneQcSgDescriptor(LazyDeviceType& type);

// The compiler settings that follow from the kind of core alone: device
// type, sample format, waveform memory base and slot allocation. The rest
// (FIFO play, group, rate, options) depends on the instrument at hand.
void applyDescriptor(const AwgDeviceDescriptor& descriptor, awg::AWGCompilerConfig& config);

}  // namespace orvex
