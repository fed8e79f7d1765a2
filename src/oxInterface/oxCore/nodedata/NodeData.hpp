#pragma once
// What one poll brings for one node path before it becomes node data: either
// the raw event or values already decoded from it. Consumers look at it
// through a NodeDataVisitor and override only the kinds they care about.

#include "api/common/event_record.hpp"
#include "oxAPI.h"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"
#include "oxInterface/oxCore/signals/TrqVectorData.hpp"

#include <string>
#include <utility>
#include <vector>

namespace orvex {

class NodeDataVisitor {
 public:
  virtual void visit(const OXEvent& /*event*/) {}
  // The vector visits may move the values out.
  virtual void visit(std::vector<CoreDemodSample>& /*values*/) {}
  virtual void visit(std::vector<CoreVectorData>& /*values*/) {}
  virtual void visit(std::vector<TrqWaveformVectorData>& /*values*/) {}
  virtual void visit(std::vector<TrqResultLoggerVectorData>& /*values*/) {}
  virtual void visit(std::vector<TrqScopeVectorData>& /*values*/) {}
  virtual void visit(std::vector<TrqDemodulatorVectorData>& /*values*/) {}

 protected:
  ~NodeDataVisitor() = default;
};

class NodeData {
 public:
  explicit NodeData(std::string path) : path_(std::move(path)) {}
  NodeData(const NodeData&) = delete;
  NodeData& operator=(const NodeData&) = delete;
  virtual ~NodeData() = default;

  const std::string& path() const noexcept { return path_; }
  virtual void accept(NodeDataVisitor& visitor) = 0;

 private:
  std::string path_;
};

namespace detail {

template <class T>
class NodeDataHolder final : public NodeData {
 public:
  NodeDataHolder(std::string path, std::vector<T> values)
      : NodeData(std::move(path)), values(std::move(values)) {}
  void accept(NodeDataVisitor& visitor) override { visitor.visit(values); }

  std::vector<T> values;
};

// Refers to the poll buffer's event, which the next poll overwrites: consume
// the holder before polling again.
class OxEventHolder final : public NodeData {
 public:
  explicit OxEventHolder(const OXEvent& event) : NodeData(eventPathLower(event)), event_(&event) {}
  void accept(NodeDataVisitor& visitor) override { visitor.visit(*event_); }
  const OXEvent& event() const noexcept { return *event_; }

 private:
  const OXEvent* event_;
};

}  // namespace detail
}  // namespace orvex
