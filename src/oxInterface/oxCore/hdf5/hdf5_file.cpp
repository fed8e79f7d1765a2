#include "oxInterface/oxCore/hdf5/hdf5_file.hpp"

#include "utils/process/fork_locks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvex::hdf5 {

namespace {

// The messages of the library's last failure. The C++ layer closes its
// identifiers while an exception unwinds, and every such call empties the
// library's error stack, so the stack is read when the failure happens: the
// library's automatic error report calls keepErrorStack instead of printing.
// One text serves every thread: they use the library one at a time. Never
// destroyed, as the library's threads may still save as the process exits.
std::string& lastLibraryError() {
  static std::string* text = new std::string;
  return *text;
}

herr_t appendErrorRecord(unsigned /*n*/, const H5E_error2_t* record, void* clientData) {
  auto& text = *static_cast<std::string*>(clientData);
  if (!text.empty()) text += "; ";
  text += record->desc != nullptr ? record->desc : "";
  if (record->func_name != nullptr) {
    text += " (";
    text += record->func_name;
    text += ")";
  }
  return 0;
}

herr_t keepErrorStack(hid_t stack, void* /*clientData*/) {
  std::string text;
  H5Ewalk2(stack, H5E_WALK_DOWNWARD, appendErrorRecord, &text);
  lastLibraryError() = std::move(text);
  return 0;
}

// The library keeps its error stacks, and with them the automatic report,
// per thread: each thread that uses it sets the report for itself.
void quietErrorsOnThisThread() {
  thread_local bool quiet = false;
  if (quiet) return;
  H5Eset_auto2(H5E_DEFAULT, keepErrorStack, nullptr);
  quiet = true;
}

std::mutex& libraryMutex() {
  static std::mutex& mutex = process::makeForkSafeMutex(process::ForkLockOrder::hdf5Library);
  return mutex;
}
// Registered at load, before any thread of the library runs.
[[maybe_unused]] const std::mutex& libraryMutexAtLoad = libraryMutex();

// Never destroyed, as the text above.
std::map<std::string, FileIdentity>& writtenFiles() {
  static auto* files = new std::map<std::string, FileIdentity>;
  return *files;
}

bool identityOf(const std::string& path, FileIdentity& identity) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  identity = FileIdentity::of(status);
  return true;
}

// Components of an absolute or relative path, empty ones dropped.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

// The path of the parent group and the last name of a path.
std::pair<std::string, std::string> parentAndName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// Conversion buffers for writing one compound record.
constexpr std::size_t kRecordBufferBytes = 16384;

// Link creation that makes the missing groups on the way.
H5::LinkCreatPropList intermediateGroups() {
  H5::LinkCreatPropList links;
  if (H5Pset_create_intermediate_group(links.getId(), 1) < 0) {
    throw H5::PropListIException("H5Pset_create_intermediate_group", "failed");
  }
  return links;
}

// The failure of a call of the library's C interface, reported as one of
// its C++ interface: `what`, the call, and the library's own messages.
[[noreturn]] void throwFailure(const std::string& what, const char* call) {
  std::string message = what + ": " + call + " failed";
  std::string& library = lastLibraryError();
  if (!library.empty()) message += " [" + library + "]";
  library.clear();
  OX_THROW(HDF5Exception(message));
}

// An identifier of the C interface, closed with its owner. The objects are
// made and opened through the C interface with the library's own default
// property lists: the C++ interface's default lists are lists of their own,
// which the library copies into every dataset it makes or opens.
class Id {
 public:
  Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Id() {
    if (id_ >= 0) close_(id_);
  }
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  hid_t get() const noexcept { return id_; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// A new dataset `name` of `location`, written whole; `what` names it in
// messages, built only on failure.
template <class What>
void createAndWrite(hid_t location, const char* name, hid_t type, hid_t space, hid_t links, hid_t creation,
                    const void* data, What&& what) {
  const Id dataset(H5Dcreate2(location, name, type, space, links, creation, H5P_DEFAULT), H5Dclose);
  if (dataset.get() < 0) throwFailure(what(), "H5Dcreate2");
  if (H5Sget_simple_extent_npoints(space) > 0 &&
      H5Dwrite(dataset.get(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0) {
    throwFailure(what(), "H5Dwrite");
  }
}

// The dataset `name` of `location`, open, for the C++ interface.
H5::DataSet openDataset(hid_t location, const std::string& name, const std::string& what) {
  const Id id(H5Dopen2(location, name.c_str(), H5P_DEFAULT), H5Dclose);
  if (id.get() < 0) throwFailure(what, "H5Dopen2");
  return H5::DataSet(id.get());
}

// Data go into an existing dataset only when it stores them as they are
// written. A dataset of another element type (a foreign file, or a damaged
// type description) would have the library convert every value on the way:
// silently narrowing them at best, and crashing inside the conversion on a
// type that cannot be converted.
void requireStoredType(const H5::DataSet& dataset, const H5::DataType& type, const std::string& path) {
  const H5::DataType stored = dataset.getDataType();
  const bool same = type.getClass() == H5T_STRING
                        ? stored.getClass() == H5T_STRING &&
                              H5Tis_variable_str(stored.getId()) == H5Tis_variable_str(type.getId())
                        : stored == type;
  if (!same) {
    OX_THROW(
        HDF5Exception("HDF5 dataset " + path + " stores another element type than the data written to it."));
  }
}

}  // namespace

LibraryLock::LibraryLock() : lock_(libraryMutex()) { quietErrorsOnThisThread(); }

void noteWrittenFile(const std::string& path) {
  FileIdentity identity;
  if (identityOf(path, identity)) {
    writtenFiles()[path] = identity;
  } else {
    writtenFiles().erase(path);
  }
}

bool writtenAndUnchanged(const std::string& path) {
  const auto found = writtenFiles().find(path);
  FileIdentity now;
  return found != writtenFiles().end() && identityOf(path, now) && now.unchangedFrom(found->second);
}

void forgetWrittenFile(const std::string& path) { writtenFiles().erase(path); }

void rethrowLibraryError(const std::string& what, const H5::Exception& e) {
  std::string message = what + ": " + e.getDetailMsg();
  std::string& library = lastLibraryError();
  if (!library.empty()) message += " [" + library + "]";
  library.clear();
  OX_THROW(HDF5Exception(message));
}

H5::StrType variableString(H5T_cset_t characterSet) {
  H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
  type.setCset(characterSet);
  return type;
}

Buffer<std::string>::Buffer(const std::vector<std::string>& values) {
  pointers_.reserve(values.size());
  for (const auto& v : values) pointers_.push_back(v.c_str());
}

H5::CompType compoundType(std::size_t size, const std::vector<CompoundMember>& members) {
  return guarded("Cannot make an HDF5 compound type", [&] {
    H5::CompType type(size);
    for (const auto& m : members) type.insertMember(m.name, m.offset, m.type);
    return type;
  });
}

File File::open(const std::string& path, const std::string& name, unsigned flags,
                const ExpectedFile& expected) {
  quietErrorsOnThisThread();
  auto failure = std::make_unique<WriteFailure>();
  auto kept = std::make_unique<ExpectedFile>(expected);
  const H5::FileAccPropList access = failsafeFileAccess(*failure, *kept);
  H5::H5File file(path, flags, H5::FileCreatPropList::DEFAULT, access);
  return File(std::move(failure), std::move(kept), std::move(file), name);
}

File File::create(const std::string& path, const std::string& name) {
  ExpectedFile expected;
  if (!identityOf(path, expected.identity)) {
    OX_THROW(HDF5Exception("Cannot create HDF5 file " + name + ": " + std::strerror(errno)));
  }
  File created =
      guarded("Cannot create HDF5 file " + name, [&] { return open(path, name, H5F_ACC_TRUNC, expected); });
  created.throwIfWriteFailed();
  return created;
}

File File::openWritten(const std::string& path) {
  const auto known = writtenFiles().find(path);
  ExpectedFile expected{known != writtenFiles().end() ? known->second : FileIdentity{}, true};
  if (!writtenAndUnchanged(path)) {
    OX_THROW(HDF5Exception("HDF5 file " + path +
                           " is not opened: this process did not write it, or it has changed since."));
  }
  return guarded("Cannot open HDF5 file " + path, [&] { return open(path, path, H5F_ACC_RDWR, expected); });
}

File File::reopen(const std::string& path, const std::string& name, const FileIdentity& identity) {
  return guarded("Cannot open HDF5 file " + name, [&] {
    return open(path, name, H5F_ACC_RDWR, ExpectedFile{identity, false});
  });
}

uint64_t File::size() const {
  return guarded("Cannot measure HDF5 file " + path_,
                 [&] { return static_cast<uint64_t>(file_.getFileSize()); });
}

bool File::linkExists(const std::string& path) const {
  return guarded("Cannot test HDF5 path " + path, [&] {
    std::string prefix;
    std::size_t begin = 0;
    const bool below = !knownGroup_.empty() && path.compare(0, knownGroup_.size(), knownGroup_) == 0 &&
                       (path.size() == knownGroup_.size() || path[knownGroup_.size()] == '/');
    if (below) {
      prefix = knownGroup_;
      begin = knownGroup_.size();
    }
    for (const auto& part : components(path.substr(begin))) {
      prefix += "/" + part;
      if (!file_.nameExists(prefix)) return false;
    }
    return true;
  });
}

bool File::objectExists(const std::string& path) const {
  if (!linkExists(path)) return false;
  return guarded("Cannot test HDF5 object " + path,
                 [&] { return H5Oexists_by_name(file_.getId(), path.c_str(), H5P_DEFAULT) > 0; });
}

void File::createGroups(const std::string& path) {
  const H5::LinkCreatPropList links = guarded("Cannot create HDF5 group " + path, intermediateGroups);
  const Id group(H5Gcreate2(file_.getId(), path.c_str(), links.getId(), H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
  if (group.get() < 0) throwFailure("Cannot create HDF5 group " + path, "H5Gcreate2");
  knownGroup_ = path;
  newGroup_ = true;
  newNames_.clear();
}

H5::Group File::openGroup(const std::string& path) const {
  const Id id(H5Gopen2(file_.getId(), path.c_str(), H5P_DEFAULT), H5Gclose);
  if (id.get() < 0) throwFailure("Cannot open HDF5 group " + path, "H5Gopen2");
  return H5::Group(id.get());
}

H5::Group& File::group(const std::string& path) {
  const auto found = groups_.find(path);
  if (found != groups_.end()) return found->second;
  return groups_.emplace(path, openGroup(path)).first->second;
}

bool File::linkExistsInParent(const std::string& path) {
  const auto [parent, name] = parentAndName(path);
  if (inNewGroup(parent)) return newNames_.count(name) != 0;
  H5::Group& location = group(parent);
  try {
    return location.nameExists(name);
  } catch (const H5::Exception& e) {
    rethrowLibraryError("Cannot test HDF5 path " + path, e);
  }
}

H5::Group* File::openParent(const std::string& parent) {
  if (parent != knownGroup_ && groups_.find(parent) == groups_.end()) return nullptr;
  return &group(parent);
}

void File::createContiguousRaw(const std::string& path, const H5::DataType& type,
                               const std::vector<hsize_t>& dims, const void* data) {
  const auto what = [&] { return "Cannot write HDF5 dataset " + path; };
  const Id space(H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose);
  if (space.get() < 0) throwFailure(what(), "H5Screate_simple");
  const auto [parent, name] = parentAndName(path);
  H5::Group* location = openParent(parent);
  createAndWrite(location != nullptr ? location->getId() : file_.getId(),
                 location != nullptr ? name.c_str() : path.c_str(), type.getId(), space.get(), H5P_DEFAULT,
                 H5P_DEFAULT, data, what);
  madeIn(parent, name);
}

void File::overwrite1dRaw(const std::string& path, const H5::DataType& type, hsize_t n, const void* data) {
  const std::pair<std::string, std::string> split = parentAndName(path);
  const std::string& parent = split.first;
  const std::string& name = split.second;
  // In a group that is open already, the dataset is looked up and made by
  // its own name: its path is not walked again from the root.
  if (H5::Group* location = openParent(parent)) {
    const bool exists =
        inNewGroup(parent) ? newNames_.count(name) != 0 : guarded("Cannot test HDF5 object " + path, [&] {
          return location->nameExists(name) &&
                 H5Oexists_by_name(location->getId(), name.c_str(), H5P_DEFAULT) > 0;
        });
    overwrite1dIn(*location, name, path, exists, type, n, data);
    madeIn(parent, name);
  } else {
    overwrite1dIn(file_, path, path, objectExists(path), type, n, data);
  }
}

void File::overwrite1dIn(H5::H5Location& location, const std::string& name, const std::string& path,
                         bool exists, const H5::DataType& type, hsize_t n, const void* data) {
  if (!exists) {
    const auto what = [&] { return "Cannot write HDF5 dataset " + path; };
    const Id space(H5Screate_simple(1, &n, nullptr), H5Sclose);
    if (space.get() < 0) throwFailure(what(), "H5Screate_simple");
    // A name in its group needs no groups made on the way.
    if (&location == &file_) {
      const H5::LinkCreatPropList links = guarded(what(), intermediateGroups);
      createAndWrite(location.getId(), name.c_str(), type.getId(), space.get(), links.getId(), H5P_DEFAULT,
                     data, what);
    } else {
      createAndWrite(location.getId(), name.c_str(), type.getId(), space.get(), H5P_DEFAULT, H5P_DEFAULT,
                     data, what);
    }
    return;
  }
  const H5O_type_t kind =
      guarded("Cannot test HDF5 object " + path, [&] { return location.childObjType(name); });
  if (kind != H5O_TYPE_DATASET) OX_THROW(HDF5Exception("HDF5 path " + path + " is not a dataset."));
  guarded("Cannot write HDF5 dataset " + path, [&] {
    H5::DataSet dataset = openDataset(location.getId(), name, "Cannot write HDF5 dataset " + path);
    requireStoredType(dataset, type, path);
    const H5::DataSpace space = dataset.getSpace();
    hsize_t dims[H5S_MAX_RANK] = {};
    const int rank = space.getSimpleExtentNdims();
    space.getSimpleExtentDims(dims);
    if (rank != 1 || dims[0] != n) {
      std::string shape;
      for (int i = 0; i < rank; ++i) shape += (i ? " x " : "") + std::to_string(dims[i]);
      OX_THROW(HDF5Exception("Inconsistent dimensions of HDF5 dataset " + path + ": it holds " + shape +
                             ", the data has " + std::to_string(n) + " values."));
    }
    if (n > 0) dataset.write(data, type);
  });
}

// The messages of the two writers below are made only on failure: a
// streamed save calls them for every dataset.
void File::createExtendibleRaw(const std::string& path, const H5::DataType& type, hsize_t n,
                               hsize_t chunkSize, const void* data) {
  try {
    const auto [parent, name] = parentAndName(path);
    const hsize_t maxSize = H5S_UNLIMITED;
    const H5::DataSpace space(1, &n, &maxSize);
    H5::DSetCreatPropList creation;
    creation.setChunk(1, &chunkSize);
    createAndWrite(group(parent).getId(), name.c_str(), type.getId(), space.getId(), H5P_DEFAULT,
                   creation.getId(), data, [&] { return "Cannot write HDF5 dataset " + path; });
    madeIn(parent, name);
  } catch (const H5::Exception& e) {
    rethrowLibraryError("Cannot write HDF5 dataset " + path, e);
  }
}

void File::appendRaw(const std::string& path, const H5::DataType& type, hsize_t n, const void* data) {
  try {
    const auto [parent, name] = parentAndName(path);
    H5::DataSet dataset = openDataset(group(parent).getId(), name, "Cannot append to HDF5 dataset " + path);
    requireStoredType(dataset, type, path);
    // The extent is read once; the selection is made in the same space,
    // grown to the new extent.
    H5::DataSpace fileSpace = dataset.getSpace();
    if (fileSpace.getSimpleExtentNdims() != 1) {
      OX_THROW(HDF5Exception("HDF5 dataset " + path + " is not one-dimensional."));
    }
    hsize_t m = 0, maxSize = 0;
    fileSpace.getSimpleExtentDims(&m, &maxSize);
    if (n == 0) return;
    const hsize_t total = m + n;
    dataset.extend(&total);
    fileSpace.setExtentSimple(1, &total, &maxSize);
    fileSpace.selectHyperslab(H5S_SELECT_SET, &n, &m);
    const H5::DataSpace memorySpace(1, &n);
    dataset.write(data, type, memorySpace, fileSpace);
  } catch (const H5::Exception& e) {
    rethrowLibraryError("Cannot append to HDF5 dataset " + path, e);
  }
}

void File::writeRecord(const std::string& path, const H5::CompType& type, const void* record) {
  guarded("Cannot write HDF5 dataset " + path, [&] {
    const hsize_t one = 1;
    const H5::DataSpace space(1, &one);
    const auto [parent, name] = parentAndName(path);
    H5::Group* location = openParent(parent);
    const Id dataset(H5Dcreate2(location != nullptr ? location->getId() : file_.getId(),
                                location != nullptr ? name.c_str() : path.c_str(), type.getId(),
                                space.getId(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                     H5Dclose);
    if (dataset.get() < 0) throwFailure("Cannot write HDF5 dataset " + path, "H5Dcreate2");
    madeIn(parent, name);
    // A record with variable-length members is converted on its way into
    // the file. The library allocates and zeroes its conversion buffers at
    // their full size for every write, 1 MiB each by default: one record
    // needs a fraction of that.
    H5::DSetMemXferPropList transfer;
    transfer.setBuffer(std::max<std::size_t>(kRecordBufferBytes, type.getSize()), nullptr, nullptr);
    if (H5Dwrite(dataset.get(), type.getId(), H5S_ALL, H5S_ALL, transfer.getId(), record) < 0) {
      throwFailure("Cannot write HDF5 dataset " + path, "H5Dwrite");
    }
  });
}

void File::flush() {
  guarded("Cannot flush HDF5 file " + path_, [&] { file_.flush(H5F_SCOPE_LOCAL); });
  throwIfWriteFailed();
}

void File::close() {
  groups_.clear();
  guarded("Cannot close HDF5 file " + path_, [&] { file_.close(); });
  throwIfWriteFailed();
}

void File::throwIfWriteFailed() const {
  if (failure_ && failure_->error != 0) {
    OX_THROW(HDF5Exception("Cannot write HDF5 file " + path_ + ": " + std::strerror(failure_->error)));
  }
}

bool hasAttribute(const H5::H5Object& object, const std::string& name) {
  return guarded("Cannot test HDF5 attribute " + name, [&] { return object.attrExists(name); });
}

void writeStringAttribute(H5::H5Object& object, const std::string& name, const std::string& text) {
  guarded("Cannot write HDF5 attribute " + name, [&] {
    const H5::StrType type = variableString(H5T_CSET_UTF8);
    const H5::DataSpace scalar(H5S_SCALAR);
    const Id attribute(
        H5Acreate2(object.getId(), name.c_str(), type.getId(), scalar.getId(), H5P_DEFAULT, H5P_DEFAULT),
        H5Aclose);
    const char* value = text.c_str();
    if (attribute.get() < 0) throwFailure("Cannot write HDF5 attribute " + name, "H5Acreate2");
    if (H5Awrite(attribute.get(), type.getId(), &value) < 0) {
      throwFailure("Cannot write HDF5 attribute " + name, "H5Awrite");
    }
  });
}

void writeDoubleAttribute(H5::H5Object& object, const std::string& name, double value) {
  guarded("Cannot write HDF5 attribute " + name, [&] {
    const H5::DataSpace scalar(H5S_SCALAR);
    const Id attribute(
        H5Acreate2(object.getId(), name.c_str(), H5T_NATIVE_DOUBLE, scalar.getId(), H5P_DEFAULT, H5P_DEFAULT),
        H5Aclose);
    if (attribute.get() < 0) throwFailure("Cannot write HDF5 attribute " + name, "H5Acreate2");
    if (H5Awrite(attribute.get(), H5T_NATIVE_DOUBLE, &value) < 0) {
      throwFailure("Cannot write HDF5 attribute " + name, "H5Awrite");
    }
  });
}

}  // namespace orvex::hdf5
