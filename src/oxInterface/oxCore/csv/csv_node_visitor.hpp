#pragma once
// Walks the chunks of one node and writes its rows into the node's CSV files.

#include "oxInterface/oxCore/nodedata/ForwardingNodeVisitor.hpp"

#include <memory>

namespace orvex::csv {

class CSVFile;

class CSVNodeVisitor final : public ForwardingNodeVisitor<CSVNodeVisitor> {
 public:
  explicit CSVNodeVisitor(std::shared_ptr<CSVFile> file) : file_(std::move(file)) {}

  // Visits the node and closes both files, also when the visit fails; a
  // failure to close is raised unless the visit had failed already.
  void write(OxNode& node);

 private:
  friend class ForwardingNodeVisitor<CSVNodeVisitor>;
  template <class T>
  void visitNode(oxData<T>& node);
  // Scope waves take their row form from the node.
  void visitNode(oxData<CoreScopeWave>& node);
  template <class T, class Write>
  void writeChunks(oxData<T>& node, bool lastValueType, Write write);

  std::shared_ptr<CSVFile> file_;
};

}  // namespace orvex::csv

namespace orvex {
extern template class ForwardingNodeVisitor<csv::CSVNodeVisitor>;
}  // namespace orvex
