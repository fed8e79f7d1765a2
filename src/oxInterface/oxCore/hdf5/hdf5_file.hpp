#pragma once
// A small layer over HDF5's C++ interface with what the save files need:
// new files and the reopening of files this process wrote, path tests,
// groups, contiguous and extendible datasets, scalar attributes, compound
// records and variable-length UTF-8 strings. Every failure of the library
// leaves as HDF5Exception carrying the library's own messages.
//
// The library parses only files that this process wrote itself: its parser
// of damaged files can crash, hang or exhaust the process, and no way of
// calling it makes a file of unknown origin safe. So a file is either made
// new here or reopened after this process closed it, unchanged since
// (device and inode, size, modification and status change time as it left
// them).
//
// Neither the C++ interface nor this layer may be used by two threads at
// once: every caller holds a LibraryLock for as long as it uses any object
// of this layer, their destruction included.

#include "oxInterface/oxCore/hdf5/hdf5_file_driver.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <H5Cpp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvex::hdf5 {

class HDF5Exception : public OXException {
 public:
  explicit HDF5Exception(std::string message) : OXException(std::move(message)) {}
};

// One thread's use of the library: the process-wide lock, and the
// library's own printing of its error stacks turned off for the thread (the
// library keeps that setting per thread); their text goes into the
// exceptions instead.
class LibraryLock {
 public:
  LibraryLock();
  LibraryLock(const LibraryLock&) = delete;
  LibraryLock& operator=(const LibraryLock&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

// Files this process wrote, each as it was when it was closed last (under a
// LibraryLock).
void noteWrittenFile(const std::string& path);
bool writtenAndUnchanged(const std::string& path);
void forgetWrittenFile(const std::string& path);

// Runs `work` and turns an exception of the library into HDF5Exception with
// `what`, the C++ layer's detail and the messages of the library's error
// stack.
[[noreturn]] void rethrowLibraryError(const std::string& what, const H5::Exception& e);
template <class Work>
auto guarded(const std::string& what, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const H5::Exception& e) {
    rethrowLibraryError(what, e);
  }
}

// The HDF5 datatype of one element type of the save files.
template <class E>
struct ElementType;
template <>
struct ElementType<float> {
  static H5::DataType get() { return H5::PredType::NATIVE_FLOAT; }
};
template <>
struct ElementType<double> {
  static H5::DataType get() { return H5::PredType::NATIVE_DOUBLE; }
};
template <>
struct ElementType<uint8_t> {
  static H5::DataType get() { return H5::PredType::NATIVE_UCHAR; }
};
template <>
struct ElementType<uint16_t> {
  static H5::DataType get() { return H5::PredType::NATIVE_USHORT; }
};
template <>
struct ElementType<uint32_t> {
  static H5::DataType get() { return H5::PredType::NATIVE_UINT; }
};
template <>
struct ElementType<uint64_t> {
  static H5::DataType get() { return H5::PredType::NATIVE_ULLONG; }
};
template <>
struct ElementType<int32_t> {
  static H5::DataType get() { return H5::PredType::NATIVE_INT; }
};
template <>
struct ElementType<int64_t> {
  static H5::DataType get() { return H5::PredType::NATIVE_LLONG; }
};
// Variable-length strings; the character set says how readers decode them.
H5::StrType variableString(H5T_cset_t characterSet);
template <>
struct ElementType<std::string> {
  static H5::DataType get() { return variableString(H5T_CSET_UTF8); }
};

// What a write hands to the library for a list of values: the values
// themselves, or for strings the pointers to their characters.
template <class E>
class Buffer {
 public:
  explicit Buffer(const std::vector<E>& values) : values_(values) {}
  const void* data() const { return values_.data(); }

 private:
  const std::vector<E>& values_;
};
template <>
class Buffer<std::string> {
 public:
  explicit Buffer(const std::vector<std::string>& values);
  const void* data() const { return pointers_.data(); }

 private:
  std::vector<const char*> pointers_;
};

// One member of a compound record at an explicit byte offset.
struct CompoundMember {
  std::string name;
  std::size_t offset;
  H5::DataType type;
};
H5::CompType compoundType(std::size_t size, const std::vector<CompoundMember>& members);

class File {
 public:
  // A new file written at `path`, an empty file that the caller made for it
  // (a part file, renamed once it is complete); a file put in its place is
  // not touched. Messages name `name`, the file it is to become.
  static File create(const std::string& path, const std::string& name);
  // Reopens for appending the file at `path` that this process wrote and
  // closed last (writtenAndUnchanged). Any other file, and one changed since,
  // is refused without a byte of it read by the library.
  static File openWritten(const std::string& path);
  // Reopens the file at `path` that the caller made or opened before and
  // closed since: the same file (device and inode), whatever was written to
  // it meanwhile. Messages name `name`.
  static File reopen(const std::string& path, const std::string& name, const FileIdentity& identity);
  // A write that fails (a full disk) is reported by the next flush or close
  // of either, and nothing after it reaches the file (hdf5_file_driver.hpp).

  File(File&&) = default;
  File& operator=(File&&) = default;

  H5::H5File& handle() { return file_; }
  // The file's name in messages.
  const std::string& path() const { return path_; }
  // The bytes the file takes, written or reserved so far.
  uint64_t size() const;
  // The file as it was when it was opened.
  const FileIdentity& identity() const { return expected_->identity; }

  // Whether every link along the path exists (a path without links, "/",
  // always does).
  bool linkExists(const std::string& path) const;
  // Whether the path names an object; a dangling link names none.
  bool objectExists(const std::string& path) const;
  // Creates the group and every missing group above it. Until another group
  // is made or noted, the names in the new group are known without asking
  // the library: those that this object made there (and only those; links
  // made through handle() are not seen).
  void createGroups(const std::string& path);
  // Records that a group exists, so that tests of paths below it need not
  // walk the links above it again; objects are never removed here.
  void noteGroup(const std::string& path) {
    knownGroup_ = path;
    newGroup_ = false;
  }
  const std::string& knownGroup() const noexcept { return knownGroup_; }
  H5::Group openGroup(const std::string& path) const;
  // The group at the path, opened by the first call and kept open with the
  // file, so that the writes of a save do not walk the links to it again.
  H5::Group& group(const std::string& path);
  // Whether the last link of the path exists in its parent group, which the
  // caller knows to exist: one lookup instead of one per link of the path.
  bool linkExistsInParent(const std::string& path);

  // A contiguous dataset of the given shape, created new (a taken path is
  // refused by the library), written whole.
  template <class E>
  void createContiguous(const std::string& path, const std::vector<hsize_t>& dims,
                        const std::vector<E>& values);
  // A one-dimensional dataset [n]: created contiguous when the path is free,
  // reused when it holds a dataset of exactly [n], refused otherwise; then
  // written. The file reaches the disk when it is flushed or closed.
  template <class E>
  void overwrite1d(const std::string& path, const std::vector<E>& values);
  // A chunked one-dimensional dataset of unlimited size holding the values.
  template <class E>
  void createExtendible(const std::string& path, const std::vector<E>& values, hsize_t chunkSize);
  // Extends a one-dimensional dataset by the values, writing only them.
  template <class E>
  void append(const std::string& path, const std::vector<E>& values);
  // A dataset of one compound record.
  void writeRecord(const std::string& path, const H5::CompType& type, const void* record);
  void flush();
  // Closes the groups and then the file, which writes what the library still
  // holds of it; a write of the file that failed, there or before, throws
  // HDF5Exception rather than passing in a destructor.
  void close();
  // Throws HDF5Exception when a write of the file has failed.
  void throwIfWriteFailed() const;

 private:
  File(std::unique_ptr<WriteFailure> failure, std::unique_ptr<ExpectedFile> expected, H5::H5File file,
       std::string path)
      : failure_(std::move(failure)),
        expected_(std::move(expected)),
        file_(std::move(file)),
        path_(std::move(path)) {}
  static File open(const std::string& path, const std::string& name, unsigned flags,
                   const ExpectedFile& expected);
  void createContiguousRaw(const std::string& path, const H5::DataType& type,
                           const std::vector<hsize_t>& dims, const void* data);
  void overwrite1dRaw(const std::string& path, const H5::DataType& type, hsize_t n, const void* data);
  // The dataset `name` of the location (a group, or the file for a whole
  // path), `path` naming it in messages.
  void overwrite1dIn(H5::H5Location& location, const std::string& name, const std::string& path, bool exists,
                     const H5::DataType& type, hsize_t n, const void* data);
  // The parent group of a path when it is known to exist and is open (or
  // is the group last made or noted), else nullptr.
  H5::Group* openParent(const std::string& parent);
  // Whether the names of the parent group are all known (it is the group
  // this object made last); `name` taken there then.
  bool inNewGroup(const std::string& parent) const { return newGroup_ && parent == knownGroup_; }
  void madeIn(const std::string& parent, const std::string& name) {
    if (inNewGroup(parent)) newNames_.insert(name);
  }
  void createExtendibleRaw(const std::string& path, const H5::DataType& type, hsize_t n, hsize_t chunkSize,
                           const void* data);
  void appendRaw(const std::string& path, const H5::DataType& type, hsize_t n, const void* data);

  // Declared before the file: the file's driver reports into them until the
  // file is closed.
  std::unique_ptr<WriteFailure> failure_;
  std::unique_ptr<ExpectedFile> expected_;
  H5::H5File file_;
  std::string path_;
  std::string knownGroup_;
  // knownGroup_ was made by this object, and these are the names made in it.
  bool newGroup_ = false;
  std::set<std::string> newNames_;
  // Declared after the file: closed before it.
  std::map<std::string, H5::Group> groups_;
};

template <class E>
void File::createContiguous(const std::string& path, const std::vector<hsize_t>& dims,
                            const std::vector<E>& values) {
  const Buffer<E> buffer(values);
  createContiguousRaw(path, ElementType<E>::get(), dims, buffer.data());
}

template <class E>
void File::overwrite1d(const std::string& path, const std::vector<E>& values) {
  const Buffer<E> buffer(values);
  overwrite1dRaw(path, ElementType<E>::get(), values.size(), buffer.data());
}

template <class E>
void File::createExtendible(const std::string& path, const std::vector<E>& values, hsize_t chunkSize) {
  const Buffer<E> buffer(values);
  createExtendibleRaw(path, ElementType<E>::get(), values.size(), chunkSize, buffer.data());
}

template <class E>
void File::append(const std::string& path, const std::vector<E>& values) {
  const Buffer<E> buffer(values);
  appendRaw(path, ElementType<E>::get(), values.size(), buffer.data());
}

// Scalar attributes of a group or of the root group.
bool hasAttribute(const H5::H5Object& object, const std::string& name);
void writeStringAttribute(H5::H5Object& object, const std::string& name, const std::string& text);
void writeDoubleAttribute(H5::H5Object& object, const std::string& name, double value);

}  // namespace orvex::hdf5
