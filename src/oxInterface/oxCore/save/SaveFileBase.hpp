#pragma once
// What every writer of module save files shares: numbered folders and
// numbered files in them, the output stream and the count of bytes written.
//
// Bytes written through write() are counted, so measuring the file costs
// nothing; after any direct use of stream() the next measure asks the stream
// where it is and counting carries on from there.
//
// Layout: directory / baseName_NNN / fileName<suffix>_NNNNN.extension

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace orvex {

class SaveFileBase {
 public:
  SaveFileBase(std::string fileName, std::string directory, std::string baseName, std::string extension);
  // Closes the file; a failure is logged, since a destructor cannot report it.
  // A file being replaced whole is discarded instead: nobody finished it.
  // Not virtual: writers are owned and destroyed as their concrete class.
  ~SaveFileBase();
  SaveFileBase(const SaveFileBase&) = delete;
  SaveFileBase& operator=(const SaveFileBase&) = delete;

  // Writers that buffer text drop it here.
  virtual void clearBuffers() {}

  std::string fileName(const std::string& suffix) const;
  std::string filePath(const std::string& suffix) const;

  // Creates the current numbered folder with its parents once; a failure
  // propagates and the next call tries again.
  void createDirectory();
  // Creates the folder and opens the current file unless it is open already.
  // A file that does not exist yet is written under a part name beside it
  // (utils::createPartFile) and takes its name when it is closed, so that no
  // half-written file ever has it; an existing file is appended to in place
  // (or replaced whole, below). Throws OXException naming the file when it
  // cannot be opened.
  void open(bool binary);
  // Measures, flushes and closes the open file, and gives a file written
  // under a part name its name, never over a file that appeared meanwhile.
  // Throws OXException naming the file when the stream had failed or the
  // flush, close or naming fails; the stream is closed either way, its bytes
  // are not counted, and a part file is removed.
  void close();
  // Closes the open file without reporting anything; a part file is removed
  // and an existing file that was to be replaced whole stays. For the roads
  // of an exception.
  void discard() noexcept;
  // Measures the open file; a failed stream leaves the last good measure.
  void updateFileSize();
  // Writes the bytes into the open file and counts them. False when the
  // stream has failed; the bytes of a failed write are not counted.
  bool write(const char* data, std::size_t size);
  bool isOpen() const { return stream_.is_open(); }
  // Closes the file and moves to the next number. The number advances even
  // when closing throws, so that the next open never empties the failed file.
  void nextFile();
  void setIndex(uint64_t index);
  // A new directory is created again at the next open; an open file stays
  // where it is until it is closed.
  void setDirectory(const std::string& directory);
  void setFileNumber(uint64_t number) { fileNumber_ = number; }
  uint64_t totalBytes() const { return closedBytes_ + currentFileBytes_; }
  void resetByteCounters();

  uint64_t directoryIndex() const { return directoryIndex_; }
  uint64_t fileNumber() const { return fileNumber_; }
  const std::string& directory() const { return directory_; }
  const std::string& folderName() const { return folderName_; }
  uint64_t closedBytes() const { return closedBytes_; }
  uint64_t currentFileBytes() const { return currentFileBytes_; }
  bool folderCreated() const { return folderCreated_; }
  bool headerWritten() const { return headerWritten_; }
  void setHeaderWritten(bool written) { headerWritten_ = written; }
  bool truncate() const { return truncate_; }
  void setTruncate(bool truncate) { truncate_ = truncate; }
  // When set, an existing file opened with truncation is written under a part
  // name in the same folder and renamed over the target only once close
  // succeeded, so that a failure never leaves a truncated file behind.
  void setReplaceWhole(bool on) { replaceWhole_ = on; }
  bool replaceWhole() const { return replaceWhole_; }
  const std::string& extension() const { return extension_; }
  uint64_t lineCount() const { return lineCount_; }
  void addLines(uint64_t lines) { lineCount_ += lines; }
  // The stream may move under direct use: its position is asked again.
  std::ofstream& stream() {
    positionCounted_ = false;
    return stream_;
  }

  // Whether anything, even a dangling link, stands at the path.
  static bool entryExists(const std::string& path) noexcept;

 private:
  uint64_t directoryIndex_ = 0;
  uint64_t fileNumber_ = 0;
  std::string directory_;
  std::string baseName_;
  std::string folderName_;
  uint64_t closedBytes_ = 0;
  uint64_t currentFileBytes_ = 0;
  bool folderCreated_ = false;
  bool headerWritten_ = false;
  std::string extension_;
  bool truncate_ = true;
  std::string fileName_;
  std::ofstream stream_;
  uint64_t lineCount_ = 0;
  // The path of the open file, for the messages of close.
  std::string openPath_;
  bool replaceWhole_ = false;
  // Where the open file is written until it takes the name openPath_; empty
  // when it is written in place.
  std::string temporaryPath_;
  // A file stood at openPath_ when it was opened.
  bool replacing_ = false;
  // Where the stream stands in the open file, known without asking it while
  // positionCounted_ holds.
  uint64_t position_ = 0;
  bool positionCounted_ = false;
};

}  // namespace orvex
