#include "oxAWG/oxAWGCompilerLib/FileDigest.hpp"

#include <boost/uuid/detail/sha1.hpp>

#include <array>
#include <cstdio>
#include <fstream>

namespace orvex::awg {

std::vector<uint32_t> fileDigest(const std::string& path) {
  boost::uuids::detail::sha1 sha;
  std::ifstream in(path, std::ios::binary);
  std::array<char, 1024> block;
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) sha.process_bytes(block.data(), static_cast<std::size_t>(got));
  }
  boost::uuids::detail::sha1::digest_type digest;
  sha.get_digest(digest);
  return std::vector<uint32_t>(std::begin(digest), std::end(digest));
}

std::string digestText(const std::vector<uint32_t>& words) {
  std::string text;
  text.reserve(words.size() * 8);
  char buffer[9];
  for (uint32_t word : words) {
    std::snprintf(buffer, sizeof buffer, "%08x", static_cast<unsigned>(word));
    text += buffer;
  }
  return text;
}

}  // namespace orvex::awg
