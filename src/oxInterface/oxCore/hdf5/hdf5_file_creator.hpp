#pragma once
// The current HDF5 output file of a saver: its numbered name, the file while
// a pass writes, the file's attributes, and the writers of datasets, chunk
// headers and group attributes. Module nodes write each chunk at its final
// size; streamed nodes grow their datasets from save to save.
//
// Every operation but construction, the names and the numbers expects the
// caller to hold hdf5::libraryMutex().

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

namespace orvex {

class HDF5FileCreator final : private SaveFileBase {
 public:
  HDF5FileCreator(std::string directory, std::string baseName, uint64_t directoryIndex, std::string fileName,
                  uint64_t firstFileNumber, bool automaticSave, const std::string& moduleName,
                  const DeviceType& deviceType);
  // Closes a file still open, taking the library lock for it.
  ~HDF5FileCreator();
  HDF5FileCreator(const HDF5FileCreator&) = delete;
  HDF5FileCreator& operator=(const HDF5FileCreator&) = delete;

  // directory/baseName_NNN
  std::string folderPath() const;
  // folderPath()/fileName_NNNNN.h5
  std::string filePath() const;
  uint64_t fileNumber() const noexcept { return fileNumber_; }
  void advanceFileNumber() noexcept { ++fileNumber_; }

  // Opens the current file, creating it when missing, and drops a file held
  // before.
  void openFile();
  // Closes the current file; throws when what it still held cannot be
  // written. The file is dropped either way.
  void finishFile();
  // Drops the current file without a report, for the roads of a failure.
  void closeFile() noexcept;
  bool fileOpen() const noexcept { return file_.has_value(); }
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
  std::optional<hdf5::File> file_;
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
