#include "modules/common/module_param_listing.hpp"

#include "nodes/common/node_props.hpp"
#include "nodes/common/node_props_context.hpp"

#include <cstddef>
#include <memory>
#include <utility>

namespace orvex {

namespace embedded {
// Defined by the source generated from module_node_props.xml.
extern const unsigned char moduleNodePropsXml[];
extern const std::size_t moduleNodePropsXmlSize;
}  // namespace embedded

const NodeProps& moduleParamRules() {
  // Never destroyed: module threads may still look keywords up while the
  // process ends.
  static const NodeProps* rules = new NodeProps(std::make_shared<GenericNodePropsContext>(
      "module_node_props.xml", NodePropsArray{embedded::moduleNodePropsXml, embedded::moduleNodePropsXmlSize}));
  return *rules;
}

ModuleParamListing::ModuleParamListing(std::string moduleName)
    : moduleName_(std::move(moduleName)), rules_(&moduleParamRules()) {}

std::optional<int32_t> ModuleParamListing::resolveKeywordValue(const std::string& path,
                                                               const std::string& keyword) const {
  // Module documents have no device-specific entries.
  return rules_->resolveKeywordValue(path, "", keyword, moduleName_);
}

}  // namespace orvex
