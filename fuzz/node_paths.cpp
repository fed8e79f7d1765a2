// Node paths and path lists as callers pass them. A path is refused with
// OXIllegalPathException or comes out normalised: lower case, one leading
// "/", no trailing "/", no "//", only the allowed characters, a "." only in
// the last segment; normalising it again changes nothing. A list holds one
// path per comma-separated piece. The natural order is a strict weak order.

#include "api/common/node_path.hpp"

#include "fuzz_support.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace {

void checkNormal(const std::string& path) {
  if (path == "*" || path == "/") return;
  OX_FUZZ_CHECK(!path.empty() && path[0] == '/');
  OX_FUZZ_CHECK(path.back() != '/');
  OX_FUZZ_CHECK(path.find("//") == std::string::npos);
  for (const char c : path) {
    OX_FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '*' ||
                  c == '_');
  }
  const std::size_t dot = path.find('.');
  OX_FUZZ_CHECK(dot == std::string::npos || path.find('/', dot) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  orvex::fuzz::refusedOrDone([&] {
    const orvex::NodePath path(text);
    checkNormal(path.str());
    OX_FUZZ_CHECK(orvex::NodePath(path.str()).str() == path.str());
  });

  orvex::fuzz::refusedOrDone([&] {
    const orvex::NodePaths paths(text);
    const std::size_t pieces = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
    OX_FUZZ_CHECK(static_cast<std::size_t>(std::distance(paths.begin(), paths.end())) == pieces);
    for (const auto& path : paths) checkNormal(path.str());
    OX_FUZZ_CHECK(orvex::NodePaths(paths.str()).str() == paths.str());
  });

  // The order of the pieces as names: antisymmetric and transitive.
  std::vector<std::string> names;
  std::size_t at = 0;
  while (names.size() < 3) {
    const std::size_t comma = text.find(',', at);
    names.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  for (const auto& a : names) {
    OX_FUZZ_CHECK(orvex::naturalCompare(a, a) == 0);
    for (const auto& b : names) {
      const int32_t ab = orvex::naturalCompare(a, b);
      const int32_t ba = orvex::naturalCompare(b, a);
      OX_FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
      for (const auto& c : names) {
        if (ab < 0 && orvex::naturalCompare(b, c) < 0) OX_FUZZ_CHECK(orvex::naturalCompare(a, c) < 0);
      }
    }
  }
  return 0;
}
