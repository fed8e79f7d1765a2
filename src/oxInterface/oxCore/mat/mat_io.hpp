#pragma once
// Byte-level reading and writing of MAT elements. Writing is plain; reading
// never trusts a count from the input: every read is checked against the
// bytes the stream still holds and fails with an OXException when the input
// ends too early, so that hostile or truncated input can neither make the
// reader allocate more than the input could fill nor read past its end.

#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace orvex::mat {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "MAT files are written in the machine's byte order and declared little-endian");

inline constexpr std::uint64_t kUnknownBytesLeft = std::numeric_limits<std::uint64_t>::max();

// (-n) mod 8: the zero bytes that follow n data bytes.
inline std::uint64_t paddingFor(std::uint64_t n) { return (8 - n % 8) % 8; }
inline std::uint64_t roundUp8(std::uint64_t n) { return n + paddingFor(n); }

void writeWord(std::ostream& out, std::uint32_t word);
void writeBytes(std::ostream& out, const void* data, std::uint64_t count);
void writeZeros(std::ostream& out, std::uint64_t count);

// Bytes between the read position and the end of a seekable stream;
// kUnknownBytesLeft for a stream that cannot tell.
std::uint64_t bytesLeft(std::istream& in);

// True when no byte is left to read.
bool atEnd(std::istream& in);

// Throws when the stream is known to hold fewer than `count` bytes; `what`
// names the part being read in the message.
void requireBytes(std::istream& in, std::uint64_t count, const std::string& what);
void readExact(std::istream& in, void* data, std::uint64_t count, const std::string& what);
void skipBytes(std::istream& in, std::uint64_t count, const std::string& what);

// a * b, throwing when the product does not fit into 64 bits.
std::uint64_t checkedProduct(std::uint64_t a, std::uint64_t b, const std::string& what);
// The same for a fixed text, which is made into a message only on failure.
inline std::uint64_t checkedProduct(std::uint64_t a, std::uint64_t b, const char* what) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return checkedProduct(a, b, std::string(what));
  return product;
}

// Reads `count` values of T. The vector is sized once when the stream can
// tell how much it holds; otherwise it grows with the bytes that really
// arrive, so a false count fails at the end of the input, not in the allocator.
template <typename T>
std::vector<T> readValues(std::istream& in, std::uint64_t count, const std::string& what) {
  const std::uint64_t total = checkedProduct(count, sizeof(T), what);
  std::vector<T> values;
  if (bytesLeft(in) != kUnknownBytesLeft) {
    requireBytes(in, total, what);
    values.resize(count);
    readExact(in, values.data(), total, what);
    return values;
  }
  constexpr std::uint64_t kChunk = (std::uint64_t{1} << 20) / sizeof(T);
  while (values.size() < count) {
    const std::uint64_t done = values.size();
    const std::uint64_t step = std::min<std::uint64_t>(kChunk, count - done);
    values.resize(done + step);
    readExact(in, values.data() + done, step * sizeof(T), what);
  }
  return values;
}

}  // namespace orvex::mat
