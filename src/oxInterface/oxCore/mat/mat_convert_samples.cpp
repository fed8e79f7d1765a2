// Chunks of texts, integers and the fixed-size sample records: one array per
// record field, shaped by the sample matrix.

#include "oxInterface/oxCore/mat/mat_convert.hpp"

#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"

#include <string_view>

namespace orvex::mat {

namespace {

using U64 = unsigned long long;

// Hands the text over as unsigned bytes without decoding it. The length comes from size(), so a
// zero byte inside the text does not end it.
void emitBytes(MATEmitter& e, const std::string& text) {
  emitRow(e, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace

// Two parallel cells in one struct: entry k of "timestamp" and entry k of "value" belong to the
// same text. Each cell is opened for n entries, so each loop must emit exactly one element per
// record. There is no header field, and a grid in the chunk's header is not looked at.
void emitChunk(MATEmitter& e, const oxDataChunk<CoreString>& chunk, bool /*timestamped*/) {
  const std::size_t n = chunk.data.size();
  static constexpr std::string_view kFields[] = {"timestamp", "value"};
  e.beginStruct(1, 1, kFields);
  e.beginCell(1, n);
  for (const CoreString& s : chunk.data) emitUInt64Scalar(e, s.timestamp);
  e.end();
  e.beginCell(1, n);
  for (const CoreString& s : chunk.data) emitBytes(e, s.value);
  e.end();
  e.end();
}

// These texts carry no timestamp, so the cell stands alone without a struct around it. An empty
// chunk gives a 1 x 0 cell.
void emitChunk(MATEmitter& e, const oxDataChunk<std::string>& chunk, bool /*timestamped*/) {
  e.beginCell(1, chunk.data.size());
  for (const std::string& text : chunk.data) emitBytes(e, text);
  e.end();
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreInteger>& chunk, bool /*timestamped*/) {
  // The shape is worked out once and passed to every array of the struct, so position k means the
  // same sample in each of them. Samples arrive row by row while the arrays run down the columns:
  // in a 2 x 3 grid, position 1 takes sample (1 % 2) * 3 + 1 / 2 = 3, the first sample of the
  // second row.
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  static constexpr std::string_view kFields[] = {"header", "timestamp", "value"};
  beginSampleStruct(e, chunk, m, kFields);
  // The header and timestamp fields are already emitted by beginSampleStruct(); only the remaining
  // names of the table are filled from here on.
  emitGathered<long long>(e, chunk.data, m, [](auto& r) { return r.value; });
  e.end();
}

// Plain numbers become a bare 1 x n array with neither struct nor header, and a grid does not
// change that shape.
void emitChunk(MATEmitter& e, const oxDataChunk<std::uint64_t>& chunk, bool /*timestamped*/) {
  const auto& d = chunk.data;
  emitMatrix<U64>(e, 1, d.size(), computedSource<U64>(d.size(), [&](std::uint64_t k) { return d[k]; }));
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreDemodSample>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  const auto& d = chunk.data;
  static constexpr std::string_view kFields[] = {"header", "timestamp", "x",      "y",      "frequency",
                                                 "phase",  "bits",      "auxin0", "auxin1", "time"};
  // The first two names of the table must stay "header" and "timestamp", since this call emits
  // their values itself. The eight calls below fill the other eight names in table order.
  beginSampleStruct(e, chunk, m, kFields);
  emitGathered<double>(e, d, m, [](auto& r) { return r.x; });
  emitGathered<double>(e, d, m, [](auto& r) { return r.y; });
  emitGathered<double>(e, d, m, [](auto& r) { return r.frequency; });
  emitGathered<double>(e, d, m, [](auto& r) { return r.phase; });
  // The record's dio word is what the file calls "bits". It is stored as a 32-bit unsigned integer
  // between the double arrays.
  emitGathered<unsigned int>(e, d, m, [](auto& r) { return r.dio; });
  emitGathered<double>(e, d, m, [](auto& r) { return r.auxIn0; });
  emitGathered<double>(e, d, m, [](auto& r) { return r.auxIn1; });
  // One struct for the whole chunk, not an array per sample, so it takes no shape.
  emitTime(e, chunk.timing);
  e.end();
}

// Both channels and the timestamps share one shape, so a grid applies to all three arrays or to
// none.
void emitChunk(MATEmitter& e, const oxDataChunk<CoreAuxInSample>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  const auto& d = chunk.data;
  static constexpr std::string_view kFields[] = {"header", "timestamp", "ch0", "ch1", "time"};
  beginSampleStruct(e, chunk, m, kFields);
  emitGathered<double>(e, d, m, [](auto& r) { return r.ch0; });
  emitGathered<double>(e, d, m, [](auto& r) { return r.ch1; });
  emitTime(e, chunk.timing);
  e.end();
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreDioSample>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  static constexpr std::string_view kFields[] = {"header", "timestamp", "bits", "time"};
  beginSampleStruct(e, chunk, m, kFields);
  // The bit word stays an unsigned integer instead of becoming a double like the analog values of
  // the other records.
  emitGathered<unsigned int>(e, chunk.data, m, [](auto& r) { return r.bits; });
  emitTime(e, chunk.timing);
  e.end();
}

// Unlike the demodulator, auxiliary input and digital records, this one has no "time" field, so
// the chunk's loss indicators are not written and emitTime() logs nothing for it.
void emitChunk(MATEmitter& e, const oxDataChunk<CoreDouble>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  static constexpr std::string_view kFields[] = {"header", "timestamp", "value"};
  beginSampleStruct(e, chunk, m, kFields);
  emitGathered<double>(e, chunk.data, m, [](auto& r) { return r.value; });
  e.end();
}

namespace {

// The complex values of one pair of fields, as one complex array.
template <class R, class Real, class Imag>
void emitGatheredComplex(MATEmitter& e, const std::vector<R>& samples, const SampleMatrix& m, Real real,
                         Imag imag) {
  // With one row, position and sample index are the same and the mapping of sampleAt() is skipped,
  // as in emitGathered(). This also covers an empty chunk taken as 1 x 0.
  const bool row = m.rows == 1;
  const std::uint64_t n = row ? samples.size() : m.size();
  // Returns a reference into the samples, so each of the two sources below reads one member
  // without copying the record.
  auto at = [&](std::uint64_t k) -> const R& {
    return samples[row ? static_cast<std::size_t>(k) : m.sampleAt(static_cast<std::size_t>(k))];
  };
  // The real and the imaginary parts are two separate sources over the same index mapping; entry k
  // of both therefore comes from the same sample.
  emitComplexMatrix<double>(e, m.rows, m.cols,
                            computedSource<double>(n, [&](std::uint64_t k) { return real(at(k)); }),
                            computedSource<double>(n, [&](std::uint64_t k) { return imag(at(k)); }));
}

}  // namespace

void emitChunk(MATEmitter& e, const oxDataChunk<CoreComplex>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  static constexpr std::string_view kFields[] = {"header", "timestamp", "value"};
  beginSampleStruct(e, chunk, m, kFields);
  // One complex array fills the single field "value"; the two parts have no field names of their
  // own.
  emitGatheredComplex(
      e, chunk.data, m, [](auto& r) { return r.real; }, [](auto& r) { return r.imag; });
  e.end();
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreImpedanceSample>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  const auto& d = chunk.data;
  static constexpr std::string_view kFields[] = {
      "header", "timestamp", "z", "frequency", "phase", "flags", "param0", "param1", "drive", "bias", "time"};
  beginSampleStruct(e, chunk, m, kFields);
  // The pair realZ and imagZ fills the one field "z", so the ten calls from here on and the struct
  // opener cover all eleven names.
  emitGatheredComplex(
      e, d, m, [](auto& r) { return r.realZ; }, [](auto& r) { return r.imagZ; });
  emitGathered<double>(e, d, m, [](auto& r) { return r.frequency; });
  emitGathered<double>(e, d, m, [](auto& r) { return r.phase; });
  emitGathered<unsigned int>(e, d, m, [](auto& r) { return r.flags; });
  emitGathered<double>(e, d, m, [](auto& r) { return r.param0; });
  emitGathered<double>(e, d, m, [](auto& r) { return r.param1; });
  emitGathered<double>(e, d, m, [](auto& r) { return r.drive; });
  emitGathered<double>(e, d, m, [](auto& r) { return r.bias; });
  emitTime(e, chunk.timing);
  e.end();
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreCounterSample>& chunk, bool /*timestamped*/) {
  const auto& d = chunk.data;
  // The shape is fixed to one row instead of being asked of sampleMatrix(): a grid in the header
  // is ignored, and an empty chunk gives 1 x 0 arrays rather than 0 x 0.
  const SampleMatrix row{1, d.size()};
  static constexpr std::string_view kFields[] = {"header", "timestamp", "counter", "trigger"};
  beginSampleStruct(e, chunk, row, kFields);
  // The counter is written as a signed integer and the trigger as an unsigned one.
  emitGathered<int>(e, d, row, [](auto& r) { return r.counter; });
  emitGathered<unsigned int>(e, d, row, [](auto& r) { return r.trigger; });
  e.end();
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreTriggerSample>& chunk, bool /*timestamped*/) {
  const auto& d = chunk.data;
  // One row whatever the header's grid says, as for the counter samples.
  const SampleMatrix row{1, d.size()};
  static constexpr std::string_view kFields[] = {
      "header", "timestamp", "sampletick", "trigger", "missedtrigger", "awgtrigger", "dio", "sequenceindex"};
  beginSampleStruct(e, chunk, row, kFields);
  // The tick needs the 64-bit type; the five fields after it are 32-bit unsigned integers.
  emitGathered<U64>(e, d, row, [](auto& r) { return r.sampleTick; });
  emitGathered<unsigned int>(e, d, row, [](auto& r) { return r.trigger; });
  emitGathered<unsigned int>(e, d, row, [](auto& r) { return r.missedTriggers; });
  emitGathered<unsigned int>(e, d, row, [](auto& r) { return r.awgTrigger; });
  emitGathered<unsigned int>(e, d, row, [](auto& r) { return r.dio; });
  emitGathered<unsigned int>(e, d, row, [](auto& r) { return r.sequenceIndex; });
  e.end();
}

}  // namespace orvex::mat
