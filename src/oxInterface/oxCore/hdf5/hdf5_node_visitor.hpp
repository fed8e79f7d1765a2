#pragma once
// Visits one node of a save twice: once to collect the created timestamps of
// its chunks, which order the passes, and once per pass to write the chunk
// that belongs to the pass into its chunk group.

#include "oxInterface/oxCore/hdf5/hdf5_file_creator.hpp"
#include "oxInterface/oxCore/nodedata/ForwardingNodeVisitor.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

class HDF5CoreNodeVisitor final : public ForwardingNodeVisitor<HDF5CoreNodeVisitor> {
 public:
  using IndexLists = std::map<std::string, std::vector<int64_t>>;

  // Without a file creator the visitor collects; with one it writes.
  HDF5CoreNodeVisitor(std::string nodePath, std::shared_ptr<HDF5FileCreator> fileCreator, bool collecting);

  // Collect pass: module nodes give the created timestamp of every chunk in
  // chunk order, other nodes the one value 0.
  const std::vector<uint64_t>& chunkTimestamps() const noexcept { return chunkTimestamps_; }

  // Write pass: the pass positions of every module node's chunks, the pass
  // and the number of its chunk group.
  void setPass(const IndexLists* chunkIndices, int64_t passIndex, int64_t groupNumber) noexcept {
    chunkIndices_ = chunkIndices;
    passIndex_ = passIndex;
    groupNumber_ = groupNumber;
  }

  // "/" + group number as %03d + node path.
  static std::string groupPath(int64_t groupNumber, const std::string& nodePath);

 private:
  friend class ForwardingNodeVisitor<HDF5CoreNodeVisitor>;
  template <class T>
  void visitNode(const oxData<T>& node);
  template <class T>
  static std::vector<uint64_t> collectChunkTimestamps(const oxData<T>& node);
  template <class T>
  void writeChunkFields(const std::vector<T>& samples, const std::string& groupPath, uint64_t rows);
  template <class T>
  void writeEmptyChunkFields(const oxData<T>& node, const std::string& groupPath);
  void writeSweeperHeader(const CoreSweeperWave& wave, const std::string& groupPath);

  std::string nodePath_;
  std::shared_ptr<HDF5FileCreator> fileCreator_;
  bool collecting_;
  std::vector<uint64_t> chunkTimestamps_;
  const IndexLists* chunkIndices_ = nullptr;
  int64_t passIndex_ = 0;
  int64_t groupNumber_ = 0;
};

extern template class ForwardingNodeVisitor<HDF5CoreNodeVisitor>;

}  // namespace orvex
