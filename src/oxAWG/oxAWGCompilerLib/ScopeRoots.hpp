#pragma once
// The two roots of a compilation's scope tree: the static scope with the
// predefined constants, which watches the lookups that reach it, and the
// global scope, whose making starts the compilation's numbering afresh.

#include "oxAWG/oxAWGCompilerLib/Resources.hpp"

#include <functional>
#include <memory>
#include <string>

namespace orvex::awg {

class StaticResources : public Resources {
 public:
  using WarningCallback = std::function<void(const std::string&)>;

  explicit StaticResources(WarningCallback warning);

  // Notes a use of the device sample rate (also when the name does not
  // exist for this device) and warns of the deprecated trigger names.
  Variable* findVariable(const std::string& name) override;

  bool usesDeviceSampleRate = false;
  WarningCallback warningCallback;
};

class GlobalResources : public Resources {
 public:
  explicit GlobalResources(const std::shared_ptr<Resources>& staticScope);
};

}  // namespace orvex::awg
