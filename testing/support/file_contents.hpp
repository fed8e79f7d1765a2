#pragma once
// A whole file read in one call, as text or as bytes, for tests that check
// what the code under test wrote. A file that cannot be read throws, naming
// it, so that the test fails there rather than on an empty comparison.

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::testing {

// The bytes unchanged (no line-end translation), in a string.
std::string fileText(const boost::filesystem::path& path);

std::vector<uint8_t> fileBytes(const boost::filesystem::path& path);

}  // namespace orvex::testing
