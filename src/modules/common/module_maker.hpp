#pragma once
// The one way a running module is made: makeStartedModule<Module>(the
// constructor's arguments) makes it through its SharedMaker base (owned by a
// shared owner, its self-reference linked, its after-creation hook run) and
// then starts its thread, so that the module can hand out shared references
// to itself from its first step. The factory's table and the tests make
// modules through it; a module that another module starts later (the
// impedance module's sweeper, the sweeper's engines) is made through
// SharedMaker alone.

#include "utils/mem/shared_maker.hpp"

#include <memory>
#include <utility>

namespace orvex {

// `Module` may also be a test's class derived from a module.
template <class Module, class... Args>
std::shared_ptr<Module> makeStartedModule(Args&&... args) {
  std::shared_ptr<Module> module = makeShared<Module>(std::forward<Args>(args)...);
  module->start();
  return module;
}

}  // namespace orvex
