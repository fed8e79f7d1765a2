#include "nodes/common/value_preprocessor.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <array>

namespace orvex {

std::size_t preprocessorElementSize(uint32_t elementType) {
  static constexpr std::array<std::size_t, 9> sizes = {1, 2, 4, 8, 4, 8, 1, 8, 16};
  if (elementType >= sizes.size()) {
    OX_THROW(OXTypeMismatchException("Unknown vector element type " + std::to_string(elementType)));
  }
  return sizes[elementType];
}

void PreprocessedValue::reserve(uint64_t n) {
  buffer_.reserve(static_cast<std::size_t>(n) * preprocessorElementSize(elementType_));
}

void PreprocessedValue::append(const void* element, std::size_t size) {
  const std::size_t expected = preprocessorElementSize(elementType_);
  if (size != expected) {
    OX_THROW(OXTypeMismatchException("Element of " + std::to_string(size) + " bytes appended to a vector of " +
                                     std::to_string(expected) + "-byte elements"));
  }
  const auto* bytes = static_cast<const uint8_t*>(element);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  ++count_;
}

ValuePreprocessor& defaultValuePreprocessor() {
  static DefaultValuePreprocessor instance;
  return instance;
}

}  // namespace orvex
