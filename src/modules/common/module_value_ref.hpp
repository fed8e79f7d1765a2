#pragma once
// Binds a module parameter to the module member that the module's own code
// reads. assign() writes the member from the parameter's value and reports
// whether the member changed; kinds whose member is narrower than the
// parameter correct the parameter's value to what the member can hold.

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

// Whether a double parameter's value counts as changed: a relative
// difference above 1e-12, or exactly one side NaN, or exactly one side
// infinite. Two NaNs, and two infinities of either sign, are equal.
bool doubleValuesDiffer(double oldValue, double newValue);

template <class T>
class ModuleValueRefBase {
 public:
  virtual ~ModuleValueRefBase() = default;
  virtual bool assign(T& value) = 0;
};

template <class T>
class ModuleValueRef : public ModuleValueRefBase<T> {
 public:
  explicit ModuleValueRef(T* member) : member_(member) {}
  bool assign(T& value) override;

 private:
  T* member_;
};

template <>
bool ModuleValueRef<double>::assign(double& value);
template <>
bool ModuleValueRef<std::string>::assign(std::string& value);

// Integer parameters keep 64 bits whatever the member's width. A member
// narrower than 64 bits takes the value saturated to its range, and the
// parameter keeps the saturated value, so that what a client reads back is
// what the module uses. A bool member takes value != 0 and leaves the
// parameter's value alone.
template <class M>
class ModuleValueIntRef : public ModuleValueRefBase<long long> {
 public:
  explicit ModuleValueIntRef(M* member) : member_(member) {}
  bool assign(long long& value) override;

 private:
  M* member_;
};

template <>
bool ModuleValueIntRef<bool>::assign(long long& value);
template <>
bool ModuleValueIntRef<int>::assign(long long& value);
template <>
bool ModuleValueIntRef<unsigned int>::assign(long long& value);
template <>
bool ModuleValueIntRef<unsigned long>::assign(long long& value);
template <>
bool ModuleValueIntRef<long long>::assign(long long& value);

// For parameters that the module reads only through the parameter object.
template <class T>
class ModuleValueRefVoid : public ModuleValueRefBase<T> {
 public:
  bool assign(T& /*value*/) override { return true; }
};

}  // namespace orvex
