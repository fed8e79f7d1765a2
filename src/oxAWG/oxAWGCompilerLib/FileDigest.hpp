#pragma once
// The SHA-1 digest of a file's content, which keys the parsed-waveform cache.

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::awg {

// The five state words H0 to H4 of the finished SHA-1, as numbers. A file
// that cannot be opened reads as empty: its digest is that of no bytes.
std::vector<uint32_t> fileDigest(const std::string& path);

// Each word as 8 lower-case hexadecimal digits, in order; for a digest the
// usual 40-digit SHA-1 text.
std::string digestText(const std::vector<uint32_t>& words);

}  // namespace orvex::awg
