/*
 * Writes the samples of a node into its HDF5 group, one chunk per pass, or gathers the chunk
 * timestamps that order the passes. The base class forwards a node to visitNode, which either
 * collects and returns, or picks the chunk of the current pass and hands it to the field writers.
 * These split a sample's fields by element type and leave the file access to the HDF5FileCreator.
 * setPass has to come before a write pass: a module node without index lists writes nothing.
 */
#include "oxInterface/oxCore/hdf5/hdf5_node_visitor.hpp"

#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"
#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"
#include "oxInterface/oxCore/signals/CorePwaWave.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreScopeWave.hpp"
#include "oxInterface/oxCore/signals/CoreSpectrumWave.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"
#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace orvex {

namespace {

// An empty value that carries a type as a function argument, so that a generic lambda can get it
// back with decltype(tag)::type.
template <class E>
struct Tag {
  using type = E;
};

// The element types of the file, in the order every node type writes them.
template <class F>
void forEachElementType(F&& f) {
  f(Tag<float>{});
  f(Tag<double>{});
  f(Tag<uint8_t>{});
  f(Tag<uint16_t>{});
  f(Tag<uint32_t>{});
  f(Tag<uint64_t>{});
  f(Tag<int32_t>{});
  f(Tag<int64_t>{});
  f(Tag<std::string>{});
}

// The node type attribute; the other node types write it empty.
template <class T>
constexpr const char* nodeTypeText() {
  if constexpr (std::is_same_v<T, CoreDemodSample>) return "CoreDemodSample";
  if constexpr (std::is_same_v<T, CoreDouble>) return "CoreDouble";
  if constexpr (std::is_same_v<T, CorePwaWave>) return "oxPwaWave";
  if constexpr (std::is_same_v<T, CoreScopeWave>) return "oxScopeWave";
  if constexpr (std::is_same_v<T, CoreSweeperWave>) return "CoreSweeperWave";
  if constexpr (std::is_same_v<T, CoreImpedanceSample>) return "CoreImpedanceSample";
  return "";
}

}  // namespace

HDF5CoreNodeVisitor::HDF5CoreNodeVisitor(std::string nodePath, std::shared_ptr<HDF5FileCreator> fileCreator,
                                         bool collecting)
    : nodePath_(std::move(nodePath)), fileCreator_(std::move(fileCreator)), collecting_(collecting) {}

std::string HDF5CoreNodeVisitor::groupPath(int64_t groupNumber, const std::string& nodePath) {
  char number[32];
  // Three digits are the minimum, not a limit: group 7 gives "/007" and group 1000 gives "/1000".
  // The buffer holds the longest 64-bit number with its sign.
  std::snprintf(number, sizeof number, "/%03lld", static_cast<long long>(groupNumber));
  return number + nodePath;
}

template <class T>
std::vector<uint64_t> HDF5CoreNodeVisitor::collectChunkTimestamps(const oxData<T>& node) {
  if (!node.moduleNode()) return {0};
  // A chunk without a header still gives an entry, 0, so that entry i keeps belonging to chunk i.
  std::vector<uint64_t> stamps;
  stamps.reserve(node.chunks().size());
  for (const auto& chunk : node.chunks())
    stamps.push_back(chunk->header ? chunk->header->createdTimestamp : 0);
  return stamps;
}

template <class T>
void HDF5CoreNodeVisitor::writeChunkFields(const std::vector<T>& samples, const std::string& groupPath,
                                           uint64_t rows) {
  forEachElementType([&](auto tag) {
    using E = typename decltype(tag)::type;
    fileCreator_->writeMap(groupPath, hdf5::fieldMap<T, E>(samples), rows);
  });
}

template <class T>
void HDF5CoreNodeVisitor::writeEmptyChunkFields(const oxData<T>& node, const std::string& groupPath) {
  const bool lastChunkHasSamples = !node.chunks().empty() && !node.chunks().back()->data.empty();
  const std::vector<T> one{lastChunkHasSamples ? node.chunks().back()->data.back() : node.lastValue()};
  // The time stamps go with the first map written, and only with it: a
  // streamed node's datasets must grow alike.
  bool timestampsWritten = false;
  forEachElementType([&](auto tag) {
    using E = typename decltype(tag)::type;
    const hdf5::FieldMap<E> map = hdf5::fieldMap<T, E>(one);
    if (map.empty()) return;
    // The first field name stands for the whole map. If its dataset is already there, an empty
    // chunk adds no row to it.
    if (fileCreator_->file().objectExists(groupPath + "/" + map.begin()->first)) return;
    if (map.count("timestamp") == 0) {
      fileCreator_->writeMap(groupPath, map, 1);
      if (!timestampsWritten) {
        fileCreator_->writeMap(groupPath, hdf5::fieldMap<T, uint64_t>(one), 1);
        timestampsWritten = true;
      }
    } else if (map.size() >= 2) {
      // A map that holds nothing but the timestamp is left out here; it is written only next to a
      // map of values.
      fileCreator_->writeMap(groupPath, map, 1);
    }
  });
}

void HDF5CoreNodeVisitor::writeSweeperHeader(const CoreSweeperWave& wave, const std::string& groupPath) {
  const std::string path = groupPath + "/sweeperheader";
  hdf5::File& file = fileCreator_->file();
  // The header is written once per group; later chunks that land in the same group keep the first
  // one.
  if (file.linkExists(path)) return;
  using P = H5::PredType;
  const H5::CompType type = hdf5::compoundType(16, {{"samplecount", 0, P::NATIVE_UINT64},
                                                    {"flags", 8, P::NATIVE_UINT8},
                                                    {"sampleformat", 9, P::NATIVE_UINT8},
                                                    {"sweepmode", 10, P::NATIVE_UINT8},
                                                    {"bandwidthmode", 11, P::NATIVE_UINT8}});
  // Bytes 0 to 7 take the sample count and 8 to 11 the four single-byte fields, matching the
  // offsets of the compound type. Bytes 12 to 15 stay zero.
  std::array<uint8_t, 16> record{};
  std::memcpy(record.data(), &wave.header.samplecount, 8);
  record[8] = wave.header.flags;
  record[9] = wave.header.sampleformat;
  record[10] = wave.header.sweepmode;
  record[11] = wave.header.bandwidthmode;
  file.writeRecord(path, type, record.data());
}

template <class T>
void HDF5CoreNodeVisitor::visitNode(const oxData<T>& node) {
  // Collecting must return before the file creator is dereferenced below, as a collecting visitor
  // may have none.
  if (collecting_) {
    chunkTimestamps_ = collectChunkTimestamps(node);
    return;
  }
  HDF5FileCreator& creator = *fileCreator_;
  creator.setStreamingNode(!node.moduleNode());
  std::size_t position = 0;
  if (node.moduleNode()) {
    if (chunkIndices_ == nullptr) return;
    const auto found = chunkIndices_->find(nodePath_);
    if (found == chunkIndices_->end()) return;
    const auto& indices = found->second;
    // The place of the pass in the list is the place of the chunk in the node: with the list {0,
    // 2, 3}, pass 2 is found at place 1 and writes the second chunk. A pass that is not listed
    // writes nothing.
    const auto at = std::find(indices.begin(), indices.end(), passIndex_);
    if (at == indices.end()) return;
    position = static_cast<std::size_t>(at - indices.begin());
  } else {
    position = static_cast<std::size_t>(passIndex_);
  }
  // A streamed node uses the pass number directly, so one with a single chunk writes in pass 0 and
  // stops here in later passes.
  if (position >= node.chunks().size()) return;
  const auto& chunk = *node.chunks()[position];
  const std::string group = groupPath(creator.numberedGroups() ? groupNumber_ : 0, nodePath_);
  if (chunk.data.empty()) {
    writeEmptyChunkFields(node, group);
    return;
  }
  const uint64_t rows = chunk.header && chunk.header->gridRows != 0 ? chunk.header->gridRows : 1;
  writeChunkFields(chunk.data, group, rows);
  if (!creator.streamingNode())
    creator.writeChunkHeader(chunk.header ? *chunk.header : ChunkHeader{}, chunk.timing, group);
  if constexpr (std::is_same_v<T, CoreSweeperWave>) writeSweeperHeader(chunk.data.front(), group);
  creator.writeNodeTypeAttributes(group, nodeTypeText<T>(), node.timebase());
  creator.writeFileAttributes();
}

// The header declares this instantiation extern. It has to stand in this file, where the bodies of
// the visitNode template are visible.
template class ForwardingNodeVisitor<HDF5CoreNodeVisitor>;

}  // namespace orvex
