#include "modules/common/module_param_table.hpp"

namespace orvex {

// The member takes the default before the parameter exists, so that the
// module's code sees the parameter's value from the start; a member
// narrower than the parameter corrects the default to what it holds.
std::shared_ptr<ModuleParamInt> ModuleParamRow<int64_t>::make(ModuleParamFactory factory) const {
  auto ref = makeRef();
  long long value = defaultValue;
  ref->assign(value);
  return finish(factory, std::make_shared<ModuleParamInt>(factory.mutex(), name, value, std::move(ref),
                                                          onChange(), limitsRecord(), flags));
}

std::shared_ptr<ModuleParamDouble> ModuleParamRow<double>::make(ModuleParamFactory factory) const {
  auto ref = makeRef();
  double value = defaultValue;
  ref->assign(value);
  return finish(factory, std::make_shared<ModuleParamDouble>(factory.mutex(), name, value, std::move(ref),
                                                             onChange(), limitsRecord(), flags));
}

std::shared_ptr<ModuleParamString> ModuleParamRow<std::string>::make(ModuleParamFactory factory) const {
  auto ref = makeRef();
  std::string value = defaultValue;
  ref->assign(value);
  return finish(factory, std::make_shared<ModuleParamString>(factory.mutex(), name, std::move(value),
                                                             std::move(ref), onChange(), flags));
}

std::shared_ptr<ModuleParamVector<double>> ModuleParamRow<std::vector<double>>::make(
    ModuleParamFactory factory) const {
  return finish(factory, std::make_shared<ModuleParamVector<double>>(factory.mutex(), name, defaultValue,
                                                                     makeRef(), onChange(), flags));
}

std::shared_ptr<ModuleParamCoreAdvisorWave> ModuleParamRow<CoreAdvisorWave>::make(
    ModuleParamFactory factory) const {
  return finish(factory, std::make_shared<ModuleParamCoreAdvisorWave>(factory.mutex(), name, flags));
}

void makeModuleParams(ModuleParamFactory factory, const ModuleParamTable& table) {
  for (const ModuleParamTableRow& row : table) {
    std::visit([&](const auto& r) { r.make(factory); }, row);
  }
}

}  // namespace orvex
