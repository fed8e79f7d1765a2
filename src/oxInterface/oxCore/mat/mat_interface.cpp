#include "oxInterface/oxCore/mat/mat_interface.hpp"

#include "oxInterface/oxCore/mat/mat_node_map.hpp"
#include "oxInterface/oxCore/mat/mat_stream.hpp"
#include "oxInterface/oxCore/signals/ValueFormat.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/file_access.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace orvex::mat {

namespace {

std::string errorText(int code) { return std::strerror(code); }

// Reserves a fresh file beside `target`, made with the permissions a new
// file of the process gets, and returns its path.
std::string reservePartFile(const std::string& target) {
  int error = 0;
  std::string path = utils::createPartFile(target, error);
  if (path.empty()) {
    OX_THROW(OXIOException("Could not create MAT file " + target + ".part: " + errorText(error) + "."));
  }
  return path;
}

// Removes the part file unless it was moved into place.
class PartFile {
 public:
  explicit PartFile(std::string path) : path_(std::move(path)) {}
  ~PartFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  const std::string& path() const { return path_; }
  void moveTo(const std::string& target) {
    if (std::rename(path_.c_str(), target.c_str()) != 0) {
      OX_THROW(OXIOException("Could not write MAT file " + target + ": " + errorText(errno) + "."));
    }
    path_.clear();
  }

 private:
  std::string path_;
};

// Closes the descriptor unless it was closed and checked.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Gives the file its blocks before it is written: a file system that finds
// them reserved need not reserve each page on its own as the writes fill it
// (on ext4, about a third of the time the writes took). The file's size
// still grows with the writes, so that a save cut short leaves what it
// wrote, as before. A file system that cannot reserve blocks ahead is
// written all the same: a lack of space is then reported by the write.
// Nothing is reserved on tmpfs, whose blocks are the memory pages: a
// reservation there allocates every page of the file ahead, in a pass of
// its own, and the writes then fill them; the writes alone allocate each
// page as they fill it (of a save of 20.7 MB to /dev/shm, 10 to 12 ms went
// to the reservation and 5 to the writes, where one write of the same bytes
// took 10 to 15 ms).
void reserveBlocks(int fd, std::uint64_t bytes) {
  if (bytes == 0) return;
  struct statfs fileSystem {};
  if (::fstatfs(fd, &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC) return;
  (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

std::string fileHead() {
  std::string head(124, ' ');
  head.replace(0, MATInterface::headerText.size(), MATInterface::headerText);
  head += std::string("\x00\x01IM", 4);
  return head;
}

}  // namespace

MATInterface::MATInterface(std::string directory, std::string baseName, std::uint64_t index,
                           std::uint64_t fileNumber)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      index_(index),
      fileNumber_(fileNumber) {}

std::string MATInterface::folderPath() const {
  std::string base = baseName_;
  return directory_ + "/" + appendIndexSuffix(base, index_);
}

std::string MATInterface::filePath() const {
  std::string base = baseName_;
  std::string folder = folderPath();
  if (folder.back() != '/') folder += '/';
  return folder + makeNumberedFileName(base, fileNumber_, "mat");
}

std::uint64_t MATInterface::save(const CoreNodeTree& nodeMap) {
  // The size pass checks the whole map before the disk is touched.
  MATSizePass sizes;
  emitNodeMap(sizes, nodeMap);

  boost::filesystem::create_directories(boost::filesystem::path(folderPath()));
  const std::string target = filePath();
  PartFile part(reservePartFile(target));
  std::uint64_t size = 0;
  {
    // The part file is fresh and empty, and is not truncated again: a file
    // truncated to nothing has its pages flushed when it is closed (ext4
    // does so for files rewritten in place), and the save waited for it.
    const int fd = ::open(part.path().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) OX_THROW(OXIOException("Could not open MAT file " + part.path() + " for writing."));
    Descriptor file(fd);
    const std::string head = fileHead();
    reserveBlocks(fd, head.size() + sizes.streamedBytes());
    MATFileSink sink(fd, part.path());
    sink.write(head.data(), head.size());
    MATStreamWriter writer(sink, sizes.plan());
    emitNodeMap(writer, nodeMap);
    sink.flush();
    if (file.close() != 0) {
      OX_THROW(OXIOException("Could not write MAT file " + part.path() + ": " + errorText(errno) + "."));
    }
    size = sink.written();
  }
  part.moveTo(target);

  bytesInDirectory_ += size;
  bytesWritten_ = bytesInDirectory_;
  ++fileNumber_;
  return 1;
}

void MATInterface::setIndex(std::uint64_t newIndex) {
  if (newIndex != index_) {
    fileNumber_ = 0;
    bytesInDirectory_ = 0;
  }
  index_ = newIndex;
}

}  // namespace orvex::mat
