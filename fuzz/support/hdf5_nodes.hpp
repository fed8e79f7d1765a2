#pragma once
// The nodes that the HDF5 target saves into the file it is given, and that
// the seed writer saves to make that file: a streamed and a module
// demodulator node of one chunk each.

#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"

#include <memory>

namespace orvex::fuzz {

inline CoreNodeTree hdf5Nodes() {
  CoreNodeTree tree;
  for (const bool module : {false, true}) {
    auto node = std::make_shared<oxData<CoreDemodSample>>(true);
    node->setModuleNodeFlag(module);
    node->growBy(1);
    auto& chunk = *node->chunks().back();
    chunk.header = std::make_shared<ChunkHeader>();
    chunk.header->createdTimestamp = 1;
    chunk.data.resize(4);
    for (uint64_t t = 0; t < chunk.data.size(); ++t) chunk.data[t].timestamp = t + 1;
    tree.insert(module ? "/dev8/demods/1/sample" : "/dev8/demods/0/sample", node);
  }
  return tree;
}

}  // namespace orvex::fuzz
