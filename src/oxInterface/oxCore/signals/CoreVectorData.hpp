#pragma once
// The value of a vector node: typed elements with a device timestamp, an
// optional extra header that some instruments put in front of the elements,
// and the staging state that rebuilds a vector a device sent in blocks.
//
// Copies share the element and extra-header buffers; nothing changes the
// bytes of a buffer once a vector holds it, so completed vectors may be read
// from several threads and copied for the price of two handles.

#include "io/protocol/device/oxcom/vector_block_header.hpp"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

using VectorBytes = std::vector<uint8_t>;
using SharedVectorBytes = std::shared_ptr<const VectorBytes>;

struct ExtraHeaderVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
};
// "major.minor.patch"
std::string toString(const ExtraHeaderVersion& version);

// The reassembly of one transfer; never shared or copied with the vector.
struct VectorTransferState {
  bool complete = false;
  bool ok = false;
  uint32_t elementType = 0;
  uint32_t blocksReceived = 0;
  uint64_t elementsReceived = 0;
  uint64_t totalElements = 0;
  uint32_t sequenceNumber = 0;
  uint64_t timestamp = 0;
  uint8_t extraHeaderTag = 0;
  uint32_t versionMajor = 0;
  uint32_t versionMinor = 0;
  uint32_t versionPatch = 0;
  uint32_t extraHeaderBytes = 0;
  uint64_t extraHeaderRemaining = 0;
  VectorBytes dataBytes;
  VectorBytes extraHeaderBytesCollected;
};

// The second block reserves the announced size up to this bound; a larger
// transfer grows as its blocks arrive, so a corrupt total cannot claim the
// memory.
constexpr std::size_t kVectorReserveLimitBytes = std::size_t{128} << 20;

class CoreVectorData {
 public:
  static constexpr uint8_t kStatusFailed = 2;

  CoreVectorData();
  explicit CoreVectorData(const std::vector<uint8_t>& elements);
  explicit CoreVectorData(const std::vector<uint16_t>& elements);
  explicit CoreVectorData(const std::vector<uint32_t>& elements);
  explicit CoreVectorData(const std::vector<uint64_t>& elements);
  explicit CoreVectorData(const std::vector<float>& elements);
  explicit CoreVectorData(const std::vector<double>& elements);
  explicit CoreVectorData(const std::vector<std::complex<float>>& elements);
  explicit CoreVectorData(const std::vector<std::complex<double>>& elements);

  // Shares the buffers; the copy starts with a cleared transfer.
  CoreVectorData(const CoreVectorData& other);
  // Shares the buffers and keeps this object's transfer; a vector with an
  // extra header decodes it again into the fields of its own type.
  CoreVectorData& operator=(const CoreVectorData& other);
  virtual ~CoreVectorData() = default;

  // Interprets the extra header; vector types that carry one override this.
  virtual void decodeExtraHeader() {}

  // Feeds one block; true when it ended the transfer, successfully (status
  // 0) or not (status 2). `bytes` holds what the event carries behind the
  // header; a block claiming more is inconsistent.
  bool addBlock(const VectorBlockHeader& block, const uint8_t* bytes, std::size_t available);
  // The same for a block as it lies in an event's value area of `areaBytes`.
  bool addBlock(const uint8_t* area, std::size_t areaBytes);

  void assignDouble(const std::vector<double>& values);
  void assignComplexDouble(const std::vector<std::complex<double>>& values);

  uint64_t elementCount() const noexcept;
  bool isValid() const noexcept { return (status_ & kStatusFailed) == 0 && timestamp_ != 0; }

  uint64_t timestamp() const noexcept { return timestamp_; }
  void setTimestamp(uint64_t timestamp) noexcept { timestamp_ = timestamp; }
  uint8_t status() const noexcept { return status_; }
  uint32_t elementType() const noexcept { return elementType_; }
  const SharedVectorBytes& data() const noexcept { return data_; }
  const SharedVectorBytes& extraHeader() const noexcept { return extraHeader_; }
  uint8_t extraHeaderTag() const noexcept { return extraHeaderTag_; }
  const ExtraHeaderVersion& extraHeaderVersion() const noexcept { return extraHeaderVersion_; }
  const VectorTransferState& transfer() const noexcept { return transfer_; }
  // What the record holds in memory, its shared buffers whole.
  std::size_t memorySize() const noexcept;

 protected:
  void setContents(uint32_t elementType, VectorBytes bytes);

 private:
  bool validateBlock(const VectorBlockHeader& block, std::size_t available) const;
  void startTransfer(const VectorBlockHeader& block);
  void reserveForTotal();
  bool finish();

  uint64_t timestamp_ = 0;
  uint8_t status_ = 0;
  uint32_t elementType_ = 0;
  SharedVectorBytes data_;
  SharedVectorBytes extraHeader_;
  uint8_t extraHeaderTag_ = 0;
  ExtraHeaderVersion extraHeaderVersion_;
  VectorTransferState transfer_;
};

// Copies `count` elements of type `elementType` (0 to 8; "asciiz" as bytes)
// from the caller's memory into `target`; any other type throws
// OXTypeMismatchException.
void assignFromArray(CoreVectorData& target, const void* elements, uint64_t count, uint32_t elementType);

}  // namespace orvex
