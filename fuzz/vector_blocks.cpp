// Vector blocks as they lie in poll events (a 296-byte header and the
// elements): a transfer rebuilt from blocks that a device, a server or a
// corrupted stream may send in any order and shape, into the plain vector
// or one of the instrument record types that decode an extra header. A
// block never makes the vector read beyond it; a completed transfer holds
// exactly the bytes it announced.
//
// Input: one byte picks the vector type, then blocks, each a u16 length and
// that many bytes (a heap block of exactly that length).

#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"
#include "oxInterface/oxCore/signals/TrqVectorData.hpp"
#include "utils/vector/vector_element_type.hpp"

#include "fuzz_support.hpp"

#include <memory>
#include <vector>

namespace {

std::unique_ptr<orvex::CoreVectorData> makeVector(uint8_t kind) {
  switch (kind % 5) {
    case 1:
      return std::make_unique<orvex::TrqScopeVectorData>();
    case 2:
      return std::make_unique<orvex::TrqDemodulatorVectorData>();
    case 3:
      return std::make_unique<orvex::TrqResultLoggerVectorData>();
    case 4:
      return std::make_unique<orvex::TrqWaveformVectorData>();
    default:
      return std::make_unique<orvex::CoreVectorData>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  const uint8_t kind = input.u8();
  const bool plain = kind % 5 == 0;
  std::unique_ptr<orvex::CoreVectorData> vector = makeVector(kind);
  while (input.remaining() > 0) {
    const std::string bytes = input.take(input.u16());
    const std::vector<uint8_t> area(bytes.begin(), bytes.end());
    bool ended = false;
    if (!orvex::fuzz::refusedOrDone([&] { ended = vector->addBlock(area.data(), area.size()); })) continue;
    if (!ended || vector->status() != 0) continue;
    const uint32_t elementBytes =
        vector->elementType() > 8
            ? 0
            : orvex::elementSize(static_cast<OXVectorElementType_enum>(vector->elementType()));
    OX_FUZZ_CHECK(elementBytes != 0);
    if (plain) {
      OX_FUZZ_CHECK(vector->data()->size() + vector->extraHeader()->size() ==
                    vector->transfer().totalElements * elementBytes);
    }
    (void)orvex::toWords(*vector);
    // A copy shares the completed buffers and starts with a cleared transfer.
    const orvex::CoreVectorData copy(*vector);
    OX_FUZZ_CHECK(copy.data() == vector->data() && copy.transfer().blocksReceived == 0);
  }
  return 0;
}
