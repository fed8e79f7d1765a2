/*
 * Saves a variable's value on construction and writes it back, or unsets it, on destruction.
 */
#include "support/scoped_env.hpp"

#include <cstdlib>
#include <utility>

namespace orvex::testing {

namespace {
void setOrUnset(const std::string& name, const char* value) {
  if (value != nullptr) {
    ::setenv(name.c_str(), value, 1);
  } else {
    ::unsetenv(name.c_str());
  }
}
}  // namespace

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // Copied before the change, because setenv may invalidate getenv's pointer; an unset variable
  // leaves old_ empty.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  setOrUnset(name_, value);
}

ScopedEnv::~ScopedEnv() { setOrUnset(name_, old_ ? old_->c_str() : nullptr); }

}  // namespace orvex::testing
