#pragma once
// Runs the sample-loss rules on what the poll road receives, one continuity
// record per node path kept across polls, before the data becomes node data.
// Reports loss as an exception when the caller's poll flags ask for it.

#include "oxInterface/oxCore/nodedata/SampleLossDetector.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvex {

class NodeData;

// The bits of the poll flags that the poll commands read.
enum PollFlag : uint32_t {
  kPollFillHoles = 1,
  kPollAlignTree = 2,
  kPollThrowOnSampleLoss = 4,
  kPollDetectSampleLoss = 8,
};

class MissingSampleHandler {
 public:
  MissingSampleHandler();
  virtual ~MissingSampleHandler();
  MissingSampleHandler(const MissingSampleHandler&) = delete;
  MissingSampleHandler& operator=(const MissingSampleHandler&) = delete;

  // Judges `data` against its path's record and returns that record, which
  // stays valid until the path is forgotten. Throws ApiSampleLossException
  // when loss is known and the flags ask for it.
  virtual SampleLossState& process(NodeData& data, uint32_t flags);
  virtual void forget(const std::vector<std::string>& paths);
  virtual void clear();

  class Impl;

 private:
  std::unordered_map<std::string, std::unique_ptr<Impl>> entries_;
};

}  // namespace orvex
