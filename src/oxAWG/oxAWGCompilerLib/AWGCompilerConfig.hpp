#pragma once
// The configuration of one compile job. The compiler keeps a reference to
// it, so the caller keeps it alive and unchanged for the compiler's life.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace orvex::awg {

struct AWGCompilerConfig {
  // A device type bit: 1, 2, 4, 8, 16 or 32 (see deviceTypeName).
  uint32_t deviceType = 0;
  uint32_t sampleFormat = 0;
  // NaN: the caller gave no rate; the device's default then applies.
  double sampleRate = std::numeric_limits<double>::quiet_NaN();
  uint32_t waveformMemoryBase = 0;
  uint16_t maxPlayChannels = 2;
  uint16_t maxAuxPlayChannels = 4;
  uint8_t waveformAllocationFlag = 0;
  bool fifoPlayMode = false;
  // 1 and not 0: a group index must lie below it, so 0 would refuse every
  // compile.
  uint64_t groupSize = 1;
  uint64_t awgIndex = 0;
  uint64_t groupIndex = 0;
  std::vector<std::string> deviceOptions;
  uint64_t optimizerFlags = 255;
  // 0x01 instruction list, 0x02 syntax tree, 0x04 prefetch plan, 0x08 scope
  // dump, 0x10 flow-graph JSON, 0x20 machine code.
  uint64_t debugFlags = 0;
  uint64_t unrollLimit = 131072;
  bool sourceLineComments = false;
  bool timingAnalysis = false;
  bool compressSections = false;
  // 0 disables the parsed-waveform cache.
  uint64_t waveCacheLimit = 0;
  std::string waveCacheDirectory;
};

}  // namespace orvex::awg
