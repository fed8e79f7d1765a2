#pragma once
// The two CSV files of one node: the data file with the node's samples and
// the header file with one row per chunk of a module's node. Both are
// numbered and rotated together; the lists of what they hold feed the
// structure file.

#include "oxInterface/oxCore/csv/csv_field_format.hpp"
#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"
#include "oxInterface/oxCore/save/SaveFileBase.hpp"

#include <cstdint>
#include <fstream>
#include <locale>
#include <memory>
#include <string>

namespace orvex::csv {

class CSVInterface;

// The node types that have an entry in the structure file.
enum class CsvNodeKind {
  coreString,
  byteString,
  coreInteger,
  demodSample,
  auxInSample,
  dioSample,
  coreDouble,
  coreComplex,
  scopeWave,
  treeChange,
  asyncReply,
  impedanceSample,
  counterSample,
  triggerSample,
};

class CSVFile final : public SaveFileBase {
 public:
  static constexpr uint64_t defaultMaxLines = uint64_t{1} << 20;
  static constexpr uint64_t defaultMaxBytes = uint64_t{200} << 20;

  CSVFile(const std::string& fileName, const std::string& directory, const std::string& baseName,
          CSVInterface& saver);

  // Rewinds what the structure file reports per write.
  void clearBuffers() override;

  void setSeparator(const std::string& separator) { format_.setSeparator(separator); }
  const std::string& separator() const noexcept { return format_.separator(); }
  // The empty name is the environment's locale; an unknown name throws the
  // standard library's error.
  void setLocale(const std::string& name);
  const std::locale& locale() const noexcept { return locale_; }
  void setLimits(uint64_t maxLines, uint64_t maxBytes) {
    maxLines_ = maxLines;
    maxBytes_ = maxBytes;
  }
  void addToChunkNumber(uint64_t count) { chunkNumber_ += count; }
  void nextChunk() { ++chunkNumber_; }

  uint64_t chunkNumber() const noexcept { return chunkNumber_; }
  uint64_t structureChunkNumber() const noexcept { return structureChunkNumber_; }
  const std::string& headerFiles() const noexcept { return headerFiles_; }
  std::string dataFileList() const;
  std::string chunkSizeList() const;
  const std::string& nodePath() const noexcept { return nodePath_; }

  // Opens the data file unless it is open. Appending to a file that holds
  // rows already carries on its line count and size, so that no second
  // column row lands inside it.
  void openDataFile();
  void closeHeaderFile();
  // Closes both files; the first failure is raised once both are closed.
  void closeFiles();
  // Closes both without a report; files they made are removed.
  void discardFiles() noexcept;
  void rotateIfFull();
  void addChunkSize(uint64_t count);
  void writeChunkHeader(uint64_t count, const ContinuousTime& timing, const ChunkHeader* header);

  // Row building: fields go into the row buffer, endRow writes it out.
  CsvFieldFormat& format() noexcept { return format_; }
  std::string& row() noexcept { return row_; }
  // Writes the buffered row, counts `lines` and records the file's size.
  void endRow(uint64_t lines);
  // The column row of the names, joined by the separator, plus `extra`
  // separators; counts `lines`.
  void writeColumnRow(const char* const* names, std::size_t count, uint64_t extra, uint64_t lines);
  void addStructureEntry(CsvNodeKind kind, bool timestamped);

 private:
  void openHeaderFile();
  void writeOut(std::ofstream& stream, const std::string& path, const std::string& bytes);

  std::ofstream headerStream_;
  bool headerColumnsPending_ = true;
  CSVInterface& saver_;
  CsvFieldFormat format_;
  std::locale locale_ = std::locale::classic();
  uint64_t maxLines_ = defaultMaxLines;
  uint64_t maxBytes_ = defaultMaxBytes;
  uint64_t chunkNumber_ = 0;
  uint64_t structureChunkNumber_ = 0;
  std::string chunkSizes_;
  std::string dataFiles_;
  // Whether a data file was opened at all: a node whose chunks hold no row
  // writes none, and its structure entry names none.
  bool dataFileOpened_ = false;
  std::string headerFiles_;
  std::string nodePath_;
  std::string headerPath_;
  // Where a new header file is written until it is closed; empty when an
  // existing one is appended to.
  std::string headerPartPath_;
  std::string row_;
};

}  // namespace orvex::csv
