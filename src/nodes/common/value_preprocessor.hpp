#pragma once
// Value preprocessors turn the vector a caller writes into the form a node
// takes (for instance complex samples into an instrument's integer words).
// The node-property rules name the preprocessor of a node per device family.

#include "oxAPI.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

// A vector to write: either the caller's data passed through, or bytes owned
// by the value. In the pass-through form the caller's data must outlive it.
class PreprocessedValue {
 public:
  // Pass-through form.
  PreprocessedValue(const void* data, uint32_t elementType, uint64_t count)
      : external_(static_cast<const uint8_t*>(data)), elementType_(elementType), count_(count) {}
  // Owned form, empty.
  explicit PreprocessedValue(uint32_t elementType) : elementType_(elementType) {}

  // Room for at least n elements; throws OXTypeMismatchException for an
  // unknown element type. Neither the bytes nor the count change.
  void reserve(uint64_t n);
  // Appends one element of `size` bytes; `size` must be the element size.
  void append(const void* element, std::size_t size);

  const void* data() const noexcept {
    return external_ != nullptr ? static_cast<const void*>(external_) : buffer_.data();
  }
  uint32_t elementType() const noexcept { return elementType_; }
  uint64_t count() const noexcept { return count_; }
  const std::vector<uint8_t>& buffer() const noexcept { return buffer_; }

 private:
  std::vector<uint8_t> buffer_;
  const uint8_t* external_ = nullptr;
  uint32_t elementType_;
  uint64_t count_ = 0;
};

// A named conversion. Every preprocessor lives as long as the process and is
// never deleted through this class, hence the protected destructor.
class ValuePreprocessor {
 public:
  explicit ValuePreprocessor(std::string name) : name_(std::move(name)) {}
  ValuePreprocessor(const ValuePreprocessor&) = delete;
  ValuePreprocessor& operator=(const ValuePreprocessor&) = delete;

  const std::string& name() const noexcept { return name_; }
  PreprocessedValue preprocess(const void* data, uint32_t elementType, uint64_t count) const {
    return doPreprocess(data, elementType, count);
  }

 protected:
  ~ValuePreprocessor() = default;

 private:
  virtual PreprocessedValue doPreprocess(const void* data, uint32_t elementType, uint64_t count) const = 0;

  std::string name_;
};

// Passes the caller's vector through unchanged.
class DefaultValuePreprocessor final : public ValuePreprocessor {
 public:
  DefaultValuePreprocessor() : ValuePreprocessor("DefaultValuePreprocessor") {}

 private:
  PreprocessedValue doPreprocess(const void* data, uint32_t elementType, uint64_t count) const override {
    return PreprocessedValue(data, elementType, count);
  }
};

// The one DefaultValuePreprocessor, created on first use.
ValuePreprocessor& defaultValuePreprocessor();

// The property under which the rules name a node's preprocessor.
inline constexpr char kPreprocessorProperty[] = "preprocessor";

}  // namespace orvex
