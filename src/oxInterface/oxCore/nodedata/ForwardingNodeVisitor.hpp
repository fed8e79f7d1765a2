#pragma once
// The node visitor of the save writers: every record type a writer saves is
// forwarded to the writer's own `visitNode(oxData<T>&)`, so that a writer
// states only what it does differently per type (by overload or trait).
// The TRQ vector-data nodes are not forwarded: no writer has a form for
// them, so they keep CoreNodeVisitor's no-ops.
//
// The forwarders reach `visitNode` templates that a writer defines in its
// own source file, so a writer declares `extern template class
// ForwardingNodeVisitor<Writer>;` in its header and instantiates it at the
// end of that source file.

#include "oxInterface/oxCore/nodedata/OxNode.hpp"

#include <string>
#include <type_traits>

namespace orvex {

// Record types of settings: where a setting node's chunk holds no records,
// a save may write the node's last value instead.
template <class T>
inline constexpr bool isSettingRecord =
    std::is_same_v<T, CoreString> || std::is_same_v<T, std::string> || std::is_same_v<T, CoreInteger> ||
    std::is_same_v<T, CoreDouble> || std::is_same_v<T, CoreComplex>;

template <class Derived>
class ForwardingNodeVisitor : public CoreNodeVisitor {
 public:
  using CoreNodeVisitor::visit;
  void visit(oxData<CoreString>& node) override { self().visitNode(node); }
  void visit(oxData<std::string>& node) override { self().visitNode(node); }
  void visit(oxData<CoreInteger>& node) override { self().visitNode(node); }
  void visit(oxData<CoreDemodSample>& node) override { self().visitNode(node); }
  void visit(oxData<CoreAuxInSample>& node) override { self().visitNode(node); }
  void visit(oxData<CoreDioSample>& node) override { self().visitNode(node); }
  void visit(oxData<CoreDouble>& node) override { self().visitNode(node); }
  void visit(oxData<CoreComplex>& node) override { self().visitNode(node); }
  void visit(oxData<CorePwaWave>& node) override { self().visitNode(node); }
  void visit(oxData<CoreScopeWave>& node) override { self().visitNode(node); }
  void visit(oxData<CoreTreeChange>& node) override { self().visitNode(node); }
  void visit(oxData<CoreSweeperWave>& node) override { self().visitNode(node); }
  void visit(oxData<CoreSpectrumWave>& node) override { self().visitNode(node); }
  void visit(oxData<CoreAdvisorWave>& node) override { self().visitNode(node); }
  void visit(oxData<CoreAsyncReply>& node) override { self().visitNode(node); }
  void visit(oxData<CoreVectorData>& node) override { self().visitNode(node); }
  void visit(oxData<CoreImpedanceSample>& node) override { self().visitNode(node); }
  void visit(oxData<CoreCounterSample>& node) override { self().visitNode(node); }
  void visit(oxData<CoreTriggerSample>& node) override { self().visitNode(node); }

 protected:
  ~ForwardingNodeVisitor() = default;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace orvex
