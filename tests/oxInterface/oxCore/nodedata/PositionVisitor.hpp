/*
 * Turns the type dispatch of a node into a number that a test can compare. A node's accept calls
 * the overload for its own type, and that overload appends its fixed position to one list. The
 * list grows over several accept calls, so it shows both which operations ran and in what order.
 * The factory test compares these numbers with its own table, so a changed position here has to be
 * changed there too.
 */
#pragma once
// A visitor that records the position of every operation called, so a test
// can tell which node type a node dispatches as.

#include "oxInterface/oxCore/nodedata/OxNode.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace orvex {

// Records the position of every operation called.
class PositionVisitor : public CoreNodeVisitor {
 public:
  // Nothing empties this list between calls. A test that expects a single entry needs a new
  // visitor for each node.
  std::vector<int> reached;
  void visit(OxNodeNone&) override { reached.push_back(0); }
  void visit(oxData<CoreString>&) override { reached.push_back(1); }
  void visit(oxData<std::string>&) override { reached.push_back(2); }
  void visit(oxData<CoreInteger>&) override { reached.push_back(3); }
  // This overload takes a null pointer and no node. It keeps position 4 occupied, so the numbers
  // after it stay in step with the order of the operations.
  void visit(std::nullptr_t) override { reached.push_back(4); }
  void visit(oxData<CoreDemodSample>&) override { reached.push_back(5); }
  void visit(oxData<CoreAuxInSample>&) override { reached.push_back(6); }
  void visit(oxData<CoreDioSample>&) override { reached.push_back(7); }
  void visit(oxData<CoreDouble>&) override { reached.push_back(8); }
  void visit(oxData<CoreComplex>&) override { reached.push_back(9); }
  void visit(oxData<CorePwaWave>&) override { reached.push_back(10); }
  void visit(oxData<CoreScopeWave>&) override { reached.push_back(11); }
  void visit(oxData<CoreTreeChange>&) override { reached.push_back(12); }
  void visit(oxData<CoreSweeperWave>&) override { reached.push_back(13); }
  void visit(oxData<CoreSpectrumWave>&) override { reached.push_back(14); }
  void visit(oxData<CoreAdvisorWave>&) override { reached.push_back(15); }
  void visit(oxData<CoreAsyncReply>&) override { reached.push_back(16); }
  void visit(oxData<CoreVectorData>&) override { reached.push_back(17); }
  void visit(oxData<CoreImpedanceSample>&) override { reached.push_back(18); }
  void visit(oxData<CoreCounterSample>&) override { reached.push_back(19); }
  void visit(oxData<CoreTriggerSample>&) override { reached.push_back(20); }
  void visit(oxData<TrqWaveformVectorData>&) override { reached.push_back(21); }
  void visit(oxData<TrqResultLoggerVectorData>&) override { reached.push_back(22); }
  void visit(oxData<TrqScopeVectorData>&) override { reached.push_back(23); }
  void visit(oxData<TrqDemodulatorVectorData>&) override { reached.push_back(24); }
};

}  // namespace orvex
