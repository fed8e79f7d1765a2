#pragma once
// The value-type number of a node, as the walk of a module's read tree
// reports it: the numbering of poll events, with the timestamped form where
// a node type has one.

#include "oxInterface/oxCore/nodedata/OxNode.hpp"

#include <cstdint>

namespace orvex {

class CoreNodeTypeVisitor final : public CoreNodeVisitor {
 public:
  int32_t type() const noexcept { return type_; }

  void visit(OxNodeNone&) override { type_ = 0; }
  void visit(oxData<CoreString>& node) override;
  void visit(oxData<std::string>& node) override;
  void visit(oxData<CoreInteger>& node) override;
  void visit(oxData<CoreDemodSample>&) override { type_ = 3; }
  void visit(oxData<CoreAuxInSample>&) override { type_ = 5; }
  void visit(oxData<CoreDioSample>&) override { type_ = 6; }
  void visit(oxData<CoreDouble>& node) override;
  void visit(oxData<CoreComplex>&) override { type_ = 34; }
  void visit(oxData<CorePwaWave>&) override { type_ = 8; }
  void visit(oxData<CoreScopeWave>& node) override;
  void visit(oxData<CoreTreeChange>& node) override;
  void visit(oxData<CoreSweeperWave>&) override { type_ = 64; }
  void visit(oxData<CoreSpectrumWave>&) override { type_ = 65; }
  void visit(oxData<CoreAdvisorWave>&) override { type_ = 66; }
  void visit(oxData<CoreAsyncReply>&) override { type_ = 50; }
  void visit(oxData<CoreVectorData>&) override { type_ = 67; }
  void visit(oxData<CoreImpedanceSample>&) override { type_ = 68; }
  void visit(oxData<CoreCounterSample>&) override { type_ = 46; }
  void visit(oxData<CoreTriggerSample>&) override { type_ = 47; }

 private:
  int32_t type_ = 0;
};

// The number for one node.
int32_t nodeValueTypeOf(OxNode& node);

}  // namespace orvex
