/*
 * Lays out a struct array as one flat list of children: the describing elements first, then from
 * fieldOffset_ on the values of one entry after another. The name length has to come before the
 * names, because the names are stored in slots of equal width and only that length tells where to
 * cut them. setField computes a value's place in the list, and serialize just walks it, so the
 * order of children_ is the order in the file.
 */
#include "oxInterface/oxCore/mat/mat_struct.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_cell.hpp"
#include "oxInterface/oxCore/mat/mat_io.hpp"
#include "oxInterface/oxCore/mat/mat_numeric.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cstring>

namespace orvex::mat {

using logging::Severity;

// The value sits in the tag itself, so no data follows and dataSize is 0. The upper half of the
// type word holds the byte count of the small form, 4, and the lower half the type. The small form
// also keeps the size pass from overwriting byteCount, which carries the length here.
MATFieldNameLength::MATFieldNameLength(std::uint32_t length)
    : MATBase(MATTag{0x00040000u | miINT32, length, true, length}), nameLength(length) {}

void MATFieldNameLength::serialize(std::ostream& out) const { writeTag(out, tag_); }

void MATFieldNameLength::deserialize(std::istream& in) {
  MATNumeric<unsigned int> number;
  number.deserialize(in);
  // Calling front() on an empty vector is undefined, so this has to fail first.
  if (number.values().empty()) OX_THROW(OXException("MAT field name length holds no value."));
  nameLength = number.values().front();
  // Rebuilt instead of kept from the input, so that serialize writes the small form whatever form
  // was read.
  tag_ = MATTag{0x00040000u | miINT32, nameLength, true, nameLength};
  OX_LOG(Severity::status) << "Deserialized MATFieldNameLength: " << nameLength << ".";
}

MATFieldNames::MATFieldNames(std::vector<std::string> fieldNames, std::uint64_t length)
    : MATBase(MATTag{miINT8, 0, false, 0}), names(std::move(fieldNames)), nameLength(length) {
  // The padding is not part of dataSize and so not of the tag's byte count; the parent counts it
  // when the size of this child is rounded up to 8.
  padding = paddingFor(names.size() * nameLength);
}

void MATFieldNames::serialize(std::ostream& out) const {
  writeTag(out, tag_);
  for (const auto& name : names) {
    // With nameLength 6, a name of 3 bytes is followed by 3 zeros, and a name of 8 bytes is cut to
    // 6 without a NUL.
    const std::uint64_t used = std::min<std::uint64_t>(name.size(), nameLength);
    writeBytes(out, name.data(), used);
    writeZeros(out, nameLength - used);
  }
  writeZeros(out, padding);
}

void MATFieldNames::deserialize(std::istream& in) {
  readTag(tag_, in);
  // Has to precede the modulo, which would divide by 0, and the loop below, which would not
  // advance.
  if (nameLength == 0) OX_THROW(OXException("MAT field name length is 0."));
  const std::uint64_t bytes = tag_.byteCount;
  if (bytes % nameLength != 0) {
    OX_THROW(OXException("MAT field names hold " + std::to_string(bytes) + " bytes, no whole number of " +
                         std::to_string(nameLength) + "-byte names."));
  }
  std::vector<char> raw;
  if (tag_.smallForm) {
    const auto* data = reinterpret_cast<const char*>(&tag_.smallData);
    raw.assign(data, data + bytes);
    padding = 0;
  } else {
    raw = readValues<char>(in, bytes, "the field names");
    padding = paddingFor(bytes);
    skipBytes(in, padding, "the padding of the field names");
  }
  names.clear();
  for (std::uint64_t at = 0; at < bytes; at += nameLength) {
    const char* first = raw.data() + at;
    // A name that fills its slot has no NUL; find then returns the end of the slot and the name is
    // taken whole.
    const char* end = std::find(first, first + nameLength, '\0');
    names.emplace_back(first, end);
  }
  OX_LOG(Severity::status) << "Deserialized MATFieldNames.";
  for (const auto& name : names) OX_LOG(Severity::status) << name;
}

void MATFieldNames::checkFileLimits() const {
  // Tested in 64 bits here, since MATStruct narrows the same length to 32 bits for
  // MATFieldNameLength.
  checkByteCount(nameLength, "field name length");
  checkByteCount(checkedProduct(names.size(), nameLength, "field names"), "field names");
}

// fieldCount_ is declared before fieldNames_, so it takes the size before the parameter is moved
// from. The body reads fieldNames_ for the same reason.
MATStruct::MATStruct(const std::string& name, std::uint64_t rows, std::uint64_t cols,
                     std::vector<std::string> fieldNames)
    : MATBase(MATTag{miMATRIX, 0, false, 0}),
      rows_(rows),
      cols_(cols),
      fieldCount_(fieldNames.size()),
      fieldNames_(std::move(fieldNames)) {
  children_.push_back(std::make_shared<MATFlags>(mxSTRUCT_CLASS));
  children_.push_back(std::make_shared<MATDimension>(rows, cols));
  children_.push_back(std::make_shared<MATName>(name));
  std::uint64_t longest = 0;
  for (const auto& field : fieldNames_) longest = std::max<std::uint64_t>(longest, field.size());
  // One byte more than the longest name leaves room for a NUL: names of 1 and 3 bytes give a
  // length of 4.
  const std::uint64_t length = longest + 1;
  children_.push_back(std::make_shared<MATFieldNameLength>(static_cast<std::uint32_t>(length)));
  children_.push_back(std::make_shared<MATFieldNames>(fieldNames_, length));
  fieldOffset_ = children_.size();
  const std::uint64_t values = checkedProduct(checkedProduct(rows, cols, "struct"), fieldCount_, "struct");
  // The slots all point to one element, so a slot is to be replaced, as setField does, and its
  // element not changed in place.
  children_.resize(fieldOffset_ + values, makeEmptyElement());
}

MATStruct::MATStruct(const MATFlags& flags) : MATBase(MATTag{miMATRIX, 0, false, 0}) {
  children_.push_back(std::make_shared<MATFlags>(flags));
  fieldOffset_ = children_.size();
}

void MATStruct::serialize(std::ostream& out) const {
  writeTag(out, tag_);
  for (const auto& child : children_) child->serialize(out);
}

void MATStruct::serializeTop(std::ostream& out) const {
  if (rows_ > 1 || cols_ > 1) {
    serialize(out);
    return;
  }
  // Skips the struct's own tag and its describing children, so the struct's name is not written in
  // this form.
  for (std::uint64_t i = fieldOffset_; i < children_.size(); ++i) children_[i]->serialize(out);
}

void MATStruct::deserialize(std::istream& in) {
  OX_LOG(Severity::status) << "Deserializing MATStruct.";
  const MATDimension& dimensions = readDimensionsAndName(in, children_);
  auto length = std::make_shared<MATFieldNameLength>();
  length->deserialize(in);
  // The names element must be built with the length just read, because its deserialize divides the
  // bytes by it.
  auto names = std::make_shared<MATFieldNames>(std::vector<std::string>(), length->nameLength);
  names->deserialize(in);
  children_.push_back(length);
  children_.push_back(names);
  fieldOffset_ = children_.size();
  const std::uint64_t entries = checkedProduct(dimensions.rows, dimensions.cols, "struct");
  // One nested element per field of each entry: 2 x 3 entries with 4 fields make 24.
  readNestedElements(in, checkedProduct(entries, names->names.size(), "struct"), children_, "a struct");
}

void MATStruct::updateName(const std::string& name) { renameThirdChild(children_, name); }

void MATStruct::setField(std::uint64_t row, std::uint64_t col, std::uint64_t field, MATElement value) {
  const std::string& fieldName = fieldNames_.at(field);
  // Entries are counted along a row first. With fieldOffset_ 5, 3 columns and 2 fields, field 1 of
  // entry (1, 2) is at 5 + 1 + (3 * 1 + 2) * 2 = 16.
  const std::uint64_t position = fieldOffset_ + field + (cols_ * row + col) * fieldCount_;
  children_.at(position) = value;
  // The name is set on the element itself, not on a copy, so value must not be null, and an
  // element stored in two fields ends with the name given last.
  value->updateName(fieldName);
}

}  // namespace orvex::mat
