#pragma once
// The loop that an instrument's PID closes through an external device: five
// continuous blocks with dead times in a ring (Input, Demodulator, PID,
// Output, DUT), a summary of the loop's time constants for the gain fit, and
// the transfer functions between two points of the ring. Point k is the
// output of block k.

#include "modules/pid-advisor/pid_advisor_settings.hpp"
#include "modules/pid-advisor/pid_device_record.hpp"
#include "oxControlSystems/TransferFn.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace orvex::pidadvisor {

enum PidBlock : uint64_t {
  kInputBlock = 0,
  kDemodulatorBlock,
  kPidBlock,
  kOutputBlock,
  kDutBlock,
  kBlockCount
};

class PidLoopModel {
 public:
  // Throws the selector lookups' OXException for an unsupported PID input or
  // output selector.
  PidLoopModel(const PidDeviceRecord& device, const PidAdvisorSettings& settings);

  const control::TransferFn& getSystemByIdx(uint64_t index) const;

  // Blocks from point start to point end in signal direction; the whole
  // ring, starting after start, when the two are equal.
  static std::vector<uint64_t> forwardPathIndices(uint64_t start, uint64_t end);
  // The rest of the ring, from the block after end back to start.
  static std::vector<uint64_t> feedbackPathIndices(uint64_t start, uint64_t end);

  PidDeviceRecord device;
  PidAdvisorSettings settings;
  double sumTimeConstants = 0.0;
  double dominantTimeConstant = 0.0;
  int64_t dominantOrder = 1;
  int64_t integratorCount = 0;

 private:
  void enterTimeConstant(double tau, int64_t order);
  void buildInput(int32_t inputKind);
  void buildDemodulator(int32_t inputKind);
  void buildPid();
  void buildOutput(int32_t outputKind);
  void buildDut();

  std::array<control::TransferFn, kBlockCount> blocks_;
};

// The product of the blocks from tfInput to tfOutput of the model's settings,
// or from point 1 around the whole ring when fullLoop is set; 1 for no block.
control::TransferFn forwardPathTransferFn(const PidLoopModel& model, bool fullLoop);
// The product of the remaining blocks; 1 for the whole loop.
control::TransferFn returnPathTransferFn(const PidLoopModel& model, bool fullLoop);

}  // namespace orvex::pidadvisor
