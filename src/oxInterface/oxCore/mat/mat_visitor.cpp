#include "oxInterface/oxCore/mat/mat_visitor.hpp"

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
#include "oxInterface/oxCore/mat/mat_convert.hpp"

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
