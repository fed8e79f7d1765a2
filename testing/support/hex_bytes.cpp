/*
 * Pairs up the characters that are not white space and parses each pair base 16: "0e f" gives the
 * byte 0x0e.
 */
#include "support/hex_bytes.hpp"

#include <cctype>

namespace orvex::testing {

std::string fromHex(const std::string& hex) {
  std::string bytes;
  std::string pair;
  for (const char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    pair += c;
    if (pair.size() == 2) {
      bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
      pair.clear();
    }
  }
  return bytes;
}

}  // namespace orvex::testing
