#pragma once
// Struct arrays: flags, dimensions, name, the field-name length, the field
// names, then the field values of every entry in field order.

#include "oxInterface/oxCore/mat/mat_base.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::mat {

// The field-name length, always in the small form as one 32-bit value of
// miINT32, the type readers demand there (Octave refuses any other).
class MATFieldNameLength : public MATBase {
 public:
  explicit MATFieldNameLength(std::uint32_t length = 0);

  std::uint64_t dataSize() const override { return 0; }
  void serialize(std::ostream& out) const override;
  void deserialize(std::istream& in) override;

  std::uint32_t nameLength = 0;
};

// The field names, each cut or NUL-padded to the field-name length.
class MATFieldNames : public MATBase {
 public:
  MATFieldNames(std::vector<std::string> names, std::uint64_t nameLength);

  std::uint64_t dataSize() const override { return names.size() * nameLength; }
  void serialize(std::ostream& out) const override;
  // Reads names of `nameLength` bytes, as set from the preceding length.
  void deserialize(std::istream& in) override;
  void checkFileLimits() const override;

  std::vector<std::string> names;
  std::uint64_t nameLength = 0;
  std::uint64_t padding = 0;
};

class MATStruct : public MATBase {
 public:
  // Every field value starts as one shared empty element.
  MATStruct(const std::string& name, std::uint64_t rows, std::uint64_t cols,
            std::vector<std::string> fieldNames);
  explicit MATStruct(const MATFlags& flags);

  std::uint64_t dataSize() const override { return 0; }
  void serialize(std::ostream& out) const override;
  // A 1 x 1 struct writes its field values as variables of their own.
  void serializeTop(std::ostream& out) const override;
  void deserialize(std::istream& in) override;
  void updateName(const std::string& name) override;

  // Stores the value of a field of entry (row, col) and gives it the field's name.
  void setField(std::uint64_t row, std::uint64_t col, std::uint64_t field, MATElement value);

  std::uint64_t rows() const { return rows_; }
  std::uint64_t cols() const { return cols_; }
  std::uint64_t fieldCount() const { return fieldCount_; }
  std::uint64_t fieldOffset() const { return fieldOffset_; }
  const std::vector<std::string>& fieldNames() const { return fieldNames_; }

 private:
  std::uint64_t rows_ = 0;
  std::uint64_t cols_ = 0;
  std::uint64_t fieldCount_ = 0;
  std::uint64_t fieldOffset_ = 0;
  std::vector<std::string> fieldNames_;
};

}  // namespace orvex::mat
