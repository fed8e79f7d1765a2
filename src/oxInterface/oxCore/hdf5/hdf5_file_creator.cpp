/*
 * Writes a save into numbered HDF5 files, holding at most one of them open at a time.
 * useCurrentFile opens the file of the current number and has to come first; the group, header and
 * attribute methods then work on that open file, and endPass closes it without ending the save.
 * saveFiles_ remembers what the save has touched: a new file is written under a part path and gets
 * its final name in endSave, while a file that is appended to keeps its name throughout. When
 * endSave fails, or the creator is destroyed in mid-save, abandonSave deletes the part files. The
 * caller must hold a LibraryLock for these calls, but not for the destruction, which takes the
 * lock itself.
 */
#include "oxInterface/oxCore/hdf5/hdf5_file_creator.hpp"

#include "logging/logging.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/signals/ValueFormat.hpp"
#include "utils/filesystem/file_access.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <cerrno>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace orvex {

namespace {

// Local time as "Wed Dec 16 17:14:23 2026", in English whatever the locale.
std::string creationDate() {
  // Indexed directly by tm_wday (0 is Sunday) and tm_mon (0 is January), so the order of the
  // entries matters. strftime would take the names from the locale instead.
  static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // With a four-digit year the text is 24 characters and a terminator, so it fits; snprintf would
  // cut a longer one short.
  char text[32];
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %04d",
                days[static_cast<std::size_t>(local.tm_wday)], months[static_cast<std::size_t>(local.tm_mon)],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return text;
}

// Both numbers are padded to two digits: major 3 and minor 7 give "03.07".
std::string releaseText() {
  char text[16];
  std::snprintf(text, sizeof text, "%02d.%02d", OXAPI_VERSION_MAJOR, OXAPI_VERSION_MINOR);
  return text;
}

// The last member, triggernumber, starts at 192 and takes 8 bytes, which ends the record at
// exactly 200.
constexpr std::size_t kChunkHeaderBytes = 200;

// Copies as many bytes as V has, so the argument's type must have the width of the member declared
// at that offset; this is why the caller casts enums and flags explicitly. The offset plus that
// width must stay within the record. memcpy makes the store independent of alignment.
template <class V>
void put(std::array<uint8_t, kChunkHeaderBytes>& record, std::size_t offset, V value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

// The file's description of the record that writeChunkHeader fills. Offsets and widths here and in
// its put calls must change together, since nothing checks one against the other. The name is a
// variable-length string, held in the record as a pointer in bytes 152 to 159.
H5::CompType chunkHeaderType() {
  using P = H5::PredType;
  const H5::DataType u8 = P::NATIVE_UINT8, u32 = P::NATIVE_UINT32, u64 = P::NATIVE_UINT64,
                     f64 = P::NATIVE_DOUBLE;
  return hdf5::compoundType(kChunkHeaderBytes, {
                                                   {"activerow", 0, u32},
                                                   {"bandwidth", 8, f64},
                                                   {"center", 24, f64},
                                                   {"changedtimestamp", 32, u64},
                                                   {"chunksizebytes", 40, u64},
                                                   {"color", 48, u32},
                                                   {"createdtimestamp", 56, u64},
                                                   {"dataloss", 64, u8},
                                                   {"flags", 68, u32},
                                                   {"gridcoldelta", 72, f64},
                                                   {"gridcoloffset", 80, f64},
                                                   {"gridcols", 88, u32},
                                                   {"griddirection", 92, u32},
                                                   {"gridmode", 96, u32},
                                                   {"gridoperation", 100, u32},
                                                   {"gridrepetitions", 104, u32},
                                                   {"gridrowdelta", 112, f64},
                                                   {"gridrowoffset", 120, f64},
                                                   {"gridrows", 128, u32},
                                                   {"groupindex", 132, u32},
                                                   {"mindelta", 136, u64},
                                                   {"moduleflags", 144, u32},
                                                   {"name", 152, hdf5::variableString(H5T_CSET_ASCII)},
                                                   {"nenbw", 160, f64},
                                                   {"ratechange", 168, u8},
                                                   {"status", 172, u32},
                                                   {"systemtime", 176, u64},
                                                   {"trigger", 184, u64},
                                                   {"triggernumber", 192, u64},
                                               });
}

}  // namespace

// The base class is initialised before the members, so it still sees directory and baseName whole;
// only afterwards are they moved into the members.
HDF5FileCreator::HDF5FileCreator(std::string directory, std::string baseName, uint64_t directoryIndex,
                                 std::string fileName, uint64_t firstFileNumber, bool /*automaticSave*/,
                                 const std::string& moduleName, const DeviceType& deviceType)
    : SaveFileBase(std::string(), directory, baseName, "h5"),
      directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      directoryIndex_(directoryIndex),
      fileName_(std::move(fileName)),
      fileNumber_(firstFileNumber) {
  fileAttributes_["Kelvane HDF5 Version"] = "1.0";
  fileAttributes_["Kelvane Release"] = releaseText();
  fileAttributes_["Kelvane Version"] = releaseText() + "." + std::to_string(OXAPI_VERSION_BUILD);
  fileAttributes_["author"] = "file created by Kelvane, Vantorix";
  fileAttributes_["devicetype"] = deviceType.toString();
  // The time is taken once, here; writeFileAttributes later only copies the text.
  fileAttributes_["file creation date"] = creationDate();
  fileAttributes_["module"] = moduleName;
}

// The lock is taken only if something of the library or an unfinished save is left. The type must
// be released while it is held, hence the explicit reset. The mutex is not recursive, so a thread
// already holding a LibraryLock must not destroy a creator in that state.
HDF5FileCreator::~HDF5FileCreator() {
  if (file_ || chunkHeaderType_ || !saveFiles_.empty()) {
    hdf5::LibraryLock lock;
    abandonSave();
    chunkHeaderType_.reset();
  }
}

std::string HDF5FileCreator::folderPath() const {
  std::string base = baseName_;
  return directory_ + "/" + appendIndexSuffix(base, directoryIndex_);
}

// Follows fileNumber_: once the number changes, the next call names another file, which is how
// useCurrentFile notices that it has to switch.
std::string HDF5FileCreator::filePath() const {
  std::string name = fileName_;
  return folderPath() + "/" + makeNumberedFileName(name, fileNumber_, "h5");
}

// Compares final names, not part paths. The pointer leads into saveFiles_ and is good only until
// that vector changes.
const HDF5FileCreator::SaveFile* HDF5FileCreator::fileOfSave(const std::string& path) const {
  for (const SaveFile& f : saveFiles_) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

// A new file of this save is not yet on disk under its final name, so the list has to be asked as
// well as the directory.
bool HDF5FileCreator::nameTaken(const std::string& path) const {
  return fileOfSave(path) != nullptr || entryExists(path);
}

// The open file is asked through the library, which also counts bytes reserved but not yet
// written. A closed file still being made is measured at its part path, as its final name does not
// exist yet.
uint64_t HDF5FileCreator::fileSize(const std::string& path) const {
  if (file_ && heldPath_ == path) return file_->size();
  const SaveFile* own = fileOfSave(path);
  const std::string& onDisk = own != nullptr && !own->partPath.empty() ? own->partPath : path;
  boost::system::error_code error;
  const uint64_t size = boost::filesystem::file_size(onDisk, error);
  if (error)
    OX_THROW(hdf5::HDF5Exception("Cannot read the size of HDF5 file " + onDisk + ": " + error.message()));
  return size;
}

void HDF5FileCreator::closeHeldFile() {
  if (!file_) return;
  // close() throws when a write has failed. The destructor of Drop empties both members on that
  // way out too, so they never describe a file whose close has already been tried.
  struct Drop {
    std::optional<hdf5::File>& file;
    std::string& path;
    ~Drop() {
      file.reset();
      path.clear();
    }
  } drop{file_, heldPath_};
  file_->close();
}

// saveFiles_ is kept, so a later useCurrentFile reopens the same file and goes on with it.
void HDF5FileCreator::endPass() { closeHeldFile(); }

void HDF5FileCreator::useCurrentFile() {
  for (;;) {
    const std::string path = filePath();
    if (file_ && heldPath_ == path) return;
    closeHeldFile();
    // A file this save has already used is reopened by its identity rather than by
    // writtenAndUnchanged, because it is noted as written only in endSave. An empty part path
    // means that it lies under its final name.
    if (const SaveFile* own = fileOfSave(path)) {
      file_.emplace(
          hdf5::File::reopen(own->partPath.empty() ? own->path : own->partPath, path, own->identity));
      heldPath_ = path;
      return;
    }
    if (entryExists(path)) {
      if (hdf5::writtenAndUnchanged(path)) {
        // Listed before it is opened: if the opening throws, abandonSave still finds the entry and
        // forgets the file. The identity can be filled in only once the file is open.
        saveFiles_.push_back(SaveFile{path, std::string(), fileNumber_, {}});
        file_.emplace(hdf5::File::openWritten(path));
        saveFiles_.back().identity = file_->identity();
        heldPath_ = path;
        return;
      }
      OX_LOG(logging::Severity::warning)
          << "HDF5 file " << path
          << " was not written by this process, or has changed since: it is left as it is, and the save "
             "goes to the next file number beside it.";
      // The loop then starts again with the new name, which may itself be in use, listed or free.
      advanceFileNumber();
      continue;
    }
    int error = 0;
    const std::string part = utils::createPartFile(path, error);
    if (part.empty()) {
      OX_THROW(hdf5::HDF5Exception("Cannot create HDF5 file " + path + ": " + std::strerror(error)));
    }
    // Listed before the library opens it, so that abandonSave removes the part file even if create
    // throws.
    saveFiles_.push_back(SaveFile{path, part, fileNumber_, {}});
    file_.emplace(hdf5::File::create(part, path));
    saveFiles_.back().identity = file_->identity();
    heldPath_ = path;
    return;
  }
}

void HDF5FileCreator::endSave() {
  try {
    // Closing comes first because it reports failed writes: a file with a failed write then never
    // gets its final name. It also settles the state on disk that noteWrittenFile records.
    closeHeldFile();
    for (SaveFile& f : saveFiles_) {
      if (f.partPath.empty()) {
        hdf5::noteWrittenFile(f.path);
        continue;
      }
      int error = 0;
      while (!utils::moveToFreeName(f.partPath, f.path, error)) {
        if (error != EEXIST) {
          OX_THROW(hdf5::HDF5Exception("Cannot write HDF5 file " + f.path + ": " + std::strerror(error)));
        }
        // Another writer finished a file of that name meanwhile: this one
        // takes the next free number, as a save that finds it taken does.
        const std::string taken = f.path;
        // filePath() reads fileNumber_, so that has to be raised first. Taking the larger number
        // keeps clear of later files of the same save: with the current number at 4 and file 2
        // taken, this one becomes 5.
        fileNumber_ = std::max(fileNumber_, f.number) + 1;
        f.number = fileNumber_;
        f.path = filePath();
        OX_LOG(logging::Severity::warning)
            << "HDF5 file " << taken << " appeared while the save wrote it: the save is " << f.path << ".";
      }
      // From here on the file counts as finished. If a later file of the save fails, abandonSave
      // leaves this one on disk and only forgets it.
      f.partPath.clear();
      hdf5::noteWrittenFile(f.path);
    }
  } catch (...) {
    abandonSave();
    throw;
  }
  saveFiles_.clear();
}

// The handle is dropped before its part file is removed. Files under their final names stay, but
// once forgotten they no longer pass writtenAndUnchanged, so a later save goes to another number
// instead of appending to them. Errors of the removal are ignored, as this also runs in the
// destructor and while another exception is passing.
void HDF5FileCreator::abandonSave() noexcept {
  file_.reset();
  heldPath_.clear();
  for (const SaveFile& f : saveFiles_) {
    if (!f.partPath.empty()) {
      boost::system::error_code ignored;
      boost::filesystem::remove(f.partPath, ignored);
    } else {
      hdf5::forgetWrittenFile(f.path);
    }
  }
  saveFiles_.clear();
}

hdf5::File& HDF5FileCreator::file() {
  if (!file_) OX_THROW(hdf5::HDF5Exception("No HDF5 save file is open."));
  return *file_;
}

// Repeated calls for the same group return at once without asking the library. Either other branch
// makes this the known group, which also shortens the path tests for what is written into it.
void HDF5FileCreator::ensureGroup(const std::string& groupPath) {
  hdf5::File& f = file();
  if (f.knownGroup() == groupPath) return;
  if (f.objectExists(groupPath)) {
    f.noteGroup(groupPath);
  } else {
    f.createGroups(groupPath);
  }
}

// Writes the header once per chunk group: if one is there already it stays as it is, even if h or
// timing differ by now.
void HDF5FileCreator::writeChunkHeader(const ChunkHeader& h, const ContinuousTime& timing,
                                       const std::string& groupPath) {
  const std::string path = groupPath + "/chunkheader";
  // The chunk group exists: its field datasets were written into it.
  if (file().linkExistsInParent(path)) return;
  // Zeroed, so that bytes belonging to no member, such as 4 to 7, have a fixed value.
  std::array<uint8_t, kChunkHeaderBytes> record{};
  put(record, 0, h.activeRow);
  put(record, 8, h.gridBandwidth);
  put(record, 24, h.gridCenter);
  put(record, 32, h.changedTimestamp);
  put(record, 40, h.chunkSizeBytes);
  put(record, 48, h.color);
  put(record, 56, h.createdTimestamp);
  put(record, 64, static_cast<uint8_t>(timing.dataLoss ? 1 : 0));
  put(record, 68, h.flags);
  put(record, 72, h.gridColDelta);
  put(record, 80, h.gridColOffset);
  put(record, 88, h.gridCols);
  put(record, 92, static_cast<uint32_t>(h.gridDirection));
  put(record, 96, static_cast<uint32_t>(h.gridMode));
  put(record, 100, static_cast<uint32_t>(h.gridOperation));
  put(record, 104, h.gridRepetitions);
  put(record, 112, h.gridRowDelta);
  put(record, 120, h.gridRowOffset);
  put(record, 128, h.gridRows);
  put(record, 132, h.groupIndex);
  put(record, 136, timing.minDelta);
  put(record, 144, h.moduleFlags);
  // Only the pointer is stored; the library follows it during writeRecord, so h.name must stay
  // unchanged until then.
  put(record, 152, h.name.c_str());
  put(record, 160, h.gridNenbw);
  put(record, 168, static_cast<uint8_t>(timing.rateChange ? 1 : 0));
  put(record, 172, h.status);
  put(record, 176, h.systemTime);
  put(record, 184, timing.trigger);
  put(record, 192, h.triggerNumber);
  // The type is made once: making it member by member cost more than the
  // record's write.
  if (!chunkHeaderType_) chunkHeaderType_ = std::make_unique<H5::CompType>(chunkHeaderType());
  file().writeRecord(path, *chunkHeaderType_, record.data());
}

// The nodetype attribute stands for both: where it exists, neither is written again and the first
// timebase remains. An empty type text writes nothing at all.
void HDF5FileCreator::writeNodeTypeAttributes(const std::string& groupPath, const std::string& typeText,
                                              double timebase) {
  if (typeText.empty()) return;
  H5::Group& group = file().group(groupPath);
  if (hdf5::hasAttribute(group, "nodetype")) return;
  hdf5::writeStringAttribute(group, "nodetype", typeText);
  hdf5::writeDoubleAttribute(group, "timebase", timebase);
}

// Only missing attributes are added, so a file that is appended to keeps those it was created
// with, its creation date included.
void HDF5FileCreator::writeFileAttributes() {
  H5::Group& root = file().group("/");
  for (const auto& [name, text] : fileAttributes_) {
    if (!hdf5::hasAttribute(root, name)) hdf5::writeStringAttribute(root, name, text);
  }
}

}  // namespace orvex
