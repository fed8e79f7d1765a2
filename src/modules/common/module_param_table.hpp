#pragma once
// How a module declares its parameters: one table, a row per parameter with
// its name, type, default, limits (with the clamp texts some limits carry),
// flags, the member it is bound to (a member of the module or of a settings
// struct, or none), its change hook and the handle the module keeps it in.
// makeModuleParams makes and registers the parameter of every row:
//
//   makeModuleParams(paramFactory(), {
//       doubleParam("demodbw", 20000.0, kAnyDoubleOrInfinity).bind(settings_.demodBandwidth).into(demodBw_),
//       intParam("order", 1, kAnyInt).bind(settings_.order).hook(this, &PllAdvisor::onOrder).into(order_),
//       doubleParam("pllbw", 0.0, kAnyDoubleOrInfinity).readOnly().into(pllBandwidth_),
//       stringParam("device", "").bind(device_).hook([this] { resetIfNotFinished(); }),
//       advisorWaveParam("bode").into(bode_),
//   });
//
// - A bound member takes the default when the parameter is made, without the
//   hook; a member narrower than the parameter may correct the default to
//   what it holds (unsigned members saturate to 0 ... 4294967295, a bool
//   member takes default != 0 while the parameter keeps the integer).
// - A row without a binding keeps its value in the parameter alone; every
//   set that changes that value runs the hook.
// - A double's change below a relative 1e-12 changes neither the member nor
//   the bookkeeping (doubleValuesDiffer).
// - Flags: ordinary by default; readOnly() refuses client sets, deprecated()
//   warns on every set.
// - A parameter the module sets right after making it is set through its
//   handle once the table is made (that set runs its hook).
//
// The definition of a row (name, default, limits, flags) is plain data, so a
// table may also be kept without bindings and bound where it is made (the
// sweeper's engines share one).

#include "modules/common/module_param.hpp"
#include "modules/common/module_param_vector.hpp"
#include "modules/common/module_value_ref.hpp"
#include "oxInterface/oxCore/signals/CoreAdvisorWave.hpp"

#include <cfloat>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvex {

// Limits that many parameters share. The two double ranges differ in what
// an infinite set becomes: the largest finite double, or itself.
inline constexpr ModuleParamLimits<long long> kAnyInt{std::numeric_limits<long long>::min(),
                                                      std::numeric_limits<long long>::max()};
inline constexpr ModuleParamLimits<long long> kNonNegativeInt{0, std::numeric_limits<long long>::max()};
inline constexpr ModuleParamLimits<long long> kPositiveInt{1, std::numeric_limits<long long>::max()};
inline constexpr ModuleParamLimits<long long> kZeroOrOne{0, 1};
inline constexpr ModuleParamLimits<double> kAnyFiniteDouble{-DBL_MAX, DBL_MAX};
inline constexpr ModuleParamLimits<double> kAnyDoubleOrInfinity{-std::numeric_limits<double>::infinity(),
                                                                std::numeric_limits<double>::infinity()};
inline constexpr ModuleParamLimits<double> kNonNegativeDouble{0.0, DBL_MAX};

template <class T>
class ModuleParamRow;

// What a row of each value type makes, and the members it may be bound to.
template <class T>
struct ModuleParamRowKind;
template <>
struct ModuleParamRowKind<int64_t> {
  using Param = ModuleParamInt;
  using Value = long long;
  // Integer parameters hold 64 bits whatever the member's width.
  using Member = std::variant<std::monostate, bool*, int*, unsigned int*, unsigned long*, long long*>;
  template <class M>
  using Ref = ModuleValueIntRef<M>;
};
template <>
struct ModuleParamRowKind<double> {
  using Param = ModuleParamDouble;
  using Value = double;
  using Member = std::variant<std::monostate, double*>;
  template <class M>
  using Ref = ModuleValueRef<M>;
};
template <>
struct ModuleParamRowKind<std::string> {
  using Param = ModuleParamString;
  using Value = std::string;
  using Member = std::variant<std::monostate, std::string*>;
  template <class M>
  using Ref = ModuleValueRef<M>;
};
// Vectors are never bound: the module reads them through the parameter.
template <>
struct ModuleParamRowKind<std::vector<double>> {
  using Param = ModuleParamVector<double>;
  using Value = std::vector<double>;
  using Member = std::variant<std::monostate>;
  template <class M>
  using Ref = ModuleValueRef<M>;  // named, never used: there is no member
};
// Results of the module only: always read-only, never bound, no hook.
template <>
struct ModuleParamRowKind<CoreAdvisorWave> {
  using Param = ModuleParamCoreAdvisorWave;
  using Member = std::variant<std::monostate>;
};

// What every row has besides its definition: flags, binding, hook, handle.
template <class T>
class ModuleParamRowBase {
 public:
  using Kind = ModuleParamRowKind<T>;
  using Param = typename Kind::Param;
  using Row = ModuleParamRow<T>;

  std::string name;  // below the module, without the leading "/"
  uint32_t flags = kModuleParamDefault;

  Row& readOnly() {
    flags = kModuleParamReadOnly;
    return self();
  }
  Row& deprecated() {
    flags |= kModuleParamDeprecated;
    return self();
  }
  // A member of the module or of a settings struct it owns.
  template <class M>
  Row& bind(M& member) {
    member_ = &member;
    return self();
  }
  Row& unbind() {
    member_ = std::monostate{};
    return self();
  }
  Row& hook(std::function<void()> onChange) {
    hook_ = std::move(onChange);
    return self();
  }
  // A member function of the module (or of one of its bases).
  template <class Module, class MemberFunction>
  Row& hook(Module* module, MemberFunction onChange) {
    hook_ = [module, onChange] { (module->*onChange)(); };
    return self();
  }
  Row& into(std::shared_ptr<Param>& handle) {
    handle_ = &handle;
    return self();
  }

 protected:
  explicit ModuleParamRowBase(std::string rowName) : name(std::move(rowName)) {}
  // The member's binding, or a binding to nothing.
  auto makeRef() const {
    using Value = typename Kind::Value;
    return std::visit(
        [](auto member) -> std::unique_ptr<ModuleValueRefBase<Value>> {
          if constexpr (std::is_same_v<decltype(member), std::monostate>) {
            return std::make_unique<ModuleValueRefVoid<Value>>();
          } else {
            return std::make_unique<typename Kind::template Ref<std::remove_pointer_t<decltype(member)>>>(
                member);
          }
        },
        member_);
  }
  const std::function<void()>& onChange() const noexcept { return hook_; }
  // Registers `param` and puts it into the handle.
  std::shared_ptr<Param> finish(ModuleParamFactory factory, std::shared_ptr<Param> param) const {
    factory.addParam(param);
    if (handle_) *handle_ = param;
    return param;
  }

 private:
  Row& self() { return static_cast<Row&>(*this); }

  typename Kind::Member member_;
  std::function<void()> hook_;
  std::shared_ptr<Param>* handle_ = nullptr;
};

// Numbers: a default and limits with their clamp texts (null: the
// framework's text).
template <class T>
class ModuleParamNumericRow : public ModuleParamRowBase<T> {
 public:
  using Limits = ModuleParamLimits<typename ModuleParamRowKind<T>::Value>;

  T defaultValue;
  T minimum{};
  T maximum{};
  const char* belowMessage = nullptr;
  const char* aboveMessage = nullptr;

  ModuleParamRow<T>& limits(Limits bounds) {
    minimum = bounds.min;
    maximum = bounds.max;
    belowMessage = bounds.belowMessage;
    aboveMessage = bounds.aboveMessage;
    return static_cast<ModuleParamRow<T>&>(*this);
  }

 protected:
  ModuleParamNumericRow(std::string name, T value, Limits bounds)
      : ModuleParamRowBase<T>(std::move(name)), defaultValue(value) {
    limits(bounds);
  }
  Limits limitsRecord() const { return Limits{minimum, maximum, belowMessage, aboveMessage}; }
};

template <>
class ModuleParamRow<int64_t> : public ModuleParamNumericRow<int64_t> {
 public:
  ModuleParamRow(std::string name, int64_t value, Limits bounds)
      : ModuleParamNumericRow(std::move(name), value, bounds) {}
  std::shared_ptr<ModuleParamInt> make(ModuleParamFactory factory) const;
};

template <>
class ModuleParamRow<double> : public ModuleParamNumericRow<double> {
 public:
  ModuleParamRow(std::string name, double value, Limits bounds)
      : ModuleParamNumericRow(std::move(name), value, bounds) {}
  std::shared_ptr<ModuleParamDouble> make(ModuleParamFactory factory) const;
};

template <>
class ModuleParamRow<std::string> : public ModuleParamRowBase<std::string> {
 public:
  ModuleParamRow(std::string name, std::string value)
      : ModuleParamRowBase(std::move(name)), defaultValue(std::move(value)) {}

  std::string defaultValue;

  std::shared_ptr<ModuleParamString> make(ModuleParamFactory factory) const;
};

template <>
class ModuleParamRow<std::vector<double>> : public ModuleParamRowBase<std::vector<double>> {
 public:
  ModuleParamRow(std::string name, std::vector<double> value)
      : ModuleParamRowBase(std::move(name)), defaultValue(std::move(value)) {}

  std::vector<double> defaultValue;

  std::shared_ptr<ModuleParamVector<double>> make(ModuleParamFactory factory) const;
};

template <>
class ModuleParamRow<CoreAdvisorWave> : public ModuleParamRowBase<CoreAdvisorWave> {
 public:
  explicit ModuleParamRow(std::string name) : ModuleParamRowBase(std::move(name)) {
    flags = kModuleParamReadOnly;
  }

  std::shared_ptr<ModuleParamCoreAdvisorWave> make(ModuleParamFactory factory) const;
};

inline ModuleParamRow<int64_t> intParam(std::string name, int64_t value,
                                        ModuleParamLimits<long long> limits) {
  return {std::move(name), value, limits};
}
inline ModuleParamRow<double> doubleParam(std::string name, double value, ModuleParamLimits<double> limits) {
  return {std::move(name), value, limits};
}
inline ModuleParamRow<std::string> stringParam(std::string name, std::string value) {
  return {std::move(name), std::move(value)};
}
inline ModuleParamRow<std::vector<double>> vectorParam(std::string name, std::vector<double> value) {
  return {std::move(name), std::move(value)};
}
inline ModuleParamRow<CoreAdvisorWave> advisorWaveParam(std::string name) {
  return ModuleParamRow<CoreAdvisorWave>(std::move(name));
}

using ModuleParamTableRow =
    std::variant<ModuleParamRow<int64_t>, ModuleParamRow<double>, ModuleParamRow<std::string>,
                 ModuleParamRow<std::vector<double>>, ModuleParamRow<CoreAdvisorWave>>;
using ModuleParamTable = std::vector<ModuleParamTableRow>;

// Makes and registers the parameter of every row, in the table's order, and
// puts each into its row's handle. No lock: the module thread does not run
// yet.
void makeModuleParams(ModuleParamFactory factory, const ModuleParamTable& table);

}  // namespace orvex
