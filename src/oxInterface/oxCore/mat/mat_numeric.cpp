/*
 * Reads and writes bare numeric elements, whose values sit directly behind a tag. deserialize
 * reads the tag and hands over to deserializeBody, which a caller holding a tag can also enter
 * directly. The body checks type and length before it takes values, and sets the byte and padding
 * counts that serialize later uses.
 */
#include "oxInterface/oxCore/mat/mat_numeric.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/mat/mat_io.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cstring>
#include <sstream>

namespace orvex::mat {

using logging::Severity;

std::uint64_t valueSize(const MATTag& tag) {
  const std::uint64_t width = dataTypeWidth(tag.type);
  if (width == 0) OX_THROW(OXException("Not supported data type for numeric element."));
  return width;
}

template <typename T>
MATNumeric<T>::MATNumeric() : MATBase(MATTag{MATTypeOf<T>::dataType, 0, false, 0}) {}

template <typename T>
void MATNumeric<T>::serialize(std::ostream& out) const {
  writeTag(out, tag_);
  writeBytes(out, values_.data(), valueBytes_);
  writeZeros(out, padding_);
}

template <typename T>
void MATNumeric<T>::deserialize(std::istream& in) {
  OX_LOG(Severity::status) << "Deserializing MATNumeric.";
  MATTag tag;
  readTag(tag, in);
  deserializeBody(in, tag);
}

template <typename T>
void MATNumeric<T>::deserializeBody(std::istream& in, const MATTag& tag) {
  const std::uint64_t size = valueSize(tag);
  const std::uint64_t bytes = tag.byteCount;
  auto describe = [&] {
    std::ostringstream text;
    text << "MAT numeric element of type " << static_cast<MATDataType>(tag.type);
    return text.str();
  };
  // Values of another width than T would be split or run past the vector.
  if (size != sizeof(T)) {
    OX_THROW(
        OXException(describe() + " cannot be read as values of " + std::to_string(sizeof(T)) + " bytes."));
  }
  // For example, 10 bytes of 4-byte values would leave 2 bytes over.
  if (bytes % size != 0) {
    OX_THROW(OXException(describe() + " holds " + std::to_string(bytes) + " bytes, no whole number of " +
                         std::to_string(size) + "-byte values."));
  }
  tag_ = tag;
  const std::uint64_t count = bytes / size;
  // In the small form the values lie in the tag itself, so nothing more is taken from the stream
  // and no padding follows.
  if (tag.smallForm) {
    values_.assign(count, T{});
    if (bytes != 0) std::memcpy(values_.data(), &tag.smallData, bytes);
    padding_ = 0;
  } else {
    values_ = readValues<T>(in, count, describe());
    // Five 2-byte values fill 10 bytes and are followed by 6 of padding, which must be consumed
    // for the next tag to be found.
    padding_ = paddingFor(bytes);
    skipBytes(in, padding_, "the padding of " + describe());
  }
  valueBytes_ = count * sizeof(T);
}

// The header declares these templates extern, so a value type left out of the list would have no
// definition to link against.
#define OX_MAT_INSTANTIATE_MATNUMERIC(T) template class MATNumeric<T>;
OX_MAT_FOR_EACH_VALUE_TYPE(OX_MAT_INSTANTIATE_MATNUMERIC)
#undef OX_MAT_INSTANTIATE_MATNUMERIC

}  // namespace orvex::mat
