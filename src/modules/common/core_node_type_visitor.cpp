#include "modules/common/core_node_type_visitor.hpp"

#include "oxInterface/oxCore/nodedata/OxData.hpp"

namespace orvex {

namespace {
int32_t timedOr(const OxNode& node, int32_t untimed, int32_t timed) {
  return node.timestamped() ? timed : untimed;
}
}  // namespace

void CoreNodeTypeVisitor::visit(oxData<CoreString>& node) { type_ = timedOr(node, 7, 38); }
void CoreNodeTypeVisitor::visit(oxData<std::string>& node) { type_ = timedOr(node, 7, 38); }
void CoreNodeTypeVisitor::visit(oxData<CoreInteger>& node) { type_ = timedOr(node, 2, 33); }
void CoreNodeTypeVisitor::visit(oxData<CoreDouble>& node) { type_ = timedOr(node, 1, 32); }
void CoreNodeTypeVisitor::visit(oxData<CoreScopeWave>& node) { type_ = timedOr(node, 4, 36); }
void CoreNodeTypeVisitor::visit(oxData<CoreTreeChange>& node) { type_ = timedOr(node, 16, 48); }

int32_t nodeValueTypeOf(OxNode& node) {
  CoreNodeTypeVisitor visitor;
  node.accept(visitor);
  return visitor.type();
}

}  // namespace orvex
