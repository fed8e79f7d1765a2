#pragma once
// The one way a module is made: Module::create(the constructor's arguments)
// constructs it under a shared owner, so that it can hand out shared
// references to itself from its first step, and starts its thread. Every
// module class derives from ModuleMaker of itself beside its module base;
// the factory and tests make modules only through it.

#include <memory>
#include <utility>

namespace orvex {

template <class Module>
class ModuleMaker {
 public:
  template <class... Args>
  static std::shared_ptr<Module> create(Args&&... args) {
    auto module = std::make_shared<Module>(std::forward<Args>(args)...);
    module->start();
    return module;
  }

 protected:
  ModuleMaker() = default;
  ~ModuleMaker() = default;
};

}  // namespace orvex
