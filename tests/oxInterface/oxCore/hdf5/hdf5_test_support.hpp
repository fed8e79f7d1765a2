#pragma once
// Nodes to save, and saved files read back by independent readers: h5py
// (through describe_h5.py, as JSON), h5dump and h5ls.

#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvex::hdf5::test {

// Runs a shell command; a failing status fails the test and shows the
// command's error output.
std::string runCommand(const std::string& command);

// The file as h5py reads it.
boost::json::object describe(const std::string& path);
const boost::json::object& dataset(const boost::json::object& file, const std::string& path);
bool hasDataset(const boost::json::object& file, const std::string& path);
std::vector<double> numbers(const boost::json::object& file, const std::string& path);
std::vector<std::string> names(const boost::json::object& file, const std::string& kind);

template <class T>
using NodePtr = std::shared_ptr<oxData<T>>;

// A chunk of samples whose header says it was created at `created`.
template <class T>
void addChunk(oxData<T>& node, uint64_t created, std::vector<T> samples, uint32_t gridRows = 0) {
  node.growBy(1);
  auto& chunk = *node.chunks().back();
  chunk.header = std::make_shared<ChunkHeader>();
  chunk.header->createdTimestamp = created;
  chunk.header->gridRows = gridRows;
  chunk.data = std::move(samples);
}

template <class T>
NodePtr<T> makeNode(bool module) {
  auto node = std::make_shared<oxData<T>>(true);
  node->setModuleNodeFlag(module);
  return node;
}

std::vector<CoreDouble> doubles(uint64_t first, std::size_t count);
std::vector<CoreDemodSample> demodSamples(uint64_t first, std::size_t count);

}  // namespace orvex::hdf5::test
