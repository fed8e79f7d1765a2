#pragma once
// The two conversions particular to the TRQ instruments at the edge between
// a session and node data: waveforms written to a generator or envelope node
// go out as 18-bit integer pairs, and scope and demodulator vectors that a
// get returns are decoded as the poll road decodes them.

#include "nodes/common/value_preprocessor.hpp"

#include <cstdint>

namespace orvex {

class ClientSession;
class OxNode;

class TrqWaveformPreprocessor final : public ValuePreprocessor {
 public:
  // Real and imaginary parts are scaled to this full scale.
  static constexpr double kFullScale = 131071.0;

  TrqWaveformPreprocessor() : ValuePreprocessor("TrqWaveformPreprocessor") {}

  // Refuses anything but complex doubles within the unit circle (a part that
  // is no finite number included) before converting anything.
  static void validate(const void* data, uint32_t elementType, uint64_t count);

 private:
  PreprocessedValue doPreprocess(const void* data, uint32_t elementType, uint64_t count) const override;
};

// The process's one instance, made on first use.
TrqWaveformPreprocessor& trqWaveformPreprocessor();

// Scales TRQ scope vectors and converts the timestamp steps of TRQ
// demodulator vectors in every chunk of the node; other nodes stay as they are.
void preprocessTrqVectorData(ClientSession& session, OxNode& node);

}  // namespace orvex
