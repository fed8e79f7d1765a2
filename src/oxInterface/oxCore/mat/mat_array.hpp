#pragma once
// Numeric matrices (real or complex) and the logical scalar. A default
// MATArray<unsigned char> is the empty element that stands wherever there is
// no data.

#include "oxInterface/oxCore/mat/mat_base.hpp"

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace orvex::mat {

template <typename T>
class MATArray : public MATBase {
 public:
  // The empty element: class uint8, 0 x 0, empty name.
  MATArray();
  // For the reader: holds the flags read and must deserialize next.
  explicit MATArray(const MATFlags& flags);
  // `realValues` holds rows x cols values in column order, and the class
  // stores values of the width of T; both are checked.
  MATArray(const std::string& name, std::uint64_t rows, std::uint64_t cols, std::uint32_t cls,
           std::vector<T> realValues);
  MATArray(const std::string& name, std::uint64_t rows, std::uint64_t cols, std::uint32_t cls,
           std::vector<T> realValues, std::vector<T> imagValues);
  // A 1 x 1 array whose value travels in the small form of the data tag,
  // for unsigned values of up to four bytes.
  template <typename U = T,
            std::enable_if_t<std::is_integral_v<U> && std::is_unsigned_v<U> && sizeof(U) <= 4, int> = 0>
  MATArray(const std::string& name, T value) : MATBase(MATTag{miMATRIX, 0, false, 0}) {
    initScalar(name, static_cast<std::uint32_t>(sizeof(T) << 16) | MATTypeOf<T>::dataType,
               static_cast<std::uint32_t>(value));
  }

  std::uint64_t dataSize() const override;
  void serialize(std::ostream& out) const override;
  void deserialize(std::istream& in) override;
  void updateName(const std::string& name) override;
  void checkFileLimits() const override;

  bool isComplex() const { return complex_; }
  const MATTag& realTag() const { return realTag_; }
  const MATTag& imagTag() const { return imagTag_; }
  const std::vector<T>& realData() const { return realData_; }
  const std::vector<T>& imagData() const { return imagData_; }

 private:
  void initScalar(const std::string& name, std::uint32_t packedType, std::uint32_t word);
  void assignMatrixData(const std::string& name, std::uint64_t rows, std::uint64_t cols, std::uint32_t cls);
  void readPart(std::istream& in, std::uint64_t count, MATTag& tag, std::vector<T>& data,
                std::uint64_t& bytes, std::uint64_t& padding);
  void writePart(std::ostream& out, const MATTag& tag, const std::vector<T>& data, std::uint64_t bytes,
                 std::uint64_t padding, bool compact) const;

  bool complex_ = false;
  MATTag realTag_{miUINT8, 0, false, 0};
  MATTag imagTag_{miUINT8, 0, false, 0};
  std::vector<T> realData_;
  std::vector<T> imagData_;
  std::uint64_t realBytes_ = 0;
  std::uint64_t imagBytes_ = 0;
  std::uint64_t realPadding_ = 0;
  std::uint64_t imagPadding_ = 0;
  // All-zero double parts are written as that many zero bytes of miUINT8.
  bool realCompact_ = false;
  bool imagCompact_ = false;
};

#define OX_MAT_EXTERN_MATARRAY(T) extern template class MATArray<T>;
OX_MAT_FOR_EACH_VALUE_TYPE(OX_MAT_EXTERN_MATARRAY)
#undef OX_MAT_EXTERN_MATARRAY

template <typename T>
class MATLogicArray;

// A logical 1 x 1 matrix holding one boolean in the small form.
template <>
class MATLogicArray<bool> : public MATBase {
 public:
  MATLogicArray(const std::string& name, bool value);

  std::uint64_t dataSize() const override { return valueBytes_ + padding_ + 8; }
  void serialize(std::ostream& out) const override;
  // A logical matrix in a file comes back as MATArray<unsigned char>: its
  // class is uint8. Nothing reaches this.
  void deserialize(std::istream& in) override;
  void updateName(const std::string& name) override;

  const MATTag& dataTag() const { return dataTag_; }

 private:
  MATTag dataTag_;
  std::vector<unsigned char> values_;
  std::uint64_t valueBytes_ = 0;
  std::uint64_t padding_ = 0;
};

// Throws unless a matrix of rows x cols gets that many real values and
// either no imaginary values or as many; returns rows x cols.
std::uint64_t checkMatrixValues(std::uint64_t rows, std::uint64_t cols, std::uint64_t realCount,
                                std::uint64_t imagCount);

// The shared placeholder for a missing value.
MATElement makeEmptyElement();

}  // namespace orvex::mat
