/*
 * Reads whole files through one function, so text and bytes share the same binary mode and the
 * same exception.
 */
#include "support/file_contents.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvex::testing {

std::string fileText(const boost::filesystem::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream buffer iterators keep whitespace, and an empty file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> fileBytes(const boost::filesystem::path& path) {
  const std::string text = fileText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace orvex::testing
