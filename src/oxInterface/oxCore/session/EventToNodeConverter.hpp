#pragma once
// Turns what one poll brought for a path into node data: a new node for a
// path the tree does not hold yet (named, with the device's time base, the
// poll's sampling flags and one chunk), or the values appended to the node
// the tree holds.

#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/nodedata/SampleLossDetector.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace orvex {

class ClientSession;
class NodeData;

// Whether the samples of a path come at a fixed rate by construction (PID
// streams and boxcars).
bool isEquisampledPath(const std::string& path);

class EventToNodeConverter {
 public:
  // `chunkTiming` is copied into the last chunk of every node that receives
  // decoded samples; it must outlive the converter.
  EventToNodeConverter(ClientSession& session, uint32_t pollFlags, OXAPIVersion_enum apiLevel,
                       const SampleLossState& chunkTiming)
      : session_(session), pollFlags_(pollFlags), apiLevel_(apiLevel), chunkTiming_(&chunkTiming) {}

  // Decoded values are moved out of `data`: it converts once.
  std::unique_ptr<OxNode> makeNode(NodeData& data);
  void appendToNode(NodeData& data, OxNode& node);

 private:
  ClientSession& session_;
  uint32_t pollFlags_;
  OXAPIVersion_enum apiLevel_;
  const SampleLossState* chunkTiming_;
};

}  // namespace orvex
