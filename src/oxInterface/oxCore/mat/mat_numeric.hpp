#pragma once
// Bare numeric data elements: a tag of a numeric data type and its values.
// Only the reader makes them.

#include "oxInterface/oxCore/mat/mat_base.hpp"

#include <cstdint>
#include <vector>

namespace orvex::mat {

// Bytes per value of the tag's data type; throws "Not supported data type for
// numeric element." for every type that is not numeric.
std::uint64_t valueSize(const MATTag& tag);

template <typename T>
class MATNumeric : public MATBase {
 public:
  MATNumeric();

  std::uint64_t dataSize() const override { return valueBytes_; }
  void serialize(std::ostream& out) const override;
  // Reads the element from its tag on.
  void deserialize(std::istream& in) override;
  // Reads the values behind a tag that the caller has read already.
  void deserializeBody(std::istream& in, const MATTag& tag);

  const std::vector<T>& values() const { return values_; }

 private:
  std::vector<T> values_;
  std::uint64_t valueBytes_ = 0;
  std::uint64_t padding_ = 0;
};

#define OX_MAT_EXTERN_MATNUMERIC(T) extern template class MATNumeric<T>;
OX_MAT_FOR_EACH_VALUE_TYPE(OX_MAT_EXTERN_MATNUMERIC)
#undef OX_MAT_EXTERN_MATNUMERIC

}  // namespace orvex::mat
