#pragma once
// File names of the node paths of one saver. Node paths that differ only by
// "." against "_" (or by outer "/") give the same file name; the later one
// gets a distinguishing suffix, so that neither replaces the other's files.

#include <set>
#include <string>

namespace orvex::textsave {

class SaveNames {
 public:
  // The name to construct the node's file record with: the path itself when
  // its file name is still free, else the file name followed by "_2", "_3",
  // ... (the first that is free).
  std::string propose(const std::string& path) const;
  // Marks the name (as propose gave it) as used, once its record exists.
  void take(const std::string& name);

 private:
  std::set<std::string> taken_;
};

}  // namespace orvex::textsave
