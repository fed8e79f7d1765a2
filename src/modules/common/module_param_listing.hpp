#pragma once
// The description list of a module's parameters, from the built-in
// module-parameter rules (or a file "module_node_props.xml" in the working
// directory, which replaces them): paths, JSON descriptions, and the keywords
// of integer parameters' options.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

class NodeProps;

// The process-wide module-parameter rules, loaded on first use.
const NodeProps& moduleParamRules();

class ModuleParamListing {
 public:
  struct Entry {
    std::string path;
    std::string typeName;
    bool readOnly = false;
  };

  // The entries are sorted by path here.
  explicit ModuleParamListing(std::string moduleName, std::vector<Entry> entries = {});
  virtual ~ModuleParamListing() = default;

  // The paths that `path` names (flag value 1: recursive). A path without
  // "*" that names one parameter comes back exactly as given; results of a
  // pattern carry the module's name in front when the caller's path did.
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags) const;
  // The recursive listing as an indented JSON object, one member per path
  // with its description, access, unit, type and options.
  std::string listNodesJson(const std::string& path, uint32_t flags) const;
  // The value of the option of the parameter at `path` whose keyword is
  // `keyword` (exact, case-sensitive comparison); nothing when no option has
  // it. The rule is the one of the path itself, else of the module's name and
  // the path, else of "common" and the path.
  virtual std::optional<int32_t> resolveKeywordValue(const std::string& path,
                                                     const std::string& keyword) const;
  std::string normalizePath(const std::string& path) const;

 private:
  const Entry* findEntry(const std::string& normalized) const;
  std::vector<std::string> listMatching(const std::string& pattern, const std::string& prefix,
                                        uint32_t flags) const;

  std::string moduleName_;
  std::vector<Entry> entries_;
  const NodeProps* rules_;
};

}  // namespace orvex
