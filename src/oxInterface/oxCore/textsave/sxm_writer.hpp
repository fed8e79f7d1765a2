#pragma once
// SXM scan files of grid chunks: a text header of tagged sections, the bytes
// 0x1A 0x04, then per signal a forward and a backward image of big-endian
// single-precision values. One file per grid chunk of a demodulator, double,
// scope-wave or impedance node; every file replaces its target whole.

#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/save/SaveFileBase.hpp"
#include "oxInterface/oxCore/textsave/file_records.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

struct ChunkHeader;

// The built-in template: the 879-byte header followed by the 54-byte
// data-info row.
extern const char* const kSxmDefaultTemplate;

namespace detail {

using SxmSignals = std::vector<std::pair<std::string, std::string>>;  // name, unit

class SxmFile final : public SaveFileBase {
 public:
  // `name` names the files; the channel of the data-info rows comes from the
  // fourth part of `path` when that is all digits.
  SxmFile(const std::string& name, const std::string& path, const std::string& directory,
          const std::string& baseName);

  // The header with every placeholder but "${data_info}" filled in.
  std::string fillHeader(const std::shared_ptr<ChunkHeader>& header) const;
  std::string dataInfo(uint64_t channel, const SxmSignals& signals) const;
  void writeHeader(const std::shared_ptr<ChunkHeader>& header, const SxmSignals& signals);

  // Writes one grid chunk as the current numbered file and moves to the next
  // number, only once the file is complete. `fill` fills the buffers (one
  // forward and one backward per signal, empty and with their storage).
  template <class Fill>
  void writeChunk(const std::shared_ptr<ChunkHeader>& header, const SxmSignals& signals, std::size_t samples,
                  Fill&& fill);

  std::vector<std::vector<uint32_t>>& channelBuffers() { return channelBuffers_; }
  uint64_t channelIndex() const { return channelIndex_; }
  const std::string& headerTemplate() const { return headerTemplate_; }
  const std::string& rowTemplate() const { return rowTemplate_; }

  // A value as it lies in the file: single precision, most significant byte
  // first.
  static uint32_t fileWord(double value);
  static uint32_t fileWord(float value);
  // The single-direction backward images: the forward image with each
  // complete row of gridCols values present reversed.
  void mirrorRows(uint32_t gridRows, uint32_t gridCols);

 private:
  void beginChunk(const std::shared_ptr<ChunkHeader>& header, const SxmSignals& signals, std::size_t samples);
  void finishChunk();

  std::string headerTemplate_;
  std::string rowTemplate_;
  std::vector<std::vector<uint32_t>> channelBuffers_;
  uint64_t channelIndex_ = 0;
};

template <class Fill>
void SxmFile::writeChunk(const std::shared_ptr<ChunkHeader>& header, const SxmSignals& signals,
                         std::size_t samples, Fill&& fill) {
  beginChunk(header, signals, samples);
  fill(channelBuffers_);
  finishChunk();
}

class WriteNodeToSxm final : public CoreNodeVisitor {
 public:
  explicit WriteNodeToSxm(std::shared_ptr<SxmFile> file) : file_(std::move(file)) {}

  // Writes a file per grid chunk of the node; other node types write
  // nothing. A file not finished when an exception passes is dropped.
  void write(OxNode& node);

  using CoreNodeVisitor::visit;
  void visit(oxData<CoreDemodSample>& node) override;
  void visit(oxData<CoreDouble>& node) override;
  void visit(oxData<CoreScopeWave>& node) override;
  void visit(oxData<CoreImpedanceSample>& node) override;

 private:
  std::shared_ptr<SxmFile> file_;
};

}  // namespace detail

class SxmInterface {
 public:
  SxmInterface(std::string directory, std::string baseName, uint64_t directoryIndex,
               uint64_t firstFileNumber);

  // Writes every node's grid chunks, each node numbering its files from
  // firstFileNumber; returns the largest chunk count among all nodes.
  uint64_t save(const CoreNodeTree& nodes);
  // Whether the last save wrote any file: only grid chunks of the node types
  // that SXM files take make one.
  bool wroteData() const { return wroteData_; }

 private:
  std::string directory_;
  std::string baseName_;
  uint64_t directoryIndex_;
  uint64_t firstFileNumber_;
  // By exact node path: paths that differ only by "." against "_" keep
  // records (and files) of their own.
  textsave::FileRecords<detail::SxmFile> files_;
  bool wroteData_ = false;
};

}  // namespace orvex
