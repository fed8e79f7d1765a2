/*
 * Writes a parameter's value into the bound module member and answers whether the member changed.
 * The double and string versions compare first and then store; the integer versions convert to the
 * member's type before they compare, so the answer concerns what the member really holds.
 */
#include "modules/common/module_value_ref.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvex {

bool doubleValuesDiffer(double oldValue, double newValue) {
  if (std::fabs(oldValue - newValue) > 1e-12 * std::fabs(newValue)) return true;
  // With a NaN or an infinite new value the test above is false, so these two checks catch such a
  // change: 5.0 to infinity compares infinity with infinity there.
  if (std::isnan(oldValue) != std::isnan(newValue)) return true;
  return std::isinf(oldValue) != std::isinf(newValue);
}

template <>
bool ModuleValueRef<double>::assign(double& value) {
  const bool changed = doubleValuesDiffer(*member_, value);
  *member_ = value;
  return changed;
}

template <>
bool ModuleValueRef<std::string>::assign(std::string& value) {
  const bool changed = *member_ != value;
  *member_ = value;
  return changed;
}

namespace {

// Saturates `value` to [low, high], writes it back and into the member.
template <class M>
bool assignSaturated(M* member, long long& value, long long low, long long high) {
  // The clamp comes before the cast and the comparison: 5000000000 for an int becomes 2147483647,
  // and a member already at that limit reports no change.
  value = std::clamp(value, low, high);
  const M next = static_cast<M>(value);
  const bool changed = *member != next;
  *member = next;
  return changed;
}

}  // namespace

template <>
bool ModuleValueIntRef<bool>::assign(long long& value) {
  const bool next = value != 0;
  const bool changed = *member_ != next;
  *member_ = next;
  return changed;
}

template <>
bool ModuleValueIntRef<int>::assign(long long& value) {
  return assignSaturated(member_, value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

template <>
bool ModuleValueIntRef<unsigned int>::assign(long long& value) {
  return assignSaturated(member_, value, 0, std::numeric_limits<uint32_t>::max());
}

// The same 32-bit range as unsigned int: settings files and the interface
// carry these members as 32-bit values.
template <>
bool ModuleValueIntRef<unsigned long>::assign(long long& value) {
  return assignSaturated(member_, value, 0, std::numeric_limits<uint32_t>::max());
}

template <>
bool ModuleValueIntRef<long long>::assign(long long& value) {
  const bool changed = *member_ != value;
  *member_ = value;
  return changed;
}

}  // namespace orvex
