#include "oxInterface/oxCore/nodedata/OxNodeFactory.hpp"

#include "api/common/node_value_type.hpp"
#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <string>

namespace orvex {
namespace {

// Byte arrays with a device timestamp are held as strings from this level on.
constexpr int stringNodeLevel = 6;

template <class T>
std::unique_ptr<OxNode> make(bool timestamped) {
  return std::make_unique<oxData<T>>(timestamped);
}

std::unique_ptr<OxNode> makeContainer(uint32_t valueType, OXAPIVersion_enum apiLevel) {
  switch (static_cast<NodeValueType>(valueType)) {
    case NodeValueType::DoubleUntimed: return make<CoreDouble>(false);
    case NodeValueType::IntegerUntimed: return make<CoreInteger>(false);
    case NodeValueType::DemodSample: return make<CoreDemodSample>(true);
    case NodeValueType::ScopeWaveLevel1: return make<CoreScopeWave>(false);
    case NodeValueType::AuxInSample: return make<CoreAuxInSample>(true);
    case NodeValueType::DioSample: return make<CoreDioSample>(true);
    case NodeValueType::ByteArrayUntimed: return make<std::string>(false);
    case NodeValueType::PwaWave: return make<CorePwaWave>(true);
    case NodeValueType::TreeChangeUntimed: return make<CoreTreeChange>(false);
    case NodeValueType::Double: return make<CoreDouble>(true);
    case NodeValueType::Integer: return make<CoreInteger>(true);
    case NodeValueType::Complex: return make<CoreComplex>(true);
    case NodeValueType::ScopeWaveLevel4:
    case NodeValueType::ScopeWaveLevel5: return make<CoreScopeWave>(true);
    case NodeValueType::ByteArray:
      if (static_cast<int>(apiLevel) < stringNodeLevel) return make<std::string>(true);
      return make<CoreString>(true);
    case NodeValueType::CounterSample: return make<CoreCounterSample>(true);
    case NodeValueType::TriggerSample: return make<CoreTriggerSample>(true);
    case NodeValueType::TreeChange: return make<CoreTreeChange>(true);
    case NodeValueType::AsyncReply: return make<CoreAsyncReply>(true);
    case NodeValueType::VectorData: return make<CoreVectorData>(true);
    case NodeValueType::ImpedanceSample: return make<CoreImpedanceSample>(true);
    case NodeValueType::TrqWaveformVector: return make<TrqWaveformVectorData>(true);
    case NodeValueType::TrqResultLoggerVector: return make<TrqResultLoggerVectorData>(true);
    case NodeValueType::TrqScopeVector: return make<TrqScopeVectorData>(true);
    case NodeValueType::TrqDemodulatorVector: return make<TrqDemodulatorVectorData>(true);
    // The result waves have containers, but only the modules that compute
    // them make their nodes; an event never carries them.
    case NodeValueType::NoValue:
    case NodeValueType::SweeperWave:
    case NodeValueType::SpectrumWave:
    case NodeValueType::AdvisorWave: break;
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<OxNode> makeEmptyNode(uint32_t valueType, OXAPIVersion_enum apiLevel) {
  auto node = makeContainer(valueType, apiLevel);
  if (!node) {
    OX_THROW(OXException("Unknown node type (" + std::to_string(valueType) +
                         "). Consider to upgrade the Kelvane API."));
  }
  node->setChunkCount(1);
  return node;
}

std::unique_ptr<OxNode> makeEmptyNodeFromEvent(const OXEvent& event, OXAPIVersion_enum apiLevel) {
  return makeEmptyNode(event.valueType, apiLevel);
}

}  // namespace orvex
