/*
 * Formats every record type as rows of separated fields. A writer first lets a full file rotate
 * and gives an empty one its column row; startRow() then clears the file's row buffer and puts in
 * the chunk number, Fields appends the values, and endRow() finishes the row with the number of
 * lines to count. The buffer belongs to the CSVFile and serves every row, so a row must be ended
 * before the next one is started. Names and values are matched by position alone: a column array
 * and the field chain of its writer must change together.
 */
#include "oxInterface/oxCore/csv/csv_rows.hpp"

#include "logging/logging.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/csv/csv_file.hpp"

#include <cstring>
#include <iterator>
#include <map>
#include <type_traits>
#include <vector>

namespace orvex::csv {

namespace {

// Used for the frequency of demod and impedance samples; their other real fields take the format's
// default precision.
constexpr int kFrequencyPrecision = 14;
// Used for the frequency of PWA waves and for the sweeper signals that widePrecisionSignal()
// names.
constexpr int kWidePrecision = 16;

// Appends fields to the row of one file, each after a separator.
class Fields {
 public:
  // Holds references to the file's format and row buffer, so it must not outlive the file, and two
  // Fields on one file would write into the same string.
  explicit Fields(CSVFile& file) : f_(file.format()), row_(file.row()) {}
  Fields& u(uint64_t value) {
    f_.separate(row_);
    f_.unsignedNumber(row_, value);
    return *this;
  }
  Fields& s(int64_t value) {
    f_.separate(row_);
    f_.signedNumber(row_, value);
    return *this;
  }
  Fields& d(double value, int precision = CsvFieldFormat::defaultPrecision) {
    f_.separate(row_);
    f_.real(row_, value, precision);
    return *this;
  }
  Fields& t(const std::string& value) {
    f_.separate(row_);
    f_.text(row_, value);
    return *this;
  }
  // A complex number takes one field: a single separator precedes both parts. CoreComplex records
  // do not use this; they write real and imaginary part as two columns.
  Fields& c(double re, double im) {
    f_.separate(row_);
    f_.complex(row_, re, im);
    return *this;
  }
  // A separator with nothing after it leaves an empty field, which keeps a column present when
  // there is no value for it.
  Fields& sep() {
    f_.separate(row_);
    return *this;
  }

 private:
  CsvFieldFormat& f_;
  std::string& row_;
};

// Starts a row of the file with its chunk number.
Fields startRow(CSVFile& file) {
  // The buffer still holds the previous row. The chunk number goes in without a separator, as it
  // is the first field; each later field brings its own separator in front.
  file.row().clear();
  file.format().unsignedNumber(file.row(), file.chunkNumber());
  return Fields(file);
}

// N is deduced from the array, so the number of names cannot drift from the list. extra is the
// number of columns needed beyond the named ones, and columnLines is what the column row adds to
// the line count.
template <std::size_t N>
void beginRecord(CSVFile& file, const char* const (&columns)[N], uint64_t extra = 0,
                 uint64_t columnLines = 1) {
  // Rotation precedes the test for an empty file, so that a file just begun by it gets its column
  // row before the record. It is checked once per record, which keeps the several rows of a wave
  // from being parted by this check.
  file.rotateIfFull();
  if (file.lineCount() == 0) file.writeColumnRow(columns, N, extra, columnLines);
}

// index counts elements, not bytes: index 3 of a uint16_t reads bytes 6 and 7. There is no bounds
// check, so the caller derives its limit from the byte count.
template <class T>
T elementAt(const uint8_t* bytes, std::size_t index) {
  T value;
  // Copied because the bytes need not be aligned for T, and reading them through a cast pointer
  // would be undefined behaviour.
  std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
  return value;
}

constexpr const char* kStringColumns[] = {"chunk", "timestamp", "value"};
constexpr const char* kByteStringColumns[] = {"chunk", "value"};
constexpr const char* kValueColumns[] = {"chunk", "timestamp", "value"};
constexpr const char* kDemodColumns[] = {"chunk", "timestamp", "x",       "y",      "freq",
                                         "phase", "dio",       "trigger", "auxin0", "auxin1"};
constexpr const char* kAuxInColumns[] = {"chunk", "timestamp", "ch0", "ch1"};
constexpr const char* kDioColumns[] = {"chunk", "timestamp", "bits"};
constexpr const char* kComplexColumns[] = {"chunk", "timestamp", "real", "imag"};
constexpr const char* kTreeChangeColumns[] = {"chunk", "timestamp", "action", "name"};
constexpr const char* kAsyncReplyColumns[] = {"chunk",   "timestamp",  "sampletimestamp",
                                              "command", "resultcode", "tag"};
constexpr const char* kImpedanceColumns[] = {"chunk", "timestamp", "realz",  "imagz",  "freq",  "phase",
                                             "flags", "trigger",   "param0", "param1", "drive", "bias"};
constexpr const char* kCounterColumns[] = {"chunk", "timestamp", "counter", "trigger"};
constexpr const char* kTriggerColumns[] = {"chunk",          "timeStamp",  "sampleTick", "trigger",
                                           "missedTriggers", "awgTrigger", "dio",        "sequenceIndex"};
constexpr const char* kPwaColumns[] = {"chunk",    "timestamp",   "samplecount",  "frequency",
                                       "harmonic", "inputselect", "oscselect",    "mode",
                                       "type",     "overflow",    "commensurable"};
constexpr const char* kSignalColumns[] = {"chunk", "timestamp", "size", "fieldname"};
constexpr const char* kVectorColumns[] = {"chunk", "timestamp", "size", "vector"};
constexpr const char* kScopeShortColumns[] = {"chunk",          "timestamp", "dt",          "scopechannel",
                                              "triggerchannel", "bwlimit",   "samplecount", "wave"};
// The order is that of the long row in writeScopeWave(): 4 leading fields, 4 enables, 4 inputs, 2
// trigger fields, four groups of 4, 9 fields from sequencenumber to sampleformat, then samplecount
// and wave, which gives 4 + 4 + 4 + 2 + 16 + 9 + 2 = 41.
constexpr const char* kScopeFullColumns[] = {"chunk",
                                             "timestamp",
                                             "triggertimestamp",
                                             "dt",
                                             "channelenable_0",
                                             "channelenable_1",
                                             "channelenable_2",
                                             "channelenable_3",
                                             "channelinput_0",
                                             "channelinput_1",
                                             "channelinput_2",
                                             "channelinput_3",
                                             "triggerenable",
                                             "triggerinput",
                                             "channelbwlimit_0",
                                             "channelbwlimit_1",
                                             "channelbwlimit_2",
                                             "channelbwlimit_3",
                                             "channelmath_0",
                                             "channelmath_1",
                                             "channelmath_2",
                                             "channelmath_3",
                                             "channelscaling_0",
                                             "channelscaling_1",
                                             "channelscaling_2",
                                             "channelscaling_3",
                                             "channeloffset_0",
                                             "channeloffset_1",
                                             "channeloffset_2",
                                             "channeloffset_3",
                                             "sequencenumber",
                                             "segmentnumber",
                                             "totalsegments",
                                             "blocknumber",
                                             "totalsamples",
                                             "datatransfermode",
                                             "blockmarker",
                                             "flags",
                                             "sampleformat",
                                             "samplecount",
                                             "wave"};
// The structure file describes the samples as "col41-n"; a different count here needs a change in
// scopeFullSignals() too.
static_assert(std::size(kScopeFullColumns) == 41);

// A text's column row counts as two lines, as files of texts always have.
constexpr uint64_t kTextColumnLines = 2;

bool widePrecisionSignal(const std::string& name) {
  return name == "frequency" || name == "frequencypwr" || name == "grid";
}

// Writes one row per signal, in name order because the map is sorted: chunk, timestamp, number of
// values, name, values. A signal with 3 values thus fills 7 fields, and an empty map adds no row
// at all.
void writeDoubleSignals(CSVFile& file, uint64_t timestamp,
                        const std::map<std::string, std::vector<double>>& signals, bool widenSweeperSignals) {
  for (const auto& [name, values] : signals) {
    // Both conditions must hold, so a signal called "frequency" in a spectrum or advisor wave
    // keeps the default precision.
    const int precision =
        widenSweeperSignals && widePrecisionSignal(name) ? kWidePrecision : CsvFieldFormat::defaultPrecision;
    Fields row = startRow(file);
    row.u(timestamp).u(values.size()).t(name);
    for (double v : values) row.d(v, precision);
    file.endRow(1);
  }
}

void logUnknownScopeFormat(unsigned format) {
  OX_LOG(logging::Severity::error) << "Unknown scope sample format " << format << " in CSVFile.";
}

// T is named by the caller and decides the form: floating samples are widened to double and
// written at default precision, integers go through the signed writer, so an int16_t of -5 stays
// -5.
template <class T, class Samples>
void appendSamples(Fields& row, const Samples& samples) {
  for (T v : samples) {
    if constexpr (std::is_floating_point_v<T>) {
      row.d(static_cast<double>(v));
    } else {
      row.s(v);
    }
  }
}

}  // namespace

void writeRecord(CSVFile& file, const CoreString& record) {
  // With the column row counted as two lines, a file holding it and three strings stands at 5
  // lines, which brings rotation by line count one row earlier than for numbers.
  beginRecord(file, kStringColumns, 0, kTextColumnLines);
  startRow(file).u(record.timestamp).t(record.value);
  file.endRow(1);
}

// A plain string record has no timestamp, so its row is just chunk and text.
void writeRecord(CSVFile& file, const std::string& record) {
  beginRecord(file, kByteStringColumns, 0, kTextColumnLines);
  startRow(file).t(record);
  file.endRow(1);
}

void writeRecord(CSVFile& file, const CoreInteger& record) {
  beginRecord(file, kValueColumns);
  startRow(file).u(record.timestamp).s(record.value);
  file.endRow(1);
}

void writeRecord(CSVFile& file, const CoreDemodSample& r) {
  beginRecord(file, kDemodColumns);
  // startRow() supplies the chunk and the chain nine more fields, together the ten names of
  // kDemodColumns. The demodSample entry in the structure file lists the same ten.
  startRow(file)
      .u(r.timestamp)
      .d(r.x)
      .d(r.y)
      .d(r.frequency, kFrequencyPrecision)
      .d(r.phase)
      .u(r.dio)
      .u(r.trigger)
      .d(r.auxIn0)
      .d(r.auxIn1);
  file.endRow(1);
}

void writeRecord(CSVFile& file, const CoreAuxInSample& r) {
  beginRecord(file, kAuxInColumns);
  startRow(file).u(r.timestamp).d(r.ch0).d(r.ch1);
  file.endRow(1);
}

void writeRecord(CSVFile& file, const CoreDioSample& r) {
  beginRecord(file, kDioColumns);
  startRow(file).u(r.timestamp).u(r.bits);
  file.endRow(1);
}

void writeRecord(CSVFile& file, const CoreDouble& r) {
  beginRecord(file, kValueColumns);
  startRow(file).u(r.timestamp).d(r.value);
  file.endRow(1);
}

void writeRecord(CSVFile& file, const CoreComplex& r) {
  beginRecord(file, kComplexColumns);
  startRow(file).u(r.timestamp).d(r.real).d(r.imag);
  file.endRow(1);
}

void writeRecord(CSVFile& file, const CoreTreeChange& r) {
  beginRecord(file, kTreeChangeColumns);
  startRow(file).u(r.timestamp).u(r.action).t(r.name);
  file.endRow(1);
}

void writeRecord(CSVFile& file, const CoreAsyncReply& r) {
  beginRecord(file, kAsyncReplyColumns);
  // The result code is cast to int32_t so that it is written signed: the bits 0xFFFFFFFF appear as
  // -1.
  startRow(file)
      .u(r.timestamp)
      .u(r.sampleTimestamp)
      .u(r.command)
      .s(static_cast<int32_t>(r.resultCode))
      .u(r.tag);
  file.endRow(1);
}

void writeRecord(CSVFile& file, const CoreImpedanceSample& r) {
  beginRecord(file, kImpedanceColumns);
  startRow(file)
      .u(r.timestamp)
      .d(r.realZ)
      .d(r.imagZ)
      .d(r.frequency, kFrequencyPrecision)
      .d(r.phase)
      .u(r.flags)
      .u(r.trigger)
      .d(r.param0)
      .d(r.param1)
      .d(r.drive)
      .d(r.bias);
  file.endRow(1);
}

void writeRecord(CSVFile& file, const CoreCounterSample& r) {
  beginRecord(file, kCounterColumns);
  startRow(file).u(r.timestamp).s(r.counter).u(r.trigger);
  file.endRow(1);
}

void writeRecord(CSVFile& file, const CoreTriggerSample& r) {
  beginRecord(file, kTriggerColumns);
  startRow(file)
      .u(r.timestamp)
      .u(r.sampleTick)
      .u(r.trigger)
      .u(r.missedTriggers)
      .u(r.awgTrigger)
      .u(r.dio)
      .u(r.sequenceIndex);
  file.endRow(1);
}

void writeRecord(CSVFile& file, const CorePwaWave& w) {
  beginRecord(file, kPwaColumns);
  startRow(file)
      .u(w.timestamp)
      .u(w.sampleCount)
      .d(w.frequency, kWidePrecision)
      .u(w.harmonic)
      .u(w.inputSelect)
      .u(w.oscSelect)
      .u(w.mode)
      .u(w.type)
      .u(w.overflow)
      .u(w.commensurable);
  // The wave row is not counted: a wave adds four lines for its five rows.
  file.endRow(0);
  // Turns the bins sideways: each call writes one row holding a single quantity of all bins. With
  // 3 bins a row has chunk, timestamp, 3, label and three values, 7 fields in all. These rows
  // follow the wave row under the same column row, although their layout differs from it.
  const auto quantityRow = [&](const char* label, auto quantity) {
    Fields row = startRow(file);
    row.u(w.timestamp).u(w.bins.size()).t(label);
    for (const PwaBin& bin : w.bins) quantity(row, bin);
    file.endRow(1);
  };
  quantityRow("binphase", [](Fields& row, const PwaBin& b) { row.d(b.binPhase); });
  quantityRow("x", [](Fields& row, const PwaBin& b) { row.d(b.x); });
  quantityRow("y", [](Fields& row, const PwaBin& b) { row.d(b.y); });
  // The count is an integer and goes through the unsigned writer, which is why each quantity
  // brings its own function instead of a plain double.
  quantityRow("countbin", [](Fields& row, const PwaBin& b) { row.u(b.countBin); });
}

void writeRecord(CSVFile& file, const CoreSweeperWave& w) {
  // The column row gets one extra column per sample, but only when the file is empty; a later wave
  // of another length leaves the existing column row as it is.
  beginRecord(file, kSignalColumns, w.header.samplecount);
  writeDoubleSignals(file, w.timestamp(), w.doubleSignals, true);
  // Integer signals follow all double signals and share their row layout, but are written in full
  // as unsigned numbers rather than through a double.
  for (const auto& [name, values] : w.uint64Signals) {
    Fields row = startRow(file);
    row.u(w.timestamp()).u(values.size()).t(name);
    for (uint64_t v : values) row.u(v);
    file.endRow(1);
  }
}

void writeRecord(CSVFile& file, const CoreSpectrumWave& w) {
  beginRecord(file, kSignalColumns, w.header.sampleCount);
  writeDoubleSignals(file, w.header.timestamp, w.signals(), false);
}

void writeRecord(CSVFile& file, const CoreAdvisorWave& w) {
  beginRecord(file, kSignalColumns, w.sampleCount);
  writeDoubleSignals(file, w.timestamp, w.signals(), false);
}

void writeRecord(CSVFile& file, const CoreVectorData& v) {
  beginRecord(file, kVectorColumns);
  Fields row = startRow(file);
  // The row is open from here on: each branch of the switch below must add the size field itself
  // before the elements.
  row.u(v.timestamp());
  // Never destroyed: the library's threads may still save as the process
  // exits.
  static const VectorBytes& kNoBytes = *new const VectorBytes;
  // A vector without data is treated as one of zero bytes, so the numeric and complex branches
  // write a size of 0 and no elements.
  const VectorBytes& bytes = v.data() ? *v.data() : kNoBytes;
  const uint8_t* raw = bytes.data();
  // The argument only carries the element type; its value is not used.
  const auto numeric = [&](auto element) {
    using T = decltype(element);
    // The division drops an incomplete element at the end: 10 bytes of uint32_t give 2 elements,
    // and the last 2 bytes are not written.
    const std::size_t n = bytes.size() / sizeof(T);
    row.u(n);
    for (std::size_t i = 0; i < n; ++i) {
      const T value = elementAt<T>(raw, i);
      if constexpr (std::is_floating_point_v<T>) {
        row.d(static_cast<double>(value));
      } else {
        row.u(value);
      }
    }
  };
  const auto complex = [&](auto part) {
    using T = decltype(part);
    // An element is a pair of parts, real first. 20 bytes of float parts give 20 / 8 = 2 elements,
    // read from indexes 0 and 1, then 2 and 3, and each pair becomes one field.
    const std::size_t n = bytes.size() / (2 * sizeof(T));
    row.u(n);
    for (std::size_t i = 0; i < n; ++i) {
      row.c(static_cast<double>(elementAt<T>(raw, 2 * i)), static_cast<double>(elementAt<T>(raw, 2 * i + 1)));
    }
  };
  switch (v.elementType()) {
    case OX_VECTOR_ELEMENT_UINT8:
      numeric(uint8_t{});
      break;
    case OX_VECTOR_ELEMENT_UINT16:
      numeric(uint16_t{});
      break;
    case OX_VECTOR_ELEMENT_UINT32:
      numeric(uint32_t{});
      break;
    case OX_VECTOR_ELEMENT_UINT64:
      numeric(uint64_t{});
      break;
    case OX_VECTOR_ELEMENT_FLOAT:
      numeric(float{});
      break;
    case OX_VECTOR_ELEMENT_DOUBLE:
      numeric(double{});
      break;
    case OX_VECTOR_ELEMENT_ASCIIZ:
      // Text counts as one element, however long it is, and takes every byte of the vector, zero
      // bytes included. Without bytes the size is 0 and the vector column stays as an empty field.
      if (bytes.empty()) {
        row.u(0).sep();
      } else {
        row.u(1).t(std::string(bytes.begin(), bytes.end()));
      }
      break;
    case OX_VECTOR_ELEMENT_COMPLEX_FLOAT:
      complex(float{});
      break;
    case OX_VECTOR_ELEMENT_COMPLEX_DOUBLE:
      complex(double{});
      break;
    default:
      // An element type without a case still gives a complete, counted row, with size 0 and an
      // empty vector field.
      row.u(0).sep();
      break;
  }
  file.endRow(1);
}

void writeScopeWave(CSVFile& file, const CoreScopeWave& w, bool fullForm) {
  if (!fullForm) {
    const uint64_t n = w.samplesInt16.size();
    // The "wave" column already names the first sample, so 1024 samples need 1023 extra columns.
    // The test keeps n = 0 from wrapping around in unsigned arithmetic.
    beginRecord(file, kScopeShortColumns, n > 1 ? n - 1 : 0);
    Fields row = startRow(file);
    row.u(w.timestamp).d(w.dt).u(w.channelInput[0]).u(w.triggerInput).u(w.channelBWLimit[0]).u(n);
    appendSamples<int16_t>(row, w.samplesInt16);
    file.endRow(1);
    return;
  }
  const unsigned format = w.sampleFormatCode();
  // n stays 0 for a format outside 0 to 2; the column row then gets no extra columns.
  uint64_t n = 0;
  if (format == 0) n = w.samplesInt16.size();
  if (format == 1) n = w.samplesInt32.size();
  if (format == 2) n = w.samplesFloat.size();
  // Same order as in beginRecord(): rotate first, then test for an empty file.
  file.rotateIfFull();
  if (file.lineCount() == 0) {
    if (format == 3) logUnknownScopeFormat(format);
    file.writeColumnRow(kScopeFullColumns, std::size(kScopeFullColumns), n > 1 ? n - 1 : 0, 1);
  }
  Fields row = startRow(file);
  row.u(w.timestamp).u(w.triggerTimestamp).d(w.dt);
  // Each of these loops must yield four fields to match the four names its group has in
  // kScopeFullColumns; otherwise every later value shifts to a wrong column.
  for (uint8_t v : w.channelEnable) row.u(v);
  for (uint8_t v : w.channelInput) row.u(v);
  row.u(w.triggerEnable).u(w.triggerInput);
  for (uint8_t v : w.channelBWLimit) row.u(v);
  for (uint8_t v : w.channelMath) row.u(v);
  for (float v : w.channelScaling) row.d(static_cast<double>(v));
  for (double v : w.channelOffset) row.d(v);
  row.u(w.sequenceNumber).u(w.segmentNumber).u(w.totalSegments).u(w.blockNumber).u(w.totalSamples);
  // The column receives the stored sampleFormat, while the choice of samples goes by
  // sampleFormatCode().
  row.u(w.dataTransferMode).u(w.blockMarker).u(w.flags).u(w.sampleFormat);
  switch (format) {
    case 0:
      row.u(n);
      appendSamples<int16_t>(row, w.samplesInt16);
      break;
    case 1:
      row.u(n);
      appendSamples<int32_t>(row, w.samplesInt32);
      break;
    case 2:
      row.u(n);
      appendSamples<float>(row, w.samplesFloat);
      break;
    default:
      // For an unknown format the sample count stays an empty field and no samples follow, but the
      // header fields are kept and the row is counted.
      row.sep();
      logUnknownScopeFormat(format);
      break;
  }
  file.endRow(1);
}

}  // namespace orvex::csv
