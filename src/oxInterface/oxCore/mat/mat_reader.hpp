#pragma once
// Reading MAT elements back: the element factories, the element reader and
// the inflation of compressed elements.

#include "oxInterface/oxCore/mat/mat_base.hpp"

#include <cstdint>
#include <istream>
#include <vector>

namespace orvex::mat {

// Compressed elements inflate to at most this many bytes; more fails, so
// that a small hostile input cannot claim the memory of the process.
inline constexpr std::uint64_t kMaxInflatedBytes = std::uint64_t{256} << 20;

// Elements nest at most this deep (cells and structs inside each other), so
// that hostile input cannot exhaust the stack.
inline constexpr std::uint64_t kMaxNesting = 64;

// A new element of the flags' array class, to deserialize next.
MATElement createElement(const MATFlags& flags);
// An empty numeric element of the tag's data type.
MATElement createElement(const MATTag& tag);

// Reads one data element. A small data element gives an empty pointer; at
// the end of the input the result is an empty MATNumeric<double>. Malformed
// or truncated input fails with an OXException, the stream standing
// somewhere inside the element.
MATElement readElement(std::istream& in);

// Inflates zlib data into `output`, at most `limit` bytes.
void decompressVector(const std::vector<unsigned char>& compressed, std::vector<unsigned char>& output,
                      std::uint64_t limit = kMaxInflatedBytes);

}  // namespace orvex::mat
