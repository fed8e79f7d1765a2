/*
 * Turns the grid chunks of a node tree into SXM files, one file per chunk. SxmInterface::save
 * keeps one SxmFile per node path and has WriteNodeToSxm visit the node; the visit converts
 * samples to big-endian words, which fillSamples sorts into a forward and a backward buffer per
 * signal. writeChunk fixes the order of steps: open the file and write the header, fill the
 * buffers, then write them out, close and move to the next number. Signal tables, the words set in
 * the visits and the buffer pairs share one order, so they must be changed together.
 */
#include "oxInterface/oxCore/textsave/sxm_writer.hpp"

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"
#include "oxInterface/oxCore/save/SaveTemplate.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "oxInterface/oxCore/signals/GridSettingNames.hpp"
#include "oxInterface/oxCore/textsave/local_calendar.hpp"
#include "oxInterface/oxCore/textsave/template_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace orvex {

// The last line, after ":SCANIT_END:", is not part of the header: the constructor splits it off as
// the row that dataInfo repeats per signal. Each row brings its own newline, so the one after
// ${data_info} leaves a blank line below the table. Scan time, range, offset, angle and bias are
// fixed texts.
const char* const kSxmDefaultTemplate =
    ":NANONIS_VERSION:\n"
    "2\n"
    ":SCANIT_TYPE:\n"
    "FLOAT  MSBFIRST\n"
    ":REC_DATE:\n"
    "${day}.${month}.${year}\n"
    ":REC_TIME:\n"
    "${hours}:${minutes}:${seconds}\n"
    ":REC_TEMP:\n"
    "0.0\n"
    ":ACQ_TIME:\n"
    "0.0\n"
    ":SCAN_PIXELS:\n"
    "${grid_columns}\t${grid_rows}\n"
    ":SCAN_FILE:\n"
    "${filename}\n"
    ":SCAN_TIME:\n"
    "1.0E-3\t1.0E-3\n"
    ":SCAN_RANGE:\n"
    "1.0E-6\t1.0E-6\n"
    ":SCAN_OFFSET:\n"
    "0.0E+0\t0.0E+0\n"
    ":SCAN_ANGLE:\n"
    "0.0E+0\n"
    ":SCAN_DIR:\n"
    "up\n"
    ":BIAS:\n"
    "0.0E+0\n"
    ":Z-CONTROLLER:\n"
    "Name\ton\tSetpoint\tP-gain\tI-gain\tT-const\n"
    "${zname}\t${zenabled}\t${P}\t${I}\t${TC}\n"
    ":COMMENT:\n"
    ":Grid>Mode:\n"
    "${grid_mode}\n"
    ":Grid>Operation:\n"
    "${grid_operation}\n"
    ":Grid>Columns:\n"
    "${grid_columns}\n"
    ":Grid>Rows:\n"
    "${grid_rows}\n"
    ":Grid>Scan direction:\n"
    "${grid_scan_direction}\n"
    ":Grid>Repetitions:\n"
    "${grid_repetitions}\n"
    ":Grid>Delta:\n"
    "${grid_delta}\n"
    ":Grid>Delay:\n"
    "${grid_delay}\n"
    ":FFT>bandwidth:\n"
    "${fft_bandwidth}\n"
    ":FFT>Center:\n"
    "${fft_center}\n"
    ":FFT>Nenbw:\n"
    "${fft_nenbw}\n"
    "\n"
    ":DATA_INFO:\n"
    "Channel\tName\tUnit\tDirection\tCalibration\tOffset\n"
    "${data_info}\n"
    ":SCANIT_END:\n"
    "${channel}\t${name}\t${unit}\t${direction}\t0.0E+0\t0.0E+0\n";

namespace detail {

namespace {

using textsave::replaceAll;
using textsave::scientific;
using textsave::twoDigits;

// The signal tables are made once and never destroyed: the library's
// threads may still save as the process exits.
const SxmSignals& demodSignals() {
  // Position matters here: entry k labels words[k] of the matching visit and the images in buffers
  // 2k and 2k+1. The number of entries must equal the template argument given to writeSampleGrids.
  static const auto& signals =
      *new const SxmSignals{{"auxin0", "V"}, {"auxin1", "V"}, {"freq", "Hz"}, {"phase", "deg"},
                            {"phi", "deg"},  {"r", "-"},      {"x", "-"},     {"y", "-"}};
  return signals;
}

const SxmSignals& impedanceSignals() {
  static const auto& signals = *new const SxmSignals{
      {"freq", "Hz"}, {"phase", "deg"}, {"real", "ohm"}, {"image", "ohm"}, {"abs", "ohm"},
      {"phi", "deg"}, {"param0", "-"},  {"param1", "-"}, {"drive", "-"},   {"bias", "-"}};
  return signals;
}

const SxmSignals& valueSignals() {
  static const auto& signals = *new const SxmSignals{{"val", "-"}};
  return signals;
}

// The fourth part of the path (runs of "/" count as one separator) when it
// is all digits; 0 otherwise.
uint64_t channelOfPath(const std::string& path) {
  // Starts with one empty part, so a leading "/" makes part 0 empty: "/dev1/demods/3/sample"
  // splits into "", "dev1", "demods", "3" and "sample", and the channel is 3. Without the leading
  // "/" there are only four parts and the result is 0.
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/') {
      while (i + 1 < path.size() && path[i + 1] == '/') ++i;
      parts.emplace_back();
    } else {
      parts.back() += path[i];
    }
  }
  if (parts.size() < 5) return 0;
  const std::string& part = parts[3];
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  // Digits beyond 64 bits throw std::out_of_range.
  return std::stoull(part);
}

bool isGridChunk(const ChunkHeader& header, bool hasSamples) {
  // Zero columns must be kept out here, because mirrorRows divides by the column count.
  return hasSamples && header.gridCols != 0 && header.gridRows != 0;
}

// Appends each sample's values to the forward buffer of its signal; in the
// bidirectional case every second row goes to the backward buffer instead.
// The single-direction backward images are made from the forward ones after.
template <class Samples, class Values>
void fillSamples(std::vector<std::vector<uint32_t>>& buffers, const Samples& samples,
                 const ChunkHeader& header, std::size_t signalCount, Values&& values) {
  // Holds the words of one sample; the largest table has 10 signals, and a visit may not set more
  // than 16.
  uint32_t words[16];
  // Direction 2 is the bidirectional case. With 3 columns, values 0 to 2 go to buffer 2k, 3 to 5
  // to buffer 2k+1, and 6 to 8 to buffer 2k again. Backward rows keep the order in which the
  // samples come, and the row count starts at zero on each call.
  if (header.gridDirection == 2) {
    uint64_t column = 0;
    uint64_t row = 0;
    for (const auto& sample : samples) {
      values(sample, words);
      for (std::size_t k = 0; k < signalCount; ++k) buffers[2 * k + (row % 2)].push_back(words[k]);
      if (++column == header.gridCols) {
        column = 0;
        ++row;
      }
    }
    return;
  }
  for (const auto& sample : samples) {
    values(sample, words);
    for (std::size_t k = 0; k < signalCount; ++k) buffers[2 * k].push_back(words[k]);
  }
}

}  // namespace

SxmFile::SxmFile(const std::string& name, const std::string& path, const std::string& directory,
                 const std::string& baseName)
    : SaveFileBase(name, directory, baseName, "sxm") {
  SaveTemplate text = saveTemplateFromText(kSxmDefaultTemplate);
  headerTemplate_ = std::move(text.header);
  rowTemplate_ = std::move(text.row);
  // Taken from the path, since the name may be a sanitized one with a suffix, in which no "/" is
  // left to split at.
  channelIndex_ = channelOfPath(path);
  setReplaceWhole(true);
}

// Copies the bits instead of converting the value, then reverses the bytes for a little-endian
// host: 1.0 is 0x3F800000 and lies in the file as 3F 80 00 00.
uint32_t SxmFile::fileWord(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return __builtin_bswap32(bits);
}

uint32_t SxmFile::fileWord(double value) { return fileWord(static_cast<float>(value)); }

std::string SxmFile::fillHeader(const std::shared_ptr<ChunkHeader>& header) const {
  const ChunkHeader empty;
  const ChunkHeader& h = header ? *header : empty;
  const textsave::LocalCalendar local = textsave::localCalendarNow();
  // A bidirectional grid spreads its rows over the two images, so 10 grid rows are announced as 5.
  const uint32_t rows = h.gridDirection == 2 ? h.gridRows / 2 : h.gridRows;
  std::string text = headerTemplate_;
  replaceAll(text, "${filename}", filePath(std::string()));
  replaceAll(text, "${year}", std::to_string(local.year));
  replaceAll(text, "${month}", twoDigits(local.month));
  replaceAll(text, "${day}", twoDigits(local.day));
  replaceAll(text, "${hours}", twoDigits(local.hours));
  replaceAll(text, "${minutes}", twoDigits(local.minutes));
  replaceAll(text, "${seconds}", twoDigits(local.seconds));
  replaceAll(text, "${grid_columns}", std::to_string(h.gridCols));
  replaceAll(text, "${grid_rows}", std::to_string(rows));
  replaceAll(text, "${zname}", "-");
  replaceAll(text, "${zenabled}", "0");
  replaceAll(text, "${P}", scientific(0.0, 1, true));
  replaceAll(text, "${I}", scientific(0.0, 1, true));
  replaceAll(text, "${TC}", scientific(0.0, 1, true));
  replaceAll(text, "${grid_mode}", gridModeName(h.gridMode));
  replaceAll(text, "${grid_operation}", gridOperationName(h.gridOperation));
  replaceAll(text, "${grid_scan_direction}", gridDirectionName(h.gridDirection));
  replaceAll(text, "${grid_repetitions}", std::to_string(h.gridRepetitions));
  replaceAll(text, "${fft_bandwidth}", scientific(h.gridBandwidth, 6, true));
  replaceAll(text, "${fft_center}", scientific(h.gridCenter, 6, true));
  replaceAll(text, "${fft_nenbw}", scientific(h.gridNenbw, 6, true));
  // The column step and the delay before the first column.
  replaceAll(text, "${grid_delta}", scientific(h.gridColDelta, 6, true));
  replaceAll(text, "${grid_delay}", scientific(h.gridColOffset, 6, true));
  return text;
}

std::string SxmFile::dataInfo(uint64_t channel, const SxmSignals& signals) const {
  std::string rows;
  const std::string number = std::to_string(channel);
  // One row per signal, in buffer order, all with the same channel number. The direction is "both"
  // because finishChunk writes two images for each signal.
  for (const auto& [name, unit] : signals) {
    std::string row = rowTemplate_;
    replaceAll(row, "${channel}", number);
    replaceAll(row, "${name}", name);
    replaceAll(row, "${unit}", unit);
    replaceAll(row, "${direction}", "both");
    rows += row;
  }
  return rows;
}

void SxmFile::writeHeader(const std::shared_ptr<ChunkHeader>& header, const SxmSignals& signals) {
  // fillHeader leaves ${data_info} in place; the table goes in last, so its text is not searched
  // for the other placeholders.
  std::string text = fillHeader(header);
  replaceAll(text, "${data_info}", dataInfo(channelIndex_, signals));
  stream().write(text.data(), static_cast<std::streamsize>(text.size()));
}

// With 3 columns and 2 rows, forward 1 2 3 4 5 6 7 8 gives backward 3 2 1 6 5 4 7 8, so both
// images keep the same length. gridCols must not be zero.
void SxmFile::mirrorRows(uint32_t gridRows, uint32_t gridCols) {
  for (std::size_t b = 1; b < channelBuffers_.size(); b += 2) {
    const std::vector<uint32_t>& forward = channelBuffers_[b - 1];
    std::vector<uint32_t>& backward = channelBuffers_[b];
    backward.clear();
    // Only the rows present in full are mirrored: values beyond them (a
    // partial row, or samples past the grid) follow as taken.
    const uint64_t rows = std::min<uint64_t>(gridRows, forward.size() / gridCols);
    for (uint64_t r = 0; r < rows; ++r) {
      const auto begin = forward.begin() + static_cast<std::ptrdiff_t>(r * gridCols);
      backward.insert(backward.end(), std::make_reverse_iterator(begin + gridCols),
                      std::make_reverse_iterator(begin));
    }
    backward.insert(backward.end(), forward.begin() + static_cast<std::ptrdiff_t>(rows * gridCols),
                    forward.end());
  }
}

void SxmFile::beginChunk(const std::shared_ptr<ChunkHeader>& header, const SxmSignals& signals,
                         std::size_t samples) {
  createDirectory();
  open(true);
  writeHeader(header, signals);
  stream().write("\x1a\x04", 2);
  channelBuffers_.resize(2 * signals.size());
  // The buffers outlive the chunk, so the values of the previous one must go; clear keeps their
  // storage for reuse. No single image gets more than `samples` values, so the reserve avoids
  // regrowth while filling.
  for (auto& buffer : channelBuffers_) {
    buffer.clear();
    buffer.reserve(samples);
  }
}

void SxmFile::finishChunk() {
  // The images follow one another as forward and backward of signal 0, then of signal 1 and so on,
  // with no lengths or marks between them. The words are already in file byte order and go out as
  // they lie.
  for (const auto& buffer : channelBuffers_) {
    stream().write(reinterpret_cast<const char*>(buffer.data()),
                   static_cast<std::streamsize>(buffer.size() * sizeof(uint32_t)));
  }
  // The number moves on only for a file that is complete in its place.
  close();
  nextFile();
}

// Each finished chunk has already closed its own file, so an exception in a later chunk concerns
// only the file then being written.
void WriteNodeToSxm::write(OxNode& node) { textsave::writeNodeClosing(*file_, node, *this); }

namespace {

// The files of a node whose samples each give one value per signal.
template <std::size_t Signals, class Sample, class Values>
void writeSampleGrids(SxmFile& file, oxData<Sample>& node, const SxmSignals& signals, Values values) {
  for (const auto& chunk : node.chunks()) {
    const ChunkHeader& h = *chunk->header;
    // Skipped before writeChunk, so such a chunk neither opens a file nor uses up a number.
    if (!isGridChunk(h, !chunk->data.empty())) continue;
    file.writeChunk(chunk->header, signals, chunk->data.size(), [&](auto& buffers) {
      fillSamples(buffers, chunk->data, h, Signals, values);
      // Mirroring needs the complete forward images, so it runs after all samples; in direction 2
      // the backward images already hold rows of their own.
      if (h.gridDirection != 2) file.mirrorRows(h.gridRows, h.gridCols);
    });
  }
}

}  // namespace

void WriteNodeToSxm::visit(oxData<CoreDemodSample>& node) {
  writeSampleGrids<8>(*file_, node, demodSignals(), [](const CoreDemodSample& s, uint32_t* w) {
    w[0] = SxmFile::fileWord(s.auxIn0);
    w[1] = SxmFile::fileWord(s.auxIn1);
    w[2] = SxmFile::fileWord(s.frequency);
    w[3] = SxmFile::fileWord(s.phase);
    // Radians under the unit "deg": stored files and their readers rely on it.
    w[4] = SxmFile::fileWord(std::atan2(s.y, s.x));
    w[5] = SxmFile::fileWord(std::sqrt(s.x * s.x + s.y * s.y));
    w[6] = SxmFile::fileWord(s.x);
    w[7] = SxmFile::fileWord(s.y);
  });
}

void WriteNodeToSxm::visit(oxData<CoreDouble>& node) {
  writeSampleGrids<1>(*file_, node, valueSignals(),
                      [](const CoreDouble& s, uint32_t* w) { w[0] = SxmFile::fileWord(s.value); });
}

void WriteNodeToSxm::visit(oxData<CoreImpedanceSample>& node) {
  writeSampleGrids<10>(*file_, node, impedanceSignals(), [](const CoreImpedanceSample& s, uint32_t* w) {
    w[0] = SxmFile::fileWord(s.frequency);
    w[1] = SxmFile::fileWord(s.phase);
    w[2] = SxmFile::fileWord(s.realZ);
    w[3] = SxmFile::fileWord(s.imagZ);
    // The absolute value and the angle are derived from the two parts: 3 and 4 give 5 here and
    // about 0.927 in the next word.
    w[4] = SxmFile::fileWord(std::sqrt(s.realZ * s.realZ + s.imagZ * s.imagZ));
    w[5] = SxmFile::fileWord(std::atan2(s.imagZ, s.realZ));
    w[6] = SxmFile::fileWord(s.param0);
    w[7] = SxmFile::fileWord(s.param1);
    w[8] = SxmFile::fileWord(s.drive);
    w[9] = SxmFile::fileWord(s.bias);
  });
}

void WriteNodeToSxm::visit(oxData<CoreScopeWave>& node) {
  for (const auto& chunk : node.chunks()) {
    const ChunkHeader& h = *chunk->header;
    if (!isGridChunk(h, !chunk->data.empty())) continue;
    std::size_t values = 0;
    for (const CoreScopeWave& wave : chunk->data) values += wave.samplesFloat.size();
    file_->writeChunk(chunk->header, valueSignals(), values, [&](auto& buffers) {
      for (const CoreScopeWave& wave : chunk->data) {
        // Each wave starts on a forward row of its own.
        fillSamples(buffers, wave.samplesFloat, h, 1,
                    [](float v, uint32_t* w) { w[0] = SxmFile::fileWord(v); });
      }
      // Runs once over the joined waves: rows are cut every gridCols values, wherever one wave
      // ends and the next begins.
      if (h.gridDirection != 2) file_->mirrorRows(h.gridRows, h.gridCols);
    });
  }
}

}  // namespace detail

SxmInterface::SxmInterface(std::string directory, std::string baseName, uint64_t directoryIndex,
                           uint64_t firstFileNumber)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      directoryIndex_(directoryIndex),
      firstFileNumber_(firstFileNumber) {}

uint64_t SxmInterface::save(const CoreNodeTree& nodes) {
  uint64_t result = 0;
  wroteData_ = false;
  for (const auto& [path, node] : nodes) {
    // A lambda cannot capture a structured binding before C++20, so the path gets a plain
    // reference.
    const std::string& nodePath = path;
    const auto& file = files_.get(path, [this, &nodePath](const std::string& name) {
      return std::make_shared<detail::SxmFile>(name, nodePath, directory_, baseName_);
    });
    // Later saves reuse the record, so index and number are set anew each time and a second save
    // starts again at firstFileNumber_.
    file->setIndex(directoryIndex_);
    file->setFileNumber(firstFileNumber_);
    // A null node still has its record by now, which keeps its file name taken.
    if (!node) continue;
    detail::WriteNodeToSxm(file).write(*node);
    // Every file written moves the node's numbering on.
    wroteData_ = wroteData_ || file->fileNumber() != firstFileNumber_;
    // Counts all chunks of the node, including those that made no file.
    result = std::max<uint64_t>(result, node->chunkCount());
  }
  return result;
}

}  // namespace orvex
