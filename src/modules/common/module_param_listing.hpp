#pragma once
// The description list of a module's parameters, from the built-in
// module-parameter rules. Of it the parameter access needs the keywords of
// integer parameters' options.

#include <cstdint>
#include <optional>
#include <string>

namespace orvex {

class ModuleParamListing {
 public:
  virtual ~ModuleParamListing() = default;
  // The value of the option of the parameter at `path` whose keyword is
  // `keyword` (exact comparison); nothing when no option has it.
  virtual std::optional<int32_t> resolveKeywordValue(const std::string& path,
                                                     const std::string& keyword) const;
};

}  // namespace orvex
