#include "modules/common/module_param_vector.hpp"

#include "modules/common/module_param_visitor.hpp"
#include "modules/common/saturating_cast.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace orvex {

namespace {

template <class T, class S>
T convertElement(S source) {
  if constexpr (std::is_integral_v<T> && std::is_floating_point_v<S>) {
    if (std::isnan(source)) {
      OX_THROW(OXTypeMismatchException("Cannot convert the vector element NaN to an integer."));
    }
    return saturatingTruncate<T>(static_cast<double>(source));
  } else {
    return static_cast<T>(source);
  }
}

template <class T, class S>
std::vector<T> convertAs(const VectorBytes& bytes) {
  const std::size_t count = bytes.size() / sizeof(S);
  std::vector<T> result(count);
  const uint8_t* at = bytes.data();
  for (std::size_t i = 0; i < count; ++i, at += sizeof(S)) {
    S source;
    std::memcpy(&source, at, sizeof(S));
    result[i] = convertElement<T>(source);
  }
  return result;
}

}  // namespace

template <class T>
std::vector<T> convertVectorData(uint32_t elementType, const CoreVectorData& data) {
  if (!data.data()) return {};
  const VectorBytes& bytes = *data.data();
  switch (elementType) {
    case OX_VECTOR_ELEMENT_UINT8:
      return convertAs<T, uint8_t>(bytes);
    case OX_VECTOR_ELEMENT_UINT16:
      return convertAs<T, uint16_t>(bytes);
    case OX_VECTOR_ELEMENT_UINT32:
      return convertAs<T, uint32_t>(bytes);
    case OX_VECTOR_ELEMENT_UINT64:
      return convertAs<T, uint64_t>(bytes);
    case OX_VECTOR_ELEMENT_FLOAT:
      return convertAs<T, float>(bytes);
    case OX_VECTOR_ELEMENT_DOUBLE:
      return convertAs<T, double>(bytes);
    case OX_VECTOR_ELEMENT_ASCIIZ:
      return convertAs<T, char>(bytes);
    default:
      return {};
  }
}

template <class T>
ModuleParamVector<T>::ModuleParamVector(std::mutex* mutex, const std::string& name,
                                        std::vector<T> defaultValue,
                                        std::unique_ptr<ModuleValueRefBase<std::vector<T>>> valueRef,
                                        std::function<void()> onChange, uint32_t flags)
    : ModuleParam(mutex, name, flags, std::move(onChange)),
      value_(std::move(defaultValue)),
      valueRef_(std::move(valueRef)) {}

template <class T>
std::shared_ptr<OxNode> ModuleParamVector<T>::makeNode() const {
  return std::make_shared<oxData<CoreVectorData>>(false, CoreVectorData(value_));
}

template <class T>
void ModuleParamVector<T>::accept(detail::ModuleParamVisitor& visitor) {
  visitor.visit(*this);
}

template <class T>
void ModuleParamVector<T>::setDoubleValue(double value, bool /*silent*/) {
  const T element = convertElement<T>(value);
  std::lock_guard<std::mutex> lock(mutex());
  for (T& e : value_) e = element;
}

template <class T>
void ModuleParamVector<T>::setIntValue(int64_t value, bool silent) {
  setDoubleValue(static_cast<double>(value), silent);
}

template <class T>
void ModuleParamVector<T>::set(std::vector<T> value, bool silent) {
  if (!silent) warnIfDeprecated();
  // Only the module thread writes the value, so it is read here unlocked.
  if (value == value_) return;
  finishChange(storeAndAssign(value_, std::move(value), valueRef_.get()), silent);
}

#define OX_MODULE_PARAM_VECTOR(T)                                                                 \
  template std::vector<T> convertVectorData<T>(uint32_t elementType, const CoreVectorData& data); \
  template class ModuleParamVector<T>;

OX_MODULE_PARAM_VECTOR(std::uint8_t)
OX_MODULE_PARAM_VECTOR(std::uint16_t)
OX_MODULE_PARAM_VECTOR(std::uint32_t)
OX_MODULE_PARAM_VECTOR(std::uint64_t)
OX_MODULE_PARAM_VECTOR(float)
OX_MODULE_PARAM_VECTOR(double)

#undef OX_MODULE_PARAM_VECTOR

std::shared_ptr<ModuleParamVector<double>> makeModuleParamVector(
    ModuleParamFactory factory, const std::string& name, const std::vector<double>& defaultValue,
    std::unique_ptr<ModuleValueRefBase<std::vector<double>>> valueRef, std::function<void()> onChange,
    uint32_t flags) {
  return factory.make<ModuleParamVector<double>>(name, defaultValue, std::move(valueRef), std::move(onChange),
                                                 flags);
}

}  // namespace orvex
