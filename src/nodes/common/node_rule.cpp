#include "nodes/common/node_rule.hpp"

#include "nodes/common/node_props_context.hpp"
#include "utils/text/regex.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

namespace orvex {

namespace {

const char* const kNoMatch = "$-NO-MATCH-";

// Perl's own default: "$" matches only at the end (or before a final line
// feed), so the no-match pattern cannot be satisfied by an embedded newline.
std::shared_ptr<const boost::regex> compilePattern(const std::string& text) {
  return std::make_shared<const boost::regex>(
      utils::makeRegex(text, boost::regex::perl | boost::regex::no_mod_m));
}

}  // namespace

NodeRule::NodeRule() : tokenRegex_(compilePattern(kNoMatch)), fullRegex_(compilePattern(kNoMatch)) {}

std::vector<std::string> NodeRule::splitLevels(const std::string& text) {
  std::vector<std::string> tokens;
  boost::split(tokens, text, boost::is_any_of("/"), boost::token_compress_off);
  if (!tokens.empty() && tokens.front().empty()) tokens.erase(tokens.begin());
  return tokens;
}

NodeRule NodeRule::parse(uint64_t level, const boost::property_tree::ptree& element,
                         const NodePropsContextBase& context) {
  NodeRule rule;
  rule.level_ = level;
  rule.extras_ = context.makeRuleExtras(level, element);
  const std::string match = element.get<std::string>("<xmlattr>.match", kNoMatch);
  const auto tokens = splitLevels(match);
  if (level < tokens.size()) {
    rule.tokenRegex_ = compilePattern(tokens[level]);
    rule.fullRegex_ = compilePattern(match);
  } else {
    rule.tokenRegex_.reset();
    rule.fullRegex_.reset();
  }
  for (const auto& child : element) {
    const std::string& name = child.first;
    if (name == "<xmlattr>" || name == "<xmlcomment>") continue;
    if (name == "branchRule" || name == "leafRule") {
      rule.children_.push_back(parse(level + 1, child.second, context));
    } else if (rule.extras_ && rule.extras_->isCustomElement(child)) {
      rule.customTexts_[name] = child.second.data();
    } else if (rule.extras_) {
      rule.extras_->parseElement(name, child.second, rule.props_);
    }
  }
  return rule;
}

const NodeRule* NodeRule::match(const std::vector<std::string>& tokens) const {
  if (!tokenRegex_ || level_ >= tokens.size()) return nullptr;
  if (!boost::regex_match(tokens[level_], *tokenRegex_)) return nullptr;
  if (level_ + 1 == tokens.size()) return this;
  for (const auto& child : children_) {
    if (const NodeRule* found = child.match(tokens)) return found;
  }
  return nullptr;
}

PathCaptures NodeRule::capture(const std::string& key) const {
  PathCaptures captures;
  boost::smatch m;
  if (!fullRegex_ || !boost::regex_match(key, m, *fullRegex_)) return captures;
  captures.reserve(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) captures.push_back(m[i].matched ? m.str(i) : std::string());
  return captures;
}

}  // namespace orvex
