/*
 * Converts one NodeData into a new tree node or appends it to an existing one. A visitor looks at
 * the kind of data and prepares two functions, one that makes a fitting node and one that appends
 * the values. makeNode runs both, with the node's settings applied in between, while appendToNode
 * runs only the second. Decoded samples also carry over the sample-loss timing found through the
 * chunkTiming pointer.
 */
#include "oxInterface/oxCore/session/EventToNodeConverter.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/nodedata/NodeData.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxNodeFactory.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/MissingSampleHandler.hpp"
#include "utils/text/regex.hpp"

#include <functional>

namespace orvex {
namespace detail {
namespace {

class ConverterToOxNodeHelper final : public NodeDataVisitor {
 public:
  ConverterToOxNodeHelper(OXAPIVersion_enum apiLevel, const SampleLossState* chunkTiming)
      : apiLevel_(apiLevel), chunkTiming_(chunkTiming) {}

  void visit(const OXEvent& event) override {
    // Both functions hold a pointer to the event rather than a copy, so they must run while the
    // event is intact; makeNode and appendToNode call them before returning.
    const OXEvent* source = &event;
    const OXAPIVersion_enum level = apiLevel_;
    makeFn = [source, level] { return makeEmptyNodeFromEvent(*source, level); };
    // A path's node is made for the value type of its first event, and the
    // path may later bring events of another type (an asynchronous reply to
    // a subscription, say). A node reads an event as records of its own
    // type: longer records than the event's values would be read past what
    // arrived, from what the event still holds of earlier polls.
    appendFn = [source, level](OxNode& node) {
      if (!holdsValuesOf(node, source->valueType, level)) {
        OX_LOG(logging::Severity::warning) << "Ignored an event of value type " << source->valueType
                                           << " on the path " << node.name() << " of another node type.";
        return;
      }
      node.appendData(*source);
    };
  }
  void visit(std::vector<CoreDemodSample>& values) override { takeSamples(values); }
  void visit(std::vector<CoreVectorData>& values) override { takeSamples(values); }
  void visit(std::vector<TrqWaveformVectorData>& values) override { takeSamples(values); }
  void visit(std::vector<TrqResultLoggerVectorData>& values) override { takeSamples(values); }
  void visit(std::vector<TrqScopeVectorData>& values) override { takeSamples(values); }
  void visit(std::vector<TrqDemodulatorVectorData>& values) override { takeSamples(values); }

  std::function<std::unique_ptr<OxNode>()> makeFn;
  std::function<void(OxNode&)> appendFn;

 private:
  template <class T>
  void takeSamples(std::vector<T>& values) {
    makeFn = [] { return std::make_unique<oxData<T>>(true); };
    // The timing as it stood when the values were taken.
    const SampleLossState timing = *chunkTiming_;
    // Held through a shared pointer so that copying the std::function does not copy the samples.
    auto samples = std::make_shared<std::vector<T>>(std::move(values));
    values.clear();
    appendFn = [samples, timing](OxNode& node) {
      // The reference cast throws std::bad_cast when the node holds another sample type, whereas a
      // raw event of the wrong type is logged and dropped.
      dynamic_cast<oxData<T>&>(node).appendSamples(*samples);
      node.setLastContinuousTime(timing);
    };
  }

  OXAPIVersion_enum apiLevel_;
  const SampleLossState* chunkTiming_;
};

}  // namespace
}  // namespace detail

bool isEquisampledPath(const std::string& path) {
  // The search accepts a match anywhere in the path and ignores case:
  // "/DEV1234/pids/0/stream/error" matches, "/dev1234/demods/0/sample" does not.
  static const boost::regex& pid =
      orvex::utils::lastingRegex("/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)", boost::regex::icase);
  static const boost::regex& boxcar =
      orvex::utils::lastingRegex("/dev[0-9]+/boxcars/[0-9]+/sample", boost::regex::icase);
  return boost::regex_search(path, pid) || boost::regex_search(path, boxcar);
}

std::unique_ptr<OxNode> EventToNodeConverter::makeNode(NodeData& data) {
  detail::ConverterToOxNodeHelper helper(apiLevel_, chunkTiming_);
  data.accept(helper);
  // Reached when the visit set no function for this kind of data.
  if (!helper.makeFn) throw std::bad_function_call();
  std::unique_ptr<OxNode> node = helper.makeFn();
  const std::string& path = data.path();
  if (isEquisampledPath(path)) node->setEquisampled(true);
  node->setChunkCount(1);
  node->setName(path);
  node->setTimebase(session_.getTimeBase(path));
  node->setFillHoles((pollFlags_ & kPollFillHoles) != 0);
  node->setDetectSampleLoss((pollFlags_ & kPollDetectSampleLoss) != 0);
  node->setThrowOnSampleLoss((pollFlags_ & kPollThrowOnSampleLoss) != 0);
  if (!helper.appendFn) throw std::bad_function_call();
  // Appending comes last so that the name, time base and sampling flags are in place before the
  // first values arrive.
  helper.appendFn(*node);
  return node;
}

// Leaves the node's name, time base and flags as makeNode set them; the flags of a later poll do
// not change them here.
void EventToNodeConverter::appendToNode(NodeData& data, OxNode& node) {
  detail::ConverterToOxNodeHelper helper(apiLevel_, chunkTiming_);
  data.accept(helper);
  if (!helper.appendFn) throw std::bad_function_call();
  helper.appendFn(node);
}

}  // namespace orvex
