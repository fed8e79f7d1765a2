#include "modules/common/module_param_listing.hpp"

namespace orvex {

// No rules document is read yet, so no parameter has options with keywords.
std::optional<int32_t> ModuleParamListing::resolveKeywordValue(const std::string& /*path*/,
                                                               const std::string& /*keyword*/) const {
  return std::nullopt;
}

}  // namespace orvex
