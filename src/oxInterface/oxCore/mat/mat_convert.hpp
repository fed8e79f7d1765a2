#pragma once
// Node data as MAT elements: the pieces every node type shares (which chunks
// of a node are written, the shape of per-sample arrays, the chunk header and
// timing structs, scalars) and one chunk conversion per record type. The
// conversions emit their elements (mat_emitter.hpp); the element-tree forms
// below build the same elements as a tree. Every element has the empty name
// unless it is the field of a struct.

#include "oxInterface/oxCore/mat/mat_base.hpp"
#include "oxInterface/oxCore/mat/mat_emitter.hpp"
#include "oxInterface/oxCore/mat/mat_tree_builder.hpp"
#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::mat {

// Scalars: unsigned values of up to 32 bits travel in the small form of
// their data tag, 64-bit ones and doubles in a data part of their own.
inline void emitUInt64Scalar(MATEmitter& e, std::uint64_t value) { emitScalar<unsigned long long>(e, value); }
inline void emitUInt32Scalar(MATEmitter& e, std::uint32_t value) { emitScalar<unsigned int>(e, value); }
inline void emitUInt8Scalar(MATEmitter& e, std::uint8_t value) { emitScalar<unsigned char>(e, value); }
inline void emitDoubleScalar(MATEmitter& e, double value) { emitScalar<double>(e, value); }
// The same as scalars of a run (emitScalars()).
inline Scalar uint64Scalar(std::uint64_t value) { return scalarOf<unsigned long long>(value); }
inline Scalar uint32Scalar(std::uint32_t value) { return scalarOf<unsigned int>(value); }
inline Scalar uint8Scalar(std::uint8_t value) { return scalarOf<unsigned char>(value); }
inline Scalar doubleScalar(double value) { return scalarOf<double>(value); }

// The 25 fields of a chunk header, "moduleFlags" the one name with a capital.
void emitHeader(MATEmitter& e, const ChunkHeader& header);
// A chunk without a header is written with an all-zero one.
void emitHeader(MATEmitter& e, const std::shared_ptr<ChunkHeader>& header);
// The sample-loss indicators of a chunk; logs a warning for data loss and
// one for an invalid timestamp delta.
void emitTime(MATEmitter& e, const ContinuousTime& timing);

// Rows and columns of the arrays that hold one value per sample: one row of
// all samples, or the chunk's grid when it holds exactly that many samples.
struct SampleMatrix {
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  // Sample behind position k of the arrays' column-major order.
  std::size_t sampleAt(std::size_t k) const { return static_cast<std::size_t>((k % rows) * cols + k / rows); }
  std::size_t size() const { return static_cast<std::size_t>(rows * cols); }
};
SampleMatrix sampleMatrix(std::size_t count, const ChunkHeader* header);

// One field of every sample of a chunk, in the arrays' column-major order,
// as the array of that shape.
template <class V, class R, class Get>
void emitGathered(MATEmitter& e, const std::vector<R>& samples, const SampleMatrix& shape, Get get) {
  const bool row = shape.rows == 1;
  const auto source = computedSource<V>(row ? samples.size() : shape.size(), [&](std::uint64_t k) {
    return get(samples[row ? static_cast<std::size_t>(k) : shape.sampleAt(static_cast<std::size_t>(k))]);
  });
  emitMatrix<V>(e, shape.rows, shape.cols, source);
}

// Opens the 1 x 1 struct of the field table whose first two fields,
// "header" and "timestamp", come from the chunk (the timestamps in the
// given shape); the caller emits the other fields and ends the struct.
template <class T>
void beginSampleStruct(MATEmitter& e, const oxDataChunk<T>& chunk, const SampleMatrix& shape,
                       const FieldNames& names) {
  e.beginStruct(1, 1, names);
  emitHeader(e, chunk.header);
  emitGathered<unsigned long long>(e, chunk.data, shape, [](auto& r) { return r.timestamp; });
}

// The chunk conversions; `timestamped` is the node's flag, read by the scope
// conversion only.
void emitChunk(MATEmitter& e, const oxDataChunk<CoreString>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<std::string>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreInteger>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<std::uint64_t>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreDemodSample>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreAuxInSample>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreDioSample>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreDouble>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreComplex>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CorePwaWave>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreScopeWave>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreTreeChange>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreSweeperWave>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreSpectrumWave>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreAdvisorWave>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreAsyncReply>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreVectorData>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreImpedanceSample>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreCounterSample>& chunk, bool timestamped);
void emitChunk(MATEmitter& e, const oxDataChunk<CoreTriggerSample>& chunk, bool timestamped);

// The value of one vector record by its element type; bytes that fill no
// whole element are left out.
void emitVectorValue(MATEmitter& e, std::uint32_t elementType, const std::vector<std::uint8_t>& bytes);

// Asks for the samples of a chunk's records ahead of their copy into the
// file: a module's history is a chunk per record, each record's samples
// in a block of their own that is long out of the caches when the save
// comes to it, and the copy waited for them line by line. Records of other
// types are not asked for.
template <class T>
void prefetchValues(const oxDataChunk<T>& /*chunk*/) noexcept {}
void prefetchValues(const oxDataChunk<CoreScopeWave>& chunk) noexcept;

// Which chunks of a node are written: none for a node without chunks (the
// empty element), every chunk as one cell entry for a module's node, else
// the newest chunk, or, when `useLastValue` and that chunk is empty, the
// node's last value as a chunk of one sample under an all-zero header.
template <class T>
void emitNode(MATEmitter& e, const oxData<T>& node, bool useLastValue) {
  const auto& chunks = node.chunks();
  if (chunks.empty()) {
    e.empty();
    return;
  }
  if (node.moduleNode()) {
    if (chunks.size() == 1 && chunks.front()->data.empty()) {
      e.beginCell(0, 0);
      e.end();
      return;
    }
    e.beginCell(1, chunks.size());
    const bool ahead = e.readsValues();
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      if (ahead && k + 1 < chunks.size()) prefetchValues(*chunks[k + 1]);
      emitChunk(e, *chunks[k], node.timestamped());
    }
    e.end();
    return;
  }
  const oxDataChunk<T>& newest = *chunks.back();
  if (newest.data.empty() && useLastValue) {
    oxDataChunk<T> stand;
    stand.pushBack(node.lastValue());
    emitChunk(e, stand, node.timestamped());
    return;
  }
  emitChunk(e, newest, node.timestamped());
}

// The same elements as trees, for the users of the element model.
template <class Emit>
MATElement buildElement(Emit&& emit) {
  MATTreeBuilder builder;
  emit(builder);
  return builder.result();
}
MATElement makeUInt32Scalar(std::uint32_t value);
MATElement makeUInt8Scalar(std::uint8_t value);
MATElement makeHeaderElement(const ChunkHeader& header);
MATElement vectorValueToElement(std::uint32_t elementType, const std::vector<std::uint8_t>& bytes);
template <class T>
MATElement chunkToElement(const oxDataChunk<T>& chunk, bool timestamped) {
  return buildElement([&](MATEmitter& e) { emitChunk(e, chunk, timestamped); });
}
template <class T>
MATElement nodeToElement(const oxData<T>& node, bool useLastValue) {
  return buildElement([&](MATEmitter& e) { emitNode(e, node, useLastValue); });
}

}  // namespace orvex::mat
