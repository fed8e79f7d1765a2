#pragma once
// The double dispatch of a queued set on the parameter's class.

#include <cstdint>

namespace orvex {

class ModuleParam;
class ModuleParamDouble;
class ModuleParamInt;
class ModuleParamString;
class ModuleParamCoreAdvisorWave;
template <class T>
class ModuleParamVector;

namespace detail {

class ModuleParamVisitor {
 public:
  // Reached only by a parameter class that does not route itself.
  virtual void visit(ModuleParam& param) = 0;
  virtual void visit(ModuleParamDouble& param) = 0;
  virtual void visit(ModuleParamInt& param) = 0;
  virtual void visit(ModuleParamString& param) = 0;
  virtual void visit(ModuleParamCoreAdvisorWave& param) = 0;
  virtual void visit(ModuleParamVector<std::uint8_t>& param) = 0;
  virtual void visit(ModuleParamVector<std::uint16_t>& param) = 0;
  virtual void visit(ModuleParamVector<std::uint32_t>& param) = 0;
  virtual void visit(ModuleParamVector<std::uint64_t>& param) = 0;
  virtual void visit(ModuleParamVector<float>& param) = 0;
  virtual void visit(ModuleParamVector<double>& param) = 0;

 protected:
  // Never deleted through this interface.
  ~ModuleParamVisitor() = default;
};

}  // namespace detail
}  // namespace orvex
