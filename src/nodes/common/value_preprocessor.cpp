#include "nodes/common/value_preprocessor.hpp"

#include "utils/exceptions/exceptions.hpp"
#include "utils/vector/vector_element_type.hpp"

namespace orvex {

namespace {
std::size_t elementBytes(uint32_t elementType) {
  return static_cast<std::size_t>(elementSizeChecked(static_cast<OXVectorElementType_enum>(elementType)));
}
}  // namespace

void PreprocessedValue::reserve(uint64_t n) {
  buffer_.reserve(static_cast<std::size_t>(n) * elementBytes(elementType_));
}

void PreprocessedValue::append(const void* element, std::size_t size) {
  const std::size_t expected = elementBytes(elementType_);
  if (size != expected) {
    OX_THROW(OXTypeMismatchException("Element of " + std::to_string(size) +
                                     " bytes appended to a vector of " + std::to_string(expected) +
                                     "-byte elements"));
  }
  const auto* bytes = static_cast<const uint8_t*>(element);
  buffer_.insert(buffer_.end(), bytes, bytes + size);
  ++count_;
}

// Never destroyed: the library's threads may still use it as the process
// exits.
ValuePreprocessor& defaultValuePreprocessor() {
  static DefaultValuePreprocessor* instance = new DefaultValuePreprocessor;
  return *instance;
}

}  // namespace orvex
