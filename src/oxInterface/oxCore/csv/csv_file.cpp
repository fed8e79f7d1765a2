/*
 * Runs the data file and the header file of one node. Data rows are built in row_ and leave
 * through endRow and the base class, while chunk rows go to headerStream_ directly. Rotation
 * closes the header file and marks its columns as pending, so the next writeChunkHeader opens a
 * new one and begins it with the names. File names and chunk sizes gather in space-separated lists
 * along the way. Failed writes are raised as OXException.
 */
#include "oxInterface/oxCore/csv/csv_file.hpp"

#include "oxInterface/oxCore/signals/GridSettingNames.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/file_access.hpp"
#include "utils/text/xml_escape.hpp"

#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iterator>

namespace orvex::csv {

namespace {

// The order must match the values in writeChunkHeader: ten columns from the chunk number, count
// and timing, then 26 from the chunk header. The assertion below guards the number of names, not
// their order.
constexpr const char* kHeaderColumns[] = {"chunk_number",       "chunk_size",
                                          "last_timestamp",     "fill_holes",
                                          "min_delta",          "data_loss",
                                          "block_loss",         "rate_change",
                                          "invalid_delta",      "trigger",
                                          "system_time",        "created_timestamp",
                                          "changed_timestamp",  "flags",
                                          "module_flags",       "chunk_size_bytes",
                                          "history_name",       "history_status",
                                          "history_group_ndex", "history_color",
                                          "history_active_row", "sw-trigger_number",
                                          "grid_columns",       "grid_rows",
                                          "grid_reserved",      "grid_mode",
                                          "grid_operation",     "grid_direction",
                                          "grid_repetitions",   "grid_col_delta",
                                          "grid_col_offset",    "grid_row_delta",
                                          "grid_row_offset",    "grid_bandwidth",
                                          "grid_center",        "grid_nenbw"};
static_assert(std::size(kHeaderColumns) == 36);

uint64_t countLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t lines = 0;
  char block[1 << 16];
  while (in) {
    in.read(block, sizeof block);
    // The last, short read sets the stream's fail state but still reports its bytes through
    // gcount, so they are counted before the loop tests the stream. A file that cannot be opened
    // gives 0.
    lines += static_cast<uint64_t>(std::count(block, block + in.gcount(), '\n'));
  }
  return lines;
}

// History names arrive XML-escaped; the header file holds the plain text.
std::string plainHistoryName(std::string name) {
  xmlUnescapeEntities(name);
  boost::algorithm::replace_all(name, "&amp;", "&");
  return name;
}

}  // namespace

CSVFile::CSVFile(const std::string& fileName, const std::string& directory, const std::string& baseName,
                 CSVInterface& saver)
    : SaveFileBase(fileName, directory, baseName, "csv"), saver_(saver), nodePath_(fileName) {
  // The first name is listed before a file exists, which is why dataFileList also asks
  // dataFileOpened_. The trailing space separates later names and is trimmed when the list is
  // read.
  dataFiles_ = SaveFileBase::fileName(std::string()) + " ";
}

void CSVFile::clearBuffers() {
  // The next structure entry starts at the current chunk: with chunkNumber_ at 3, it reports from
  // 3 on.
  structureChunkNumber_ = chunkNumber_;
  chunkSizes_.clear();
}

void CSVFile::setLocale(const std::string& name) {
  if (name == locale_.name()) return;
  // Constructing the locale first means an unknown name throws while format_ and locale_ still
  // agree.
  std::locale chosen = name.empty() ? std::locale("") : std::locale(name);
  format_.setLocale(chosen);
  locale_ = std::move(chosen);
}

std::string CSVFile::dataFileList() const {
  return dataFileOpened_ ? boost::algorithm::trim_right_copy(dataFiles_) : std::string();
}

std::string CSVFile::chunkSizeList() const { return boost::algorithm::trim_right_copy(chunkSizes_); }

void CSVFile::addChunkSize(uint64_t count) { chunkSizes_ += std::to_string(count) + " "; }

void CSVFile::openDataFile() {
  if (isOpen()) return;
  open(false);
  dataFileOpened_ = true;
  if (truncate()) return;
  stream().seekp(0, std::ios::end);
  updateFileSize();
  // Bytes without counted lines mean that rows were there before this object wrote its own, so the
  // file is scanned for them; a line count above zero skips the scan.
  if (lineCount() == 0 && currentFileBytes() > 0) addLines(countLines(filePath(std::string())));
}

void CSVFile::openHeaderFile() {
  if (headerStream_.is_open()) return;
  createDirectory();
  headerPath_ = filePath("_header");
  // A new header file takes its name once it is complete, as the data file.
  std::string written = headerPath_;
  if (!entryExists(headerPath_)) {
    int error = 0;
    written = utils::createPartFile(headerPath_, error);
    if (written.empty()) OX_THROW(OXException("Could not open save file " + headerPath_));
  }
  headerStream_.clear();
  headerStream_.open(written, std::ios::out | (truncate() ? std::ios::trunc : std::ios::app));
  if (!headerStream_.is_open()) {
    headerStream_.clear();
    // Only the part file made above is removed; an existing header file that failed to open stays.
    if (written != headerPath_) ::unlink(written.c_str());
    OX_THROW(OXException("Could not open save file " + headerPath_));
  }
  headerPartPath_ = written != headerPath_ ? written : std::string();
  // An append stream may report position 0 until its first write. writeChunkHeader reads the
  // position to tell whether the column row is there, so it is moved to the end here.
  if (!truncate()) headerStream_.seekp(0, std::ios::end);
}

void CSVFile::closeHeaderFile() {
  if (!headerStream_.is_open()) return;
  // The state is sampled before the flush, after it and after the close, because clear() below
  // wipes it.
  bool good = !headerStream_.fail();
  headerStream_.flush();
  good = good && !headerStream_.fail();
  headerStream_.close();
  good = good && !headerStream_.fail();
  headerStream_.clear();
  if (!headerPartPath_.empty()) {
    int error = 0;
    // The part file takes the final name only after a clean close; if the write or the move fails,
    // it is removed.
    if (good) good = utils::moveToFreeName(headerPartPath_, headerPath_, error);
    if (!good) ::unlink(headerPartPath_.c_str());
    headerPartPath_.clear();
  }
  if (!good) OX_THROW(OXException("Could not write save file " + headerPath_));
}

void CSVFile::closeFiles() {
  std::exception_ptr failure;
  try {
    closeHeaderFile();
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    close();
  } catch (...) {
    // A failure from the header file takes precedence over one from the data file.
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

void CSVFile::discardFiles() noexcept {
  if (headerStream_.is_open()) {
    headerStream_.close();
    headerStream_.clear();
    // An existing header file that was appended to has no part path, so it keeps its rows.
    if (!headerPartPath_.empty()) ::unlink(headerPartPath_.c_str());
    headerPartPath_.clear();
  }
  discard();
}

void CSVFile::rotateIfFull() {
  // The line limit is reached at equality, the byte limit only beyond it: by default a file with
  // 1048576 lines rotates, while one of exactly 200 MiB does not.
  if (lineCount() < maxLines_ && currentFileBytes() <= maxBytes_) return;
  headerColumnsPending_ = true;
  // openHeaderFile returns at once while a stream is open, so without this close later chunk rows
  // would go on into the old header file.
  closeHeaderFile();
  nextFile();
  openDataFile();
  dataFiles_ += SaveFileBase::fileName(std::string()) + " ";
}

void CSVFile::writeOut(std::ofstream& stream, const std::string& path, const std::string& bytes) {
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (stream.fail()) OX_THROW(OXException("Could not write save file " + path));
}

void CSVFile::endRow(uint64_t lines) {
  row_ += '\n';
  if (!write(row_.data(), row_.size())) {
    OX_THROW(OXException("Could not write save file " + filePath(std::string())));
  }
  // A failed write throws before this, so the buffer is emptied and the lines are counted only for
  // rows that were accepted.
  row_.clear();
  addLines(lines);
}

void CSVFile::writeColumnRow(const char* const* names, std::size_t count, uint64_t extra, uint64_t lines) {
  row_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) format_.separate(row_);
    format_.text(row_, names[i]);
  }
  // Each extra separator opens one more unnamed column: names a and b with two extras and "; "
  // give "a; b; ; ".
  for (uint64_t i = 0; i < extra; ++i) format_.separate(row_);
  endRow(lines);
}

void CSVFile::writeChunkHeader(uint64_t count, const ContinuousTime& timing, const ChunkHeader* header) {
  openHeaderFile();
  std::string line;
  if (headerColumnsPending_) {
    if (!headerFiles_.empty()) headerFiles_ += ' ';
    headerFiles_ += SaveFileBase::fileName("_header");
    // A header file that an earlier saver filled has its column row already.
    if (headerStream_.tellp() <= 0) {
      for (std::size_t i = 0; i < std::size(kHeaderColumns); ++i) {
        if (i != 0) format_.separate(line);
        format_.text(line, kHeaderColumns[i]);
      }
      line += '\n';
    }
    headerColumnsPending_ = false;
  }
  CsvFieldFormat& f = format_;
  f.unsignedNumber(line, chunkNumber_);
  // The list needs one element type, so the narrower timing fields are widened to uint64_t.
  for (uint64_t value : {count, timing.lastTimestamp, uint64_t{timing.fillHoles}, timing.minDelta,
                         uint64_t{timing.dataLoss}, uint64_t{timing.blockLoss}, uint64_t{timing.rateChange},
                         uint64_t{timing.invalidDelta}, timing.trigger}) {
    f.separate(line);
    f.unsignedNumber(line, value);
  }
  // This separator already stands before the system time, so the first number of the chunk header
  // adds none.
  f.separate(line);
  if (header != nullptr) {
    const ChunkHeader& h = *header;
    const auto number = [&](uint64_t value, bool first = false) {
      if (!first) f.separate(line);
      f.unsignedNumber(line, value);
    };
    const auto real = [&](double value) {
      f.separate(line);
      f.real(line, value);
    };
    const auto text = [&](const std::string& value) {
      f.separate(line);
      f.text(line, value);
    };
    number(h.systemTime, true);
    number(h.createdTimestamp);
    number(h.changedTimestamp);
    number(h.flags);
    number(h.moduleFlags);
    number(h.chunkSizeBytes);
    // The name is unescaped before it is formatted, so quoting is decided on the characters that
    // are really written.
    text(plainHistoryName(h.name));
    number(h.status);
    number(h.groupIndex);
    number(h.color);
    number(h.activeRow);
    number(h.triggerNumber);
    number(h.gridCols);
    number(h.gridRows);
    number(h.gridReserved);
    text(gridModeName(h.gridMode));
    text(gridOperationName(h.gridOperation));
    text(gridDirectionName(h.gridDirection));
    number(h.gridRepetitions);
    real(h.gridColDelta);
    real(h.gridColOffset);
    real(h.gridRowDelta);
    real(h.gridRowOffset);
    real(h.gridBandwidth);
    real(h.gridCenter);
    real(h.gridNenbw);
  } else {
    // With the separator written above, these 25 make 26 empty fields, so a row without a chunk
    // header still has 36 columns.
    for (int i = 0; i < 25; ++i) f.separate(line);
  }
  line += '\n';
  writeOut(headerStream_, headerPath_, line);
  // Flushing after each row brings a write error up here, with the chunk it belongs to, instead of
  // leaving it in the stream's buffer until the close.
  headerStream_.flush();
  if (headerStream_.fail()) OX_THROW(OXException("Could not write save file " + headerPath_));
}

}  // namespace orvex::csv
