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

#include <array>
#include <complex>
#include <cstring>
#include <map>
#include <utility>

namespace orvex::mat {

namespace {

using U64 = unsigned long long;

template <class V, std::size_t N>
MATElement rowOf(const std::array<V, N>& values) {
  return makeRow(std::vector<V>(values.begin(), values.end()));
}

// The named signals of the waves of one chunk as struct fields: the first
// wave's names in its order, then names first seen in later waves. Every
// wave's signal is stored under its own name; a wave that lacks a field
// leaves it at the empty element.
class SignalFields {
 public:
  explicit SignalFields(std::vector<std::string> fixed) : names_(std::move(fixed)) {}

  template <class Map>
  void add(int kind, const Map& signals) {
    for (const auto& entry : signals) {
      if (index_.emplace(std::make_pair(kind, entry.first), names_.size()).second)
        names_.push_back(entry.first);
    }
  }
  std::size_t at(int kind, const std::string& name) const { return index_.at(std::make_pair(kind, name)); }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::map<std::pair<int, std::string>, std::size_t> index_;
};

template <class Map>
void setSignals(MATStruct& s, std::size_t col, const SignalFields& fields, int kind, const Map& signals) {
  using V = typename Map::mapped_type::value_type;
  using Stored = std::conditional_t<std::is_same_v<V, double>, double, U64>;
  for (const auto& [name, values] : signals) {
    s.setField(0, col, fields.at(kind, name), makeRow(std::vector<Stored>(values.begin(), values.end())));
  }
}

// The wave array of a scope record: channels as columns (blocks) or as rows
// (interleaved). A wave whose stored samples do not fill that shape, as an
// unfinished one, is written as one row of what it holds.
template <class V, class S>
MATElement scopeWave(const S& samples, std::uint64_t perChannel, std::uint64_t channels, bool contiguous) {
  std::vector<V> values(samples.begin(), samples.end());
  const bool filled = channels == 0 ? values.empty()
                                    : values.size() % channels == 0 && values.size() / channels == perChannel;
  if (!filled) return makeRow(std::move(values));
  return contiguous ? makeArray(perChannel, channels, std::move(values))
                    : makeArray(channels, perChannel, std::move(values));
}

MATElement scopeWave(const CoreScopeWave& wave) {
  const std::uint64_t n = wave.samplesPerChannel();
  const std::uint64_t ch = wave.enabledChannelCount;
  const bool blocks = wave.isChannelContiguous();
  switch (wave.sampleFormatCode()) {
    case 0:
      return scopeWave<short>(wave.samplesInt16, n, ch, blocks);
    case 1:
      return scopeWave<int>(wave.samplesInt32, n, ch, blocks);
    case 2:
      return scopeWave<double>(wave.samplesFloat, n, ch, blocks);
    default:
      OX_THROW(
          OXException("Not supported scope sample format " + std::to_string(unsigned{wave.sampleFormat})));
  }
}

template <class T>
std::vector<T> elementsOf(const std::vector<std::uint8_t>& bytes, std::size_t width) {
  std::vector<T> values(bytes.size() / width);
  if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * width);
  return values;
}

template <class T>
MATElement realVector(const std::vector<std::uint8_t>& bytes) {
  auto values = elementsOf<T>(bytes, sizeof(T));
  if (values.empty()) return std::make_shared<MATArray<unsigned char>>();
  return makeRow(std::move(values));
}

template <class T>
MATElement complexVector(const std::vector<std::uint8_t>& bytes) {
  auto pairs = elementsOf<std::complex<T>>(bytes, 2 * sizeof(T));
  if (pairs.empty()) return std::make_shared<MATArray<unsigned char>>();
  std::vector<T> real;
  std::vector<T> imag;
  real.reserve(pairs.size());
  imag.reserve(pairs.size());
  for (const auto& z : pairs) {
    real.push_back(z.real());
    imag.push_back(z.imag());
  }
  return makeComplexArray(1, pairs.size(), std::move(real), std::move(imag));
}

}  // namespace

MATElement chunkToElement(const oxDataChunk<CorePwaWave>& chunk, bool /*timestamped*/) {
  static const char* const kFields[] = {
      "timestamp", "samplecount", "inputselect",   "oscelect", "harmonic", "frequency", "type",
      "mode",      "overflow",    "commensurable", "binphase", "x",        "y",         "countbin"};
  auto s = makeStruct("", 1, chunk.data.size(), kFields);
  for (std::size_t i = 0; i < chunk.data.size(); ++i) {
    const CorePwaWave& w = chunk.data[i];
    std::vector<double> phase, x, y;
    std::vector<unsigned int> count;
    for (auto* v : {&phase, &x, &y}) v->reserve(w.bins.size());
    count.reserve(w.bins.size());
    for (const PwaBin& bin : w.bins) {
      phase.push_back(bin.binPhase);
      x.push_back(bin.x);
      y.push_back(bin.y);
      count.push_back(bin.countBin);
    }
    const MATElement values[] = {makeUInt64Scalar(w.timestamp),   makeUInt64Scalar(w.sampleCount),
                                 makeUInt32Scalar(w.inputSelect), makeUInt32Scalar(w.oscSelect),
                                 makeUInt32Scalar(w.harmonic),    makeDoubleScalar(w.frequency),
                                 makeUInt8Scalar(w.type),         makeUInt8Scalar(w.mode),
                                 makeUInt8Scalar(w.overflow),     makeUInt8Scalar(w.commensurable),
                                 makeRow(std::move(phase)),       makeRow(std::move(x)),
                                 makeRow(std::move(y)),           makeRow(std::move(count))};
    for (std::size_t k = 0; k < std::size(values); ++k) s->setField(0, i, k, values[k]);
  }
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreScopeWave>& chunk, bool timestamped) {
  const std::size_t n = chunk.data.size();
  if (!timestamped) {
    static const char* const kFields[] = {"dt", "scopechannel", "triggerchannel", "bwlimit", "wave"};
    auto s = makeStruct("", 1, n, kFields);
    for (std::size_t i = 0; i < n; ++i) {
      const CoreScopeWave& w = chunk.data[i];
      s->setField(0, i, 0, makeDoubleScalar(w.dt));
      s->setField(0, i, 1, makeUInt8Scalar(w.channelInput[0]));
      s->setField(0, i, 2, makeUInt8Scalar(w.triggerInput));
      s->setField(0, i, 3, makeUInt8Scalar(w.channelBWLimit[0]));
      s->setField(0, i, 4, makeRow(std::vector<short>(w.samplesInt16.begin(), w.samplesInt16.end())));
    }
    return s;
  }
  static const char* const kFields[] = {"header",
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
  auto s = makeStruct("", 1, n, kFields);
  for (std::size_t i = 0; i < n; ++i) {
    const CoreScopeWave& w = chunk.data[i];
    const MATElement values[] = {makeHeaderElement(chunk.header),
                                 scopeWave(w),
                                 makeUInt64Scalar(w.timestamp),
                                 makeUInt64Scalar(w.triggerTimestamp),
                                 makeDoubleScalar(w.dt),
                                 rowOf(w.channelEnable),
                                 rowOf(w.channelInput),
                                 makeUInt8Scalar(w.triggerEnable),
                                 makeUInt8Scalar(w.triggerInput),
                                 rowOf(w.channelBWLimit),
                                 rowOf(w.channelMath),
                                 rowOf(w.channelScaling),
                                 makeUInt32Scalar(w.sequenceNumber),
                                 makeUInt32Scalar(w.segmentNumber),
                                 makeUInt32Scalar(w.blockNumber),
                                 makeUInt64Scalar(w.totalSamples),
                                 makeUInt8Scalar(w.dataTransferMode),
                                 makeUInt8Scalar(w.blockMarker),
                                 makeUInt8Scalar(w.flags),
                                 makeUInt8Scalar(w.sampleFormat)};
    for (std::size_t k = 0; k < std::size(values); ++k) s->setField(0, i, k, values[k]);
  }
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreTreeChange>& chunk, bool /*timestamped*/) {
  static const char* const kFields[] = {"action", "name"};
  auto s = makeStruct("treechange", 1, chunk.data.size(), kFields);
  for (std::size_t i = 0; i < chunk.data.size(); ++i) {
    s->setField(0, i, 0, makeUInt32Scalar(chunk.data[i].action));
    s->setField(0, i, 1, makeText(chunk.data[i].name));
  }
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreSweeperWave>& chunk, bool /*timestamped*/) {
  if (chunk.data.empty()) return std::make_shared<MATArray<unsigned char>>();
  SignalFields fields(
      {"header", "timestamp", "samplecount", "flags", "sampleformat", "sweepmode", "bandwidthmode"});
  for (const CoreSweeperWave& w : chunk.data) {
    fields.add(0, w.doubleSignals);
    fields.add(1, w.uint64Signals);
  }
  auto s = std::make_shared<MATStruct>("", 1, chunk.data.size(), fields.names());
  for (std::size_t i = 0; i < chunk.data.size(); ++i) {
    const CoreSweeperWave& w = chunk.data[i];
    s->setField(0, i, 0, makeHeaderElement(chunk.header));
    s->setField(0, i, 1, makeUInt64Scalar(w.timestamp()));
    s->setField(0, i, 2, makeUInt64Scalar(w.header.samplecount));
    s->setField(0, i, 3, makeUInt8Scalar(w.header.flags));
    s->setField(0, i, 4, makeUInt8Scalar(w.header.sampleformat));
    s->setField(0, i, 5, makeUInt8Scalar(w.header.sweepmode));
    s->setField(0, i, 6, makeUInt8Scalar(w.header.bandwidthmode));
    setSignals(*s, i, fields, 0, w.doubleSignals);
    setSignals(*s, i, fields, 1, w.uint64Signals);
  }
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreSpectrumWave>& chunk, bool /*timestamped*/) {
  if (chunk.data.empty()) return std::make_shared<MATArray<unsigned char>>();
  SignalFields fields({"timestamp", "samplecount", "flags", "sampleformat", "spectrummode", "window",
                       "bandwidth", "rate", "center", "resolution", "aliasingreject", "nenbw", "overlap"});
  for (const CoreSpectrumWave& w : chunk.data) fields.add(0, w.signals());
  auto s = std::make_shared<MATStruct>("", 1, chunk.data.size(), fields.names());
  for (std::size_t i = 0; i < chunk.data.size(); ++i) {
    const CoreSpectrumWave& w = chunk.data[i];
    const SpectrumWaveHeader& h = w.header;
    s->setField(0, i, 0, makeUInt64Scalar(h.timestamp));
    s->setField(0, i, 1, makeUInt64Scalar(h.sampleCount));
    s->setField(0, i, 2, makeUInt8Scalar(h.flags));
    s->setField(0, i, 3, makeUInt8Scalar(h.waveType));
    s->setField(0, i, 4, makeUInt8Scalar(h.headerByte0));
    s->setField(0, i, 5, makeUInt8Scalar(h.headerByte1));
    for (std::size_t k = 0; k < h.headerValues.size(); ++k)
      s->setField(0, i, 6 + k, makeDoubleScalar(h.headerValues[k]));
    setSignals(*s, i, fields, 0, w.signals());
  }
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreAdvisorWave>& chunk, bool /*timestamped*/) {
  if (chunk.data.empty()) return std::make_shared<MATArray<unsigned char>>();
  SignalFields fields({"timestamp", "samplecount", "flags", "sampleformat"});
  for (const CoreAdvisorWave& w : chunk.data) fields.add(0, w.signals());
  auto s = std::make_shared<MATStruct>("", 1, chunk.data.size(), fields.names());
  for (std::size_t i = 0; i < chunk.data.size(); ++i) {
    const CoreAdvisorWave& w = chunk.data[i];
    s->setField(0, i, 0, makeUInt64Scalar(w.timestamp));
    s->setField(0, i, 1, makeUInt64Scalar(w.sampleCount));
    s->setField(0, i, 2, makeUInt8Scalar(w.flags));
    s->setField(0, i, 3, makeUInt8Scalar(w.sampleFormat));
    setSignals(*s, i, fields, 0, w.signals());
  }
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreAsyncReply>& chunk, bool /*timestamped*/) {
  static const char* const kFields[] = {"timestamp", "sampletimestamp", "command", "resultcode", "tag"};
  auto s = makeStruct("asyncreply", 1, chunk.data.size(), kFields);
  for (std::size_t i = 0; i < chunk.data.size(); ++i) {
    const CoreAsyncReply& r = chunk.data[i];
    s->setField(0, i, 0, makeUInt64Scalar(r.timestamp));
    s->setField(0, i, 1, makeUInt64Scalar(r.sampleTimestamp));
    s->setField(0, i, 2, makeUInt32Scalar(r.command));
    s->setField(0, i, 3, makeUInt32Scalar(r.resultCode));
    s->setField(0, i, 4, makeUInt32Scalar(r.tag));
  }
  return s;
}

MATElement vectorValueToElement(std::uint32_t elementType, const std::vector<std::uint8_t>& bytes) {
  switch (elementType) {
    case OX_VECTOR_ELEMENT_UINT8:
      return realVector<unsigned char>(bytes);
    case OX_VECTOR_ELEMENT_UINT16:
      return realVector<unsigned short>(bytes);
    case OX_VECTOR_ELEMENT_UINT32:
      return realVector<unsigned int>(bytes);
    case OX_VECTOR_ELEMENT_UINT64:
      return realVector<U64>(bytes);
    case OX_VECTOR_ELEMENT_FLOAT:
      return realVector<float>(bytes);
    case OX_VECTOR_ELEMENT_DOUBLE:
      return realVector<double>(bytes);
    case OX_VECTOR_ELEMENT_ASCIIZ:
      return makeText(std::string(bytes.begin(), bytes.end()));
    case OX_VECTOR_ELEMENT_COMPLEX_FLOAT:
      return complexVector<float>(bytes);
    case OX_VECTOR_ELEMENT_COMPLEX_DOUBLE:
      return complexVector<double>(bytes);
    default:
      return std::make_shared<MATArray<unsigned char>>();
  }
}

MATElement chunkToElement(const oxDataChunk<CoreVectorData>& chunk, bool /*timestamped*/) {
  static const char* const kFields[] = {"timestamp", "flags", "value"};
  auto s = makeStruct("vectordata", 1, chunk.data.size(), kFields);
  static const std::vector<std::uint8_t> kNoBytes;
  for (std::size_t i = 0; i < chunk.data.size(); ++i) {
    const CoreVectorData& v = chunk.data[i];
    s->setField(0, i, 0, makeUInt64Scalar(v.timestamp()));
    s->setField(0, i, 1, makeUInt8Scalar(v.status()));
    s->setField(0, i, 2, vectorValueToElement(v.elementType(), v.data() ? *v.data() : kNoBytes));
  }
  return s;
}

}  // namespace orvex::mat
