#include "oxInterface/oxCore/save/SaveFileBase.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/signals/ValueFormat.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/file_access.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvex {

namespace fs = boost::filesystem;

SaveFileBase::SaveFileBase(std::string fileName, std::string directory, std::string baseName,
                           std::string extension)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      extension_(std::move(extension)),
      fileName_(std::move(fileName)) {
  std::string base = baseName_;
  folderName_ = appendIndexSuffix(base, 0);
}

SaveFileBase::~SaveFileBase() {
  if (!temporaryPath_.empty() && replacing_) {
    discard();
    return;
  }
  try {
    close();
  } catch (const std::exception& e) {
    OX_LOG(logging::Severity::error) << e.what();
  } catch (...) {
    OX_LOG(logging::Severity::error) << "Closing the save file failed.";
  }
}

std::string SaveFileBase::fileName(const std::string& suffix) const {
  std::string name = sanitizeFileName(fileName_) + suffix;
  return makeNumberedFileName(name, fileNumber_, extension_);
}

std::string SaveFileBase::filePath(const std::string& suffix) const {
  return (fs::path(directory_) / folderName_ / fileName(suffix)).string();
}

void SaveFileBase::createDirectory() {
  if (folderCreated_) return;
  fs::create_directories(fs::path(directory_ + "/" + folderName_));
  folderCreated_ = true;
}

void SaveFileBase::open(bool binary) {
  createDirectory();
  if (stream_.is_open()) return;
  std::ios::openmode mode = std::ios::out | (truncate_ ? std::ios::trunc : std::ios::app);
  if (binary) mode |= std::ios::binary;
  const std::string path = filePath(std::string());
  const bool existed = entryExists(path);
  // A new file, and one replaced whole, is written under a part name and
  // takes its name only once it is complete.
  std::string written = path;
  if (!existed || (replaceWhole_ && truncate_)) {
    int error = 0;
    written = utils::createPartFile(path, error);
    if (written.empty()) OX_THROW(OXException("Could not open save file " + path));
  }
  stream_.clear();
  stream_.open(written, mode);
  if (!stream_.is_open()) {
    stream_.clear();
    if (written != path) ::unlink(written.c_str());
    OX_THROW(OXException("Could not open save file " + path));
  }
  openPath_ = path;
  replacing_ = existed;
  if (written != path) temporaryPath_ = written;
  // A truncated file starts empty; where an appending stream stands is asked.
  position_ = 0;
  positionCounted_ = truncate_ || written != path;
}

void SaveFileBase::close() {
  if (!stream_.is_open()) return;
  updateFileSize();
  bool good = !stream_.fail();
  stream_.flush();
  good = good && !stream_.fail();
  stream_.close();
  good = good && !stream_.fail();
  stream_.clear();
  std::string failure;
  if (!temporaryPath_.empty()) {
    if (good) {
      int error = 0;
      if (replacing_) {
        good = ::rename(temporaryPath_.c_str(), openPath_.c_str()) == 0;
        error = errno;
      } else {
        // A new file never replaces one that appeared meanwhile.
        good = utils::moveToFreeName(temporaryPath_, openPath_, error);
      }
      if (!good) failure = std::string(": ") + std::strerror(error);
    }
    if (!good) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  if (!good) OX_THROW(OXException("Could not write save file " + openPath_ + failure));
}

void SaveFileBase::discard() noexcept {
  if (!stream_.is_open()) return;
  stream_.close();
  stream_.clear();
  if (!temporaryPath_.empty()) {
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
}

bool SaveFileBase::entryExists(const std::string& path) noexcept {
  boost::system::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  // A status that cannot be read counts as an entry: nothing of it is removed.
  return status.type() != fs::file_not_found;
}

void SaveFileBase::updateFileSize() {
  if (!stream_.is_open() || stream_.fail()) return;
  if (!positionCounted_) {
    const std::streamoff position = stream_.tellp();
    if (position < 0) return;
    position_ = static_cast<uint64_t>(position);
    positionCounted_ = true;
  }
  currentFileBytes_ = position_;
}

bool SaveFileBase::write(const char* data, std::size_t size) {
  if (stream_.write(data, static_cast<std::streamsize>(size)).fail()) return false;
  position_ += size;
  return true;
}

void SaveFileBase::nextFile() {
  bool closed = false;
  try {
    close();
    closed = true;
  } catch (...) {
    // A failed file's size is unknown: it is not counted.
    currentFileBytes_ = 0;
  }
  ++fileNumber_;
  closedBytes_ += currentFileBytes_;
  currentFileBytes_ = 0;
  lineCount_ = 0;
  headerWritten_ = false;
  if (!closed) OX_THROW(OXException("Could not write save file " + openPath_));
}

void SaveFileBase::setIndex(uint64_t index) {
  if (index == directoryIndex_) return;
  // The folder switches even when the old file fails to close; the failure is
  // reported afterwards.
  std::exception_ptr closeFailure;
  try {
    close();
  } catch (...) {
    closeFailure = std::current_exception();
  }
  fileNumber_ = 0;
  lineCount_ = 0;
  closedBytes_ = 0;
  currentFileBytes_ = 0;
  folderCreated_ = false;
  headerWritten_ = false;
  directoryIndex_ = index;
  std::string base = baseName_;
  folderName_ = appendIndexSuffix(base, index);
  if (closeFailure) std::rethrow_exception(closeFailure);
}

void SaveFileBase::setDirectory(const std::string& directory) {
  if (directory == directory_) return;
  directory_ = directory;
  folderCreated_ = false;
}

void SaveFileBase::resetByteCounters() {
  closedBytes_ = 0;
  currentFileBytes_ = 0;
}

}  // namespace orvex
