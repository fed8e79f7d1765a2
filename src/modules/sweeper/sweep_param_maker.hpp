/*
 * Turns a key of the parameter table, a place to store the value and a callback into a finished
 * module parameter. Each making method fetches the record for its value type, wraps the storage in
 * a reference object and passes ownership of that object to the factory. The reference objects are
 * built from raw pointers, so the members behind them have to outlive the parameters.
 */
#pragma once
// Makes the sweeper's module parameters from the records of the parameter
// table: type, default, limits and flags from the record, the binding and
// the change callback from the caller.

#include "modules/common/module_param.hpp"
#include "modules/common/module_value_ref.hpp"
#include "modules/sweeper/sweeper_params.hpp"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace orvex::sweeper {

class SweepParamMaker {
 public:
  explicit SweepParamMaker(ModuleParamFactory factory) : factory_(factory) {}

  // The member is wrapped without a null test, unlike in real, so a string parameter needs a
  // member to bind to.
  std::shared_ptr<ModuleParamString> text(SweepParam at, std::string* member,
                                          std::function<void()> onChange) {
    const auto& def = sweepParam<std::string>(at);
    return factory_.make<ModuleParamString>(def.name, def.defaultValue,
                                            std::make_unique<ModuleValueRef<std::string>>(member),
                                            std::move(onChange), def.flags);
  }

  // Unbound without a member.
  std::shared_ptr<ModuleParamDouble> real(SweepParam at, double* member, std::function<void()> onChange) {
    const auto& def = sweepParam<double>(at);
    std::unique_ptr<ModuleValueRefBase<double>> ref;
    if (member) {
      ref = std::make_unique<ModuleValueRef<double>>(member);
    } else {
      // A void reference stands in for the missing member, so the factory receives a reference
      // object in both cases.
      ref = std::make_unique<ModuleValueRefVoid<double>>();
    }
    return factory_.make<ModuleParamDouble>(def.name, def.defaultValue, std::move(ref), std::move(onChange),
                                            ModuleParamLimits<double>{def.minimum, def.maximum}, def.flags);
  }

  // Unbound without a reference (see bound).
  std::shared_ptr<ModuleParamInt> integer(SweepParam at, std::unique_ptr<ModuleValueRefBase<long long>> ref,
                                          std::function<void()> onChange) {
    // The table holds int64_t while the parameter works in long long. These are distinct types on
    // some platforms, hence the casts of the limits below.
    const auto& def = sweepParam<int64_t>(at);
    if (!ref) ref = std::make_unique<ModuleValueRefVoid<long long>>();
    return factory_.make<ModuleParamInt>(def.name, def.defaultValue, std::move(ref), std::move(onChange),
                                         ModuleParamLimits<long long>{static_cast<long long>(def.minimum),
                                                                      static_cast<long long>(def.maximum)},
                                         def.flags);
  }

  // M is deduced from the member, which lets integer members of different types serve a long long
  // parameter. To leave a parameter unbound, pass integer an empty pointer rather than
  // bound(nullptr), whose result is not empty and would pass the test there.
  template <class M>
  static std::unique_ptr<ModuleValueRefBase<long long>> bound(M* member) {
    return std::make_unique<ModuleValueIntRef<M>>(member);
  }

 private:
  ModuleParamFactory factory_;
};

}  // namespace orvex::sweeper
