/*
 * Turns the samples of one chunk into named columns for HDF5, one element type at a time.
 * fieldMap<T, E> is the way in: it makes an empty map and, when there are samples, passes it to
 * fill<E> of the NodeFields specialisation for T. The specialisations choose their branches by E
 * at compile time, so the whole content of a node type is the union of its maps over the element
 * types; CoreVectorData also looks at its element type at run time. Sample types go through
 * column, one pass per field, while wave and vector types read samples.front() and so depend on
 * fieldMap's test for empty input.
 */
#pragma once
// What each node type stores in its chunk groups: per element type of the
// file, a map from dataset name to the values of one chunk. Sample types give
// one value per sample; wave and vector types give the values of the chunk's
// first record, as their streams deliver one record per chunk.
//
// Every non-empty uint64 map holds "timestamp": the writer of empty chunks
// relies on it to write the time stamps once.

#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace orvex::hdf5 {

// The map is ordered by dataset name, so the order in which a fill adds its fields has no effect
// on the order of iteration. The vectors of one map may differ in length: a wave puts single
// header values beside arrays.
template <class E>
using FieldMap = std::map<std::string, std::vector<E>>;

namespace field_detail {

// Reads one member of each sample through get and casts it to E, so the member's own type may
// differ from the type stored in the file. The columns of one chunk stay aligned: value i of each
// comes from sample i.
template <class E, class T, class Get>
void column(FieldMap<E>& map, const char* name, const std::vector<T>& samples, Get get) {
  // The entry is made even when samples is empty, as a wave's bins may be, and then stays as an
  // empty vector. Values are appended to what is there, so a name may be used once per map: two
  // calls with 3 samples under one name would leave 6 values.
  std::vector<E>& values = map[name];
  values.reserve(samples.size());
  for (const T& s : samples) values.push_back(static_cast<E>(get(s)));
}

// Copies a container element by element and converts each one to E, so the array in the record may
// have another element type than the dataset.
template <class E, class Array>
std::vector<E> fromArray(const Array& array) {
  return std::vector<E>(array.begin(), array.end());
}

// "wave" is float in every record, whatever the sample format: the records of
// a streamed node share one dataset, and readers of the float records read
// the others alike. Integer samples keep their raw values, 16-bit ones
// exactly and 32-bit ones to float precision (24 significant bits, as float
// samples have); "sampleformat" and "channelscaling" beside them say what
// they mean.
inline std::vector<float> scopeWaveSamples(const CoreScopeWave& w) {
  // Only the vector that belongs to the format code is read. Code 0 turns the 16-bit value -32768
  // into -32768.0f exactly; code 1 turns 16777217, which needs 25 bits, into 16777216.0f. Every
  // code other than 0 and 1 takes the float samples unchanged.
  switch (w.sampleFormatCode()) {
    case 0:
      return std::vector<float>(w.samplesInt16.begin(), w.samplesInt16.end());
    case 1:
      return std::vector<float>(w.samplesInt32.begin(), w.samplesInt32.end());
    default:
      return std::vector<float>(w.samplesFloat.begin(), w.samplesFloat.end());
  }
}

}  // namespace field_detail

// fill<E>(samples, map) of the node types without fields leaves the map empty.
template <class T>
struct NodeFields {
  // A node type without a specialisation of its own still compiles and gives empty maps for every
  // E, so a new type with fields needs a specialisation before its data can appear in a map.
  template <class E>
  static void fill(const std::vector<T>&, FieldMap<E>&) {}
};

// T follows from the argument, but E has to be considered by the caller: one call gives the fields
// of one element type, and a caller that wants the whole chunk calls once per element type.
template <class T, class E>
FieldMap<E> fieldMap(const std::vector<T>& samples) {
  FieldMap<E> map;
  // Several fill methods call front() on the samples, which is undefined for an empty vector. This
  // test is what lets them do so without one of their own; calling fill directly would bypass it.
  if (!samples.empty()) NodeFields<T>::template fill<E>(samples, map);
  return map;
}

template <>
struct NodeFields<CoreString> {
  template <class E>
  static void fill(const std::vector<CoreString>& s, FieldMap<E>& m) {
    using namespace field_detail;
    // The test has to be if constexpr: with a plain if, the branch would be compiled for every E,
    // and the cast in column from a number to std::string, or back, would not compile.
    if constexpr (std::is_same_v<E, uint64_t>)
      column<E>(m, "timestamp", s, [](auto& r) { return r.timestamp; });
    if constexpr (std::is_same_v<E, std::string>) column<E>(m, "value", s, [](auto& r) { return r.value; });
  }
};

template <>
struct NodeFields<std::string> {
  template <class E>
  static void fill(const std::vector<std::string>& s, FieldMap<E>& m) {
    // Plain strings carry no time, so this type has no uint64 map at all. That still agrees with
    // the timestamp rule, which binds non-empty maps only. The samples already have the form of a
    // column and are copied whole.
    if constexpr (std::is_same_v<E, std::string>) m["value"] = s;
  }
};

template <>
struct NodeFields<CoreInteger> {
  template <class E>
  static void fill(const std::vector<CoreInteger>& s, FieldMap<E>& m) {
    using namespace field_detail;
    if constexpr (std::is_same_v<E, uint64_t>)
      column<E>(m, "timestamp", s, [](auto& r) { return r.timestamp; });
    // The values are signed and go to the int64 map, apart from the unsigned time stamps, so
    // negative values keep their sign.
    if constexpr (std::is_same_v<E, int64_t>) column<E>(m, "value", s, [](auto& r) { return r.value; });
  }
};

template <>
struct NodeFields<CoreDemodSample> {
  template <class E>
  static void fill(const std::vector<CoreDemodSample>& s, FieldMap<E>& m) {
    using namespace field_detail;
    if constexpr (std::is_same_v<E, double>) {
      column<E>(m, "auxin0", s, [](auto& r) { return r.auxIn0; });
      column<E>(m, "auxin1", s, [](auto& r) { return r.auxIn1; });
      column<E>(m, "frequency", s, [](auto& r) { return r.frequency; });
      column<E>(m, "phase", s, [](auto& r) { return r.phase; });
      column<E>(m, "x", s, [](auto& r) { return r.x; });
      column<E>(m, "y", s, [](auto& r) { return r.y; });
    }
    // "dio" and "trigger" are widened to 64 bits here, whereas CoreTriggerSample stores the same
    // names as uint32. The element type belongs to the file's layout: File::appendRaw throws when
    // a dataset stores another type than the data, so a field moved to another branch no longer
    // fits datasets written before.
    if constexpr (std::is_same_v<E, uint64_t>) {
      column<E>(m, "dio", s, [](auto& r) { return r.dio; });
      column<E>(m, "timestamp", s, [](auto& r) { return r.timestamp; });
      column<E>(m, "trigger", s, [](auto& r) { return r.trigger; });
    }
  }
};

template <>
struct NodeFields<CoreAuxInSample> {
  template <class E>
  static void fill(const std::vector<CoreAuxInSample>& s, FieldMap<E>& m) {
    using namespace field_detail;
    if constexpr (std::is_same_v<E, double>) {
      column<E>(m, "ch0", s, [](auto& r) { return r.ch0; });
      column<E>(m, "ch1", s, [](auto& r) { return r.ch1; });
    }
    if constexpr (std::is_same_v<E, uint64_t>)
      column<E>(m, "timestamp", s, [](auto& r) { return r.timestamp; });
  }
};

template <>
struct NodeFields<CoreDioSample> {
  template <class E>
  static void fill(const std::vector<CoreDioSample>& s, FieldMap<E>& m) {
    using namespace field_detail;
    // The bits are stored as uint32 and the time stamps as uint64, so the two columns come from
    // two separate calls of fieldMap and match by index.
    if constexpr (std::is_same_v<E, uint32_t>) column<E>(m, "bits", s, [](auto& r) { return r.bits; });
    if constexpr (std::is_same_v<E, uint64_t>)
      column<E>(m, "timestamp", s, [](auto& r) { return r.timestamp; });
  }
};

template <>
struct NodeFields<CoreDouble> {
  template <class E>
  static void fill(const std::vector<CoreDouble>& s, FieldMap<E>& m) {
    using namespace field_detail;
    if constexpr (std::is_same_v<E, double>) column<E>(m, "value", s, [](auto& r) { return r.value; });
    if constexpr (std::is_same_v<E, uint64_t>)
      column<E>(m, "timestamp", s, [](auto& r) { return r.timestamp; });
  }
};

template <>
struct NodeFields<CoreComplex> {
  template <class E>
  static void fill(const std::vector<CoreComplex>& s, FieldMap<E>& m) {
    using namespace field_detail;
    if constexpr (std::is_same_v<E, double>) {
      column<E>(m, "imag", s, [](auto& r) { return r.imag; });
      column<E>(m, "real", s, [](auto& r) { return r.real; });
    }
    if constexpr (std::is_same_v<E, uint64_t>)
      column<E>(m, "timestamp", s, [](auto& r) { return r.timestamp; });
  }
};

// The first wave's header fields, one value each, and its bins, one value
// per bin.
template <>
struct NodeFields<CorePwaWave> {
  template <class E>
  static void fill(const std::vector<CorePwaWave>& s, FieldMap<E>& m) {
    using namespace field_detail;
    // A reference into the caller's samples, valid because fieldMap passes on non-empty input
    // only. Later waves of the vector, if there are any, are not read.
    const CorePwaWave& w = s.front();
    if constexpr (std::is_same_v<E, double>) {
      column<E>(m, "binphase", w.bins, [](auto& b) { return b.binPhase; });
      // A braced value makes a vector with that one element, not a vector of that length. With 3
      // bins, "x", "y" and "binphase" hold 3 values each and "frequency" holds 1. Unlike the cast
      // in column, braces also refuse a narrowing conversion at compile time.
      m["frequency"] = {w.frequency};
      column<E>(m, "x", w.bins, [](auto& b) { return b.x; });
      column<E>(m, "y", w.bins, [](auto& b) { return b.y; });
    }
    if constexpr (std::is_same_v<E, uint8_t>) {
      m["commensurable"] = {w.commensurable};
      m["mode"] = {w.mode};
      m["overflow"] = {w.overflow};
      m["type"] = {w.type};
    }
    if constexpr (std::is_same_v<E, uint32_t>) {
      column<E>(m, "countbin", w.bins, [](auto& b) { return b.countBin; });
      m["harmonic"] = {w.harmonic};
      m["inputselect"] = {w.inputSelect};
      m["oscselect"] = {w.oscSelect};
    }
    if constexpr (std::is_same_v<E, uint64_t>) {
      // Here too the braces matter: a sample count of 1024 is stored as the single value 1024, not
      // as 1024 zeros.
      m["samplecount"] = {w.sampleCount};
      m["timestamp"] = {w.timestamp};
    }
  }
};

template <>
struct NodeFields<CoreScopeWave> {
  template <class E>
  static void fill(const std::vector<CoreScopeWave>& s, FieldMap<E>& m) {
    using namespace field_detail;
    const CoreScopeWave& w = s.front();
    if constexpr (std::is_same_v<E, float>) {
      // The scaling is stored as float and the offset, in the next branch, as double, so the two
      // reach the caller in different maps. Each has one value per element of its array in the
      // record.
      m["channelscaling"] = fromArray<E>(w.channelScaling);
      m["wave"] = scopeWaveSamples(w);
    }
    if constexpr (std::is_same_v<E, double>) {
      // The dataset name differs from the member: "centerfrequency" holds referenceValue. Likewise
      // "enabledchannels" holds enabledChannelCount and "firstsampletimestamp" holds
      // startTimestamp. Search for the member, not the dataset name, when following a value back
      // to the record.
      m["centerfrequency"] = {w.referenceValue};
      m["channeloffset"] = fromArray<E>(w.channelOffset);
      m["dt"] = {w.dt};
    }
    if constexpr (std::is_same_v<E, uint8_t>) {
      m["blockmarker"] = {w.blockMarker};
      m["channelbwlimit"] = fromArray<E>(w.channelBWLimit);
      m["channelenable"] = fromArray<E>(w.channelEnable);
      m["channelinput"] = fromArray<E>(w.channelInput);
      m["channelmath"] = fromArray<E>(w.channelMath);
      m["datatransfermode"] = {w.dataTransferMode};
      m["flags"] = {w.flags};
      // Stores the field as the record has it, while scopeWaveSamples chooses its vector by
      // sampleFormatCode().
      m["sampleformat"] = {w.sampleFormat};
      m["triggerenable"] = {w.triggerEnable};
      m["triggerinput"] = {w.triggerInput};
    }
    if constexpr (std::is_same_v<E, uint32_t>) {
      m["blocknumber"] = {w.blockNumber};
      m["enabledchannels"] = {w.enabledChannelCount};
      m["samplecount"] = {w.sampleCount};
      m["segmentnumber"] = {w.segmentNumber};
      m["sequencenumber"] = {w.sequenceNumber};
      m["totalsegments"] = {w.totalSegments};
    }
    if constexpr (std::is_same_v<E, uint64_t>) {
      m["firstsampletimestamp"] = {w.startTimestamp};
      m["timestamp"] = {w.timestamp};
      m["totalsamples"] = {w.totalSamples};
      m["triggertimestamp"] = {w.triggerTimestamp};
    }
  }
};

template <>
struct NodeFields<CoreTreeChange> {
  template <class E>
  static void fill(const std::vector<CoreTreeChange>& s, FieldMap<E>& m) {
    using namespace field_detail;
    if constexpr (std::is_same_v<E, uint32_t>) column<E>(m, "action", s, [](auto& r) { return r.action; });
    if constexpr (std::is_same_v<E, uint64_t>)
      column<E>(m, "timestamp", s, [](auto& r) { return r.timestamp; });
    // The text goes into the string map, so a change is spread over three maps; entry i of
    // "action", "timestamp" and "name" describes the same change.
    if constexpr (std::is_same_v<E, std::string>) column<E>(m, "name", s, [](auto& r) { return r.name; });
  }
};

template <>
struct NodeFields<CoreSweeperWave> {
  template <class E>
  static void fill(const std::vector<CoreSweeperWave>& s, FieldMap<E>& m) {
    const CoreSweeperWave& w = s.front();
    // The record already holds its signals by name, so the dataset names come from the data and
    // not from this code. The assignment replaces the whole map.
    if constexpr (std::is_same_v<E, double>) m = w.doubleSignals;
    if constexpr (std::is_same_v<E, uint64_t>) {
      m = w.uint64Signals;
      // Has to follow the assignment above, which would discard an entry made earlier. Set last,
      // it also takes the place of a signal that is itself called "timestamp", and it keeps the
      // timestamp rule when uint64Signals is empty.
      m["timestamp"] = {w.timestamp()};
    }
  }
};

template <>
struct NodeFields<CoreSpectrumWave> {
  template <class E>
  static void fill(const std::vector<CoreSpectrumWave>& s, FieldMap<E>& m) {
    const CoreSpectrumWave& w = s.front();
    // As with the sweeper, the names of the double datasets come from the record. The only uint64
    // entry is the time stamp from the header.
    if constexpr (std::is_same_v<E, double>) m = w.signals();
    if constexpr (std::is_same_v<E, uint64_t>) m["timestamp"] = {w.header.timestamp};
  }
};

template <>
struct NodeFields<CoreAdvisorWave> {
  template <class E>
  static void fill(const std::vector<CoreAdvisorWave>& s, FieldMap<E>& m) {
    const CoreAdvisorWave& w = s.front();
    if constexpr (std::is_same_v<E, double>) m = w.signals();
    // The assignment of the signals above fills the double map only, so the time stamp is in no
    // danger of being replaced: each call of fill sees one E and its own map.
    if constexpr (std::is_same_v<E, uint64_t>) m["timestamp"] = {w.timestamp};
  }
};

template <>
struct NodeFields<CoreAsyncReply> {
  template <class E>
  static void fill(const std::vector<CoreAsyncReply>& s, FieldMap<E>& m) {
    using namespace field_detail;
    if constexpr (std::is_same_v<E, uint16_t>) column<E>(m, "command", s, [](auto& r) { return r.command; });
    if constexpr (std::is_same_v<E, uint32_t>) column<E>(m, "tag", s, [](auto& r) { return r.tag; });
    // Two times are kept for each reply. "timestamp" is the one the timestamp rule asks for;
    // "sampletimestamp" is an additional column and cannot stand in for it.
    if constexpr (std::is_same_v<E, uint64_t>) {
      column<E>(m, "sampletimestamp", s, [](auto& r) { return r.sampleTimestamp; });
      column<E>(m, "timestamp", s, [](auto& r) { return r.timestamp; });
    }
    if constexpr (std::is_same_v<E, int32_t>)
      column<E>(m, "resultcode", s, [](auto& r) { return r.resultCode; });
  }
};

// The first vector: "vector" in the element type of its elements (complex
// elements as real and imaginary part in turn, text as one string), "size"
// its element count.
template <>
struct NodeFields<CoreVectorData> {
  template <class E>
  static void fill(const std::vector<CoreVectorData>& s, FieldMap<E>& m) {
    const CoreVectorData& v = s.front();
    if constexpr (std::is_same_v<E, uint64_t>) {
      m["size"] = {v.elementCount()};
      m["timestamp"] = {v.timestamp()};
    }
    // The element type is known only at run time, so this is a plain if and elements<E> is
    // compiled for every E. For uint64 elements the map holds "size", "timestamp" and "vector"
    // together; for an element type that storesElementsAs does not list, "vector" is in no map
    // while "size" and "timestamp" are still stored.
    if (storesElementsAs<E>(v.elementType())) m["vector"] = elements<E>(v);
  }

  // Rebuilds typed values from the raw bytes of the vector. It does not check that E fits the
  // element type: call it only after storesElementsAs<E> has returned true, or the bytes are read
  // as the wrong type.
  template <class E>
  static std::vector<E> elements(const CoreVectorData& v) {
    // Never destroyed: the library's threads may still save as the process
    // exits.
    static const VectorBytes* none = new const VectorBytes;
    const VectorBytes& bytes = v.data() ? *v.data() : *none;
    if constexpr (std::is_same_v<E, std::string>) {
      // All bytes become one string, zero bytes included, so "vector" has a single value whatever
      // "size" says. Without data the result is one empty string, not an empty vector.
      return {std::string(bytes.begin(), bytes.end())};
    } else {
      const bool complex = v.elementType() == OX_VECTOR_ELEMENT_COMPLEX_FLOAT ||
                           v.elementType() == OX_VECTOR_ELEMENT_COMPLEX_DOUBLE;
      // A complex element takes two values: 3 complex double elements give 6 doubles, or 48 bytes
      // to copy, while "size" remains 3.
      std::vector<E> values(v.elementCount() * (complex ? 2 : 1));
      // The bytes are copied rather than read through a cast pointer, so their alignment does not
      // matter. The test avoids passing a null pointer to memcpy, which is undefined even for a
      // length of zero; data() of an empty vector may be null.
      if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(E));
      return values;
    }
  }

  // Matches the run-time element type with the compile-time E. At most one element type of the
  // file answers true for a given vector, so its values are stored once. Complex types answer for
  // their component type: complex float is stored as float.
  template <class E>
  static bool storesElementsAs(uint32_t elementType) {
    switch (elementType) {
      case OX_VECTOR_ELEMENT_UINT8:
        return std::is_same_v<E, uint8_t>;
      case OX_VECTOR_ELEMENT_UINT16:
        return std::is_same_v<E, uint16_t>;
      case OX_VECTOR_ELEMENT_UINT32:
        return std::is_same_v<E, uint32_t>;
      case OX_VECTOR_ELEMENT_UINT64:
        return std::is_same_v<E, uint64_t>;
      case OX_VECTOR_ELEMENT_FLOAT:
      case OX_VECTOR_ELEMENT_COMPLEX_FLOAT:
        return std::is_same_v<E, float>;
      case OX_VECTOR_ELEMENT_DOUBLE:
      case OX_VECTOR_ELEMENT_COMPLEX_DOUBLE:
        return std::is_same_v<E, double>;
      case OX_VECTOR_ELEMENT_ASCIIZ:
        return std::is_same_v<E, std::string>;
      default:
        return false;
    }
  }
};

template <>
struct NodeFields<CoreImpedanceSample> {
  template <class E>
  static void fill(const std::vector<CoreImpedanceSample>& s, FieldMap<E>& m) {
    using namespace field_detail;
    if constexpr (std::is_same_v<E, double>) {
      column<E>(m, "bias", s, [](auto& r) { return r.bias; });
      column<E>(m, "drive", s, [](auto& r) { return r.drive; });
      column<E>(m, "frequency", s, [](auto& r) { return r.frequency; });
      column<E>(m, "imagz", s, [](auto& r) { return r.imagZ; });
      column<E>(m, "param0", s, [](auto& r) { return r.param0; });
      column<E>(m, "param1", s, [](auto& r) { return r.param1; });
      column<E>(m, "phase", s, [](auto& r) { return r.phase; });
      column<E>(m, "realz", s, [](auto& r) { return r.realZ; });
    }
    // "trigger" is uint32 here but uint64 for CoreDemodSample; code that handles both types cannot
    // look for it in the same map.
    if constexpr (std::is_same_v<E, uint32_t>) {
      column<E>(m, "flags", s, [](auto& r) { return r.flags; });
      column<E>(m, "trigger", s, [](auto& r) { return r.trigger; });
    }
    if constexpr (std::is_same_v<E, uint64_t>)
      column<E>(m, "timestamp", s, [](auto& r) { return r.timestamp; });
  }
};

template <>
struct NodeFields<CoreCounterSample> {
  template <class E>
  static void fill(const std::vector<CoreCounterSample>& s, FieldMap<E>& m) {
    using namespace field_detail;
    if constexpr (std::is_same_v<E, uint32_t>) column<E>(m, "trigger", s, [](auto& r) { return r.trigger; });
    if constexpr (std::is_same_v<E, uint64_t>)
      column<E>(m, "timestamp", s, [](auto& r) { return r.timestamp; });
    // The count is kept signed, in a map of its own, so negative counts survive.
    if constexpr (std::is_same_v<E, int32_t>) column<E>(m, "counter", s, [](auto& r) { return r.counter; });
  }
};

template <>
struct NodeFields<CoreTriggerSample> {
  template <class E>
  static void fill(const std::vector<CoreTriggerSample>& s, FieldMap<E>& m) {
    using namespace field_detail;
    if constexpr (std::is_same_v<E, uint32_t>) {
      // Some names in this type have capitals, unlike those of the other types here. HDF5 names
      // are case-sensitive, so changing the spelling would make a different dataset.
      column<E>(m, "awgTrigger", s, [](auto& r) { return r.awgTrigger; });
      column<E>(m, "dio", s, [](auto& r) { return r.dio; });
      column<E>(m, "missedTriggers", s, [](auto& r) { return r.missedTriggers; });
      column<E>(m, "sequenceIndex", s, [](auto& r) { return r.sequenceIndex; });
      column<E>(m, "trigger", s, [](auto& r) { return r.trigger; });
    }
    if constexpr (std::is_same_v<E, uint64_t>) {
      column<E>(m, "sampleTick", s, [](auto& r) { return r.sampleTick; });
      column<E>(m, "timestamp", s, [](auto& r) { return r.timestamp; });
    }
  }
};

}  // namespace orvex::hdf5
