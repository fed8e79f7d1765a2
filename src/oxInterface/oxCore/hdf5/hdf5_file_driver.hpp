#pragma once
// The file driver of the save files: POSIX reads and writes as the HDF5
// library's default driver makes them, except that after the first write
// that fails (a full disk) nothing more reaches the file. Later metadata
// writes are kept in memory and read back from there, so that the library
// can still finish its close of the file and free everything; the failure
// is kept for the writer to report. With the default driver a file whose
// last blocks cannot be written stays half closed in the library, and the
// next close of it, or the library's own shutdown at exit, crashes.
//
// The files are the same as the default driver's: the driver writes nothing
// of its own into them.
//
// The driver also opens only the file it is told to expect: the library
// reads no byte of a file that was put in its place (hdf5_file.hpp).

#include <H5Cpp.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

namespace orvex::hdf5 {

// What tells one file apart from any other and from itself after a change.
// The modification time can be set back by anyone, and a file deleted and
// written anew may get the freed inode again; its status change time is set
// by the system alone, on every write and every change of its metadata.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec statusChanged{};

  static FileIdentity of(const struct stat& status);
  bool sameFile(const FileIdentity& other) const noexcept {
    return device == other.device && inode == other.inode;
  }
  bool unchangedFrom(const FileIdentity& other) const noexcept {
    return sameFile(other) && size == other.size && sameTime(modified, other.modified) &&
           sameTime(statusChanged, other.statusChanged);
  }

 private:
  static bool sameTime(const timespec& a, const timespec& b) noexcept {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
};

// The file the driver is to open: the same file (device and inode), and
// when `unchanged` holds also of the same size, modification time and
// status change time.
struct ExpectedFile {
  FileIdentity identity;
  bool unchanged = false;
};

// The error number of the first write to a file that failed; 0 while every
// write reached the file.
struct WriteFailure {
  int error = 0;
};

// File access properties that select the driver, which reports into
// `failure` and refuses to open any file but `expected` (both must outlive
// every file opened with them).
H5::FileAccPropList failsafeFileAccess(WriteFailure& failure, const ExpectedFile& expected);

}  // namespace orvex::hdf5
