#pragma once
// Reader of MEM files: text files of hexadecimal data words with optional
// "@address" marks, "//" line comments and "/* */" block comments, which
// describe the contents of a block of memory.

#include "oxAPI.h"

#include <cstdint>

namespace orvex::utils {

// Reads the MEM file at `path` into `buffer` (`size` bytes), which is zeroed
// first. `count`, when not null, receives the end offset of the written data:
// the largest (offset + 1) of all bytes written, 0 when nothing was written.
//
// Returns 0 when the whole file was read, 0x8011 when it cannot be opened or
// read, 0x800E on a syntax error (the bytes written before it stay, and so
// does the count). Throws OXOutOfRangeException when a byte would land at or
// beyond the end of the buffer, or when a word or mark has more than 4095
// digits. A word or mark that the end of the file cuts off is still taken.
OXResult_enum writeBuffer(const char* path, uint8_t* buffer, uint32_t size, int32_t* count);

}  // namespace orvex::utils
