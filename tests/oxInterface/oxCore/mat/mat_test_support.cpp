/*
 * Turns test data into the forms the MAT element tests compare. Bytes become hex text, numbers
 * become little-endian words, and element trees become serialized bytes or whole files. sizedBytes
 * runs the size pass itself, while writeMatFile takes a const root and does not, so its root has
 * to arrive with its byte counts already set.
 */
#include "mat_test_support.hpp"

#include "oxInterface/oxCore/mat/mat_tree.hpp"
#include "support/outside_reader.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

namespace orvex::mat::test {

std::string toHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

std::string words(std::initializer_list<std::uint32_t> values) {
  std::string bytes;
  for (const std::uint32_t v : values) {
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((v >> shift) & 0xFF);
  }
  return bytes;
}

std::string sizedBytes(MATBase& element) {
  updateByteCounts(element);
  std::ostringstream out;
  element.serialize(out);
  return out.str();
}

void writeMatFile(const std::string& path, const MATBase& root) {
  std::string head(124, ' ');
  const std::string text = "MATLAB 5.0 MAT-file, written by the liboxAPI tests";
  head.replace(0, text.size(), text);
  // The length 4 is needed because the literal starts with a zero byte. 124 bytes of text and
  // these 4 make the 128-byte head.
  head += std::string("\x00\x01IM", 4);
  std::ofstream out(path, std::ios::binary);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  root.serializeTop(out);
  ASSERT_TRUE(out.good()) << path;
}

std::string fixture(const std::string& arguments) {
  std::vector<std::string> argv{orvex::testing::kPython, OX_TEST_DATA_DIR "/mat/mat_fixtures.py"};
  std::istringstream words(arguments);
  for (std::string word; words >> word;) argv.push_back(word);
  return orvex::testing::readWith(argv);
}

}  // namespace orvex::mat::test
