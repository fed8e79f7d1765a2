#pragma once
// One-call makers of the scalar module parameters that modules declare in
// their constructors: each makes the parameter over its value reference,
// registers it in the module's map and returns it. The arguments follow
// makeModuleParamVector: factory, path, default, value reference, change
// callback, then the limits of numeric kinds, then the flags.

#include "modules/common/module_param.hpp"
#include "modules/common/module_value_ref.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orvex {

// Over a signed 64-bit member: a set to the value the member holds changes
// nothing and runs no callback.
std::shared_ptr<ModuleParamInt> makeModuleParamIntRefInt64(
    ModuleParamFactory factory, const std::string& name, int64_t defaultValue,
    std::unique_ptr<ModuleValueIntRef<long long>> valueRef, std::function<void()> onChange,
    ModuleParamLimits<long long> limits, uint32_t flags);

// Over a bool member: the member takes value != 0; the parameter keeps the
// integer as set (within its limits).
std::shared_ptr<ModuleParamInt> makeModuleParamIntRefBoolDefaultInt(
    ModuleParamFactory factory, const std::string& name, int64_t defaultValue,
    std::unique_ptr<ModuleValueIntRef<bool>> valueRef, std::function<void()> onChange,
    ModuleParamLimits<long long> limits, uint32_t flags);

// Without a member: every set that changes the parameter's value counts as
// a change of the member.
std::shared_ptr<ModuleParamInt> makeModuleParamIntRefVoid(
    ModuleParamFactory factory, const std::string& name, int64_t defaultValue,
    std::unique_ptr<ModuleValueRefVoid<long long>> valueRef, std::function<void()> onChange,
    ModuleParamLimits<long long> limits, uint32_t flags);

// Over a double member; changes below a relative 1e-12 are no change.
std::shared_ptr<ModuleParamDouble> makeModuleParamDoubleRef(ModuleParamFactory factory,
                                                            const std::string& name, double defaultValue,
                                                            std::unique_ptr<ModuleValueRef<double>> valueRef,
                                                            std::function<void()> onChange,
                                                            ModuleParamLimits<double> limits, uint32_t flags);

std::shared_ptr<ModuleParamDouble> makeModuleParamDoubleRefVoid(
    ModuleParamFactory factory, const std::string& name, double defaultValue,
    std::unique_ptr<ModuleValueRefVoid<double>> valueRef, std::function<void()> onChange,
    ModuleParamLimits<double> limits, uint32_t flags);

// Over a string member.
std::shared_ptr<ModuleParamString> makeModuleParamString(
    ModuleParamFactory factory, const std::string& name, const std::string& defaultValue,
    std::unique_ptr<ModuleValueRef<std::string>> valueRef, std::function<void()> onChange, uint32_t flags);

std::shared_ptr<ModuleParamString> makeModuleParamStringRefVoid(
    ModuleParamFactory factory, const std::string& name, const std::string& defaultValue,
    std::unique_ptr<ModuleValueRefVoid<std::string>> valueRef, std::function<void()> onChange,
    uint32_t flags);

}  // namespace orvex
