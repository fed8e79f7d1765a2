#pragma once
// Helpers of the MAT element tests: bytes as hex text, little-endian words,
// files behind a MAT file head, and running the committed fixture script and
// the independent readers.

#include "oxInterface/oxCore/mat/mat_base.hpp"
#include "support/hex_bytes.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace orvex::mat::test {

// "0e 00 ..." for the bytes.
std::string toHex(const std::string& bytes);
using orvex::testing::fromHex;
// The words as little-endian 32-bit values.
std::string words(std::initializer_list<std::uint32_t> values);

// Runs the size pass over the element and returns its serialized bytes.
std::string sizedBytes(MATBase& element);

// Writes a MAT file: the 128-byte head, then the root's variables.
void writeMatFile(const std::string& path, const MATBase& root);

// The committed fixture script's output for the arguments (words separated
// by spaces).
std::string fixture(const std::string& arguments);

}  // namespace orvex::mat::test
