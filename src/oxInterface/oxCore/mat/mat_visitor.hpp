#pragma once
// The visitor that turns one node into its MAT element.

#include "oxInterface/oxCore/OxNode.hpp"
#include "oxInterface/oxCore/mat/mat_base.hpp"

#include <cstddef>
#include <string>

namespace orvex::mat {

// Every operation but those of the TRQ vector-data nodes, which have no
// conversion, replaces `result` with the element of the visited node.
class MATVisitor : public CoreNodeVisitor {
 public:
  void visit(OxNodeNone&) override;
  void visit(oxData<CoreString>& node) override;
  void visit(oxData<std::string>& node) override;
  void visit(oxData<CoreInteger>& node) override;
  void visit(std::nullptr_t) override;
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
  using CoreNodeVisitor::visit;

  MATElement result;
};

}  // namespace orvex::mat
