#pragma once
// The element model of MAT level-5 files: the tag of a data element, the base
// of every element class, and the three sub-elements (array flags,
// dimensions, name) that open every matrix element.

#include "oxInterface/oxCore/mat/mat_types.hpp"

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orvex::mat {

// The tag of a data element. A tag read from a file holds the small form
// unpacked (type and byteCount are the data type and the count, smallData the
// carried bytes); a small-form tag built for writing holds the packed first
// word in `type` and the data in `byteCount`, which is written as it is.
struct MATTag {
  std::uint32_t type = 0;
  std::uint32_t byteCount = 0;
  bool smallForm = false;
  std::uint32_t smallData = 0;  // the carried bytes, first byte lowest
};

// Reads the 8 bytes of a tag and unpacks the small form; the input must hold
// the whole tag.
void readTag(MATTag& tag, std::istream& in);
void writeTag(std::ostream& out, const MATTag& tag);

class MATBase;
using MATElement = std::shared_ptr<MATBase>;

class MATBase {
 public:
  MATBase() = default;
  explicit MATBase(MATTag tag) : tag_(tag) {}
  virtual ~MATBase() = default;
  MATBase(const MATBase&) = default;
  MATBase& operator=(const MATBase&) = default;

  // Bytes of the element's own data behind its tag, children not counted.
  virtual std::uint64_t dataSize() const = 0;
  virtual void serialize(std::ostream& out) const = 0;
  virtual void deserialize(std::istream& in) = 0;
  virtual void serializeTop(std::ostream& out) const { serialize(out); }
  virtual void updateName(const std::string& /*name*/) {}
  // Throws when one of the element's own counts or dimensions does not fit
  // into its field of the file; the size pass asks every element before a
  // byte is written.
  virtual void checkFileLimits() const {}

  MATTag& tag() { return tag_; }
  const MATTag& tag() const { return tag_; }
  std::vector<MATElement>& children() { return children_; }
  const std::vector<MATElement>& children() const { return children_; }

 protected:
  MATTag tag_;
  std::vector<MATElement> children_;
};

// Array flags: the class in the low byte, the logical, global and complex bits.
class MATFlags : public MATBase {
 public:
  MATFlags();
  explicit MATFlags(std::uint32_t word);

  std::uint64_t dataSize() const override { return 8; }
  void serialize(std::ostream& out) const override;
  void deserialize(std::istream& in) override;

  std::uint32_t arrayClass() const { return flagsWord & 0xFF; }

  std::uint32_t flagsWord = 0;
  std::uint32_t nzmax = 0;
  bool complex = false;
  bool global = false;
  bool logical = false;
};

// Dimensions of a two-dimensional array. They are kept at full width so that
// the size pass can refuse those the file's 32-bit fields cannot hold.
class MATDimension : public MATBase {
 public:
  MATDimension();
  MATDimension(std::uint64_t rows, std::uint64_t cols);

  std::uint64_t dataSize() const override { return 8; }
  void serialize(std::ostream& out) const override;
  void deserialize(std::istream& in) override;
  void checkFileLimits() const override;

  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
};

class MATName : public MATBase {
 public:
  explicit MATName(const std::string& name = std::string());

  std::uint64_t dataSize() const override { return name.size(); }
  void serialize(std::ostream& out) const override;
  void deserialize(std::istream& in) override;
  void updateName(const std::string& newName) override;
  void checkFileLimits() const override;

  std::string name;
  std::uint64_t padding = 0;
};

// "." is no character of a MAT name: every one becomes "_".
std::string matName(std::string name);

// Reads the dimensions and the name that follow the array flags of a matrix
// element, appends both to its children and returns the dimensions.
const MATDimension& readDimensionsAndName(std::istream& in, std::vector<MATElement>& children);

// Renames a matrix element through its third child, the name.
void renameThirdChild(std::vector<MATElement>& children, const std::string& name);

// Throws when a byte count does not fit into the 32 bits of a tag.
void checkByteCount(std::uint64_t count, const char* what);
// Throws when dimensions do not fit into the signed 32-bit fields of the file.
void checkDimensions(std::uint64_t rows, std::uint64_t cols);

}  // namespace orvex::mat
