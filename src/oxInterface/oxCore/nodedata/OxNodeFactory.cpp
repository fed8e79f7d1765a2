/*
 * Maps a numeric value type and API level to a concrete node container, and uses that one mapping
 * both to create nodes and to test existing ones. A single switch picks the container and hands
 * it, as an empty tag with a timestamp flag, to a callable given by the caller. Creation and the
 * type test thus cannot disagree about which container belongs to a value type. A new value type
 * needs its case in the switch, and its container's header included here.
 */
#include "oxInterface/oxCore/nodedata/OxNodeFactory.hpp"

#include "api/common/node_value_type.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <string>

namespace orvex {
namespace {

// Byte arrays with a device timestamp are held as strings from this level on.
constexpr int stringNodeLevel = 6;

// An empty tag that carries a container type as a function argument, so a generic lambda can read
// the type from it without a node being built.
template <class T>
struct Container {
  using Type = oxData<T>;
};

// Calls `with` with the container for `valueType` at the API level and
// whether its nodes are timestamped; what it returns, or a default value for
// the value types without a container.
template <class With>
auto withContainer(uint32_t valueType, OXAPIVersion_enum apiLevel, With&& with)
    -> decltype(with(Container<CoreDouble>{}, false)) {
  // The callable's result type is taken from the CoreDouble call, so it must return a type
  // convertible to that for each container. A number that matches no case leaves the switch and
  // reaches the default value at the end.
  switch (static_cast<NodeValueType>(valueType)) {
    // Timed and untimed doubles share one container; only the flag passed along tells them apart.
    // Integers, tree changes and scope waves follow the same pattern.
    case NodeValueType::DoubleUntimed:
      return with(Container<CoreDouble>{}, false);
    case NodeValueType::IntegerUntimed:
      return with(Container<CoreInteger>{}, false);
    case NodeValueType::DemodSample:
      return with(Container<CoreDemodSample>{}, true);
    case NodeValueType::ScopeWaveLevel1:
      return with(Container<CoreScopeWave>{}, false);
    case NodeValueType::AuxInSample:
      return with(Container<CoreAuxInSample>{}, true);
    case NodeValueType::DioSample:
      return with(Container<CoreDioSample>{}, true);
    case NodeValueType::ByteArrayUntimed:
      return with(Container<std::string>{}, false);
    case NodeValueType::PwaWave:
      return with(Container<CorePwaWave>{}, true);
    case NodeValueType::TreeChangeUntimed:
      return with(Container<CoreTreeChange>{}, false);
    case NodeValueType::Double:
      return with(Container<CoreDouble>{}, true);
    case NodeValueType::Integer:
      return with(Container<CoreInteger>{}, true);
    case NodeValueType::Complex:
      return with(Container<CoreComplex>{}, true);
    case NodeValueType::ScopeWaveLevel4:
    case NodeValueType::ScopeWaveLevel5:
      return with(Container<CoreScopeWave>{}, true);
    case NodeValueType::ByteArray:
      // Here alone the API level decides: level 5 gives std::string, level 6 gives CoreString. The
      // untimed byte array above stays a std::string at any level.
      if (static_cast<int>(apiLevel) < stringNodeLevel) return with(Container<std::string>{}, true);
      return with(Container<CoreString>{}, true);
    case NodeValueType::CounterSample:
      return with(Container<CoreCounterSample>{}, true);
    case NodeValueType::TriggerSample:
      return with(Container<CoreTriggerSample>{}, true);
    case NodeValueType::TreeChange:
      return with(Container<CoreTreeChange>{}, true);
    case NodeValueType::AsyncReply:
      return with(Container<CoreAsyncReply>{}, true);
    case NodeValueType::VectorData:
      return with(Container<CoreVectorData>{}, true);
    case NodeValueType::ImpedanceSample:
      return with(Container<CoreImpedanceSample>{}, true);
    case NodeValueType::TrqWaveformVector:
      return with(Container<TrqWaveformVectorData>{}, true);
    case NodeValueType::TrqResultLoggerVector:
      return with(Container<TrqResultLoggerVectorData>{}, true);
    case NodeValueType::TrqScopeVector:
      return with(Container<TrqScopeVectorData>{}, true);
    case NodeValueType::TrqDemodulatorVector:
      return with(Container<TrqDemodulatorVectorData>{}, true);
    // The result waves have containers, but only the modules that compute
    // them make their nodes; an event never carries them.
    case NodeValueType::NoValue:
    case NodeValueType::SweeperWave:
    case NodeValueType::SpectrumWave:
    case NodeValueType::AdvisorWave:
      break;
  }
  // Value-initialises the callable's result: a null pointer for makeEmptyNode, false for
  // holdsValuesOf. Both callers rely on this to recognise a type without a container.
  return {};
}

}  // namespace

std::unique_ptr<OxNode> makeEmptyNode(uint32_t valueType, OXAPIVersion_enum apiLevel) {
  std::unique_ptr<OxNode> node =
      withContainer(valueType, apiLevel, [](auto container, bool timestamped) -> std::unique_ptr<OxNode> {
        return std::make_unique<typename decltype(container)::Type>(timestamped);
      });
  // Must precede setChunkCount, which would otherwise be called through a null pointer.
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

// The timestamp flag is ignored, so a node made for untimed doubles also passes for the timed
// type. The API level still matters: a CoreString node matches a timed byte array at level 6 but
// not at level 5.
bool holdsValuesOf(const OxNode& node, uint32_t valueType, OXAPIVersion_enum apiLevel) {
  return withContainer(valueType, apiLevel, [&node](auto container, bool) {
    // The cast works on pointers, so a mismatch gives null instead of throwing std::bad_cast as a
    // reference cast would.
    return dynamic_cast<const typename decltype(container)::Type*>(&node) != nullptr;
  });
}

}  // namespace orvex
