#pragma once
// Saves a map of nodes as CSV files: per node a numbered data file and, for
// the nodes a module made, a header file with one row per chunk, in the
// folder directory/baseName_NNN, described by "structure.xml" beside them.

#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace orvex::csv {

class CSVFile;

class CSVInterface {
 public:
  // Creates nothing on disk.
  CSVInterface(std::string directory, std::string baseName, uint64_t directoryIndex,
               uint64_t firstChunkNumber, std::string separator, bool truncate);
  ~CSVInterface();
  CSVInterface(const CSVInterface&) = delete;
  CSVInterface& operator=(const CSVInterface&) = delete;

  // Writes every node of the map; returns the largest chunk count among them.
  // A file that cannot be opened, written or closed raises OXException naming
  // it.
  uint64_t save(const CoreNodeTree& nodes, const std::string& localeName);
  uint64_t totalBytes() const;

  void setDirectoryIndex(uint64_t index) { directoryIndex_ = index; }
  void setDirectory(const std::string& directory) { directory_ = directory; }
  void setSeparator(const std::string& separator) { separator_ = separator; }
  // Smaller rotation limits for every file made from now on.
  void setLimits(uint64_t maxLines, uint64_t maxBytes) {
    maxLines_ = maxLines;
    maxBytes_ = maxBytes;
  }

  void writeFileHeader();
  // Writes "structure.xml" into the current folder, then rewinds the files'
  // counters and starts a new tree. With node entries a missing folder is
  // created; a failure leaves counters and entries for the next call.
  void writeStructureFile();

  boost::property_tree::ptree& structureTree() noexcept { return structureTree_; }
  const std::string& directory() const noexcept { return directory_; }
  const std::string& baseName() const noexcept { return baseName_; }
  uint64_t directoryIndex() const noexcept { return directoryIndex_; }

 private:
  boost::property_tree::ptree structureTree_;
  std::string author_ = "Vantorix AG";
  std::string description_ = "Kelvane Data Structure";
  std::map<std::string, std::shared_ptr<CSVFile>> files_;
  std::string directory_;
  std::string baseName_;
  uint64_t directoryIndex_;
  uint64_t firstChunkNumber_;
  std::string separator_;
  bool truncate_;
  uint64_t maxLines_;
  uint64_t maxBytes_;
};

// Writes the tree as XML into folder/structure.xml, through a temporary file
// that replaces the old one. A missing folder is logged and nothing written.
void writeStructureXml(const boost::property_tree::ptree& tree, const std::string& folder);

}  // namespace orvex::csv
