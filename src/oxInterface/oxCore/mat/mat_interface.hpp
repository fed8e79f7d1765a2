#pragma once
// The MAT saver: one node map per file, as nested structs, in numbered files
// of a numbered folder (directory/baseName_NNN/baseName_NNNNN.mat).

#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::mat {

class MATInterface {
 public:
  static constexpr std::string_view headerText = "MATLAB 5.0 MAT-file, Created by oxHTTP";

  MATInterface(std::string directory, std::string baseName, std::uint64_t index, std::uint64_t fileNumber);

  // Writes the node map as the next file and returns 1, the number of files
  // written. The whole map is sized and checked before the disk is touched,
  // then streamed from the node data, which must not change meanwhile; the
  // file is written beside its final name and moved over it only when every
  // byte and the close succeeded. Any failure throws and leaves an earlier
  // file of that name, the file number and the byte counts as they were.
  std::uint64_t save(const CoreNodeTree& nodeMap);
  // A new index restarts the file numbers and the folder's byte count.
  void setIndex(std::uint64_t newIndex);

  std::uint64_t bytesWritten() const { return bytesWritten_; }
  std::uint64_t bytesInDirectory() const { return bytesInDirectory_; }
  std::uint64_t index() const { return index_; }
  std::uint64_t fileNumber() const { return fileNumber_; }
  // The folder and the file the next save writes.
  std::string folderPath() const;
  std::string filePath() const;

 private:
  std::string directory_;
  std::string baseName_;
  std::uint64_t index_;
  std::uint64_t fileNumber_;
  std::uint64_t bytesInDirectory_ = 0;
  std::uint64_t bytesWritten_ = 0;
};

}  // namespace orvex::mat
