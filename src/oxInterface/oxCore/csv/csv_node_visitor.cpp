/*
 * Turns one node into CSV rows and a structure entry. write() passes the visitor to the node's
 * accept(), visitNode() chooses the row writer and entry kind for the record type, and
 * writeChunks() walks the chunks. All of them work on one shared CSVFile, whose counters supply
 * the entry, so the entry is added only after the last chunk is written.
 */
#include "oxInterface/oxCore/csv/csv_node_visitor.hpp"

#include "oxInterface/oxCore/csv/csv_file.hpp"
#include "oxInterface/oxCore/csv/csv_rows.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"

#include <optional>
#include <string>
#include <type_traits>

namespace orvex::csv {

namespace {

// The entry of a node type in the structure file; the PWA, sweeper,
// spectrum, advisor and vector-data nodes have none.
template <class T>
constexpr std::optional<CsvNodeKind> structureKind() {
  // Decided at compile time, because visitNode() tests the result in an if constexpr.
  // CoreScopeWave is not in the chain, since its own visitNode() overload adds the entry.
  if constexpr (std::is_same_v<T, CoreString>) return CsvNodeKind::coreString;
  if constexpr (std::is_same_v<T, std::string>) return CsvNodeKind::byteString;
  if constexpr (std::is_same_v<T, CoreInteger>) return CsvNodeKind::coreInteger;
  if constexpr (std::is_same_v<T, CoreDemodSample>) return CsvNodeKind::demodSample;
  if constexpr (std::is_same_v<T, CoreAuxInSample>) return CsvNodeKind::auxInSample;
  if constexpr (std::is_same_v<T, CoreDioSample>) return CsvNodeKind::dioSample;
  if constexpr (std::is_same_v<T, CoreDouble>) return CsvNodeKind::coreDouble;
  if constexpr (std::is_same_v<T, CoreComplex>) return CsvNodeKind::coreComplex;
  if constexpr (std::is_same_v<T, CoreTreeChange>) return CsvNodeKind::treeChange;
  if constexpr (std::is_same_v<T, CoreAsyncReply>) return CsvNodeKind::asyncReply;
  if constexpr (std::is_same_v<T, CoreImpedanceSample>) return CsvNodeKind::impedanceSample;
  if constexpr (std::is_same_v<T, CoreCounterSample>) return CsvNodeKind::counterSample;
  if constexpr (std::is_same_v<T, CoreTriggerSample>) return CsvNodeKind::triggerSample;
  return std::nullopt;
}

}  // namespace

void CSVNodeVisitor::write(OxNode& node) {
  try {
    node.accept(*this);
  } catch (...) {
    // The visit's own failure is the one to report; files it made go.
    file_->discardFiles();
    throw;
  }
  // Stands outside the try block, so a failing close reaches the caller directly and does not lead
  // to discardFiles().
  file_->closeFiles();
}

template <class T, class Write>
void CSVNodeVisitor::writeChunks(oxData<T>& node, bool lastValueType, Write write) {
  CSVFile& file = *file_;
  file.createDirectory();
  for (const auto& chunk : node.chunks()) {
    if (!chunk->data.empty()) {
      file.openDataFile();
      uint64_t count = 0;
      for (const T& record : chunk->data) {
        write(record);
        file.updateFileSize();
        ++count;
      }
      file.addChunkSize(count);
      if (node.moduleNode()) file.writeChunkHeader(count, chunk->timing, chunk->header.get());
      // Only a chunk that wrote rows gets here: sample chunks of 3, 0 and 2 records add the sizes
      // 3 and 2, and the empty one neither opens a file nor moves to a next chunk.
      file.nextChunk();
    } else if (lastValueType && node.holdsLastValue() && !file.headerWritten()) {
      // The value the node kept stands in for its empty chunks; a node never
      // given one has none to write, and its blank record is no sample.
      file.openDataFile();
      write(node.lastValue());
      file.updateFileSize();
      // Sets the flag tested in the condition above, so further empty chunks do not repeat the
      // last value while it stays set.
      file.setHeaderWritten(true);
      file.addChunkSize(1);
      file.nextChunk();
    }
  }
}

template <class T>
void CSVNodeVisitor::visitNode(oxData<T>& node) {
  writeChunks(node, isSettingRecord<T>, [this](const T& record) { writeRecord(*file_, record); });
  constexpr std::optional<CsvNodeKind> kind = structureKind<T>();
  if constexpr (kind.has_value()) file_->addStructureEntry(*kind, node.timestamped());
}

// Passes false for lastValueType, so an empty scope chunk writes nothing. The same flag selects
// the row form and the entry's column list, which keeps the two in step.
void CSVNodeVisitor::visitNode(oxData<CoreScopeWave>& node) {
  const bool fullForm = node.timestamped();
  writeChunks(node, false,
              [this, fullForm](const CoreScopeWave& wave) { writeScopeWave(*file_, wave, fullForm); });
  file_->addStructureEntry(CsvNodeKind::scopeWave, fullForm);
}

}  // namespace orvex::csv

namespace orvex {
// Provides the instantiation the header declares extern. It stands after the visitNode()
// definitions because the compiler needs their bodies here.
template class ForwardingNodeVisitor<csv::CSVNodeVisitor>;
}  // namespace orvex
