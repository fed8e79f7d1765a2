#include "oxInterface/oxCore/csv/csv_node_visitor.hpp"

#include "oxInterface/oxCore/OxData.hpp"
#include "oxInterface/oxCore/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/OxDataByteArray.hpp"
#include "oxInterface/oxCore/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/OxDataImpedance.hpp"
#include "oxInterface/oxCore/OxDataScalars.hpp"
#include "oxInterface/oxCore/OxDataTreeChange.hpp"
#include "oxInterface/oxCore/OxDataWaves.hpp"
#include "oxInterface/oxCore/VectorDataNodes.hpp"
#include "oxInterface/oxCore/WaveNodes.hpp"
#include "oxInterface/oxCore/csv/csv_file.hpp"
#include "oxInterface/oxCore/csv/csv_rows.hpp"

namespace orvex::csv {

void CSVNodeVisitor::write(OxNode& node) {
  try {
    node.accept(*this);
  } catch (...) {
    try {
      file_->closeFiles();
    } catch (...) {
      // The visit's own failure is the one to report.
    }
    throw;
  }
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
      file.nextChunk();
    } else if (lastValueType && !file.headerWritten()) {
      file.openDataFile();
      write(node.lastValue());
      file.updateFileSize();
      file.setHeaderWritten(true);
      file.addChunkSize(1);
      file.nextChunk();
    }
  }
}

template <class T>
void CSVNodeVisitor::writeSamples(oxData<T>& node, bool lastValueType) {
  writeChunks(node, lastValueType, [this](const T& record) { writeRecord(*file_, record); });
}

void CSVNodeVisitor::visit(oxData<CoreString>& node) {
  writeSamples(node, true);
  file_->addStructureEntry(CsvNodeKind::coreString, node.timestamped());
}

void CSVNodeVisitor::visit(oxData<std::string>& node) {
  writeSamples(node, true);
  file_->addStructureEntry(CsvNodeKind::byteString, node.timestamped());
}

void CSVNodeVisitor::visit(oxData<CoreInteger>& node) {
  writeSamples(node, true);
  file_->addStructureEntry(CsvNodeKind::coreInteger, node.timestamped());
}

void CSVNodeVisitor::visit(oxData<CoreDemodSample>& node) {
  writeSamples(node, false);
  file_->addStructureEntry(CsvNodeKind::demodSample, node.timestamped());
}

void CSVNodeVisitor::visit(oxData<CoreAuxInSample>& node) {
  writeSamples(node, false);
  file_->addStructureEntry(CsvNodeKind::auxInSample, node.timestamped());
}

void CSVNodeVisitor::visit(oxData<CoreDioSample>& node) {
  writeSamples(node, false);
  file_->addStructureEntry(CsvNodeKind::dioSample, node.timestamped());
}

void CSVNodeVisitor::visit(oxData<CoreDouble>& node) {
  writeSamples(node, true);
  file_->addStructureEntry(CsvNodeKind::coreDouble, node.timestamped());
}

void CSVNodeVisitor::visit(oxData<CoreComplex>& node) {
  writeSamples(node, true);
  file_->addStructureEntry(CsvNodeKind::coreComplex, node.timestamped());
}

void CSVNodeVisitor::visit(oxData<CorePwaWave>& node) { writeSamples(node, false); }

void CSVNodeVisitor::visit(oxData<CoreScopeWave>& node) {
  const bool fullForm = node.timestamped();
  writeChunks(node, false,
              [this, fullForm](const CoreScopeWave& wave) { writeScopeWave(*file_, wave, fullForm); });
  file_->addStructureEntry(CsvNodeKind::scopeWave, fullForm);
}

void CSVNodeVisitor::visit(oxData<CoreTreeChange>& node) {
  writeSamples(node, false);
  file_->addStructureEntry(CsvNodeKind::treeChange, node.timestamped());
}

void CSVNodeVisitor::visit(oxData<CoreSweeperWave>& node) { writeSamples(node, false); }

void CSVNodeVisitor::visit(oxData<CoreSpectrumWave>& node) { writeSamples(node, false); }

void CSVNodeVisitor::visit(oxData<CoreAdvisorWave>& node) { writeSamples(node, false); }

void CSVNodeVisitor::visit(oxData<CoreAsyncReply>& node) {
  writeSamples(node, false);
  file_->addStructureEntry(CsvNodeKind::asyncReply, node.timestamped());
}

void CSVNodeVisitor::visit(oxData<CoreVectorData>& node) { writeSamples(node, false); }

void CSVNodeVisitor::visit(oxData<CoreImpedanceSample>& node) {
  writeSamples(node, false);
  file_->addStructureEntry(CsvNodeKind::impedanceSample, node.timestamped());
}

void CSVNodeVisitor::visit(oxData<CoreCounterSample>& node) {
  writeSamples(node, false);
  file_->addStructureEntry(CsvNodeKind::counterSample, node.timestamped());
}

void CSVNodeVisitor::visit(oxData<CoreTriggerSample>& node) {
  writeSamples(node, false);
  file_->addStructureEntry(CsvNodeKind::triggerSample, node.timestamped());
}

}  // namespace orvex::csv
