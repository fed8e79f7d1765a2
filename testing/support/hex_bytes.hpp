#pragma once
// Bytes written in a test as hex text ("0e 00 ff ..." or "0e00ff...").

#include <string>

namespace orvex::testing {

// The bytes of a hex text; white space is ignored, a lone last digit dropped.
std::string fromHex(const std::string& hex);

}  // namespace orvex::testing
