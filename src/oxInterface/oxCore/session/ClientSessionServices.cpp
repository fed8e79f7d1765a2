#include "oxInterface/oxCore/session/ClientSessionServices.hpp"

#include "nodes/common/device_node_props.hpp"
#include "nodes/common/node_props.hpp"
#include "oxInterface/oxCore/nodedata/OxNodeFactory.hpp"
#include "oxInterface/oxCore/session/MissingSampleHandler.hpp"
#include "oxInterface/oxCore/session/PollDataBuffer.hpp"
#include "oxInterface/oxCore/session/TrqWaveformPreprocessor.hpp"

namespace orvex {
namespace {

// Every value preprocessor the device rules may name is registered here, once,
// before any session can look one up. A name the rules give but nobody
// registered falls back to the pass-through preprocessor, so a preprocessor
// that does not exist yet leaves its nodes written unchanged.
void registerDevicePreprocessors(NodeProps& rules) { rules.addPreprocessor(&trqWaveformPreprocessor()); }

class LibraryPollHelpers final : public PollHelperFactory {
 public:
  std::unique_ptr<PollDataBuffer> makePollDataBuffer(ClientSession& session, OXEvent& eventBuffer) override {
    return std::make_unique<PollDataBuffer>(session, eventBuffer);
  }
  std::unique_ptr<MissingSampleHandler> makeMissingSampleHandler() override {
    return std::make_unique<MissingSampleHandler>();
  }
};

}  // namespace

ClientSessionServices defaultClientSessionServices() {
  ClientSessionServices services;
  services.makeEmptyNode = makeEmptyNodeFromEvent;
  services.postProcessVectorData = preprocessTrqVectorData;
  services.pollHelpers = std::make_shared<LibraryPollHelpers>();
  return services;
}

std::shared_ptr<const NodeProps> sharedDeviceNodeProps() {
  // Guarded by the runtime: built once even when the first sessions start on
  // several threads; an exception leaves it unbuilt for the next caller.
  // Sessions hold their own references, so none can free the rules while
  // another still uses them; this one is never destroyed, as the library's
  // threads may still start sessions as the process exits.
  static const auto* rules = new const std::shared_ptr<const NodeProps>([] {
    auto built = std::make_shared<NodeProps>(makeDeviceNodePropsContext());
    registerDevicePreprocessors(*built);
    return std::shared_ptr<const NodeProps>(std::move(built));
  }());
  return *rules;
}

}  // namespace orvex
