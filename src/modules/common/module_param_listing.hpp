#pragma once
// The description list of a module's parameters, from the built-in
// module-parameter rules (or a file "module_node_props.xml" in the working
// directory, which replaces them). Of it the parameter access needs the
// keywords of integer parameters' options.

#include <cstdint>
#include <optional>
#include <string>

namespace orvex {

class NodeProps;

// The process-wide module-parameter rules, loaded on first use.
const NodeProps& moduleParamRules();

class ModuleParamListing {
 public:
  explicit ModuleParamListing(std::string moduleName);
  virtual ~ModuleParamListing() = default;
  // The value of the option of the parameter at `path` whose keyword is
  // `keyword` (exact, case-sensitive comparison); nothing when no option has
  // it. The rule is the one of the path itself, else of the module's name and
  // the path, else of "common" and the path.
  virtual std::optional<int32_t> resolveKeywordValue(const std::string& path,
                                                     const std::string& keyword) const;

 private:
  std::string moduleName_;
  const NodeProps* rules_;
};

}  // namespace orvex
