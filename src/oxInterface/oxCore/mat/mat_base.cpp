/*
 * Reads and writes the building blocks of a MAT matrix element: the 8-byte tag, the array flags,
 * the dimensions and the name. Reading goes through readTag, which unpacks the small form where
 * the data sits in the tag itself, and each element then checks its byte count before taking its
 * data. The helpers at the end are shared by the array types: they read dimensions and name into
 * the child list, rename the child at index 2 and hold sizes to what the file's 32-bit fields can
 * express.
 */
#include "oxInterface/oxCore/mat/mat_base.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/mat/mat_io.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace orvex::mat {

using logging::Severity;

void readTag(MATTag& tag, std::istream& in) {
  std::uint32_t words[2];
  readExact(in, words, sizeof words, "a tag");
  tag.type = words[0];
  tag.byteCount = words[1];
  tag.smallForm = false;
  // In the small form the upper half of the first word is the byte count and the lower half the
  // type: 0x00010002 means 1 byte of type 2. The count has to be taken out before the mask removes
  // it.
  if (tag.type >= 0x10000) {
    tag.smallForm = true;
    tag.smallData = words[1];
    tag.byteCount = tag.type >> 16;
    tag.type &= 0xFFFF;
    if (tag.byteCount > 4) {
      OX_THROW(OXException("MAT small data element claims " + std::to_string(tag.byteCount) +
                           " bytes; it carries at most 4."));
    }
  }
  OX_LOG(Severity::status) << "Deserialized MATTag: Type: " << static_cast<MATDataType>(tag.type)
                           << ", bytes: " << tag.byteCount << ", compressed: " << (tag.smallForm ? 1 : 0)
                           << ", zipped: " << (tag.type == miCOMPRESSED ? 1 : 0) << ".";
}

namespace {

// Reads the tag and the two words of a sub-element of exactly 8 data bytes;
// `longer`, when given, is the message for a longer whole number of words.
void readWordPair(std::istream& in, MATTag& tag, std::uint32_t (&words)[2], const std::string& what,
                  const char* longer = nullptr) {
  readTag(tag, in);
  // This test comes before the general one so that its clearer message wins. Dimensions of 12
  // bytes, three words, end here; array flags pass no such message and go to the next test.
  if (longer != nullptr && !tag.smallForm && tag.byteCount > 8 && tag.byteCount % 4 == 0) {
    OX_THROW(OXException(longer));
  }
  // A small element carries at most 4 bytes and so can never hold the two words.
  if (tag.smallForm || tag.byteCount != 8) {
    OX_THROW(OXException("MAT " + what + " hold " + std::to_string(tag.byteCount) + " bytes; 8 expected."));
  }
  readExact(in, words, sizeof words, "the " + what);
}

}  // namespace

// smallForm and smallData are ignored. For a small element the caller must already have packed the
// length into type and put the value into byteCount.
void writeTag(std::ostream& out, const MATTag& tag) {
  writeWord(out, tag.type);
  writeWord(out, tag.byteCount);
}

MATFlags::MATFlags() : MATBase(MATTag{miUINT32, 0, false, 0}) {}

MATFlags::MATFlags(std::uint32_t word) : MATFlags() {
  // The three booleans mirror bits of flagsWord, and serialize writes only the word. Changing a
  // boolean alone does not reach the file.
  flagsWord = word;
  complex = (word & kComplexFlag) != 0;
  global = (word & kGlobalFlag) != 0;
  logical = (word & kLogicalFlag) != 0;
}

void MATFlags::serialize(std::ostream& out) const {
  writeTag(out, tag_);
  writeWord(out, flagsWord);
  writeWord(out, nzmax);
}

void MATFlags::deserialize(std::istream& in) {
  std::uint32_t words[2];
  readWordPair(in, tag_, words, "array flags");
  flagsWord = words[0];
  nzmax = words[1];
  complex = (flagsWord & kComplexFlag) != 0;
  global = (flagsWord & kGlobalFlag) != 0;
  logical = (flagsWord & kLogicalFlag) != 0;
  OX_LOG(Severity::status) << "Deserialized MATFlags: Type: " << static_cast<MATClass>(arrayClass())
                           << ", complex: " << (complex ? 1 : 0) << ", global: " << (global ? 1 : 0)
                           << ", logical: " << (logical ? 1 : 0) << ".";
}

MATDimension::MATDimension() : MATBase(MATTag{miINT32, 0, false, 0}) {}

MATDimension::MATDimension(std::uint64_t r, std::uint64_t c) : MATDimension() {
  rows = r;
  cols = c;
}

void MATDimension::serialize(std::ostream& out) const {
  writeTag(out, tag_);
  // The casts keep the low 32 bits, so checkFileLimits has to run before writing to catch larger
  // dimensions.
  writeWord(out, static_cast<std::uint32_t>(rows));
  writeWord(out, static_cast<std::uint32_t>(cols));
}

void MATDimension::deserialize(std::istream& in) {
  OX_LOG(Severity::status) << "Deserializing MATDimensions.";
  std::uint32_t words[2];
  readWordPair(in, tag_, words, "dimensions", "MAT arrays of more than two dimensions are not supported.");
  rows = words[0];
  cols = words[1];
}

void MATDimension::checkFileLimits() const { checkDimensions(rows, cols); }

std::string matName(std::string name) {
  // Node paths use dots, which a MATLAB variable name may not contain: "a.0.b" becomes "a_0_b".
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

MATName::MATName(const std::string& newName) : MATBase(MATTag{miINT8, 0, false, 0}) { updateName(newName); }

void MATName::serialize(std::ostream& out) const {
  writeTag(out, tag_);
  if (name.empty()) return;
  writeBytes(out, name.data(), name.size());
  writeZeros(out, padding);
}

void MATName::deserialize(std::istream& in) {
  OX_LOG(Severity::status) << "Deserializing MATName.";
  readTag(tag_, in);
  if (tag_.smallForm) {
    // The characters are the first bytes of the tag's data word, and the stream already stands
    // behind it, so there is no padding to skip.
    name.assign(reinterpret_cast<const char*>(&tag_.smallData), tag_.byteCount);
    padding = 0;
    return;
  }
  // The length comes from the file, so it is checked against the stream before a string of that
  // size is allocated. The name is kept as read, without the replacement done by matName.
  requireBytes(in, tag_.byteCount, "a name");
  name.assign(tag_.byteCount, '\0');
  readExact(in, name.data(), name.size(), "a name");
  padding = paddingFor(tag_.byteCount);
  skipBytes(in, padding, "the padding of a name");
}

void MATName::updateName(const std::string& newName) {
  name = matName(newName);
  // Padding belongs to the length of the name and must be renewed with it.
  padding = paddingFor(name.size());
}

void MATName::checkFileLimits() const { checkByteCount(name.size(), "name"); }

const MATDimension& readDimensionsAndName(std::istream& in, std::vector<MATElement>& children) {
  auto dimensions = std::make_shared<MATDimension>();
  dimensions->deserialize(in);
  auto name = std::make_shared<MATName>();
  name->deserialize(in);
  // Both elements are added only after both were read, so a failed read leaves the list unchanged.
  // After the flags at index 0, the name lands at index 2.
  children.push_back(dimensions);
  children.push_back(name);
  return *dimensions;
}

void renameThirdChild(std::vector<MATElement>& children, const std::string& name) {
  // at throws when there are fewer than three children, and the cast gives null when the third is
  // not a name.
  auto* nameElement = dynamic_cast<MATName*>(children.at(2).get());
  if (nameElement == nullptr) OX_THROW(OXAPIException("Element is not of type MATName."));
  nameElement->updateName(name);
}

void checkDimensions(std::uint64_t rows, std::uint64_t cols) {
  // Dimensions are stored as miINT32, so the limit is the signed maximum, 2147483647.
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (rows > kMax || cols > kMax) {
    OX_THROW(OXException("MAT dimensions " + std::to_string(rows) + " x " + std::to_string(cols) +
                         " exceed the file's limit of " + std::to_string(kMax) + "."));
  }
}

void checkByteCount(std::uint64_t count, const char* what) {
  // A count of exactly 4294967295 still passes, as it fits the 32-bit count of a tag.
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    OX_THROW(OXException(std::string("MAT ") + what + " of " + std::to_string(count) +
                         " bytes exceeds the file's limit of 4294967295 bytes."));
  }
}

}  // namespace orvex::mat
