/*
 * Converts a visited node by wrapping its emission in a callable and passing that to give, which
 * either sends it to the emitter in emitter_ or, when there is none, builds an element into
 * result.
 */
#include "oxInterface/oxCore/mat/mat_visitor.hpp"

#include "oxInterface/oxCore/mat/mat_convert.hpp"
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

namespace orvex::mat {

template <class Emit>
void MATVisitor::give(Emit&& emit) {
  // Set before the emission, so it stays true even if that throws.
  emitted_ = true;
  if (emitter_ != nullptr) {
    emit(*emitter_);
  } else {
    result = buildElement(emit);
  }
}

void MATVisitor::visit(OxNodeNone&) {
  // An empty element instead of none still uses up a slot in an open struct or cell, so later
  // values keep their places.
  give([](MATEmitter& e) { e.empty(); });
}
// No node type dispatches here: there is no node to convert.
void MATVisitor::visit(std::nullptr_t) {
  give([](MATEmitter& e) { e.empty(); });
}

template <class T>
void MATVisitor::visitNode(oxData<T>& node) {
  // Whether T is a setting record is fixed at compile time and passed on to emitNode.
  give([&](MATEmitter& e) { emitNode(e, node, isSettingRecord<T>); });
}

}  // namespace orvex::mat

namespace orvex {
// visitNode is defined in this source file, so the visitor is instantiated here, where that
// definition is visible.
template class ForwardingNodeVisitor<mat::MATVisitor>;
}  // namespace orvex
