#include "modules/common/module_param_listing.hpp"

#include "logging/logging.hpp"
#include "modules/common/module_param.hpp"
#include "nodes/common/node_path_helpers.hpp"
#include "nodes/common/node_props.hpp"
#include "nodes/common/node_props_context.hpp"
#include "utils/text/regex.hpp"

#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <sstream>
#include <utility>

namespace orvex {

using logging::Severity;

namespace embedded {
// Defined by the source generated from module_node_props.xml.
extern const unsigned char moduleNodePropsXml[];
extern const std::size_t moduleNodePropsXmlSize;
}  // namespace embedded

const NodeProps& moduleParamRules() {
  // Never destroyed: module threads may still look keywords up while the
  // process ends.
  static const NodeProps* rules = new NodeProps(std::make_shared<GenericNodePropsContext>(
      "module_node_props.xml",
      NodePropsArray{embedded::moduleNodePropsXml, embedded::moduleNodePropsXmlSize}));
  return *rules;
}

namespace {

constexpr uint32_t kRecursive = 1;

// After trimming, only letters, digits, "/", "_" and "*": anything else would
// be taken as regular-expression syntax by the pattern.
bool isValidPathExpression(const std::string& text) {
  const std::string trimmed = boost::algorithm::trim_copy(text);
  return std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '_' || c == '*';
  });
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

ModuleParamListing::ModuleParamListing(std::string moduleName, std::vector<Entry> entries)
    : moduleName_(std::move(moduleName)), entries_(std::move(entries)), rules_(&moduleParamRules()) {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
}

std::string ModuleParamListing::normalizePath(const std::string& path) const {
  return normalizeModuleParamPath(moduleName_, path);
}

const ModuleParamListing::Entry* ModuleParamListing::findEntry(const std::string& normalized) const {
  const auto found =
      std::lower_bound(entries_.begin(), entries_.end(), normalized,
                       [](const Entry& entry, const std::string& key) { return entry.path < key; });
  return found != entries_.end() && found->path == normalized ? &*found : nullptr;
}

std::vector<std::string> ModuleParamListing::listNodes(const std::string& path, uint32_t flags) const {
  std::string normalized = normalizePath(path);
  std::string prefix;
  if (path == moduleName_ || startsWith(path, moduleName_ + "/")) prefix = moduleName_;
  if (path == moduleName_) normalized.clear();
  if (normalized.find('*') != std::string::npos) return listMatching(normalized, prefix, flags);
  if (findEntry(normalized)) return {path};
  if (flags == kRecursive) return listMatching(normalized + "/*", prefix, flags);
  return {};
}

std::vector<std::string> ModuleParamListing::listMatching(const std::string& pattern,
                                                          const std::string& prefix, uint32_t flags) const {
  if (!isValidPathExpression(pattern)) {
    OX_LOG(Severity::warning) << "Invalid path expression in listNodes(). Returning empty node list.";
    return {};
  }
  const boost::regex expression = wildcardToRegex(pattern, (flags & kRecursive) != 0);
  std::vector<std::string> result;
  for (const Entry& entry : entries_) {
    if (boost::regex_match(entry.path, expression)) result.push_back(prefix + entry.path);
  }
  return result;
}

std::string ModuleParamListing::listNodesJson(const std::string& path, uint32_t flags) const {
  namespace pt = boost::property_tree;
  pt::ptree root;
  for (const std::string& listed : listNodes(path, flags | 1u | 2u | 4u)) {
    const Entry* entry = findEntry(normalizePath(listed));
    if (!entry) continue;
    const std::string key = rules_->totalPath(entry->path, moduleName_);
    const pt::ptree options = rules_->getOptionsPTree(key, "");
    pt::ptree child;
    child.put(pt::ptree::path_type("Node", '.'), listed);
    child.put(pt::ptree::path_type("Description", '.'), rules_->getProperty(key, "desc", ""));
    child.put(pt::ptree::path_type("Properties", '.'), entry->readOnly ? "Read" : "Read, Write");
    std::string unit = rules_->getProperty(key, "unit", "");
    if (unit.empty()) unit = rules_->getProperty(key, "unitattr", "") == "input" ? "Dependent" : "None";
    child.put(pt::ptree::path_type("Unit", '.'), unit);
    child.put(pt::ptree::path_type("Type", '.'), options.empty() ? entry->typeName : "Integer (enumerated)");
    if (!options.empty()) child.add_child(pt::ptree::path_type("Options", '.'), options);
    // The listed path holds "/", never the separator of the tree's paths.
    root.push_back({listed, std::move(child)});
  }
  std::ostringstream text;
  pt::write_json(text, root, true);
  return text.str();
}

std::optional<int32_t> ModuleParamListing::resolveKeywordValue(const std::string& path,
                                                               const std::string& keyword) const {
  // Module documents have no device-specific entries.
  return rules_->resolveKeywordValue(path, "", keyword, moduleName_);
}

}  // namespace orvex
