/*
 * Holds a text as 16-bit codes and converts it to and from a char matrix element. Flags,
 * dimensions and name are children, while the codes stay in chars_ with their own tag, byte count
 * and padding, so dataSize counts that part and serialize writes it after the children. The text
 * constructor and deserialize both leave these members in the same 16-bit form. The byte count in
 * tag_ starts at 0 and is filled by the size pass, which has to run before serialize.
 */
#include "oxInterface/oxCore/mat/mat_string.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/mat/mat_io.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <sstream>

namespace orvex::mat {

using logging::Severity;

MATString::MATString(const std::string& name, const std::string& text)
    : MATBase(MATTag{miMATRIX, 0, false, 0}) {
  chars_.reserve(text.size());
  // Going through unsigned char keeps bytes from 0x80 up in the range 128 to 255; a negative char
  // would widen with its sign, 0xE9 to 0xFFE9.
  for (const char c : text) chars_.push_back(static_cast<unsigned char>(c));
  charBytes_ = 2 * chars_.size();
  charPadding_ = paddingFor(charBytes_);
  // The cast keeps only 32 bits, so checkFileLimits tests the full charBytes_ before anything is
  // written.
  charTag_ = MATTag{miUINT16, static_cast<std::uint32_t>(charBytes_), false, 0};
  children_.push_back(std::make_shared<MATFlags>(mxCHAR_CLASS));
  children_.push_back(std::make_shared<MATDimension>(1, chars_.size()));
  children_.push_back(std::make_shared<MATName>(name));
}

MATString::MATString(const MATFlags& /*flags*/) : MATBase(MATTag{miMATRIX, 0, false, 0}) {
  children_.push_back(std::make_shared<MATFlags>(mxCHAR_CLASS));
}

void MATString::serialize(std::ostream& out) const {
  writeTag(out, tag_);
  for (const auto& child : children_) child->serialize(out);
  writeTag(out, charTag_);
  writeBytes(out, chars_.data(), charBytes_);
  writeZeros(out, charPadding_);
}

void MATString::deserialize(std::istream& in) {
  OX_LOG(Severity::status) << "Deserializing MATString.";
  const MATDimension& dimensions = readDimensionsAndName(in, children_);
  const std::uint64_t count = checkedProduct(dimensions.rows, dimensions.cols, "char array");

  MATTag tag;
  readTag(tag, in);
  std::uint64_t width = 0;
  switch (tag.type) {
    case miUINT16:
      width = 2;
      break;
    case miUINT8:
    case miINT8:
    case miUTF8:
      width = 1;
      break;
    default: {
      std::ostringstream text;
      text << "MAT char array stored as " << static_cast<MATDataType>(tag.type) << " is not supported.";
      OX_THROW(OXException(text.str()));
    }
  }
  const std::uint64_t stored = checkedProduct(count, width, "char array");
  // Three characters need exactly 6 bytes as 16-bit codes and 3 as 8-bit codes; the loop below
  // relies on this when it indexes raw.
  if (tag.byteCount != stored) {
    OX_THROW(OXException("MAT char array of " + std::to_string(count) + " characters holds " +
                         std::to_string(tag.byteCount) + " bytes; " + std::to_string(stored) + " expected."));
  }
  std::vector<unsigned char> raw;
  if (tag.smallForm) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&tag.smallData);
    raw.assign(bytes, bytes + stored);
  } else {
    raw = readValues<unsigned char>(in, stored, "a char array");
    skipBytes(in, paddingFor(stored), "the padding of a char array");
  }
  chars_.assign(count, 0);
  for (std::uint64_t i = 0; i < count; ++i) {
    // The low byte comes first: 0x41 0x01 gives 0x0141.
    chars_[i] = width == 2 ? static_cast<std::uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8)) : raw[i];
  }
  // Held as written by this class, so that the element can be written again.
  charBytes_ = 2 * count;
  charPadding_ = paddingFor(charBytes_);
  charTag_ = MATTag{miUINT16, static_cast<std::uint32_t>(charBytes_), false, 0};
}

void MATString::updateName(const std::string& name) { renameThirdChild(children_, name); }

void MATString::checkFileLimits() const { checkByteCount(charBytes_, "char array"); }

}  // namespace orvex::mat
