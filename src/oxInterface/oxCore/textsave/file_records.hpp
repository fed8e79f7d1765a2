#pragma once
// The file records of one saver, one per node path, and writing a node into
// its record.
//
// Node paths that differ only by "." against "_" (or by outer "/") give the
// same file name; the later one gets a distinguishing suffix, so that
// neither replaces the other's files.

#include <map>
#include <memory>
#include <set>
#include <string>

namespace orvex {
class SaveFileBase;
class OxNode;
class CoreNodeVisitor;
}  // namespace orvex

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

template <class File>
class FileRecords {
 public:
  using Map = std::map<std::string, std::shared_ptr<File>>;

  // The record of the exact path; the first time made by make(name).
  template <class Make>
  const std::shared_ptr<File>& get(const std::string& path, Make&& make) {
    auto found = files_.find(path);
    if (found == files_.end()) {
      const std::string name = names_.propose(path);
      std::shared_ptr<File> file = make(name);
      names_.take(name);
      found = files_.emplace(path, std::move(file)).first;
    }
    return found->second;
  }
  const Map& all() const { return files_; }

 private:
  Map files_;
  SaveNames names_;
};

// Lets the node visit `visitor`, which writes into `file`, then closes the
// file, reporting a failure to finish it; when the visit throws, the file is
// dropped (a file being replaced whole) or closed as it is, and the
// exception passes on.
void writeNodeClosing(SaveFileBase& file, OxNode& node, CoreNodeVisitor& visitor);

}  // namespace orvex::textsave
