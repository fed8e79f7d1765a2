#pragma once
// The program's control flow as the evaluator draws it: elements for
// statements, conditions, calls and joins, and the links between them, on
// which the timing analysis writes its delays. Exported as JSON for the
// debug output and the image's timing section.

#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace orvex::awg {

struct Element {
  enum Type : uint32_t { inst = 0, cond = 1, func = 2, start = 3, end = 4, join = 5 };

  // Takes its id from the thread's counter: ids grow over all compiles on a
  // thread and follow construction, not adding.
  Element(Type type_, std::string code_, std::string scope_, int32_t lineNr_);

  int32_t id;
  Type type;
  std::string code;
  std::string scope;
  int32_t lineNr;
};

enum DelayKind : uint32_t { eDELAY_EXACT = 0, eDELAY_RANGE = 1, eDELAY_APPROXIMATE = 2, eDELAY_AT_LEAST = 3 };

struct Link {
  Link(int32_t source_, int32_t target_, std::string label_, int64_t delayMin_);

  int32_t id;
  int32_t source;
  // 0 while the link is open.
  int32_t target;
  std::string label;
  // -1: no timing recorded.
  int64_t delayMin;
  int64_t delayMax = 0;
  DelayKind delayKind = eDELAY_EXACT;
  int32_t updateCount = 0;
  bool never = false;
};

struct TimingDelay {
  int64_t min = 0;
  int64_t max = 0;
  DelayKind kind = eDELAY_EXACT;
};

class FlowGraph {
 public:
  explicit FlowGraph(const DeviceConstants& deviceConstants) : deviceConstants_(deviceConstants) {}

  // Drops every element and link, open or closed; the thread's id counters
  // run on.
  void clear();
  void addNode(const Element& element);
  void removeNode(int32_t id);
  void removeNodesContaining(const std::string& text);
  int32_t openLink(const Element& source, const std::string& label, bool never = false);
  void closeLink(const Element& target, bool never = false);
  // Labels open and finished links alike: a switch labels its case links
  // before they are closed.
  void setLinkLabel(int32_t linkId, const std::string& label);
  void suspend() { ++suspendDepth_; }
  void resume() {
    if (suspendDepth_ > 0) --suspendDepth_;
  }
  bool suspended() const { return suspendDepth_ > 0; }
  // Merges a timing observation into the way between two elements; false
  // once the link has seen enough observations, which ends the caller's walk.
  bool addDelay(int32_t from, int32_t to, const TimingDelay& delay);

  boost::property_tree::ptree toPropertyTree() const;
  std::string toJson() const;
  std::string writeJson() const;
  std::string formatDelay(int64_t cycles) const;

  const std::vector<Element>& elements() const { return elements_; }
  const std::vector<Link>& links() const { return links_; }
  const std::vector<Link>& openLinks() const { return openLinks_; }

 private:
  static bool merge(Link& link, const TimingDelay& delay);
  // One link that ended at `id` is gone from links_.
  void forgetClosedInto(int32_t id);
  // One walk from `from` along unflagged links; true when it reached `to`
  // (merged: the merge's answer). The links it passes are reset.
  bool walk(int32_t from, int32_t to, const TimingDelay& delay, bool forward, std::vector<int32_t>& path,
            bool& merged);

  std::vector<Element> elements_;
  // Ids in elements_, so that adding stays constant-time on long programs.
  std::unordered_set<int32_t> elementIds_;
  std::vector<Link> links_;
  // Number of links_ that end at each element id: removing an element stops
  // its search of links_ once it has them all, which keeps it near the end
  // of the list on long programs.
  std::unordered_map<int32_t, std::size_t> closedInto_;
  const DeviceConstants& deviceConstants_;
  std::vector<Link> openLinks_;
  int32_t suspendDepth_ = 0;
};

// Keeps a graph suspended for its own lifetime, so that what is evaluated
// meanwhile (operands, a function body checked once) adds no elements, also
// when the evaluation throws.
class FlowSuspension {
 public:
  explicit FlowSuspension(FlowGraph& graph) : graph_(graph) { graph_.suspend(); }
  ~FlowSuspension() { graph_.resume(); }
  FlowSuspension(const FlowSuspension&) = delete;
  FlowSuspension& operator=(const FlowSuspension&) = delete;

 private:
  FlowGraph& graph_;
};

}  // namespace orvex::awg
