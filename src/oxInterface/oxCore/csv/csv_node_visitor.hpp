#pragma once
// Walks the chunks of one node and writes its rows into the node's CSV files.

#include "oxInterface/oxCore/OxNode.hpp"

#include <memory>

namespace orvex::csv {

class CSVFile;

class CSVNodeVisitor final : public CoreNodeVisitor {
 public:
  explicit CSVNodeVisitor(std::shared_ptr<CSVFile> file) : file_(std::move(file)) {}

  // Visits the node and closes both files, also when the visit fails; a
  // failure to close is raised unless the visit had failed already.
  void write(OxNode& node);

  void visit(oxData<CoreString>& node) override;
  void visit(oxData<std::string>& node) override;
  void visit(oxData<CoreInteger>& node) override;
  void visit(oxData<CoreDemodSample>& node) override;
  void visit(oxData<CoreAuxInSample>& node) override;
  void visit(oxData<CoreDioSample>& node) override;
  void visit(oxData<CoreDouble>& node) override;
  void visit(oxData<CoreComplex>& node) override;
  void visit(oxData<CorePwaWave>& node) override;
  void visit(oxData<CoreScopeWave>& node) override;
  void visit(oxData<CoreTreeChange>& node) override;
  void visit(oxData<CoreSweeperWave>& node) override;
  void visit(oxData<CoreSpectrumWave>& node) override;
  void visit(oxData<CoreAdvisorWave>& node) override;
  void visit(oxData<CoreAsyncReply>& node) override;
  void visit(oxData<CoreVectorData>& node) override;
  void visit(oxData<CoreImpedanceSample>& node) override;
  void visit(oxData<CoreCounterSample>& node) override;
  void visit(oxData<CoreTriggerSample>& node) override;

 private:
  template <class T, class Write>
  void writeChunks(oxData<T>& node, bool lastValueType, Write write);
  template <class T>
  void writeSamples(oxData<T>& node, bool lastValueType);

  std::shared_ptr<CSVFile> file_;
};

}  // namespace orvex::csv
