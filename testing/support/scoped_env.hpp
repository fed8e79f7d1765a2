#pragma once
// Sets (or unsets) an environment variable for the life of the object and
// puts the old value back afterwards.

#include <optional>
#include <string>

namespace orvex::testing {

class ScopedEnv {
 public:
  // A null value unsets the variable.
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace orvex::testing
