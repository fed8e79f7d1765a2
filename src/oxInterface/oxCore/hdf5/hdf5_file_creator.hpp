#pragma once
// The current HDF5 output file of a saver: its numbered name, the file while
// a pass writes, the file's attributes, and the writers of datasets, chunk
// headers and group attributes. Module nodes write each chunk at its final
// size; streamed nodes grow their datasets from save to save.
//
// A save writes each new file under a part name beside its own and gives it
// its name once the save has written everything; a file it appends to is
// one this process wrote and left unchanged. Any other file that stands at
// a file's name is passed over: the save goes on to the next number, and
// that file is neither read nor touched.
//
// Every operation but construction, the names and the numbers expects the
// caller to hold an hdf5::LibraryLock.

#include "device/types/device_type.hpp"
#include "oxInterface/oxCore/hdf5/hdf5_field_maps.hpp"
#include "oxInterface/oxCore/hdf5/hdf5_file.hpp"
#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"
#include "oxInterface/oxCore/save/SaveFileBase.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

class HDF5FileCreator final : private SaveFileBase {
 public:
  HDF5FileCreator(std::string directory, std::string baseName, uint64_t directoryIndex, std::string fileName,
                  uint64_t firstFileNumber, bool automaticSave, const std::string& moduleName,
                  const DeviceType& deviceType);
  // Abandons a save still open, taking the library lock for it.
  ~HDF5FileCreator();
  HDF5FileCreator(const HDF5FileCreator&) = delete;
  HDF5FileCreator& operator=(const HDF5FileCreator&) = delete;

  // directory/baseName_NNN
  std::string folderPath() const;
  // folderPath()/fileName_NNNNN.h5
  std::string filePath() const;
  uint64_t fileNumber() const noexcept { return fileNumber_; }
  void advanceFileNumber() noexcept { ++fileNumber_; }

  // Whether a file of this save or any entry on disk has the name.
  bool nameTaken(const std::string& path) const;
  // The bytes of the file of that name: of the file as this save holds it,
  // else as it lies on disk.
  uint64_t fileSize(const std::string& path) const;
  // Makes the file of the current number the one that is written, open
  // until the pass ends: the file held already, one this save wrote before
  // (reopened), a file this process wrote and left unchanged (reopened to
  // append), or a new one under a part name. A name that any other entry
  // has is passed over, to the next number, and a warning names it.
  void useCurrentFile();
  // Closes the file held, which writes what the library still holds of it;
  // throws when it cannot be written.
  void endPass();
  // Closes the file held and gives the new files of the save their names;
  // throws when a file cannot be written whole, and abandons the save then.
  void endSave();
  // Closes the file held without a report and removes the new files of the
  // save; a file it appended to is never reopened by a later save.
  void abandonSave() noexcept;
  hdf5::File& file();

  bool streamingNode() const noexcept { return streamingNode_; }
  void setStreamingNode(bool on) noexcept { streamingNode_ = on; }
  bool numberedGroups() const noexcept { return numberedGroups_; }
  void setNumberedGroups(bool on) noexcept { numberedGroups_ = on; }
  const std::map<std::string, std::string>& fileAttributes() const noexcept { return fileAttributes_; }

  // The one-record "chunkheader" dataset of a module node's chunk group,
  // written once.
  void writeChunkHeader(const ChunkHeader& header, const ContinuousTime& timing,
                        const std::string& groupPath);
  // "nodetype" and "timebase" of a chunk group, written once; an empty type
  // text writes nothing.
  void writeNodeTypeAttributes(const std::string& groupPath, const std::string& typeText, double timebase);
  // The attributes of the root group that it does not have yet.
  void writeFileAttributes();

  template <class E>
  void writeMap(const std::string& groupPath, const hdf5::FieldMap<E>& map, uint64_t rows);
  // Module nodes: rows x (n / rows) when that shape holds every value, else
  // one row of all n values.
  template <class E>
  void writeFixedDataset(const std::string& path, const std::vector<E>& values, uint64_t rows);
  template <class E>
  void createExtendibleDataset(const std::string& path, const std::vector<E>& values);
  template <class E>
  void appendToDataset(const std::string& path, const std::vector<E>& values);

  // Chunk size of an extendible dataset first written with n values.
  static hsize_t extendibleChunkSize(std::size_t n) {
    return static_cast<hsize_t>(std::max<std::size_t>(100, std::min<std::size_t>(n, 100000)));
  }

 private:
  void ensureGroup(const std::string& groupPath);

  std::string directory_;
  std::string baseName_;
  uint64_t directoryIndex_;
  std::string fileName_;
  uint64_t fileNumber_;
  // A file of the current save: its name, where it is written while it is
  // new (empty when the save appends to it in place), its number.
  struct SaveFile {
    std::string path;
    std::string partPath;
    uint64_t number = 0;
    hdf5::FileIdentity identity;
  };
  const SaveFile* fileOfSave(const std::string& path) const;
  void closeHeldFile();

  std::vector<SaveFile> saveFiles_;
  // The file written now, and its name (one of saveFiles_).
  std::optional<hdf5::File> file_;
  std::string heldPath_;
  bool streamingNode_ = false;
  std::map<std::string, std::string> fileAttributes_;
  bool numberedGroups_ = true;
  // The compound type of "chunkheader", made by its first write.
  std::unique_ptr<H5::CompType> chunkHeaderType_;
};

template <class E>
void HDF5FileCreator::writeMap(const std::string& groupPath, const hdf5::FieldMap<E>& map, uint64_t rows) {
  // Nothing more is written once the file could not take a write.
  file().throwIfWriteFailed();
  ensureGroup(groupPath);
  for (const auto& [name, values] : map) {
    const std::string path = groupPath + "/" + name;
    if (streamingNode_) {
      // The group exists (ensureGroup): its own link table answers.
      if (file().linkExistsInParent(path)) {
        appendToDataset(path, values);
      } else {
        createExtendibleDataset(path, values);
      }
    } else {
      writeFixedDataset(path, values, rows);
    }
  }
}

template <class E>
void HDF5FileCreator::writeFixedDataset(const std::string& path, const std::vector<E>& values,
                                        uint64_t rows) {
  const uint64_t n = values.size();
  // A shape that would leave values out is not used: they would be lost
  // without a word.
  if (rows > 1 && n % rows == 0) {
    file().createContiguous(path, {static_cast<hsize_t>(rows), static_cast<hsize_t>(n / rows)}, values);
  } else {
    file().overwrite1d(path, values);
  }
}

template <class E>
void HDF5FileCreator::createExtendibleDataset(const std::string& path, const std::vector<E>& values) {
  file().createExtendible(path, values, extendibleChunkSize(values.size()));
}

template <class E>
void HDF5FileCreator::appendToDataset(const std::string& path, const std::vector<E>& values) {
  file().append(path, values);
}

}  // namespace orvex
