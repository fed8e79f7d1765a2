#pragma once
// Node data as MAT elements: the pieces every node type shares (which chunks
// of a node are written, the shape of per-sample arrays, the chunk header and
// timing structs, scalar makers) and one chunk conversion per record type.
// Every element made here has an empty name; the enclosing struct names it.

#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_base.hpp"
#include "oxInterface/oxCore/mat/mat_cell.hpp"
#include "oxInterface/oxCore/mat/mat_struct.hpp"
#include "oxInterface/oxCore/nodedata/OxDataChunk.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvex::mat {

MATElement makeUInt64Scalar(std::uint64_t value);
MATElement makeUInt32Scalar(std::uint32_t value);
MATElement makeUInt8Scalar(std::uint8_t value);
MATElement makeDoubleScalar(double value);
MATElement makeLogicalScalar(bool value);
MATElement makeText(const std::string& text);

// A struct of rows x cols whose field names are the first `count` entries of
// the table.
std::shared_ptr<MATStruct> makeStruct(const std::string& name, std::uint64_t rows, std::uint64_t cols,
                                      std::size_t count, const char* const* names);
template <std::size_t N>
std::shared_ptr<MATStruct> makeStruct(const std::string& name, std::uint64_t rows, std::uint64_t cols,
                                      const char* const (&names)[N]) {
  return makeStruct(name, rows, cols, N, names);
}

// The 25 fields of a chunk header, "moduleFlags" the one name with a capital.
MATElement makeHeaderElement(const ChunkHeader& header);
// The sample-loss indicators of a chunk; logs a warning for data loss and
// one for an invalid timestamp delta.
MATElement makeTimeElement(const ContinuousTime& timing);
// A chunk without a header is written with an all-zero one.
MATElement makeHeaderElement(const std::shared_ptr<ChunkHeader>& header);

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

// One field of every sample of a chunk, in the arrays' column-major order.
template <class V, class R, class Get>
std::vector<V> gather(const std::vector<R>& samples, const SampleMatrix& shape, Get get) {
  std::vector<V> values;
  values.reserve(shape.size());
  if (shape.rows == 1) {
    for (const R& sample : samples) values.push_back(static_cast<V>(get(sample)));
  } else {
    for (std::size_t k = 0; k < shape.size(); ++k)
      values.push_back(static_cast<V>(get(samples[shape.sampleAt(k)])));
  }
  return values;
}

// An array of the class of its own value type.
template <class V>
MATElement makeArray(std::uint64_t rows, std::uint64_t cols, std::vector<V> values) {
  return std::make_shared<MATArray<V>>("", rows, cols, MATTypeOf<V>::arrayClass, std::move(values));
}
template <class V>
MATElement makeRow(std::vector<V> values) {
  const std::uint64_t n = values.size();
  return makeArray<V>(1, n, std::move(values));
}
template <class V>
MATElement makeComplexArray(std::uint64_t rows, std::uint64_t cols, std::vector<V> real,
                            std::vector<V> imag) {
  return std::make_shared<MATArray<V>>("", rows, cols, MATTypeOf<V>::arrayClass, std::move(real),
                                       std::move(imag));
}

// A 1 x 1 struct of the field table whose first two fields, "header" and
// "timestamp", are set from the chunk; the timestamps take the given shape.
template <class T, std::size_t N>
std::shared_ptr<MATStruct> sampleStruct(const oxDataChunk<T>& chunk, const SampleMatrix& shape,
                                        const char* const (&names)[N]) {
  auto s = makeStruct("", 1, 1, names);
  s->setField(0, 0, 0, makeHeaderElement(chunk.header));
  s->setField(0, 0, 1,
              makeArray(shape.rows, shape.cols,
                        gather<unsigned long long>(chunk.data, shape, [](auto& r) { return r.timestamp; })));
  return s;
}

// Stores one element of a cell, refusing a position beyond its entries.
void setCellElement(MATCell& cell, std::uint64_t index, MATElement element);

// The chunk conversions; `timestamped` is the node's flag, read by the scope
// conversion only.
MATElement chunkToElement(const oxDataChunk<CoreString>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<std::string>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreInteger>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<std::uint64_t>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreDemodSample>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreAuxInSample>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreDioSample>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreDouble>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreComplex>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CorePwaWave>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreScopeWave>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreTreeChange>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreSweeperWave>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreSpectrumWave>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreAdvisorWave>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreAsyncReply>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreVectorData>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreImpedanceSample>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreCounterSample>& chunk, bool timestamped);
MATElement chunkToElement(const oxDataChunk<CoreTriggerSample>& chunk, bool timestamped);

// The value of one vector record by its element type; bytes that fill no
// whole element are left out.
MATElement vectorValueToElement(std::uint32_t elementType, const std::vector<std::uint8_t>& bytes);

// Which chunks of a node are written: none for a node without chunks (the
// empty element), every chunk as one cell entry for a module's node, else
// the newest chunk, or, when `useLastValue` and that chunk is empty, the
// node's last value as a chunk of one sample under an all-zero header.
template <class T>
MATElement nodeToElement(const oxData<T>& node, bool useLastValue) {
  const auto& chunks = node.chunks();
  if (chunks.empty()) return std::make_shared<MATArray<unsigned char>>();
  if (node.moduleNode()) {
    if (chunks.size() == 1 && chunks.front()->data.empty()) return std::make_shared<MATCell>("", 0, 0);
    auto cell = std::make_shared<MATCell>("", 1, chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i)
      setCellElement(*cell, i, chunkToElement(*chunks[i], node.timestamped()));
    return cell;
  }
  const oxDataChunk<T>& newest = *chunks.back();
  if (newest.data.empty() && useLastValue) {
    oxDataChunk<T> stand;
    stand.pushBack(node.lastValue());
    return chunkToElement(stand, node.timestamped());
  }
  return chunkToElement(newest, node.timestamped());
}

}  // namespace orvex::mat
