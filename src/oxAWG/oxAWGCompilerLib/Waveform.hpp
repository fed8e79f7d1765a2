#pragma once
// One waveform of a compiled program: where it came from, its samples, and
// the marks and places that the wave index assignment, the prefetch
// planning and the wave memory allocation give it. Shared between the
// wavetable, which never removes one, and its users.

#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxAWG/oxAWGCompilerLib/Signal.hpp"
#include "oxAWG/oxAWGUtils/Value.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvex::awg {

// The bytes of samples that a waveform of `length` frames of `channels`
// takes on the device: its length raised to the granularity and the
// shortest length, whole bytes. Saturates instead of wrapping for lengths
// no memory holds.
uint64_t waveformDeviceSize(const DeviceConstants& constants, uint64_t length, uint64_t channels);
// The same raised to a multiple of 64: what it takes of wave memory.
uint64_t waveformAllocationSize(const DeviceConstants& constants, uint64_t length, uint64_t channels);

struct Waveform {
  enum Origin : uint32_t {
    // A ".csv" or ".txt" file of the waveform folder, parsed when first needed.
    textFile = 0,
    // A raw binary file, registered with its samples.
    binaryFile = 1,
    // A waveform function's result, a wave variable, a copy or a filler.
    generated = 2,
  };

  // The file a waveform was read from; the text-file parser and the parsed
  // waveform cache keep their state about the file here.
  struct File {
    explicit File(std::string path_) : path(std::move(path_)) {}
    std::string path;
    int32_t kind = 0;
    int32_t channelsInColumns = 1;
    int32_t rawIntegers = 1;
    std::vector<uint32_t> key;
  };

  Waveform(std::string name, uint32_t origin, const DeviceConstants& deviceConstants);

  // Samples per channel on the device: 0 for an empty waveform, else the
  // length rounded up to the granularity and raised to the device minimum.
  // The length counts as its low 32 bits.
  uint64_t deviceLength() const;
  // Bytes the samples take on the device.
  uint64_t deviceSize() const;
  // Bytes reserved in wave memory: the device size rounded up to 64.
  uint64_t allocationSizeNeeded() const;

  std::string name;
  uint32_t origin;
  std::shared_ptr<File> file;
  bool markedForLoad = false;
  bool prefetchHint = false;
  uint32_t address = 0;
  std::string functionName;
  std::vector<Value> arguments;
  uint32_t useCount = 1;
  bool modified = false;
  bool cacheHeld = false;
  bool notUnique = false;
  uint32_t playConfig = 0;
  uint32_t alignment;
  uint32_t allocationSize = 0;
  bool fixedAllocation = false;
  bool cached = false;
  int32_t line = -1;
  int32_t index = -1;
  uint32_t minLength;
  // The source text of the call that generated it, long argument lists cut.
  std::string callText;
  const DeviceConstants* deviceConstants;
  Signal signal;
};

using WaveformPtr = std::shared_ptr<Waveform>;

}  // namespace orvex::awg
