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

void MATVisitor::visit(OxNodeNone&) { result = std::make_shared<MATArray<unsigned char>>(); }
// No node type dispatches here: there is no node to convert.
void MATVisitor::visit(std::nullptr_t) { result = std::make_shared<MATArray<unsigned char>>(); }

template <class T>
void MATVisitor::visitNode(oxData<T>& node) {
  result = nodeToElement(node, isSettingRecord<T>);
}

}  // namespace orvex::mat

namespace orvex {
template class ForwardingNodeVisitor<mat::MATVisitor>;
}  // namespace orvex
