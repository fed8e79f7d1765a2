/*
 * Builds, writes and reads the matrix elements of a MAT file. An element keeps its flags,
 * dimensions and name as children in that order, followed by a real and, if complex, an imaginary
 * data part. The constructors work out tags, byte counts and padding in advance, and serialize
 * only writes them out. Reading starts from an element built from its flags, and deserialize then
 * takes the rest from the stream in the same order. Double matrices may be stored in narrower
 * integer types and are widened when read.
 */
#include "oxInterface/oxCore/mat/mat_array.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/mat/mat_io.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace orvex::mat {

using logging::Severity;

namespace {

std::string dimensionText(std::uint64_t rows, std::uint64_t cols) {
  return std::to_string(rows) + " x " + std::to_string(cols);
}

// Converts stored values of type S into doubles.
template <typename S>
std::vector<double> widen(const unsigned char* bytes, std::uint64_t count) {
  std::vector<double> values(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    S value;
    // The bytes may sit at any address, so each value is copied out instead of being read through
    // a cast pointer.
    std::memcpy(&value, bytes + i * sizeof(S), sizeof(S));
    values[i] = static_cast<double>(value);
  }
  return values;
}

// The default branch takes the bytes as doubles, so storedDoubleWidth must have accepted the type
// first; it throws for types that neither function lists. A type added to one switch has to be
// added to the other.
std::vector<double> widenStored(std::uint32_t type, const unsigned char* bytes, std::uint64_t count) {
  switch (type) {
    case miUINT8:
      return widen<std::uint8_t>(bytes, count);
    case miINT16:
      return widen<std::int16_t>(bytes, count);
    case miUINT16:
      return widen<std::uint16_t>(bytes, count);
    case miINT32:
      return widen<std::int32_t>(bytes, count);
    default:
      return widen<double>(bytes, count);
  }
}

std::uint64_t storedDoubleWidth(std::uint32_t type) {
  switch (type) {
    case miUINT8:
      return 1;
    case miINT16:
    case miUINT16:
      return 2;
    case miINT32:
      return 4;
    case miDOUBLE:
      return 8;
    default:
      OX_THROW(OXAPIException("Unsupported compression method of double values."));
  }
}

[[noreturn]] void throwPartMismatch(const MATTag& tag, std::uint64_t count, std::uint64_t expected) {
  std::ostringstream text;
  text << "MAT matrix of " << count << " values has a data part of " << tag.byteCount << " bytes of "
       << static_cast<MATDataType>(tag.type) << "; " << expected << " bytes expected.";
  OX_THROW(OXException(text.str()));
}

}  // namespace

template <typename T>
MATArray<T>::MATArray() : MATBase(MATTag{miMATRIX, 0, false, 0}) {
  // The order of the children is the order in the file, and renameThirdChild expects the name at
  // index 2.
  children_.push_back(std::make_shared<MATFlags>(mxUINT8_CLASS));
  children_.push_back(std::make_shared<MATDimension>(0, 0));
  children_.push_back(std::make_shared<MATName>());
}

template <typename T>
MATArray<T>::MATArray(const MATFlags& flags)
    : MATBase(MATTag{miMATRIX, 0, false, 0}), complex_(flags.complex) {
  // Only the flags are stored here. deserialize appends dimensions and name, which puts the name
  // at index 2 as in the other constructors, and complex_ tells it whether an imaginary part
  // follows.
  children_.push_back(std::make_shared<MATFlags>(flags));
}

template <typename T>
MATArray<T>::MATArray(const std::string& name, std::uint64_t rows, std::uint64_t cols, std::uint32_t cls,
                      std::vector<T> realValues)
    : MATBase(MATTag{miMATRIX, 0, false, 0}), realData_(std::move(realValues)) {
  assignMatrixData(name, rows, cols, cls);
}

template <typename T>
MATArray<T>::MATArray(const std::string& name, std::uint64_t rows, std::uint64_t cols, std::uint32_t cls,
                      std::vector<T> realValues, std::vector<T> imagValues)
    : MATBase(MATTag{miMATRIX, 0, false, 0}),
      realData_(std::move(realValues)),
      imagData_(std::move(imagValues)) {
  assignMatrixData(name, rows, cols, cls);
}

// The value travels inside the tag: writeTag puts out the type and byteCount words, so byteCount
// holds the value here and not a length. For a uint16 value of 7 the words are 0x00020000 |
// miUINT16 and 7. realData_ and realBytes_ stay empty and 0, so writePart adds nothing after the
// tag.
template <typename T>
void MATArray<T>::initScalar(const std::string& name, std::uint32_t packedType, std::uint32_t word) {
  realTag_ = MATTag{packedType, word, true, word};
  children_.push_back(std::make_shared<MATFlags>(MATTypeOf<T>::arrayClass));
  children_.push_back(std::make_shared<MATDimension>(1, 1));
  children_.push_back(std::make_shared<MATName>(name));
}

template <typename T>
void MATArray<T>::assignMatrixData(const std::string& name, std::uint64_t rows, std::uint64_t cols,
                                   std::uint32_t cls) {
  const ClassStorage storage = classStorage(cls);
  // A class of another width, or a value count that is not rows x cols,
  // would give an element that readers reject.
  if (storage.elementSize != sizeof(T)) {
    std::ostringstream text;
    text << "Matrix class " << static_cast<MATClass>(cls) << " stores values of " << storage.elementSize
         << " bytes, not " << sizeof(T) << ".";
    OX_THROW(OXException(text.str()));
  }
  checkMatrixValues(rows, cols, realData_.size(), imagData_.size());
  complex_ = !imagData_.empty();
  // The low byte of the flags word is the class number. The complex bit follows from the presence
  // of imaginary values, so a complex bit passed in with cls is dropped.
  auto flags = std::make_shared<MATFlags>((cls & 0xFF) | (complex_ ? kComplexFlag : 0));
  children_.push_back(flags);
  children_.push_back(std::make_shared<MATDimension>(rows, cols));
  children_.push_back(std::make_shared<MATName>(name));

  // The tags hold 32-bit counts, while these members keep the full 64 bits, so that
  // checkFileLimits can still detect a part that is too large for its tag.
  realBytes_ = realData_.size() * storage.elementSize;
  imagBytes_ = imagData_.size() * storage.elementSize;
  realTag_ = MATTag{storage.dataType, static_cast<std::uint32_t>(realBytes_), false, 0};
  imagTag_ = MATTag{storage.dataType, static_cast<std::uint32_t>(imagBytes_), false, 0};
  // Zeros need no eight bytes each: three zero doubles take 3 bytes as miUINT8 instead of 24, and
  // readPart widens them again. all_of is true for an empty vector, so a matrix without values
  // also gets the miUINT8 tag, with 0 bytes.
  if (cls == mxDOUBLE_CLASS) {
    auto allZero = [](const std::vector<T>& values) {
      return std::all_of(values.begin(), values.end(), [](T v) { return v == T{}; });
    };
    realCompact_ = allZero(realData_);
    imagCompact_ = allZero(imagData_);
    if (realCompact_) {
      realBytes_ = realData_.size();
      realTag_ = MATTag{miUINT8, static_cast<std::uint32_t>(realBytes_), false, 0};
    }
    if (imagCompact_) {
      imagBytes_ = imagData_.size();
      imagTag_ = MATTag{miUINT8, static_cast<std::uint32_t>(imagBytes_), false, 0};
    }
  }
  // Padding depends on the final byte counts, so it is computed after the compact form has been
  // chosen.
  realPadding_ = paddingFor(realBytes_);
  imagPadding_ = paddingFor(imagBytes_);
}

// Each part counts its 8-byte tag, its data and its padding. The outer tag and the children are
// not included. A scalar made by initScalar gives 8, the tag alone.
template <typename T>
std::uint64_t MATArray<T>::dataSize() const {
  std::uint64_t size = realBytes_ + realPadding_ + 8;
  if (complex_) size += imagBytes_ + imagPadding_ + 8;
  return size;
}

template <typename T>
void MATArray<T>::writePart(std::ostream& out, const MATTag& tag, const std::vector<T>& data,
                            std::uint64_t bytes, std::uint64_t padding, bool compact) const {
  writeTag(out, tag);
  // Compact parts still hold their doubles in memory, so zeros are written by count instead of
  // from the vector.
  if (!data.empty()) {
    if (compact) {
      writeZeros(out, bytes);
    } else {
      writeBytes(out, data.data(), bytes);
    }
  }
  writeZeros(out, padding);
}

template <typename T>
void MATArray<T>::serialize(std::ostream& out) const {
  // The constructors set a byte count of 0 in the outer tag and this method writes the tag as it
  // stands, so the count must be filled in before.
  writeTag(out, tag_);
  for (const auto& child : children_) child->serialize(out);
  writePart(out, realTag_, realData_, realBytes_, realPadding_, realCompact_);
  if (complex_) writePart(out, imagTag_, imagData_, imagBytes_, imagPadding_, imagCompact_);
}

template <typename T>
void MATArray<T>::readPart(std::istream& in, std::uint64_t count, MATTag& tag, std::vector<T>& data,
                           std::uint64_t& bytes, std::uint64_t& padding) {
  readTag(tag, in);
  // This product is checked for overflow first. The plain multiplication by the stored width below
  // is then within range too, because that width is at most 8, the size of a double.
  const std::uint64_t expected = checkedProduct(count, sizeof(T), "matrix data part");
  if constexpr (std::is_same_v<T, double>) {
    const std::uint64_t width = storedDoubleWidth(tag.type);
    const std::uint64_t stored = count * width;
    if (tag.byteCount != stored) throwPartMismatch(tag, count, stored);
    if (tag.smallForm) {
      // The values lie in the tag's own four bytes. readTag rejects larger counts and the count
      // was just compared with the expected size, so widening stays inside smallData.
      data = widenStored(tag.type, reinterpret_cast<const unsigned char*>(&tag.smallData), count);
      padding = 0;
    } else {
      if (tag.type == miDOUBLE) {
        data = readValues<double>(in, count, "a matrix data part");
      } else {
        // Narrow values are read as raw bytes and then converted: three doubles stored as miINT16
        // take 6 bytes here and 24 in memory.
        const auto raw = readValues<unsigned char>(in, stored, "a matrix data part");
        data = widenStored(tag.type, raw.data(), count);
      }
      padding = paddingFor(stored);
      skipBytes(in, padding, "the padding of a matrix data part");
    }
  } else {
    // Types other than double are not converted. Only the width has to agree, and the bytes are
    // taken over as they are.
    if (dataTypeWidth(tag.type) != sizeof(T)) {
      std::ostringstream text;
      text << "MAT matrix data stored as " << static_cast<MATDataType>(tag.type)
           << " cannot be read as values of " << sizeof(T) << " bytes.";
      OX_THROW(OXException(text.str()));
    }
    if (tag.byteCount != expected) throwPartMismatch(tag, count, expected);
    if (tag.smallForm) {
      data.assign(count, T{});
      if (expected != 0) std::memcpy(data.data(), &tag.smallData, expected);
      padding = 0;
    } else {
      data = readValues<T>(in, count, "a matrix data part");
      padding = paddingFor(expected);
      skipBytes(in, padding, "the padding of a matrix data part");
    }
  }
  bytes = expected;
}

template <typename T>
void MATArray<T>::deserialize(std::istream& in) {
  OX_LOG(Severity::status) << "Deserializing MATArray.";
  // The reference points to an element owned by children_ and stays valid while that element is in
  // the list.
  const MATDimension& dimensions = readDimensionsAndName(in, children_);
  const std::uint64_t count = checkedProduct(dimensions.rows, dimensions.cols,
                                             "matrix of " + dimensionText(dimensions.rows, dimensions.cols));
  readPart(in, count, realTag_, realData_, realBytes_, realPadding_);
  if (complex_) readPart(in, count, imagTag_, imagData_, imagBytes_, imagPadding_);
}

template <typename T>
void MATArray<T>::updateName(const std::string& name) {
  renameThirdChild(children_, name);
}

template <typename T>
void MATArray<T>::checkFileLimits() const {
  // A real matrix has 0 imaginary bytes, so its second check passes.
  checkByteCount(realBytes_, "matrix data part");
  checkByteCount(imagBytes_, "matrix data part");
}

#define OX_MAT_INSTANTIATE_MATARRAY(T) template class MATArray<T>;
// Matches the extern declarations in the header, which use the same type list. The member
// definitions are visible only here.
OX_MAT_FOR_EACH_VALUE_TYPE(OX_MAT_INSTANTIATE_MATARRAY)
#undef OX_MAT_INSTANTIATE_MATARRAY

MATLogicArray<bool>::MATLogicArray(const std::string& name, bool value)
    : MATBase(MATTag{miMATRIX, 0, false, 0}),
      dataTag_{0x00010000u | miUINT8, value ? 1u : 0u, true, value ? 1u : 0u} {
  // The logical bit on top of class uint8 marks the matrix as boolean. The value itself is in
  // dataTag_, whose type word carries a length of 1 in its upper half.
  MATFlags flags(kLogicalFlag | mxUINT8_CLASS);
  children_.push_back(std::make_shared<MATFlags>(flags));
  children_.push_back(std::make_shared<MATDimension>(1, 1));
  children_.push_back(std::make_shared<MATName>(name));
}

void MATLogicArray<bool>::serialize(std::ostream& out) const {
  writeTag(out, tag_);
  for (const auto& child : children_) child->serialize(out);
  writeTag(out, dataTag_);
  // The constructor leaves values_ empty and both counts at 0, so nothing follows the data tag.
  writeBytes(out, values_.data(), valueBytes_);
  writeZeros(out, padding_);
}

void MATLogicArray<bool>::deserialize(std::istream& /*in*/) {
  OX_LOG(Severity::status) << "Deserializing MATLogicArray.";
}

void MATLogicArray<bool>::updateName(const std::string& name) { renameThirdChild(children_, name); }

std::uint64_t checkMatrixValues(std::uint64_t rows, std::uint64_t cols, std::uint64_t realCount,
                                std::uint64_t imagCount) {
  std::uint64_t expected = 0;
  if (__builtin_mul_overflow(rows, cols, &expected))
    checkedProduct(rows, cols, "matrix of " + dimensionText(rows, cols));
  // A 2 x 3 matrix needs 6 real values and either 0 or 6 imaginary ones. With a dimension of 0 no
  // values may be given.
  if (realCount != expected || (imagCount != 0 && imagCount != expected)) {
    OX_THROW(OXException("Matrix of " + dimensionText(rows, cols) + " needs " + std::to_string(expected) +
                         " values; " + std::to_string(realCount) + " real and " + std::to_string(imagCount) +
                         " imaginary values given."));
  }
  return expected;
}

// Each call makes a new element, so renaming one placeholder does not change another.
MATElement makeEmptyElement() { return std::make_shared<MATArray<unsigned char>>(); }

}  // namespace orvex::mat
