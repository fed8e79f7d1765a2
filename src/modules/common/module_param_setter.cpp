#include "modules/common/module_param_setter.hpp"

#include "modules/common/module_param_vector.hpp"
#include "modules/common/module_param_visitor.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <type_traits>
#include <utility>

namespace orvex::detail {

namespace {

template <class T>
const char* valueWord() {
  if constexpr (std::is_same_v<T, std::string>) return "String";
  if constexpr (std::is_same_v<T, long long>) return "Integer";
  if constexpr (std::is_same_v<T, double>) return "Double";
  if constexpr (std::is_same_v<T, std::complex<double>>) return "Complex";
  if constexpr (std::is_same_v<T, CoreVectorData>) return "Vector";
}

template <class T>
[[noreturn]] void refuse(const ModuleParam& param, const char* word = valueWord<T>()) {
  throwOXTypeMismatchExceptionAt(
      OXTypeMismatchException(std::string("Cannot set a ") + word + " to a " + param.typeName() +
                              " module parameter for the node " + param.path() + "."),
      BOOST_CURRENT_LOCATION);
}

template <class T>
class ModuleParamSetter final : public threading::Task, public ModuleParamVisitor {
 public:
  ModuleParamSetter(std::shared_ptr<ModuleParam> param, T value)
      : param_(std::move(param)), value_(std::move(value)) {}

  // Numbered before it is applied, so that whatever a change callback
  // copies counts the set as seen; only a set that took is noted.
  void run() override {
    const uint64_t number = ModuleParam::takeClientSetNumber();
    param_->accept(*this);
    param_->noteClientSet(number);
  }

  void visit(ModuleParam& p) override { refuse<T>(p); }
  void visit(ModuleParamDouble& p) override { setNumber(p); }
  void visit(ModuleParamInt& p) override { setNumber(p); }
  void visit(ModuleParamString& p) override {
    if constexpr (std::is_same_v<T, std::string>) {
      p.set(std::move(value_));
    } else {
      refuse<T>(p);
    }
  }
  void visit(ModuleParamCoreAdvisorWave& p) override { refuse<T>(p); }
  void visit(ModuleParamVector<std::uint8_t>& p) override { setVector(p); }
  void visit(ModuleParamVector<std::uint16_t>& p) override { setVector(p); }
  void visit(ModuleParamVector<std::uint32_t>& p) override { setVector(p); }
  void visit(ModuleParamVector<std::uint64_t>& p) override { setVector(p); }
  void visit(ModuleParamVector<float>& p) override { setVector(p); }
  void visit(ModuleParamVector<double>& p) override { setVector(p); }

 private:
  void setNumber(ModuleParam& p) {
    if constexpr (std::is_same_v<T, long long>) {
      p.setInt(value_);
    } else if constexpr (std::is_same_v<T, double>) {
      p.setDouble(value_);
    } else {
      refuse<T>(p);
    }
  }

  template <class E>
  void setVector(ModuleParamVector<E>& p) {
    if constexpr (std::is_same_v<T, CoreVectorData>) {
      const CoreVectorData value(value_);
      // Complex elements have no one real value to take: refused rather
      // than stored as an empty vector.
      const uint32_t type = value.elementType();
      if (type == OX_VECTOR_ELEMENT_COMPLEX_FLOAT || type == OX_VECTOR_ELEMENT_COMPLEX_DOUBLE) {
        refuse<T>(p, "Vector of complex numbers");
      }
      std::vector<E> converted;
      try {
        converted = convertVectorData<E>(value.elementType(), value);
      } catch (const OXTypeMismatchException&) {
        refuse<T>(p, "Vector holding NaN");
      }
      p.set(std::move(converted), false);
    } else {
      refuse<T>(p);
    }
  }

  std::shared_ptr<ModuleParam> param_;
  T value_;
};

template <class T>
std::unique_ptr<threading::Task> make(std::shared_ptr<ModuleParam> param, T value) {
  return std::make_unique<ModuleParamSetter<T>>(std::move(param), std::move(value));
}

}  // namespace

std::unique_ptr<threading::Task> makeModuleParamSetter(std::shared_ptr<ModuleParam> param,
                                                       std::string value) {
  return make(std::move(param), std::move(value));
}

std::unique_ptr<threading::Task> makeModuleParamSetter(std::shared_ptr<ModuleParam> param, long long value) {
  return make(std::move(param), value);
}

std::unique_ptr<threading::Task> makeModuleParamSetter(std::shared_ptr<ModuleParam> param, double value) {
  return make(std::move(param), value);
}

std::unique_ptr<threading::Task> makeModuleParamSetter(std::shared_ptr<ModuleParam> param,
                                                       std::complex<double> value) {
  return make(std::move(param), value);
}

std::unique_ptr<threading::Task> makeModuleParamSetter(std::shared_ptr<ModuleParam> param,
                                                       const CoreVectorData& value) {
  return make(std::move(param), CoreVectorData(value));
}

}  // namespace orvex::detail
