// MEM files: a text file of hexadecimal words, "@address" marks and
// comments, read into a caller's buffer. The first two bytes give the
// buffer's size (a heap block of exactly that size, so that a byte written
// past it is ASan's to see), the rest is the file. The reader reports the
// end of what it wrote within the buffer, answers with one of its result
// codes, and refuses a byte beyond the buffer with OXOutOfRangeException.

#include "utils/mem/mem_file.hpp"

#include "fuzz_support.hpp"

#include <cstdio>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  const uint32_t bufferSize = input.u16();
  const std::string text = input.rest();
  const std::string scratch = orvex::fuzz::writeScratchFile("mem", ".mem", text.data(), text.size());
  const auto buffer = std::make_unique<uint8_t[]>(bufferSize == 0 ? 1 : bufferSize);
  int32_t count = -1;
  OXResult_enum code = 0;
  try {
    code = orvex::utils::writeBuffer(scratch.c_str(), buffer.get(), bufferSize, &count);
  } catch (const orvex::OXOutOfRangeException&) {
    return 0;
  }
  OX_FUZZ_CHECK(code == 0 || code == 0x800E);  // the file is there and readable
  OX_FUZZ_CHECK(count >= 0 && static_cast<uint32_t>(count) <= bufferSize);
  for (uint32_t i = static_cast<uint32_t>(count); i < bufferSize; ++i) OX_FUZZ_CHECK(buffer[i] == 0);
  return 0;
}
