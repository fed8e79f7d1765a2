#pragma once
// One parsed rule of a node-property rules document, with the extension
// points a document source plugs into it. Rules are built once, when the
// document is parsed, and only read afterwards, so any number of threads may
// match paths against them at the same time.

#include <boost/property_tree/ptree.hpp>
#include <boost/regex_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

class NodePropsContextBase;

// Named properties of a rule or of a resolved node ("desc", "unitVRX", ...).
using PropertyMap = std::map<std::string, std::string>;
// Option value -> device key (a device word or "all") -> encoded description.
using OptionTable = std::map<int32_t, std::map<std::string, std::string>>;
// Capture 0 is the whole matched path, capture i the i-th group (empty when
// the group took no part); no entries when the path did not match.
using PathCaptures = std::vector<std::string>;

// The per-rule extension that a document source makes for every rule.
class NodeRuleExtrasBase {
 public:
  virtual ~NodeRuleExtrasBase() = default;
  // Whether a child element of the rule is kept as a raw custom text.
  virtual bool isCustomElement(const boost::property_tree::ptree::value_type& element) const = 0;
  // Turns a property element of the rule into entries of `props`.
  virtual void parseElement(const std::string& name, const boost::property_tree::ptree& element,
                            PropertyMap& props) = 0;
  virtual const OptionTable& options() const = 0;
};

class NodeRule {
 public:
  // A rule that matches nothing: the fallback when a document has no default rule.
  NodeRule();

  // Parses `element` as a rule at nesting depth `level`. Throws on a pattern
  // that is no valid regular expression and on malformed option values.
  static NodeRule parse(uint64_t level, const boost::property_tree::ptree& element,
                        const NodePropsContextBase& context);

  // The deepest rule below and including this one that describes the path
  // cut into `tokens`, or null. Every level of the path must be matched by a
  // rule of that depth; matching is case-sensitive.
  const NodeRule* match(const std::vector<std::string>& tokens) const;

  // Matches the whole key against the full pattern; empty when it does not.
  PathCaptures capture(const std::string& key) const;

  uint64_t level() const noexcept { return level_; }
  const PropertyMap& customTexts() const noexcept { return customTexts_; }
  const PropertyMap& props() const noexcept { return props_; }
  const std::shared_ptr<NodeRuleExtrasBase>& extras() const noexcept { return extras_; }
  const std::vector<NodeRule>& children() const noexcept { return children_; }

  // The "match" text cut at "/", empty tokens kept, a leading empty one dropped.
  static std::vector<std::string> splitLevels(const std::string& text);

 private:
  uint64_t level_ = 0;
  // Null when the pattern has fewer levels than the rule's depth: such a
  // rule never matches. Compiled once; copies of the rule share them, since
  // they are only read. Held by pointer so that this header, which every
  // user of the node properties includes, does not compile Boost.Regex.
  std::shared_ptr<const boost::regex> tokenRegex_;
  std::shared_ptr<const boost::regex> fullRegex_;
  PropertyMap customTexts_;
  PropertyMap props_;
  std::shared_ptr<NodeRuleExtrasBase> extras_;
  std::vector<NodeRule> children_;
};

}  // namespace orvex
