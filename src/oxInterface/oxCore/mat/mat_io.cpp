/*
 * Moves raw bytes between MAT elements and streams. On the read side skipBytes goes through
 * readExact, readExact asks requireBytes, and requireBytes relies on bytesLeft, so a short input
 * ends in the exception of throwShortInput. A stream that cannot be measured passes the check
 * ahead, and readExact then finds the shortage from the count of bytes that arrived.
 */
#include "oxInterface/oxCore/mat/mat_io.hpp"

#include <algorithm>
#include <array>

namespace orvex::mat {

namespace {

[[noreturn]] void throwShortInput(const std::string& what, std::uint64_t needed, std::uint64_t left) {
  OX_THROW(OXException("MAT input ends inside " + what + ": " + std::to_string(needed) + " bytes needed, " +
                       std::to_string(left) + " left."));
}

}  // namespace

void writeWord(std::ostream& out, std::uint32_t word) {
  out.write(reinterpret_cast<const char*>(&word), sizeof word);
}

// The zero check keeps an empty vector's data(), which may be null, away from the stream.
void writeBytes(std::ostream& out, const void* data, std::uint64_t count) {
  if (count != 0) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(count));
}

void writeZeros(std::ostream& out, std::uint64_t count) {
  static const std::array<char, 4096> zeros{};
  while (count != 0) {
    const std::uint64_t step = std::min<std::uint64_t>(count, zeros.size());
    out.write(zeros.data(), static_cast<std::streamsize>(step));
    count -= step;
  }
}

std::uint64_t bytesLeft(std::istream& in) {
  if (!in.good()) return in.eof() ? 0 : kUnknownBytesLeft;
  const std::istream::pos_type here = in.tellg();
  if (here == std::istream::pos_type(-1)) return kUnknownBytesLeft;
  in.seekg(0, std::ios::end);
  const std::istream::pos_type end = in.tellg();
  in.seekg(here);
  // A failed seek leaves failbit set, which would block later reads, so the state is cleared and
  // the position restored before the size is given up as unknown.
  if (end == std::istream::pos_type(-1) || !in.good()) {
    in.clear();
    in.seekg(here);
    return kUnknownBytesLeft;
  }
  return end > here ? static_cast<std::uint64_t>(end - here) : 0;
}

bool atEnd(std::istream& in) {
  const std::uint64_t left = bytesLeft(in);
  if (left != kUnknownBytesLeft) return left == 0;
  // Peeking takes no byte but sets eofbit at the end, after which bytesLeft answers 0.
  return in.peek() == std::istream::traits_type::eof();
}

void requireBytes(std::istream& in, std::uint64_t count, const std::string& what) {
  const std::uint64_t left = bytesLeft(in);
  if (left != kUnknownBytesLeft && left < count) throwShortInput(what, count, left);
}

void readExact(std::istream& in, void* data, std::uint64_t count, const std::string& what) {
  if (count == 0) return;
  requireBytes(in, count, what);
  in.read(static_cast<char*>(data), static_cast<std::streamsize>(count));
  const auto got = static_cast<std::uint64_t>(in.gcount());
  if (got != count) throwShortInput(what, count, got);
}

void skipBytes(std::istream& in, std::uint64_t count, const std::string& what) {
  std::array<char, 4096> scratch;
  // Reading instead of seeking works on streams that cannot seek and notices missing bytes; 5000
  // bytes go as 4096 and 904.
  while (count != 0) {
    const std::uint64_t step = std::min<std::uint64_t>(count, scratch.size());
    readExact(in, scratch.data(), step, what);
    count -= step;
  }
}

std::uint64_t checkedProduct(std::uint64_t a, std::uint64_t b, const std::string& what) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) {
    OX_THROW(OXException("MAT " + what + " is too large: " + std::to_string(a) + " x " + std::to_string(b) +
                         " does not fit into 64 bits."));
  }
  return product;
}

}  // namespace orvex::mat
