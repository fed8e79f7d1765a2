#include "modules/common/module_param_makers.hpp"

#include <utility>

namespace orvex {

namespace {

// The bound member starts at the default, without the callback, so that the
// module's code sees the parameter's value before the first set; a member
// narrower than the parameter may correct the default to what it holds.
template <class P, class T, class Ref, class... Rest>
std::shared_ptr<P> makeBound(ModuleParamFactory factory, const std::string& name, T value, Ref valueRef,
                             std::function<void()> onChange, Rest... rest) {
  if (valueRef) valueRef->assign(value);
  return factory.make<P>(name, value, std::move(valueRef), std::move(onChange), rest...);
}

}  // namespace

std::shared_ptr<ModuleParamInt> makeModuleParamIntRefInt64(
    ModuleParamFactory factory, const std::string& name, int64_t defaultValue,
    std::unique_ptr<ModuleValueIntRef<long long>> valueRef, std::function<void()> onChange,
    ModuleParamLimits<long long> limits, uint32_t flags) {
  return makeBound<ModuleParamInt, long long>(factory, name, defaultValue, std::move(valueRef),
                                              std::move(onChange), limits, flags);
}

std::shared_ptr<ModuleParamInt> makeModuleParamIntRefBoolDefaultInt(
    ModuleParamFactory factory, const std::string& name, int64_t defaultValue,
    std::unique_ptr<ModuleValueIntRef<bool>> valueRef, std::function<void()> onChange,
    ModuleParamLimits<long long> limits, uint32_t flags) {
  return makeBound<ModuleParamInt, long long>(factory, name, defaultValue, std::move(valueRef),
                                              std::move(onChange), limits, flags);
}

std::shared_ptr<ModuleParamInt> makeModuleParamIntRefVoid(
    ModuleParamFactory factory, const std::string& name, int64_t defaultValue,
    std::unique_ptr<ModuleValueRefVoid<long long>> valueRef, std::function<void()> onChange,
    ModuleParamLimits<long long> limits, uint32_t flags) {
  return makeBound<ModuleParamInt, long long>(factory, name, defaultValue, std::move(valueRef),
                                              std::move(onChange), limits, flags);
}

std::shared_ptr<ModuleParamDouble> makeModuleParamDoubleRef(ModuleParamFactory factory,
                                                            const std::string& name, double defaultValue,
                                                            std::unique_ptr<ModuleValueRef<double>> valueRef,
                                                            std::function<void()> onChange,
                                                            ModuleParamLimits<double> limits,
                                                            uint32_t flags) {
  return makeBound<ModuleParamDouble, double>(factory, name, defaultValue, std::move(valueRef),
                                              std::move(onChange), limits, flags);
}

std::shared_ptr<ModuleParamDouble> makeModuleParamDoubleRefVoid(
    ModuleParamFactory factory, const std::string& name, double defaultValue,
    std::unique_ptr<ModuleValueRefVoid<double>> valueRef, std::function<void()> onChange,
    ModuleParamLimits<double> limits, uint32_t flags) {
  return makeBound<ModuleParamDouble, double>(factory, name, defaultValue, std::move(valueRef),
                                              std::move(onChange), limits, flags);
}

std::shared_ptr<ModuleParamString> makeModuleParamString(
    ModuleParamFactory factory, const std::string& name, const std::string& defaultValue,
    std::unique_ptr<ModuleValueRef<std::string>> valueRef, std::function<void()> onChange, uint32_t flags) {
  return makeBound<ModuleParamString, std::string>(factory, name, defaultValue, std::move(valueRef),
                                                   std::move(onChange), flags);
}

std::shared_ptr<ModuleParamString> makeModuleParamStringRefVoid(
    ModuleParamFactory factory, const std::string& name, const std::string& defaultValue,
    std::unique_ptr<ModuleValueRefVoid<std::string>> valueRef, std::function<void()> onChange,
    uint32_t flags) {
  return makeBound<ModuleParamString, std::string>(factory, name, defaultValue, std::move(valueRef),
                                                   std::move(onChange), flags);
}

}  // namespace orvex
