/*
 * Carries every read and write of a save file through a table of callbacks that the HDF5 library
 * calls. The failure sink and the expected file travel in the access properties, and opening
 * copies both pointers into a per-file state that the other callbacks reach through the library's
 * handle. Writes go to the descriptor until one fails; from then on the state is latched, metadata
 * go to pages in memory, and reads prefer those pages to the disk. Write, truncate and close still
 * return success after a system error, so the caller learns of it from the failure sink alone.
 */
#include "oxInterface/oxCore/hdf5/hdf5_file_driver.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>

namespace orvex::hdf5 {

namespace {

// What the file access properties carry to every file opened with them.
struct DriverInfo {
  // Neither pointer is owned: copies of this struct share the same two objects, and freeing a copy
  // leaves them alone.
  WriteFailure* failure = nullptr;
  const ExpectedFile* expected = nullptr;
};

constexpr std::size_t kPage = 4096;
// Addresses are passed on as signed file offsets, so the upper half of the unsigned range is
// excluded.
constexpr haddr_t kMaxAddress = static_cast<haddr_t>(INT64_MAX);

struct FileState {
  int fd = -1;
  // The end of the address space the library has allocated, which it sets itself; eof is the end
  // of what has been written, and the two are brought together on truncate.
  haddr_t eoa = 0;
  haddr_t eof = 0;
  dev_t device = 0;
  ino_t inode = 0;
  WriteFailure* failure = nullptr;
  const ExpectedFile* expected = nullptr;
  // Never reset: once set, no write or truncate touches the descriptor again.
  bool failed = false;
  // After a failure: the metadata written since, by page.
  std::map<haddr_t, std::array<unsigned char, kPage>> pages;
};

// What the library holds of a file: its own part first, as it expects.
struct FailsafeFile {
  H5FD_t pub;
  FileState* state;
};
// The casts between the library's pointer and this struct are valid only while pub is the first
// member of a standard-layout type.
static_assert(std::is_standard_layout_v<FailsafeFile>);

FileState& self(H5FD_t* file) { return *reinterpret_cast<FailsafeFile*>(file)->state; }
const FileState& self(const H5FD_t* file) { return *reinterpret_cast<const FailsafeFile*>(file)->state; }

// Puts the message on the library's error stack and returns -1, so that a callback can report and
// fail in one statement.
herr_t fail(const char* function, H5E_major_t major, H5E_minor_t minor, const char* what, int error) {
  H5Epush2(H5E_DEFAULT, __FILE__, function, __LINE__, H5E_ERR_CLS, major, minor, "%s: %s", what,
           std::strerror(error));
  return -1;
}

// Subtracts instead of adding, since address + size could wrap round to a small number and pass.
bool outOfRange(haddr_t address, std::size_t size) {
  return address > kMaxAddress || size > kMaxAddress - address;
}

// Bytes of the file as it is on disk, zeros past its end.
bool readDisk(const FileState& f, haddr_t address, std::size_t size, unsigned char* into) {
  while (size > 0) {
    const ssize_t n = ::pread(f.fd, into, size, static_cast<off_t>(address));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of file: the rest of the request is zeroed and counts as read.
    if (n == 0) {
      std::memset(into, 0, size);
      return true;
    }
    address += static_cast<haddr_t>(n);
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A page of the metadata kept since the failure, made from the disk's bytes
// the first time it is written.
std::array<unsigned char, kPage>* keptPage(FileState& f, haddr_t page, bool make) {
  const auto found = f.pages.find(page);
  if (found != f.pages.end()) return &found->second;
  if (!make) return nullptr;
  auto& bytes = f.pages[page];
  // Starting from the disk's bytes matters because a write may cover only part of the page; the
  // rest must still read as before. A page that cannot be read starts as zeros.
  if (!readDisk(f, page * kPage, kPage, bytes.data())) bytes.fill(0);
  return &bytes;
}

// Keeps the first error only, since later ones are mostly its consequences. An error number of 0
// becomes EIO, because 0 in the sink means that nothing failed.
void latch(FileState& f, int error) {
  f.failed = true;
  if (f.failure != nullptr && f.failure->error == 0) f.failure->error = error != 0 ? error : EIO;
}

// The library releases what this and faplCopy return through faplFree, hence new here and delete
// there.
void* faplGet(H5FD_t* file) { return new DriverInfo{self(file).failure, self(file).expected}; }
void* faplCopy(const void* info) { return new DriverInfo(*static_cast<const DriverInfo*>(info)); }
herr_t faplFree(void* info) {
  delete static_cast<DriverInfo*>(info);
  return 0;
}

H5FD_t* fileOpen(const char* name, unsigned flags, hid_t fapl, haddr_t maxaddr) {
  if (name == nullptr || *name == '\0' || maxaddr == 0 || maxaddr == HADDR_UNDEF || maxaddr > kMaxAddress) {
    fail("open", H5E_ARGS, H5E_BADVALUE, "invalid file name or address", EINVAL);
    return nullptr;
  }
  // Only a file that exists is opened, and it is emptied only once it proved
  // to be the expected one: the caller makes a new file itself.
  const int mode = (flags & H5F_ACC_RDWR) ? O_RDWR : O_RDONLY;
  const int fd = ::open(name, mode | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    fail("open", H5E_FILE, H5E_CANTOPENFILE, name, errno);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    fail("open", H5E_FILE, H5E_BADFILE, name, error);
    return nullptr;
  }
  const auto* info = static_cast<const DriverInfo*>(H5Pget_driver_info(fapl));
  // Checked on the open descriptor, so that no file put at the name after
  // the caller looked is read.
  if (info == nullptr || info->expected == nullptr ||
      !(info->expected->unchanged ? FileIdentity::of(status).unchangedFrom(info->expected->identity)
                                  : FileIdentity::of(status).sameFile(info->expected->identity))) {
    ::close(fd);
    fail("open", H5E_FILE, H5E_CANTOPENFILE, "not the file that was to be opened", ESTALE);
    return nullptr;
  }
  if ((flags & H5F_ACC_TRUNC) && status.st_size != 0) {
    if (::ftruncate(fd, 0) != 0) {
      const int error = errno;
      ::close(fd);
      fail("open", H5E_FILE, H5E_CANTOPENFILE, name, error);
      return nullptr;
    }
    status.st_size = 0;
  }
  auto* state = new FileState;
  state->fd = fd;
  state->eof = static_cast<haddr_t>(status.st_size);
  state->device = status.st_dev;
  state->inode = status.st_ino;
  state->failure = info->failure;
  state->expected = info->expected;
  auto* f = new FailsafeFile;
  // The library fills in its own part after the open returns; it must not find stray bytes there.
  std::memset(&f->pub, 0, sizeof f->pub);
  f->state = state;
  return &f->pub;
}

herr_t fileClose(H5FD_t* file) {
  auto* f = reinterpret_cast<FailsafeFile*>(file);
  FileState* state = f->state;
  // Latched before the state is deleted, and only if no earlier failure is known. The close still
  // reports success, so the library lets go of the file.
  if (::close(state->fd) != 0 && !state->failed) latch(*state, errno);
  delete state;
  delete f;
  return 0;
}

// Orders files by device and inode, so that two names of one file compare as equal and the library
// can tell that it is already open.
int fileCompare(const H5FD_t* a, const H5FD_t* b) {
  const FileState& x = self(a);
  const FileState& y = self(b);
  if (x.device != y.device) return x.device < y.device ? -1 : 1;
  if (x.inode != y.inode) return x.inode < y.inode ? -1 : 1;
  return 0;
}

herr_t fileQuery(const H5FD_t*, unsigned long* flags) {
  if (flags != nullptr) {
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA | H5FD_FEAT_POSIX_COMPAT_HANDLE | H5FD_FEAT_DEFAULT_VFD_COMPATIBLE;
  }
  return 0;
}

haddr_t getEoa(const H5FD_t* file, H5FD_mem_t) { return self(file).eoa; }

herr_t setEoa(H5FD_t* file, H5FD_mem_t, haddr_t address) {
  self(file).eoa = address;
  return 0;
}

haddr_t getEof(const H5FD_t* file, H5FD_mem_t) { return self(file).eof; }

herr_t getHandle(H5FD_t* file, hid_t, void** handle) {
  if (handle == nullptr) return fail("get_handle", H5E_ARGS, H5E_BADVALUE, "no handle", EINVAL);
  *handle = &self(file).fd;
  return 0;
}

herr_t fileRead(H5FD_t* file, H5FD_mem_t, hid_t, haddr_t address, std::size_t size, void* buffer) {
  FileState& f = self(file);
  if (outOfRange(address, size)) return fail("read", H5E_ARGS, H5E_OVERFLOW, "address out of range", EINVAL);
  auto* into = static_cast<unsigned char*>(buffer);
  // Until a page is kept the disk holds all there is to read, so the request need not be split.
  if (!f.failed || f.pages.empty()) {
    if (!readDisk(f, address, size, into)) return fail("read", H5E_IO, H5E_READERROR, "read failed", errno);
    return 0;
  }
  while (size > 0) {
    const haddr_t page = address / kPage;
    const std::size_t offset = static_cast<std::size_t>(address % kPage);
    // Stops at the page's end: 200 bytes at address 4000 are taken as 96 from page 0 and then 104
    // from page 1.
    const std::size_t n = std::min(size, kPage - offset);
    if (const auto* kept = keptPage(f, page, false)) {
      std::memcpy(into, kept->data() + offset, n);
    } else if (!readDisk(f, address, n, into)) {
      return fail("read", H5E_IO, H5E_READERROR, "read failed", errno);
    }
    address += n;
    into += n;
    size -= n;
  }
  return 0;
}

herr_t fileWrite(H5FD_t* file, H5FD_mem_t type, hid_t, haddr_t address, std::size_t size,
                 const void* buffer) {
  FileState& f = self(file);
  if (outOfRange(address, size)) return fail("write", H5E_ARGS, H5E_OVERFLOW, "address out of range", EINVAL);
  const auto* from = static_cast<const unsigned char*>(buffer);
  // Raised even when the bytes never reach the disk, so that the library sees the file size it
  // expects.
  f.eof = std::max<haddr_t>(f.eof, address + size);
  while (!f.failed && size > 0) {
    const ssize_t n = ::pwrite(f.fd, from, size, static_cast<off_t>(address));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes no bytes sets no errno; it is recorded as a full disk, which also keeps
      // the loop from spinning.
      latch(f, n < 0 ? errno : ENOSPC);
      break;
    }
    address += static_cast<haddr_t>(n);
    from += n;
    size -= static_cast<std::size_t>(n);
  }
  // Raw data written after a failure are of no use to anyone; the metadata
  // are read again while the library finishes the file.
  if (type == H5FD_MEM_DRAW) return 0;
  // Only what did not reach the disk is left here: if 3000 of 8000 bytes were written before the
  // failure, address and from have moved on by 3000 and 5000 bytes are kept. After a complete
  // write size is 0 and the loop does not run.
  while (size > 0) {
    const haddr_t page = address / kPage;
    const std::size_t offset = static_cast<std::size_t>(address % kPage);
    const std::size_t n = std::min(size, kPage - offset);
    std::memcpy(keptPage(f, page, true)->data() + offset, from, n);
    address += n;
    from += n;
    size -= n;
  }
  return 0;
}

herr_t fileTruncate(H5FD_t* file, hid_t, hbool_t) {
  FileState& f = self(file);
  if (f.eoa == f.eof) return 0;
  if (!f.failed && ::ftruncate(f.fd, static_cast<off_t>(f.eoa)) != 0) latch(f, errno);
  // Set after a failure too, so that the library finds both ends equal and can go on closing.
  f.eof = f.eoa;
  return 0;
}

herr_t fileLock(H5FD_t* file, hbool_t readWrite) {
  // LOCK_NB makes a lock held elsewhere an error at once instead of a wait. A system without flock
  // counts as locked.
  if (::flock(self(file).fd, (readWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 || errno == ENOSYS) return 0;
  return fail("lock", H5E_VFL, H5E_CANTLOCKFILE, "unable to lock the file", errno);
}

herr_t fileUnlock(H5FD_t* file) {
  if (::flock(self(file).fd, LOCK_UN) == 0 || errno == ENOSYS) return 0;
  return fail("unlock", H5E_VFL, H5E_CANTUNLOCKFILE, "unable to unlock the file", errno);
}

H5FD_class_t makeClass() {
  H5FD_class_t c{};
  c.name = "orvex_failsafe";
  c.maxaddr = kMaxAddress;
  c.fc_degree = H5F_CLOSE_WEAK;
  c.fapl_size = sizeof(DriverInfo);
  c.fapl_get = faplGet;
  c.fapl_copy = faplCopy;
  c.fapl_free = faplFree;
  c.open = fileOpen;
  c.close = fileClose;
  c.cmp = fileCompare;
  c.query = fileQuery;
  c.get_eoa = getEoa;
  c.set_eoa = setEoa;
  c.get_eof = getEof;
  c.get_handle = getHandle;
  c.read = fileRead;
  c.write = fileWrite;
  c.truncate = fileTruncate;
  c.lock = fileLock;
  c.unlock = fileUnlock;
  const H5FD_mem_t map[] = H5FD_FLMAP_DICHOTOMY;
  std::copy(std::begin(map), std::end(map), std::begin(c.fl_map));
  return c;
}

hid_t driver() {
  static const H5FD_class_t cls = makeClass();
  static hid_t id = -1;
  static std::once_flag once;
  // Registered once per process; every later call returns the same id. A failed registration is
  // not tried again, and each call then throws.
  std::call_once(once, [] { id = H5FDregister(&cls); });
  if (id < 0) throw H5::FileIException("H5FDregister", "the save files' driver could not be registered");
  return id;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& status) {
  return FileIdentity{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

H5::FileAccPropList failsafeFileAccess(WriteFailure& failure, const ExpectedFile& expected) {
  H5::FileAccPropList access;
  // A local is enough here: the property list keeps its own copy, made by faplCopy. The objects it
  // points to are not copied.
  const DriverInfo info{&failure, &expected};
  if (H5Pset_driver(access.getId(), driver(), &info) < 0) {
    throw H5::PropListIException("H5Pset_driver", "the save files' driver could not be set");
  }
  return access;
}

}  // namespace orvex::hdf5
