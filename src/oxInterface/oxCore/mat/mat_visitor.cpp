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

void MATVisitor::visit(oxData<CoreString>& node) { result = nodeToElement(node, true); }
void MATVisitor::visit(oxData<std::string>& node) { result = nodeToElement(node, true); }
void MATVisitor::visit(oxData<CoreInteger>& node) { result = nodeToElement(node, true); }
void MATVisitor::visit(oxData<CoreDemodSample>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreAuxInSample>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreDioSample>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreDouble>& node) { result = nodeToElement(node, true); }
void MATVisitor::visit(oxData<CoreComplex>& node) { result = nodeToElement(node, true); }
void MATVisitor::visit(oxData<CorePwaWave>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreScopeWave>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreTreeChange>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreSweeperWave>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreSpectrumWave>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreAdvisorWave>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreAsyncReply>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreVectorData>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreImpedanceSample>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreCounterSample>& node) { result = nodeToElement(node, false); }
void MATVisitor::visit(oxData<CoreTriggerSample>& node) { result = nodeToElement(node, false); }

}  // namespace orvex::mat
