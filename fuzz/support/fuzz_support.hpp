#pragma once
// What the fuzz targets share: a broken promise aborts with the line that
// states it (so that libFuzzer keeps the input), and the fuzzer's bytes are
// taken apart from the front into the choices a target needs.
//
// An exception outside the OXException family that leaves a target ends the
// process through std::terminate, which libFuzzer reports like a crash: the
// targets let only the library's own family of exceptions through as a
// refusal of the input.

#include "utils/exceptions/exceptions.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define OX_FUZZ_CHECK(condition)                                                           \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: broken promise: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)

namespace orvex::fuzz {

// Runs `work`; true when it ended normally, false when it refused the input
// with an exception of the library's family. Any other exception passes.
template <class Work>
bool refusedOrDone(Work&& work) {
  try {
    work();
    return true;
  } catch (const OXException&) {
    return false;
  }
}

// Targets whose reader takes a file name hand it the input through a file
// of this process's own (concurrent fuzzing processes must not share one):
// "/tmp/ox_fuzz_<stem>_<pid><extension>", rewritten with the bytes given.
// Writes the bytes as the whole file at `path`.
inline void writeFileBytes(const std::string& path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  OX_FUZZ_CHECK(file != nullptr);
  if (size != 0) OX_FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  OX_FUZZ_CHECK(std::fclose(file) == 0);
}

inline std::string writeScratchFile(const char* stem, const char* extension, const void* data,
                                    std::size_t size) {
  std::string path = std::string("/tmp/ox_fuzz_") + stem + "_" + std::to_string(::getpid()) + extension;
  writeFileBytes(path, data, size);
  return path;
}

// The fuzzer's bytes, read from the front; past the end every number is 0
// and every span empty, so that short inputs still make whole choices.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}

  uint8_t u8() { return static_cast<uint8_t>(number(1)); }
  uint16_t u16() { return static_cast<uint16_t>(number(2)); }
  uint32_t u32() { return static_cast<uint32_t>(number(4)); }
  uint64_t u64() { return number(8); }
  bool flag() { return (u8() & 1) != 0; }

  // Up to `size` bytes, fewer at the end.
  std::string take(std::size_t size) {
    const std::size_t n = std::min(size, remaining());
    std::string bytes(reinterpret_cast<const char*>(at_), n);
    at_ += n;
    return bytes;
  }
  std::string rest() { return take(remaining()); }
  const uint8_t* position() const noexcept { return at_; }
  std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - at_); }

 private:
  uint64_t number(std::size_t bytes) {
    uint64_t value = 0;
    for (std::size_t i = 0; i < bytes && at_ < end_; ++i) value |= uint64_t{*at_++} << (8 * i);
    return value;
  }

  const uint8_t* at_;
  const uint8_t* end_;
};

}  // namespace orvex::fuzz
