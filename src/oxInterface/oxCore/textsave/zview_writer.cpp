/*
 * Fills a text template from disk with sweeper waves and impedance samples and writes the result
 * as numbered data files. A save keeps a file object per node path and sends a visitor over each
 * non-null node; the visitor sets the time base, opens the file and feeds it chunk by chunk. A
 * sweeper wave goes out as one block, header first and then its rows, while impedance samples come
 * singly and may move on to the next file between two rows. Both paths share the byte and line
 * counts, which decide when an impedance file is full and whether it still needs a header.
 */
#include "oxInterface/oxCore/textsave/zview_writer.hpp"

#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"
#include "oxInterface/oxCore/save/SaveTemplate.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"
#include "oxInterface/oxCore/signals/GridSettingNames.hpp"
#include "oxInterface/oxCore/textsave/local_calendar.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <fstream>
#include <limits>

namespace orvex {

namespace fs = boost::filesystem;
using textsave::RowValue;

// The last line is the row pattern, filled once per point; its Aux, Err and Range columns are
// constants. The lines above it are filled once per header.
const char* const kZViewDefaultTemplate =
    "ZPLOT2 ASCII\r\n"
    "  Saved Data, ZView:          3\r\n"
    "  Experiment Type:            Sweep Frequency, Control Voltage\r\n"
    "  Date:                       ${month}-${day}-${year}\r\n"
    "  Time:                       ${hours}:${minutes}:${seconds}\r\n"
    "  Open Circuit Potential (V): 0\r\n"
    "  Begin User Comments:        0\r\n"
    "  End User Comments:          0\r\n"
    "  Begin Information:          Cell Information\r\n"
    "    Surface Area:             1\r\n"
    "    Density:                  0\r\n"
    "    Weight:                   0\r\n"
    "    Polarity:                 0\r\n"
    "    PolarityI:                0\r\n"
    "    Corrosion Unit Type:      0\r\n"
    "    Reference Type:           0\r\n"
    "    Reference Potential:      0\r\n"
    "    User-Defined Potential:   0\r\n"
    "    Stern-Geary:              26\r\n"
    "  End Information:            Cell Information\r\n"
    "  Null Configuration:         0,2,0,1,0.001,1000000\r\n"
    "  Data Points:                ${numpoints}\r\n"
    "  Freq(Hz)\tAmpl\tBias\tTime(Sec)\tZ'(a)\tZ''(b)\tAux\tErr\tRange\r\n"
    "End Comments\r\n"
    "${frequency}\t${drive}\t${bias}\t${time_sec}\t${realz}\t${imagz}\t0.0000E+00\t0\t0\r\n";

fs::path zviewTemplatePath() { return webServerFolder() / "savefile_template.txt"; }

namespace {

// The row placeholders in the order in which they are replaced.
enum RowField {
  // Each enumerator is an index into a row's value array and also the position of its placeholder
  // in rowPlaceholders().
  kFrequency,
  kPhase,
  kRealZ,
  kImagZ,
  kAbsZ,
  kPhaseZ,
  kFlags,
  kParam0,
  kParam1,
  kDrive,
  kBias,
  kTimestamp,
  kCounter,
  kTimeSec,
  kReal,
  kImag,
  // Comes to 16, the number of fields above, and sizes the value arrays, so it has to stay last.
  kRowFields
};

// Must list the names in the order of RowField: RowPattern pairs placeholder p with values[p], so
// two swapped entries would print numbers in the wrong columns without any error.
std::vector<std::string> rowPlaceholders() {
  return {"${frequency}", "${phase}",    "${realz}",  "${imagz}", "${absz}", "${phasez}",
          "${flags}",     "${param0}",   "${param1}", "${drive}", "${bias}", "${timestamp}",
          "${counter}",   "${time_sec}", "${real}",   "${imag}"};
}

// The template as it is on disk. Unlike the template reader of the save-file
// base, a template that exists but cannot be read is an error: writing data
// files without their text would lose every row silently.
SaveTemplate readTemplateFile(const fs::path& path) {
  // Binary mode keeps the template's CR LF line ends as they are on disk.
  std::ifstream in(path.string(), std::ios::in | std::ios::binary);
  if (!in.is_open()) OX_THROW(OXException("Could not read save template " + path.string()));
  SaveTemplate result = parseSaveTemplate(in);
  // Only a real read error sets bad(); merely reaching the end of the file does not, so a template
  // read to its end passes.
  if (in.bad()) OX_THROW(OXException("Could not read save template " + path.string()));
  return result;
}

// Counts line feeds alone, so a CR LF pair is one line.
uint64_t newlines(const std::string& text) {
  return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

ZViewFile::ZViewFile(const std::string& name, const std::string& directory, const std::string& baseName)
    : SaveFileBase(name, directory, baseName, "txt") {
  const fs::path path = zviewTemplatePath();
  // Has to run before the read below, which throws when the file is missing.
  createDefaultSaveTemplate(kZViewDefaultTemplate, path, true);
  SaveTemplate loaded = readTemplateFile(path);
  headerTemplate_ = std::move(loaded.header);
  rowTemplate_ = std::move(loaded.row);
  // Built from the member, since loaded.row has been moved from by now.
  rowPattern_ = textsave::RowPattern(rowTemplate_, rowPlaceholders());
}

// Does nothing while the file is open, so the visitors can call it for every chunk without
// resetting the byte count.
void ZViewFile::openData() {
  if (stream().is_open()) return;
  open(false);
  openFileBytes_ = 0;
  // When appending, what the file already holds counts towards the size limit. If its size cannot
  // be read, the count starts at 0.
  if (!truncate()) {
    boost::system::error_code error;
    const uint64_t existing = fs::file_size(filePath(std::string()), error);
    if (!error) openFileBytes_ = existing;
  }
}

// Headers and rows all pass through here to keep openFileBytes_ in step; text written to the
// stream directly would go uncounted and delay the change to the next file.
void ZViewFile::put(const std::string& text) {
  stream().write(text.data(), static_cast<std::streamsize>(text.size()));
  openFileBytes_ += text.size();
}

// Leaves ${month_str} and ${numpoints} in the text; writeHeader fills those two.
std::string ZViewFile::fillHeader(const std::shared_ptr<ChunkHeader>& header) const {
  using textsave::replaceAll;
  using textsave::scientific;
  using textsave::twoDigits;
  // A null header is filled in from a default-constructed one.
  const ChunkHeader empty;
  const ChunkHeader& h = header ? *header : empty;
  // The chunk header keeps whole seconds since 1970.
  const textsave::LocalCalendar local = textsave::localCalendar(h.systemTime);
  std::string text = headerTemplate_;
  // The replacements run one after the other over the whole text, so a value put in early is
  // itself scanned by the later ones.
  replaceAll(text, "${filename}", filePath(std::string()));
  replaceAll(text, "${year}", std::to_string(local.year));
  replaceAll(text, "${month}", twoDigits(local.month));
  replaceAll(text, "${day}", twoDigits(local.day));
  replaceAll(text, "${hours}", twoDigits(local.hours));
  replaceAll(text, "${minutes}", twoDigits(local.minutes));
  replaceAll(text, "${seconds}", twoDigits(local.seconds));
  replaceAll(text, "${grid_columns}", std::to_string(h.gridCols));
  replaceAll(text, "${grid_rows}", std::to_string(h.gridRows));
  replaceAll(text, "${grid_mode}", gridModeName(h.gridMode));
  replaceAll(text, "${grid_operation}", gridOperationName(h.gridOperation));
  replaceAll(text, "${grid_direction}", gridDirectionName(h.gridDirection));
  replaceAll(text, "${grid_repetitions}", std::to_string(h.gridRepetitions));
  // Six digits after the point: 0.5 becomes 5.000000e-01.
  replaceAll(text, "${grid_col_delta}", scientific(h.gridColDelta, 6));
  replaceAll(text, "${grid_col_offset}", scientific(h.gridColOffset, 6));
  replaceAll(text, "${grid_row_delta}", scientific(h.gridRowDelta, 6));
  replaceAll(text, "${grid_row_offset}", scientific(h.gridRowOffset, 6));
  replaceAll(text, "${fft_bandwidth}", scientific(h.gridBandwidth, 6));
  replaceAll(text, "${fft_center}", scientific(h.gridCenter, 6));
  replaceAll(text, "${fft_nenbw}", scientific(h.gridNenbw, 6));
  return text;
}

void ZViewFile::writeHeader(const std::shared_ptr<ChunkHeader>& header, uint64_t numPoints) {
  std::string text = fillHeader(header);
  const uint64_t seconds = header ? header->systemTime : 0;
  textsave::replaceAll(text, "${month_str}",
                       textsave::monthAbbreviation(textsave::localCalendar(seconds).month));
  textsave::replaceAll(text, "${numpoints}", std::to_string(numPoints));
  put(text);
  // These lines make lineCount() nonzero, which keeps writeImpedanceSample from writing the header
  // again.
  addLines(newlines(text));
}

void ZViewFile::writeSweeperWave(const std::shared_ptr<ChunkHeader>& header, CoreSweeperWave& wave) {
  writeHeader(header, wave.header.samplecount);
  writeSweeperRows(wave);
}

// The frequency column sets the number of rows; an empty one writes none.
void ZViewFile::writeSweeperRows(CoreSweeperWave& wave) {
  const std::vector<double>& frequency = wave.doubleSignal("frequency");
  const std::vector<double>& phase = wave.doubleSignal("phase");
  const std::vector<double>& realz = wave.doubleSignal("realz");
  const std::vector<double>& imagz = wave.doubleSignal("imagz");
  const std::vector<double>& absz = wave.doubleSignal("absz");
  const std::vector<double>& phasez = wave.doubleSignal("phasez");
  const std::vector<double>& param0 = wave.doubleSignal("param0");
  const std::vector<double>& param1 = wave.doubleSignal("param1");
  const std::vector<double>& drive = wave.doubleSignal("drive");
  const std::vector<double>& bias = wave.doubleSignal("bias");
  const std::vector<uint64_t>& flags = wave.uint64Signal("flags");
  const std::vector<uint64_t>& next = wave.uint64Signal("nexttimestamp");
  if (frequency.empty()) return;
  // Signals shorter than the frequency column read as NaN or 0 beyond their
  // end, rather than past it.
  const auto at = [](const std::vector<double>& v, std::size_t i) {
    return i < v.size() ? v[i] : std::numeric_limits<double>::quiet_NaN();
  };
  const auto atInt = [](const std::vector<uint64_t>& v, std::size_t i) {
    return i < v.size() ? v[i] : uint64_t{0};
  };
  RowValue values[kRowFields];
  for (std::size_t i = 0; i < frequency.size(); ++i) {
    // Twelve digits here, against six for the other real columns: 1000 prints as
    // 1.000000000000e+03.
    values[kFrequency] = RowValue::of(frequency[i], 12);
    values[kPhase] = RowValue::of(at(phase, i));
    values[kRealZ] = RowValue::of(at(realz, i));
    values[kImagZ] = RowValue::of(at(imagz, i));
    values[kAbsZ] = RowValue::of(at(absz, i));
    values[kPhaseZ] = RowValue::of(at(phasez, i));
    values[kFlags] = RowValue::of(atInt(flags, i));
    values[kParam0] = RowValue::of(at(param0, i));
    values[kParam1] = RowValue::of(at(param1, i));
    values[kDrive] = RowValue::of(at(drive, i));
    values[kBias] = RowValue::of(at(bias, i));
    values[kTimestamp] = RowValue::of(atInt(next, i));
    // Counts from 0 within each wave, whereas impedance rows print the running rowCount_.
    values[kCounter] = RowValue::of(static_cast<uint64_t>(i));
    // Time is relative to the wave's first point. The unsigned difference is cast to signed so
    // that an earlier timestamp gives a small negative number: 100 - 130 becomes -30.
    const auto ticks = static_cast<int64_t>(atInt(next, i) - atInt(next, 0));
    values[kTimeSec] = RowValue::of(static_cast<double>(ticks) * timebase_);
    // ${real} and ${imag} are second names for the ${realz} and ${imagz} values.
    values[kReal] = values[kRealZ];
    values[kImag] = values[kImagZ];
    // render() appends, so the last row must go first; the string is a member so that its memory
    // can be reused from row to row.
    row_.clear();
    rowPattern_.render(row_, values);
    put(row_);
    addLines(1);
    ++rowCount_;
  }
}

void ZViewFile::writeImpedanceSample(const std::shared_ptr<ChunkHeader>& header,
                                     const CoreImpedanceSample& sample) {
  // Tested before the row is written, so a file may end up past the limit by one row. With a limit
  // of 1000 bytes, a file of exactly 1000 still takes a sample and one of 1001 does not.
  if (lineCount() >= maxLines_ || openFileBytes_ > maxBytes_) {
    nextFile();
    openData();
    // The row counter starts over in the new file, but firstTimestamp_ stays, so ${time_sec} runs
    // on across the files.
    rowCount_ = 0;
  }
  // The number of samples to come is not known yet, so ${numpoints} becomes 0.
  if (lineCount() == 0) writeHeader(header, 0);
  writeImpedanceRow(sample);
}

void ZViewFile::writeImpedanceRow(const CoreImpedanceSample& sample) {
  // Zero means that no sample has been seen; the first timestamp is then the origin of ${time_sec}
  // for later chunks too.
  if (firstTimestamp_ == 0) firstTimestamp_ = sample.timestamp;
  RowValue values[kRowFields];
  values[kFrequency] = RowValue::of(sample.frequency);
  values[kPhase] = RowValue::of(sample.phase);
  values[kRealZ] = RowValue::of(sample.realZ);
  values[kImagZ] = RowValue::of(sample.imagZ);
  values[kAbsZ] = RowValue::of(sample.absZ());
  values[kPhaseZ] = RowValue::of(sample.phaseZ());
  // The uint64_t overload makes the flags print as a plain decimal integer instead of in
  // scientific form.
  values[kFlags] = RowValue::of(uint64_t{sample.flags});
  values[kParam0] = RowValue::of(sample.param0);
  values[kParam1] = RowValue::of(sample.param1);
  values[kDrive] = RowValue::of(sample.drive);
  values[kBias] = RowValue::of(sample.bias);
  values[kTimestamp] = RowValue::of(sample.timestamp);
  values[kCounter] = RowValue::of(rowCount_);
  const auto ticks = static_cast<int64_t>(sample.timestamp - firstTimestamp_);
  values[kTimeSec] = RowValue::of(static_cast<double>(ticks) * timebase_);
  values[kReal] = values[kRealZ];
  values[kImag] = values[kImagZ];
  row_.clear();
  rowPattern_.render(row_, values);
  put(row_);
  addLines(1);
  ++rowCount_;
}

// The time base is set before any row, because the rows multiply their ticks by it.
void WriteNodeToZView::write(OxNode& node) {
  file_->setTimebase(node.timebase());
  textsave::writeNodeClosing(*file_, node, *this);
}

void WriteNodeToZView::visit(oxData<CoreSweeperWave>& node) {
  file_->setTimebase(node.timebase());
  file_->createDirectory();
  for (const auto& chunk : node.chunks()) {
    // Every wave writes its block; a signal the wave lacks (the impedance of
    // a demodulator's sweep) reads as NaN, point by point.
    if (chunk->data.empty()) continue;
    // Reached only for a chunk with data, so a node whose chunks are all empty neither counts as
    // written nor opens a file here.
    wroteData_ = true;
    file_->openData();
    for (CoreSweeperWave& wave : chunk->data) {
      // No size limit is tested on this path, so the block of a wave is never split between files.
      file_->writeSweeperWave(chunk->header, wave);
      file_->updateFileSize();
    }
  }
}

void WriteNodeToZView::visit(oxData<CoreImpedanceSample>& node) {
  file_->setTimebase(node.timebase());
  file_->createDirectory();
  for (const auto& chunk : node.chunks()) {
    if (chunk->data.empty()) continue;
    wroteData_ = true;
    file_->openData();
    // Each sample may switch to the next file, so one chunk can be spread over several.
    for (const CoreImpedanceSample& sample : chunk->data) file_->writeImpedanceSample(chunk->header, sample);
    file_->updateFileSize();
  }
}

ZViewInterface::ZViewInterface(std::string directory, std::string baseName, uint64_t directoryIndex,
                               bool overwrite)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      directoryIndex_(directoryIndex),
      overwrite_(overwrite) {}

uint64_t ZViewInterface::save(const CoreNodeTree& nodes) {
  uint64_t result = 0;
  wroteData_ = false;
  for (const auto& [path, node] : nodes) {
    const auto& file = files_.get(path, [this](const std::string& name) {
      auto made = std::make_shared<ZViewFile>(name, directory_, baseName_);
      made->setTruncate(overwrite_);
      made->setReplaceWhole(true);
      // Gives a new file the current limit; setMaxBytes passes later changes on to the existing
      // ones.
      made->setMaxBytes(maxBytes_);
      return made;
    });
    // Done before the null test, so a path without a node still gets its file object and index,
    // but no data.
    file->setIndex(directoryIndex_);
    if (!node) continue;
    WriteNodeToZView writer(file);
    writer.write(*node);
    wroteData_ = wroteData_ || writer.wroteData();
    // Counts the chunks of every non-null node, also of kinds that write nothing here.
    result = std::max<uint64_t>(result, node->chunkCount());
  }
  return result;
}

uint64_t ZViewInterface::totalBytes() const {
  uint64_t total = 0;
  for (const auto& entry : files_.all()) total += entry.second->totalBytes();
  return total;
}

// Stored for files made later and also handed to those that exist.
void ZViewInterface::setMaxBytes(uint64_t bytes) {
  maxBytes_ = bytes;
  for (const auto& entry : files_.all()) entry.second->setMaxBytes(bytes);
}

}  // namespace orvex
