#pragma once
// A temporary folder that is removed with everything in it when the owner
// goes out of scope.

#include <boost/filesystem/path.hpp>

#include <string>

namespace orvex::testing {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "oxtest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const boost::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  boost::filesystem::path path_;
};

}  // namespace orvex::testing
