// Chunks of whole records (waves, events, vectors): a struct array with one
// column per record.

#include "oxInterface/oxCore/mat/mat_convert.hpp"
#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <string_view>
#include <type_traits>
#include <utility>

namespace orvex::mat {

namespace {

using U64 = unsigned long long;

// The length comes from the array's type, so the row has N entries for every wave, however many
// channels are enabled.
template <class V, std::size_t N>
void emitRowOf(MATEmitter& e, const std::array<V, N>& values) {
  emitRow(e, values.data(), N);
}

// The named signals of the waves of one chunk as struct fields: the fixed
// fields, then the first wave's names in its order, then names first seen
// in later waves. Every wave's signal is stored under its own name; a wave
// that lacks a field leaves it at the empty element. `kind` tells the maps
// of one wave apart.
class SignalFields {
 public:
  // fixed_ is counted from names_ after the move, which works because names_ is declared first and
  // so is initialized first. With the two members swapped, the count would read a vector that does
  // not exist yet.
  explicit SignalFields(std::vector<std::string> fixed) : names_(std::move(fixed)), fixed_(names_.size()) {}

  // emplace() reports false for a kind and name already seen, so a signal keeps the place of its
  // first appearance. Behind seven fixed fields, a first wave with a and b and a second with b and
  // c give a field 7, b field 8 and c field 9. All waves must be added before the struct is begun,
  // because its columns share one field list.
  template <class Map>
  void add(int kind, const Map& signals) {
    for (const auto& entry : signals) {
      if (index_.emplace(std::make_pair(kind, entry.first), names_.size()).second) {
        names_.push_back(entry.first);
        kinds_.push_back(kind);
      }
    }
  }
  const std::vector<std::string>& names() const { return names_; }
  std::size_t fixed() const { return fixed_; }
  // Kind and name of signal field f (f >= fixed()).
  int kind(std::size_t f) const { return kinds_[f - fixed_]; }

 private:
  std::vector<std::string> names_;
  std::size_t fixed_;
  // Grows together with names_ in add() but has no entries for the fixed fields, which is why
  // kind() subtracts fixed_.
  std::vector<int> kinds_;
  // The key holds the kind as well, so a name found in both maps of a wave gets a field for each.
  std::map<std::pair<int, std::string>, std::size_t> index_;
};

// The signal of field f of a wave as a row, or the empty element when the
// wave has none of that name.
template <class Map>
void emitSignal(MATEmitter& e, const Map& signals, const std::string& name) {
  using V = typename Map::mapped_type::value_type;
  using Stored = std::conditional_t<std::is_same_v<V, double>, double, U64>;
  const auto found = signals.find(name);
  if (found == signals.end()) {
    // The missing signal still uses up its place in the struct; without this call every later
    // value of the wave would move one field forward.
    e.leaveEmpty();
    return;
  }
  const auto& values = found->second;
  // Each value is converted as it is read: doubles stay doubles, and every other type is stored as
  // a 64-bit unsigned integer.
  emitMatrix<Stored>(e, 1, values.size(),
                     computedSource<Stored>(values.size(), [&](std::uint64_t k) { return values[k]; }));
}

// The wave array of a scope record: channels as columns (blocks) or as rows
// (interleaved). A wave whose stored samples do not fill that shape, as an
// unfinished one, is written as one row of what it holds.
template <class V>
void emitWaveArray(MATEmitter& e, const ValueSource& source, std::uint64_t perChannel, std::uint64_t channels,
                   bool contiguous) {
  const std::uint64_t n = source.count();
  // Eight samples with 2 channels of 4 fill the shape, since 8 % 2 is 0 and 8 / 2 is 4; six
  // samples do not, as 6 / 2 is 3, and become 1 x 6. Testing channels for zero first keeps the
  // division valid, and dividing n avoids a product of the two sizes that could overflow.
  const bool filled = channels == 0 ? n == 0 : n % channels == 0 && n / channels == perChannel;
  if (!filled) {
    emitMatrix<V>(e, 1, n, source);
  } else if (contiguous) {
    // The file's arrays run down the columns. Blocks of 4 samples for 2 channels therefore fit 4 x
    // 2 unchanged, one block per column, while interleaved samples fit 2 x 4, one sampling instant
    // per column. Neither case reorders the samples.
    emitMatrix<V>(e, perChannel, channels, source);
  } else {
    emitMatrix<V>(e, channels, perChannel, source);
  }
}

// Samples that lie in memory as the file holds them are handed over as one
// block, not value by value; float samples are written as doubles.
template <class V, class S>
void emitScopeWave(MATEmitter& e, const S& samples, std::uint64_t perChannel, std::uint64_t channels,
                   bool contiguous) {
  // Decided at compile time from the container's element type, so the block form is used only
  // where no conversion is needed.
  if constexpr (std::is_same_v<typename S::value_type, V>) {
    emitWaveArray<V>(e, ArraySource<V>(samples.data(), samples.size()), perChannel, channels, contiguous);
  } else {
    emitWaveArray<V>(e, computedSource<V>(samples.size(), [&](std::uint64_t k) { return samples[k]; }),
                     perChannel, channels, contiguous);
  }
}

void emitScopeWave(MATEmitter& e, const CoreScopeWave& wave) {
  const std::uint64_t n = wave.samplesPerChannel();
  const std::uint64_t ch = wave.enabledChannelCount;
  const bool blocks = wave.isChannelContiguous();
  // The format code picks which of the wave's three sample vectors is written; the other two are
  // not looked at.
  switch (wave.sampleFormatCode()) {
    case 0:
      return emitScopeWave<short>(e, wave.samplesInt16, n, ch, blocks);
    case 1:
      return emitScopeWave<int>(e, wave.samplesInt32, n, ch, blocks);
    case 2:
      return emitScopeWave<double>(e, wave.samplesFloat, n, ch, blocks);
    default:
      // The message shows the stored sampleFormat, not the code the switch tested. The exception
      // leaves the caller's struct open with the wave's header already emitted, so the output
      // cannot be continued from there.
      OX_THROW(
          OXException("Not supported scope sample format " + std::to_string(unsigned{wave.sampleFormat})));
  }
}

// Element k of a vector's bytes as a value of T.
template <class T>
T elementAt(const std::vector<std::uint8_t>& bytes, std::uint64_t k) {
  // Copied byte by byte because the vector's bytes need not be aligned for T. There is no range
  // check: the callers derive their counts from the byte count, which keeps k inside.
  T value;
  std::memcpy(&value, bytes.data() + k * sizeof(T), sizeof(T));
  return value;
}

template <class T>
void emitRealVector(MATEmitter& e, const std::vector<std::uint8_t>& bytes) {
  // The division drops an incomplete last element: 10 bytes of 32-bit values give 2 elements and
  // leave 2 bytes out. Fewer bytes than one element count as no value at all.
  const std::uint64_t n = bytes.size() / sizeof(T);
  if (n == 0) {
    e.empty();
    return;
  }
  emitMatrix<T>(e, 1, n, computedSource<T>(n, [&](std::uint64_t k) { return elementAt<T>(bytes, k); }));
}

template <class T>
void emitComplexVector(MATEmitter& e, const std::vector<std::uint8_t>& bytes) {
  // A complex value is two neighbouring T, real part first. For floats that is 8 bytes each, so 20
  // bytes give 2 values, and value 1 is read from elements 2 and 3, at bytes 8 and 12.
  const std::uint64_t n = bytes.size() / (2 * sizeof(T));
  if (n == 0) {
    e.empty();
    return;
  }
  emitComplexMatrix<T>(e, 1, n,
                       computedSource<T>(n, [&](std::uint64_t k) { return elementAt<T>(bytes, 2 * k); }),
                       computedSource<T>(n, [&](std::uint64_t k) { return elementAt<T>(bytes, 2 * k + 1); }));
}

}  // namespace

void emitChunk(MATEmitter& e, const oxDataChunk<CorePwaWave>& chunk, bool /*timestamped*/) {
  static constexpr std::string_view kFields[] = {
      "timestamp", "samplecount", "inputselect",   "oscelect", "harmonic", "frequency", "type",
      "mode",      "overflow",    "commensurable", "binphase", "x",        "y",         "countbin"};
  // One column per wave, so each pass of the loop must emit all 14 fields in table order. A chunk
  // without waves gives a 1 x 0 struct that still has its field names.
  e.beginStruct(1, chunk.data.size(), kFields);
  for (const CorePwaWave& w : chunk.data) {
    const auto& bins = w.bins;
    emitUInt64Scalar(e, w.timestamp);
    emitUInt64Scalar(e, w.sampleCount);
    emitUInt32Scalar(e, w.inputSelect);
    emitUInt32Scalar(e, w.oscSelect);
    emitUInt32Scalar(e, w.harmonic);
    emitDoubleScalar(e, w.frequency);
    emitUInt8Scalar(e, w.type);
    emitUInt8Scalar(e, w.mode);
    emitUInt8Scalar(e, w.overflow);
    emitUInt8Scalar(e, w.commensurable);
    // The bins are records, and each of the four arrays gathers one member over all of them. Entry
    // k of every array therefore belongs to bin k, and the phase comes first because the table
    // lists it before x and y.
    emitMatrix<double>(e, 1, bins.size(), computedSource<double>(bins.size(), [&](std::uint64_t k) {
                         return bins[k].binPhase;
                       }));
    emitMatrix<double>(e, 1, bins.size(),
                       computedSource<double>(bins.size(), [&](std::uint64_t k) { return bins[k].x; }));
    emitMatrix<double>(e, 1, bins.size(),
                       computedSource<double>(bins.size(), [&](std::uint64_t k) { return bins[k].y; }));
    emitMatrix<unsigned int>(
        e, 1, bins.size(),
        computedSource<unsigned int>(bins.size(), [&](std::uint64_t k) { return bins[k].countBin; }));
  }
  e.end();
}

// A short record's samples whole, a long one's first lines: the copy of a
// long record goes on long enough for the processor to fetch ahead.
constexpr std::size_t kPrefetchedBytes = std::size_t{16} << 10;
// The step between two requests. With the limit of 16384 bytes above, one sample vector costs at
// most 256 requests.
constexpr std::size_t kCacheLine = 64;

// emitNode() calls this for chunk k + 1 just before it emits chunk k, and only for an emitter that
// reads the values. It changes no data; without it the output would be the same.
void prefetchValues(const oxDataChunk<CoreScopeWave>& chunk) noexcept {
  const auto ask = [](const auto& samples) {
    const auto* bytes = reinterpret_cast<const char*>(samples.data());
    // An empty vector gives n = 0 and no request. The samples[0] inside sizeof is not evaluated,
    // so it is fine for an empty vector too.
    const std::size_t n = std::min(samples.size() * sizeof(samples[0]), kPrefetchedBytes);
    for (std::size_t at = 0; at < n; at += kCacheLine) __builtin_prefetch(bytes + at);
  };
  // All three vectors are asked for without looking at the sample format, as those without samples
  // cost nothing.
  for (const CoreScopeWave& w : chunk.data) {
    ask(w.samplesInt16);
    ask(w.samplesInt32);
    ask(w.samplesFloat);
  }
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreScopeWave>& chunk, bool timestamped) {
  const std::size_t n = chunk.data.size();
  // A node without timestamps gets a short struct of five fields. It takes the input and bandwidth
  // limit of channel 0 only and always writes the 16-bit samples, without consulting the sample
  // format or the channel count.
  if (!timestamped) {
    static constexpr std::string_view kFields[] = {"dt", "scopechannel", "triggerchannel", "bwlimit", "wave"};
    e.beginStruct(1, n, kFields);
    for (const CoreScopeWave& w : chunk.data) {
      emitDoubleScalar(e, w.dt);
      emitUInt8Scalar(e, w.channelInput[0]);
      emitUInt8Scalar(e, w.triggerInput);
      emitUInt8Scalar(e, w.channelBWLimit[0]);
      emitRow(e, w.samplesInt16.data(), w.samplesInt16.size());
    }
    e.end();
    return;
  }
  static constexpr std::string_view kNames[] = {"header",
                                                "wave",
                                                "timestamp",
                                                "triggertimestamp",
                                                "dt",
                                                "channelenable",
                                                "channelinput",
                                                "triggerenable",
                                                "triggerinput",
                                                "channelbwlimit",
                                                "channelmath",
                                                "channelscaling",
                                                "sequencenumber",
                                                "segmentnumber",
                                                "blocknumber",
                                                "totalsamples",
                                                "datatransfermode",
                                                "blockmarker",
                                                "flags",
                                                "sampleformat"};
  // The name table is laid out at compile time and handed over as one block for all waves.
  static constexpr FieldBlock<std::size(kNames), fieldBlockLength(kNames)> kFields(kNames);
  e.beginStruct(1, n, kFields);
  for (const CoreScopeWave& w : chunk.data) {
    // The chunk has one header for all its waves, so every column repeats it.
    emitHeader(e, chunk.header);
    // The shape can differ from wave to wave, as each one is an array of its own inside the
    // struct.
    emitScopeWave(e, w);
    // Neighbouring scalar fields go out as one run. A run has to stop where the table has a field
    // that is not a scalar, here the per-channel rows, and start again behind it.
    emitScalars(e, {uint64Scalar(w.timestamp), uint64Scalar(w.triggerTimestamp), doubleScalar(w.dt)});
    emitRowOf(e, w.channelEnable);
    emitRowOf(e, w.channelInput);
    emitScalars(e, {uint8Scalar(w.triggerEnable), uint8Scalar(w.triggerInput)});
    emitRowOf(e, w.channelBWLimit);
    emitRowOf(e, w.channelMath);
    emitRowOf(e, w.channelScaling);
    emitScalars(e,
                {uint32Scalar(w.sequenceNumber), uint32Scalar(w.segmentNumber), uint32Scalar(w.blockNumber),
                 uint64Scalar(w.totalSamples), uint8Scalar(w.dataTransferMode), uint8Scalar(w.blockMarker),
                 uint8Scalar(w.flags), uint8Scalar(w.sampleFormat)});
  }
  e.end();
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreTreeChange>& chunk, bool /*timestamped*/) {
  static constexpr std::string_view kFields[] = {"action", "name"};
  // A chunk without changes still gives a struct with both field names, but with no columns.
  e.beginStruct(1, chunk.data.size(), kFields);
  for (const CoreTreeChange& change : chunk.data) {
    emitUInt32Scalar(e, change.action);
    e.text(change.name);
  }
  e.end();
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreSweeperWave>& chunk, bool /*timestamped*/) {
  // Part of the field list comes from the waves themselves, so a chunk without waves becomes the
  // empty element instead of a struct with no columns.
  if (chunk.data.empty()) {
    e.empty();
    return;
  }
  SignalFields fields(
      {"header", "timestamp", "samplecount", "flags", "sampleformat", "sweepmode", "bandwidthmode"});
  // A first pass over all waves only collects names; the field list must be complete before
  // beginStruct(). Kind 0 stands for the double signals and kind 1 for the integer ones, and the
  // loop that emits them relies on the same numbers.
  for (const CoreSweeperWave& w : chunk.data) {
    fields.add(0, w.doubleSignals);
    fields.add(1, w.uint64Signals);
  }
  const auto& names = fields.names();
  e.beginStruct(1, chunk.data.size(), names);
  for (const CoreSweeperWave& w : chunk.data) {
    // From here to the bandwidth mode, seven calls match the seven fixed names; a new fixed name
    // needs a call here, or the signals shift by one field.
    emitHeader(e, chunk.header);
    emitUInt64Scalar(e, w.timestamp());
    emitUInt64Scalar(e, w.header.samplecount);
    emitUInt8Scalar(e, w.header.flags);
    emitUInt8Scalar(e, w.header.sampleformat);
    emitUInt8Scalar(e, w.header.sweepmode);
    emitUInt8Scalar(e, w.header.bandwidthmode);
    // Every wave walks the full list, including names only other waves have, so all columns get
    // the same number of fields.
    for (std::size_t f = fields.fixed(); f < names.size(); ++f) {
      if (fields.kind(f) == 0) {
        emitSignal(e, w.doubleSignals, names[f]);
      } else {
        emitSignal(e, w.uint64Signals, names[f]);
      }
    }
  }
  e.end();
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreSpectrumWave>& chunk, bool /*timestamped*/) {
  if (chunk.data.empty()) {
    e.empty();
    return;
  }
  // Thirteen fixed names: two 64-bit values, four bytes and seven doubles, followed by the
  // signals.
  SignalFields fields({"timestamp", "samplecount", "flags", "sampleformat", "spectrummode", "window",
                       "bandwidth", "rate", "center", "resolution", "aliasingreject", "nenbw", "overlap"});
  for (const CoreSpectrumWave& w : chunk.data) fields.add(0, w.signals());
  const auto& names = fields.names();
  e.beginStruct(1, chunk.data.size(), names);
  for (const CoreSpectrumWave& w : chunk.data) {
    const SpectrumWaveHeader& h = w.header;
    emitUInt64Scalar(e, h.timestamp);
    emitUInt64Scalar(e, h.sampleCount);
    emitUInt8Scalar(e, h.flags);
    // The stored names differ from the members here: waveType fills "sampleformat", headerByte0
    // "spectrummode" and headerByte1 "window".
    emitUInt8Scalar(e, h.waveType);
    emitUInt8Scalar(e, h.headerByte0);
    emitUInt8Scalar(e, h.headerByte1);
    // Fills the seven names from "bandwidth" to "overlap" by position, so the order inside
    // headerValues is part of the file's layout and its length has to stay seven.
    for (const double value : h.headerValues) emitDoubleScalar(e, value);
    for (std::size_t f = fields.fixed(); f < names.size(); ++f) emitSignal(e, w.signals(), names[f]);
  }
  e.end();
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreAdvisorWave>& chunk, bool /*timestamped*/) {
  if (chunk.data.empty()) {
    e.empty();
    return;
  }
  SignalFields fields({"timestamp", "samplecount", "flags", "sampleformat"});
  // There is one signal map per wave, so a single kind is enough.
  for (const CoreAdvisorWave& w : chunk.data) fields.add(0, w.signals());
  const auto& names = fields.names();
  e.beginStruct(1, chunk.data.size(), names);
  for (const CoreAdvisorWave& w : chunk.data) {
    emitUInt64Scalar(e, w.timestamp);
    emitUInt64Scalar(e, w.sampleCount);
    emitUInt8Scalar(e, w.flags);
    emitUInt8Scalar(e, w.sampleFormat);
    // Starts behind the four fixed fields emitted above and leaves an empty element for each name
    // this wave lacks.
    for (std::size_t f = fields.fixed(); f < names.size(); ++f) emitSignal(e, w.signals(), names[f]);
  }
  e.end();
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreAsyncReply>& chunk, bool /*timestamped*/) {
  static constexpr std::string_view kFields[] = {"timestamp", "sampletimestamp", "command", "resultcode",
                                                 "tag"};
  // One column per reply, with all five fields as scalars in table order.
  e.beginStruct(1, chunk.data.size(), kFields);
  for (const CoreAsyncReply& r : chunk.data) {
    emitUInt64Scalar(e, r.timestamp);
    emitUInt64Scalar(e, r.sampleTimestamp);
    emitUInt32Scalar(e, r.command);
    emitUInt32Scalar(e, r.resultCode);
    emitUInt32Scalar(e, r.tag);
  }
  e.end();
}

// The element type alone decides how the bytes are read; nothing in them is checked against it.
// Each case emits exactly one element, which lets a caller use the function for a struct field.
void emitVectorValue(MATEmitter& e, std::uint32_t elementType, const std::vector<std::uint8_t>& bytes) {
  switch (elementType) {
    case OX_VECTOR_ELEMENT_UINT8:
      return emitRealVector<unsigned char>(e, bytes);
    case OX_VECTOR_ELEMENT_UINT16:
      return emitRealVector<unsigned short>(e, bytes);
    case OX_VECTOR_ELEMENT_UINT32:
      return emitRealVector<unsigned int>(e, bytes);
    case OX_VECTOR_ELEMENT_UINT64:
      return emitRealVector<U64>(e, bytes);
    case OX_VECTOR_ELEMENT_FLOAT:
      return emitRealVector<float>(e, bytes);
    case OX_VECTOR_ELEMENT_DOUBLE:
      return emitRealVector<double>(e, bytes);
    case OX_VECTOR_ELEMENT_ASCIIZ:
      // Text takes all bytes as they are, so no remainder is dropped as with the numeric types.
      return e.text(std::string(bytes.begin(), bytes.end()));
    case OX_VECTOR_ELEMENT_COMPLEX_FLOAT:
      return emitComplexVector<float>(e, bytes);
    case OX_VECTOR_ELEMENT_COMPLEX_DOUBLE:
      return emitComplexVector<double>(e, bytes);
    default:
      // An unknown type gives the empty element rather than an exception, so one such record does
      // not stop the rest of the chunk from being written.
      return e.empty();
  }
}

void emitChunk(MATEmitter& e, const oxDataChunk<CoreVectorData>& chunk, bool /*timestamped*/) {
  static constexpr std::string_view kFields[] = {"timestamp", "flags", "value"};
  e.beginStruct(1, chunk.data.size(), kFields);
  // Never destroyed: the library's threads may still save as the process
  // exits.
  static const auto& kNoBytes = *new const std::vector<std::uint8_t>;
  for (const CoreVectorData& v : chunk.data) {
    emitUInt64Scalar(e, v.timestamp());
    emitUInt8Scalar(e, v.status());
    // A record without data is treated as one with zero bytes: the numeric types then give the
    // empty element, and the value field is filled either way.
    emitVectorValue(e, v.elementType(), v.data() ? *v.data() : kNoBytes);
  }
  e.end();
}

}  // namespace orvex::mat
