#pragma once
// The baseline of the MAT save benchmarks: the bytes of a saved file, read
// once, written again with fwrite to a file of their own.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace orvex::mat {

inline std::string readImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// False when the copy could not be written.
inline bool fwriteImage(const std::string& path, const std::string& image) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace orvex::mat
