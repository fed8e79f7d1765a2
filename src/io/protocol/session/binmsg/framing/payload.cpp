#include "io/protocol/session/binmsg/framing/payload.hpp"

#include "io/protocol/session/binmsg/framing/corrupted_data.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cstring>

namespace orvex::binmsg {

namespace {
template <class T>
void appendLittleEndian(std::vector<uint8_t>& out, T value) {
  static_assert(std::is_unsigned_v<T>);
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
template <class T>
T readLittleEndian(const uint8_t* p) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  return value;
}
constexpr std::size_t kMaxStringLength = 65535;
}  // namespace

PayloadWriter& PayloadWriter::u8(uint8_t v) {
  payload_.push_back(v);
  return *this;
}
PayloadWriter& PayloadWriter::u16(uint16_t v) {
  appendLittleEndian(payload_, v);
  return *this;
}
PayloadWriter& PayloadWriter::u32(uint32_t v) {
  appendLittleEndian(payload_, v);
  return *this;
}
PayloadWriter& PayloadWriter::u64(uint64_t v) {
  appendLittleEndian(payload_, v);
  return *this;
}
PayloadWriter& PayloadWriter::i64(int64_t v) { return u64(static_cast<uint64_t>(v)); }
PayloadWriter& PayloadWriter::f64(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return u64(bits);
}
PayloadWriter& PayloadWriter::bytes(const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  payload_.insert(payload_.end(), p, p + size);
  return *this;
}
PayloadWriter& PayloadWriter::string(std::string_view text) {
  if (text.size() > kMaxStringLength) {
    OX_THROW(ApiLengthException("String of " + std::to_string(text.size()) +
                                " bytes is too long for a message (at most 65535)."));
  }
  u16(static_cast<uint16_t>(text.size()));
  return bytes(text.data(), text.size());
}

const uint8_t* PayloadCursor::take(std::size_t size) {
  if (size > remaining()) session_protocol::reportCorruptedData();
  const uint8_t* p = at_;
  at_ += size;
  return p;
}
uint8_t PayloadCursor::u8() { return *take(1); }
uint16_t PayloadCursor::u16() { return readLittleEndian<uint16_t>(take(2)); }
uint32_t PayloadCursor::u32() { return readLittleEndian<uint32_t>(take(4)); }
uint64_t PayloadCursor::u64() { return readLittleEndian<uint64_t>(take(8)); }
int64_t PayloadCursor::i64() { return static_cast<int64_t>(u64()); }
double PayloadCursor::f64() {
  const uint64_t bits = u64();
  double v = 0;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
std::string_view PayloadCursor::stringView() {
  const uint16_t length = u16();
  const uint8_t* p = take(length);
  return std::string_view(reinterpret_cast<const char*>(p), length);
}
std::string PayloadCursor::string() { return std::string(stringView()); }

ErrorReply parseErrorReply(const session_protocol::SessionRawSequence& message) {
  PayloadCursor cursor(message);
  ErrorReply reply;
  reply.code = cursor.u16();
  if (cursor.remaining() == 0) return reply;
  const uint32_t length = cursor.u32();
  const uint8_t* text = cursor.take(length);
  if (length > 0) reply.text = std::string(reinterpret_cast<const char*>(text), length);
  return reply;
}

uint16_t errorCode(const session_protocol::SessionRawSequence& message) {
  PayloadCursor cursor(message);
  return cursor.u16();
}

NodeValueHeaderView readNodeValueHeaderView(PayloadCursor& cursor) {
  NodeValueHeaderView header;
  header.valueType = cursor.u16();
  header.count = cursor.u32();
  header.path = cursor.stringView();
  return header;
}

NodeValueHeader readNodeValueHeader(PayloadCursor& cursor) {
  const NodeValueHeaderView view = readNodeValueHeaderView(cursor);
  return NodeValueHeader{view.valueType, view.count, std::string(view.path)};
}

}  // namespace orvex::binmsg
