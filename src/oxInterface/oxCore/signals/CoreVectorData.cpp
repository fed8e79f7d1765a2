#include "oxInterface/oxCore/signals/CoreVectorData.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/vector/vector_element_type.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace orvex {
namespace {

using logging::Severity;

uint32_t sizeOf(uint32_t elementType) noexcept {
  return elementType > 8 ? 0 : elementSize(static_cast<OXVectorElementType_enum>(elementType));
}

// Never destroyed: the library's threads may still make vectors as the
// process exits.
const SharedVectorBytes& emptyBytes() {
  static const auto* empty = new const SharedVectorBytes(std::make_shared<const VectorBytes>());
  return *empty;
}

template <class T>
VectorBytes bytesOf(const std::vector<T>& elements) {
  VectorBytes bytes(elements.size() * sizeof(T));
  if (!bytes.empty()) std::memcpy(bytes.data(), elements.data(), bytes.size());
  return bytes;
}

template <class T>
std::vector<T> elementsAt(const void* from, uint64_t count) {
  std::vector<T> elements(static_cast<std::size_t>(count));
  if (count != 0) std::memcpy(elements.data(), from, elements.size() * sizeof(T));
  return elements;
}

}  // namespace

std::string toString(const ExtraHeaderVersion& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.patch);
}

CoreVectorData::CoreVectorData() : data_(emptyBytes()), extraHeader_(emptyBytes()) {}

CoreVectorData::CoreVectorData(const std::vector<uint8_t>& elements) : CoreVectorData() {
  setContents(OX_VECTOR_ELEMENT_UINT8, bytesOf(elements));
}
CoreVectorData::CoreVectorData(const std::vector<uint16_t>& elements) : CoreVectorData() {
  setContents(OX_VECTOR_ELEMENT_UINT16, bytesOf(elements));
}
CoreVectorData::CoreVectorData(const std::vector<uint32_t>& elements) : CoreVectorData() {
  setContents(OX_VECTOR_ELEMENT_UINT32, bytesOf(elements));
}
CoreVectorData::CoreVectorData(const std::vector<uint64_t>& elements) : CoreVectorData() {
  setContents(OX_VECTOR_ELEMENT_UINT64, bytesOf(elements));
}
CoreVectorData::CoreVectorData(const std::vector<float>& elements) : CoreVectorData() {
  setContents(OX_VECTOR_ELEMENT_FLOAT, bytesOf(elements));
}
CoreVectorData::CoreVectorData(const std::vector<double>& elements) : CoreVectorData() {
  setContents(OX_VECTOR_ELEMENT_DOUBLE, bytesOf(elements));
}
CoreVectorData::CoreVectorData(const std::vector<std::complex<float>>& elements) : CoreVectorData() {
  setContents(OX_VECTOR_ELEMENT_COMPLEX_FLOAT, bytesOf(elements));
}
CoreVectorData::CoreVectorData(const std::vector<std::complex<double>>& elements) : CoreVectorData() {
  setContents(OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, bytesOf(elements));
}

CoreVectorData::CoreVectorData(const CoreVectorData& other)
    : timestamp_(other.timestamp_),
      status_(other.status_),
      elementType_(other.elementType_),
      data_(other.data_),
      extraHeader_(other.extraHeader_),
      extraHeaderTag_(other.extraHeaderTag_),
      extraHeaderVersion_(other.extraHeaderVersion_) {}

CoreVectorData& CoreVectorData::operator=(const CoreVectorData& other) {
  if (this == &other) return *this;
  timestamp_ = other.timestamp_;
  status_ = other.status_;
  elementType_ = other.elementType_;
  data_ = other.data_;
  extraHeader_ = other.extraHeader_;
  extraHeaderTag_ = other.extraHeaderTag_;
  extraHeaderVersion_ = other.extraHeaderVersion_;
  if (!extraHeader_->empty()) decodeExtraHeader();
  return *this;
}

void CoreVectorData::setContents(uint32_t elementType, VectorBytes bytes) {
  elementType_ = elementType;
  data_ = std::make_shared<const VectorBytes>(std::move(bytes));
}

void CoreVectorData::assignDouble(const std::vector<double>& values) {
  setContents(OX_VECTOR_ELEMENT_DOUBLE, bytesOf(values));
}

void CoreVectorData::assignComplexDouble(const std::vector<std::complex<double>>& values) {
  setContents(OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, bytesOf(values));
}

uint64_t CoreVectorData::elementCount() const noexcept {
  const uint32_t size = sizeOf(elementType_);
  return size == 0 ? 0 : data_->size() / size;
}

bool CoreVectorData::addBlock(const uint8_t* area, std::size_t areaBytes) {
  if (areaBytes < kVectorBlockHeaderSize) {
    OX_LOG(Severity::error) << "Vector transfer: block of " << areaBytes
                            << " bytes is shorter than its header";
    return false;
  }
  return addBlock(readVectorBlockHeader(area), vectorBlockElements(area), areaBytes - kVectorBlockHeaderSize);
}

bool CoreVectorData::validateBlock(const VectorBlockHeader& block, std::size_t available) const {
  const uint32_t size = sizeOf(block.elementType);
  if (block.blockNumber == 0) {
    if ((block.flags & kVectorBlockFailed) != 0) {
      OX_LOG(Severity::error) << "Vector transfer: transfer from device failed with flags "
                              << static_cast<unsigned>(block.flags);
      return false;
    }
    if (block.blockOffset != 0) {
      OX_LOG(Severity::error) << "Vector transfer: invalid block offset " << block.blockOffset
                              << " for the first block";
      return false;
    }
    if (size == 0) {
      OX_LOG(Severity::error) << "Vector transfer: invalid vector element type "
                              << static_cast<unsigned>(block.elementType);
      return false;
    }
    // The byte size of the whole transfer must be representable, or every
    // later size computed from it is meaningless.
    if (block.totalElements > std::numeric_limits<uint64_t>::max() / size) {
      OX_LOG(Severity::error) << "Vector transfer: total elements " << block.totalElements
                              << " exceed the addressable size";
      return false;
    }
  } else {
    const VectorTransferState& t = transfer_;
    if (!t.ok) {
      OX_LOG(Severity::error) << "Vector transfer: skipped block " << block.blockNumber
                              << " due to previous errors";
      return false;
    }
    if (block.sequenceNumber != t.sequenceNumber) {
      OX_LOG(Severity::error) << "Vector transfer: sequence number has changed during transfer: "
                              << t.sequenceNumber << "->" << block.sequenceNumber;
      return false;
    }
    if (block.elementType != t.elementType) {
      OX_LOG(Severity::error) << "Vector transfer: element type has changed during transfer: "
                              << t.elementType << "->" << static_cast<unsigned>(block.elementType);
      return false;
    }
    if (block.blockNumber != t.blocksReceived) {
      OX_LOG(Severity::error) << "Vector transfer: lost block(s) " << t.blocksReceived << " - "
                              << (block.blockNumber - 1);
      return false;
    }
    if (block.blockOffset != t.elementsReceived) {
      OX_LOG(Severity::error) << "Vector transfer: block offset inconsistency " << t.elementsReceived
                              << " != " << block.blockOffset;
      return false;
    }
    if (block.totalElements != t.totalElements) {
      OX_LOG(Severity::error) << "Vector transfer: total elements inconsistency " << t.totalElements
                              << " != " << block.totalElements;
      return false;
    }
  }
  // The elements must lie within what the event carries.
  if (static_cast<uint64_t>(block.blockElements) * size > available) {
    OX_LOG(Severity::error) << "Vector transfer: block " << block.blockNumber << " announces "
                            << static_cast<uint64_t>(block.blockElements) * size
                            << " bytes, its event carries " << available;
    return false;
  }
  return true;
}

void CoreVectorData::startTransfer(const VectorBlockHeader& block) {
  VectorTransferState& t = transfer_;
  t.elementType = block.elementType;
  t.extraHeaderTag = orvex::extraHeaderTag(block.extraHeaderInfo);
  t.versionMajor = extraHeaderVersionMajor(block.extraHeaderInfo);
  t.versionMinor = extraHeaderVersionMinor(block.extraHeaderInfo);
  t.versionPatch = 0;
  t.extraHeaderBytes = extraHeaderWords(block.extraHeaderInfo) * 4;
  t.extraHeaderRemaining = t.extraHeaderBytes;
  t.sequenceNumber = block.sequenceNumber;
  t.blocksReceived = 0;
  t.elementsReceived = 0;
  t.totalElements = block.totalElements;
  // Fresh arrays: the previous transfer's bytes went into the vector's
  // buffers, which copies may still share.
  t.dataBytes = VectorBytes();
  t.extraHeaderBytesCollected = VectorBytes();
  const uint64_t totalBytes = block.totalElements * sizeOf(block.elementType);
  t.extraHeaderBytesCollected.reserve(std::min<std::size_t>(t.extraHeaderBytes, totalBytes));
  t.ok = true;
}

bool CoreVectorData::addBlock(const VectorBlockHeader& block, const uint8_t* bytes, std::size_t available) {
  VectorTransferState& t = transfer_;
  if (block.blockNumber == 0) t.timestamp = block.timestamp;
  if (!validateBlock(block, available)) {
    if ((block.flags & kVectorBlockFailed) != 0) t.complete = true;
    t.ok = false;
  } else {
    if (block.blockNumber == 0) startTransfer(block);
    const uint64_t n = t.elementsReceived + block.blockElements;
    if (n > t.totalElements) {
      OX_LOG(Severity::error) << "Vector transfer: received " << n << " elements, > " << t.totalElements
                              << " expected total elements";
      t.ok = false;
    } else {
      const std::size_t b = static_cast<std::size_t>(block.blockElements) * sizeOf(t.elementType);
      // The data buffer is sized for the announced total once a second block
      // shows the transfer is real: a stream of first blocks that each
      // announce a large total then costs no allocation at all.
      if (block.blockNumber == 1) reserveForTotal();
      const std::size_t header = static_cast<std::size_t>(std::min<uint64_t>(b, t.extraHeaderRemaining));
      t.extraHeaderBytesCollected.insert(t.extraHeaderBytesCollected.end(), bytes, bytes + header);
      t.extraHeaderRemaining -= header;
      t.dataBytes.insert(t.dataBytes.end(), bytes + header, bytes + b);
      t.blocksReceived += 1;
      t.elementsReceived = n;
      if (n >= t.totalElements) t.complete = true;
    }
  }
  if (!t.complete) return false;
  return finish();
}

void CoreVectorData::reserveForTotal() {
  VectorTransferState& t = transfer_;
  const uint64_t totalBytes = t.totalElements * sizeOf(t.elementType);
  if (totalBytes > t.extraHeaderBytes) {
    t.dataBytes.reserve(static_cast<std::size_t>(
        std::min<uint64_t>(totalBytes - t.extraHeaderBytes, kVectorReserveLimitBytes)));
  }
}

bool CoreVectorData::finish() {
  VectorTransferState& t = transfer_;
  if (t.ok) {
    extraHeaderTag_ = t.extraHeaderTag;
    extraHeaderVersion_ = ExtraHeaderVersion{t.versionMajor, t.versionMinor, t.versionPatch};
    // New buffers: copies of the previous vector keep their bytes.
    data_ = std::make_shared<const VectorBytes>(std::move(t.dataBytes));
    extraHeader_ = std::make_shared<const VectorBytes>(std::move(t.extraHeaderBytesCollected));
    t.dataBytes = VectorBytes();
    t.extraHeaderBytesCollected = VectorBytes();
    t.complete = false;
    t.ok = false;
    status_ = 0;
    decodeExtraHeader();
  } else {
    status_ = kStatusFailed;
    t.complete = false;
  }
  timestamp_ = t.timestamp;
  elementType_ = t.elementType;
  return true;
}

void assignFromArray(CoreVectorData& target, const void* elements, uint64_t count, uint32_t elementType) {
  switch (elementType) {
    case OX_VECTOR_ELEMENT_UINT8:
    case OX_VECTOR_ELEMENT_ASCIIZ:
      target = CoreVectorData(elementsAt<uint8_t>(elements, count));
      return;
    case OX_VECTOR_ELEMENT_UINT16:
      target = CoreVectorData(elementsAt<uint16_t>(elements, count));
      return;
    case OX_VECTOR_ELEMENT_UINT32:
      target = CoreVectorData(elementsAt<uint32_t>(elements, count));
      return;
    case OX_VECTOR_ELEMENT_UINT64:
      target = CoreVectorData(elementsAt<uint64_t>(elements, count));
      return;
    case OX_VECTOR_ELEMENT_FLOAT:
      target = CoreVectorData(elementsAt<float>(elements, count));
      return;
    case OX_VECTOR_ELEMENT_DOUBLE:
      target = CoreVectorData(elementsAt<double>(elements, count));
      return;
    case OX_VECTOR_ELEMENT_COMPLEX_FLOAT:
      target = CoreVectorData(elementsAt<std::complex<float>>(elements, count));
      return;
    case OX_VECTOR_ELEMENT_COMPLEX_DOUBLE:
      target = CoreVectorData(elementsAt<std::complex<double>>(elements, count));
      return;
    default:
      OX_THROW(OXTypeMismatchException("Unknown vector element type " + std::to_string(elementType)));
  }
}

std::size_t CoreVectorData::memorySize() const noexcept {
  std::size_t bytes = sizeof(CoreVectorData);
  if (data_) bytes += sizeof(VectorBytes) + data_->capacity();
  if (extraHeader_) bytes += sizeof(VectorBytes) + extraHeader_->capacity();
  return bytes;
}

}  // namespace orvex
