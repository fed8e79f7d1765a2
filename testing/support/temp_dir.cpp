/*
 * Creates a uniquely named folder under TMPDIR, or /tmp when that is unset or empty.
 */
#include "support/temp_dir.hpp"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace orvex::testing {

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code, a failed removal doesn't throw from the destructor.
  boost::system::error_code ec;
  boost::filesystem::remove_all(path_, ec);
}

}  // namespace orvex::testing
