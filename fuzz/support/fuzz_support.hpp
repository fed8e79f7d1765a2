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

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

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

// This process's own scratch folder for `stem`, empty when the process first
// asks for it: "/tmp/ox_fuzz_<stem>_<n>", n the first number whose lock file
// no other running process holds (concurrent fuzzing processes must not
// share one). Not named after the process id, so that the paths a reader
// sees, and with them what it does, are the same in every run.
inline const std::string& scratchFolder(const std::string& stem) {
  static auto* const folders = new std::map<std::string, std::string>;
  const auto known = folders->find(stem);
  if (known != folders->end()) return known->second;
  for (int n = 1;; ++n) {
    const std::string folder = "/tmp/ox_fuzz_" + stem + "_" + std::to_string(n);
    const int lock = ::open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) continue;
    // The lock is held until the process ends; what an earlier one left goes.
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      ::close(lock);
      continue;
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    OX_FUZZ_CHECK(std::filesystem::create_directory(folder, error) && !error);
    return folders->emplace(stem, folder).first->second;
  }
}

// Writes the bytes as the whole file at `path`.
inline void writeFileBytes(const std::string& path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  OX_FUZZ_CHECK(file != nullptr);
  if (size != 0) OX_FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  OX_FUZZ_CHECK(std::fclose(file) == 0);
}

// Targets whose reader takes a file name hand it the input through a file
// of this process's own: "input<extension>" in the scratch folder of
// `stem`, rewritten with the bytes given.
inline std::string writeScratchFile(const char* stem, const char* extension, const void* data,
                                    std::size_t size) {
  std::string path = scratchFolder(stem) + "/input" + extension;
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

// A compact form of long and deeply nested texts, which inputs of a few
// kilobytes could not reach otherwise: the byte 0xFF, a repeat count n (u16,
// little-endian), then a prefix, a 0x00, a fragment, a 0x00 and a suffix. The
// text is the prefix, the fragment n times and the suffix, cut at
// kMaxRepeatedText bytes. Any other input is its own text.
inline constexpr uint8_t kRepeatMark = 0xFF;
inline constexpr std::size_t kMaxRepeatedText = 4 << 20;

inline std::string repeatedText(const uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (size < 3 || data[0] != kRepeatMark) return input;
  const std::size_t count = data[1] | (std::size_t{data[2]} << 8);
  const std::size_t first = input.find('\0', 3);
  const std::size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
  if (second == std::string::npos) return input;
  const std::string fragment = input.substr(first + 1, second - first - 1);
  std::string text = input.substr(3, first - 3);
  for (std::size_t i = 0; i < count && text.size() < kMaxRepeatedText; ++i) text += fragment;
  text += input.substr(second + 1);
  if (text.size() > kMaxRepeatedText) text.resize(kMaxRepeatedText);
  return text;
}

// The input that repeatedText turns into prefix + fragment * count + suffix.
inline std::string repeatedTextInput(const std::string& prefix, const std::string& fragment, uint16_t count,
                                     const std::string& suffix) {
  std::string input{static_cast<char>(kRepeatMark), static_cast<char>(count & 0xFF),
                    static_cast<char>(count >> 8)};
  return input + prefix + '\0' + fragment + '\0' + suffix;
}

}  // namespace orvex::fuzz
