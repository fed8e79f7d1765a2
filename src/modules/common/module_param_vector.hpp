#pragma once
// Vector-valued module parameters and the conversion of a vector value's
// elements into a parameter's element type.

#include "modules/common/module_param.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

// The elements of `data`, read as `elementType` (OXVectorElementType_enum),
// each converted to T; as many whole elements as the buffer holds. No buffer,
// the complex types and unknown types give an empty result. Text bytes count
// as plain char of this platform. Floating elements into an integer T take
// their integer part saturated to T's range; a NaN among them is refused
// with OXTypeMismatchException, since it has no integer part.
template <class T>
std::vector<T> convertVectorData(uint32_t elementType, const CoreVectorData& data);

template <class T>
class ModuleParamVector : public ModuleParam {
 public:
  ModuleParamVector(std::mutex* mutex, const std::string& name, std::vector<T> defaultValue,
                    std::unique_ptr<ModuleValueRefBase<std::vector<T>>> valueRef,
                    std::function<void()> onChange, uint32_t flags);

  std::shared_ptr<OxNode> makeNode() const override;
  std::string typeName() const override { return "OXVectorData"; }
  void accept(detail::ModuleParamVisitor& visitor) override;
  // Writes the number into every element present; the length stays. For
  // integer elements the number is converted as convertVectorData does.
  void setDoubleValue(double value, bool silent) override;
  void setIntValue(int64_t value, bool silent) override;

  const std::vector<T>& value() const noexcept { return value_; }
  // Takes `value` over. Equal vectors (element by element, NaN never equal)
  // change nothing.
  void set(std::vector<T> value, bool silent = false);

 private:
  std::vector<T> value_;
  std::unique_ptr<ModuleValueRefBase<std::vector<T>>> valueRef_;
};

extern template class ModuleParamVector<std::uint8_t>;
extern template class ModuleParamVector<std::uint16_t>;
extern template class ModuleParamVector<std::uint32_t>;
extern template class ModuleParamVector<std::uint64_t>;
extern template class ModuleParamVector<float>;
extern template class ModuleParamVector<double>;

// The vector parameter that modules make: made, registered and returned.
std::shared_ptr<ModuleParamVector<double>> makeModuleParamVector(
    ModuleParamFactory factory, const std::string& name, const std::vector<double>& defaultValue,
    std::unique_ptr<ModuleValueRefBase<std::vector<double>>> valueRef, std::function<void()> onChange,
    uint32_t flags);

}  // namespace orvex
