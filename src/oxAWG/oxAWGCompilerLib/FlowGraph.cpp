#include "oxAWG/oxAWGCompilerLib/FlowGraph.hpp"

#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace orvex::awg {

namespace {

thread_local int32_t elementCounter = 0;
// From 1: 0 is what openLink answers while suspended, and a later
// setLinkLabel with that answer must not relabel a real link.
thread_local int32_t linkCounter = 1;

const char* typeName(uint32_t type) {
  static const char* const names[] = {"inst", "cond", "func", "start", "end", "join"};
  return type < 6 ? names[type] : "none";
}

void resetLink(Link& link) {
  link.delayMin = 0;
  link.delayMax = 0;
  link.delayKind = eDELAY_EXACT;
  link.updateCount = 0;
}

bool onPath(const std::vector<int32_t>& path, int32_t id) {
  return std::find(path.begin(), path.end(), id) != path.end();
}

}  // namespace

Element::Element(Type type_, std::string code_, std::string scope_, int32_t lineNr_)
    : id(elementCounter++), type(type_), code(std::move(code_)), scope(std::move(scope_)), lineNr(lineNr_) {}

Link::Link(int32_t source_, int32_t target_, std::string label_, int64_t delayMin_)
    : id(linkCounter++), source(source_), target(target_), label(std::move(label_)), delayMin(delayMin_) {}

void FlowGraph::clear() {
  elements_.clear();
  elementIds_.clear();
  links_.clear();
  closedInto_.clear();
  openLinks_.clear();
  suspendDepth_ = 0;
}

void FlowGraph::addNode(const Element& element) {
  if (suspended() || elementIds_.count(element.id) != 0) return;
  elements_.push_back(element);
  elementIds_.insert(element.id);
}

void FlowGraph::removeNode(int32_t id) {
  if (suspended() || elements_.empty() || elements_.back().id < id) return;
  // Statements remove the elements of their parts, most of which drew none
  // (id -1): only an id the graph holds is searched for.
  if (elementIds_.erase(id) != 0) {
    for (auto it = elements_.rbegin(); it != elements_.rend(); ++it) {
      if (it->id == id) {
        elements_.erase(std::next(it).base());
        break;
      }
    }
  }
  openLinks_.erase(
      std::remove_if(openLinks_.begin(), openLinks_.end(), [id](const Link& l) { return l.source == id; }),
      openLinks_.end());
  const auto closed = closedInto_.find(id);
  if (closed == closedInto_.end()) return;
  std::size_t remaining = closed->second;
  closedInto_.erase(closed);
  // Backwards, so that the earliest-closed link ends on top of the stack and
  // the next element closes it first.
  for (std::size_t i = links_.size(); remaining > 0 && i-- > 0;) {
    if (links_[i].target == id) {
      Link reopened = links_[i];
      reopened.target = 0;
      links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
      openLinks_.push_back(std::move(reopened));
      --remaining;
    }
  }
}

void FlowGraph::forgetClosedInto(int32_t id) {
  const auto closed = closedInto_.find(id);
  if (closed != closedInto_.end() && --closed->second == 0) closedInto_.erase(closed);
}

void FlowGraph::removeNodesContaining(const std::string& text) {
  std::vector<Element> kept;
  kept.reserve(elements_.size());
  for (Element& element : elements_) {
    if (element.scope.find(text) == std::string::npos) {
      kept.push_back(std::move(element));
      continue;
    }
    const int32_t id = element.id;
    auto leaving = std::find_if(links_.begin(), links_.end(), [id](const Link& l) { return l.source == id; });
    const bool entered =
        std::any_of(links_.begin(), links_.end(), [id](const Link& l) { return l.target == id; });
    if (leaving != links_.end() && entered) {
      const int32_t target = leaving->target;
      forgetClosedInto(target);
      links_.erase(leaving);
      for (Link& link : links_) {
        if (link.target == id) link.target = target;
      }
      const auto moved = closedInto_.find(id);
      if (moved != closedInto_.end() && target != id) {
        const std::size_t count = moved->second;
        closedInto_.erase(moved);
        closedInto_[target] += count;
      }
    }
    elementIds_.erase(id);
  }
  elements_.swap(kept);
}

int32_t FlowGraph::openLink(const Element& source, const std::string& label, bool never) {
  if (suspended()) return 0;
  Link link(source.id, 0, label, -1);
  link.never = never;
  openLinks_.push_back(std::move(link));
  return openLinks_.back().id;
}

void FlowGraph::closeLink(const Element& target, bool never) {
  if (suspended() || openLinks_.empty()) return;
  Link link = std::move(openLinks_.back());
  openLinks_.pop_back();
  link.target = target.id;
  link.never = link.never || never;
  ++closedInto_[link.target];
  links_.push_back(std::move(link));
}

void FlowGraph::setLinkLabel(int32_t linkId, const std::string& label) {
  // Ids are unique and the link labelled is a recent one: newest first.
  for (auto* list : {&openLinks_, &links_}) {
    for (auto link = list->rbegin(); link != list->rend(); ++link) {
      if (link->id == linkId) {
        link->label = label;
        return;
      }
    }
  }
}

bool FlowGraph::merge(Link& link, const TimingDelay& delay) {
  if (link.delayMin == -1) {
    link.delayMin = delay.min;
    link.delayMax = delay.max;
    link.delayKind = delay.kind;
    link.updateCount = 1;
    return true;
  }
  if (link.delayKind != delay.kind || link.delayMin != delay.min || link.delayMax != delay.max) {
    if (link.delayKind == eDELAY_AT_LEAST || delay.kind == eDELAY_AT_LEAST) {
      link.delayKind = eDELAY_AT_LEAST;
    } else {
      link.delayKind = eDELAY_RANGE;
      link.delayMax = std::max({link.delayMin, delay.min, link.delayMax, delay.max});
    }
    link.delayMin = std::min(link.delayMin, delay.min);
  }
  const bool goOn = link.updateCount < 4;
  ++link.updateCount;
  return goOn;
}

bool FlowGraph::addDelay(int32_t from, int32_t to, const TimingDelay& delay) {
  for (Link& link : links_) {
    if (link.source == from && link.target == to) return merge(link, delay);
  }

  std::vector<int32_t> path{from};
  bool merged = false;
  if (walk(from, to, delay, true, path, merged)) return merged;
  if (path.size() > 1) {
    // Marks the links of the failed walk as never timed.
    const TimingDelay untimed{-1, 0, eDELAY_EXACT};
    for (std::size_t i = 0; i + 1 < path.size(); ++i) addDelay(path[i], path[i + 1], untimed);
  }

  path.clear();
  return walk(from, to, delay, false, path, merged) && merged;
}

bool FlowGraph::walk(int32_t from, int32_t to, const TimingDelay& delay, bool forward,
                     std::vector<int32_t>& path, bool& merged) {
  // Every step restarts the scan from the first (forward) or the last link.
  int32_t current = from;
  const std::size_t count = links_.size();
  for (std::size_t n = 0; n < count; ++n) {
    Link& link = links_[forward ? n : count - 1 - n];
    if (link.never || link.source != current) continue;
    if (link.target == to) {
      merged = merge(link, delay);
      return true;
    }
    if (onPath(path, link.target)) continue;
    resetLink(link);
    path.push_back(link.target);
    current = link.target;
    n = static_cast<std::size_t>(-1);
  }
  return false;
}

std::string FlowGraph::formatDelay(int64_t cycles) const {
  const int64_t ps = cycles * static_cast<int64_t>(deviceConstants_.sequencerClockPeriod);
  std::ostringstream out;
  if (ps <= 999) {
    out << ps << " ps";
    return out.str();
  }
  out << std::setprecision(3);
  const double value = static_cast<double>(ps);
  if (ps <= 999999) {
    out << value / 1000.0 << " ns";
  } else if (ps <= 999999999) {
    out << value / 1e6 << " us";
  } else if (ps <= 999999999999) {
    out << value / 1e9 << " ms";
  } else {
    out << value / 1e12 << " s";
  }
  return out.str();
}

boost::property_tree::ptree FlowGraph::toPropertyTree() const {
  using boost::property_tree::ptree;
  ptree root;
  ptree elements;
  for (const Element& element : elements_) {
    ptree child;
    child.put("id", std::to_string(element.id));
    child.put("code", element.code);
    child.put("lineNr", std::to_string(element.lineNr));
    child.put("type", typeName(element.type));
    child.put("scope", element.scope);
    elements.push_back({"", child});
  }
  ptree links;
  for (const Link& link : links_) {
    ptree child;
    child.put("source", std::to_string(link.source));
    child.put("target", std::to_string(link.target));
    switch (link.delayKind) {
      case eDELAY_EXACT:
        child.put("delay", formatDelay(link.delayMin));
        break;
      case eDELAY_RANGE:
        child.put("delay", formatDelay(link.delayMin) + ".." + formatDelay(link.delayMax));
        break;
      case eDELAY_APPROXIMATE:
        child.put("delay", "~" + formatDelay(link.delayMin));
        break;
      case eDELAY_AT_LEAST:
        child.put("delay", ">=" + formatDelay(link.delayMin));
        break;
    }
    child.put("label", link.label);
    child.put("never", link.never || link.delayMin < 0 ? "true" : "false");
    links.push_back({"", child});
  }
  root.add_child("elements", elements);
  root.add_child("links", links);
  return root;
}

std::string FlowGraph::toJson() const {
  std::ostringstream out;
  boost::property_tree::write_json(out, toPropertyTree(), true);
  return out.str();
}

std::string FlowGraph::writeJson() const {
  std::ostringstream out;
  boost::property_tree::write_json(out, toPropertyTree(), false);
  return out.str();
}

}  // namespace orvex::awg
