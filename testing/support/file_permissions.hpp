#pragma once
// File permissions that bind the superuser too, for the tests of folders
// that can be written but not listed and the like: the two capabilities that
// let the superuser pass over permissions (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH) leave the effective set of the calling thread for the
// life of the object, and with it that of every thread it starts meanwhile
// (a connection's, a module's and its save thread). They stay permitted, so
// that the destructor takes them up again; a process without them changes
// nothing.

#include <cstdint>

namespace orvex::testing {

class PermissionsBind {
 public:
  PermissionsBind();
  ~PermissionsBind();
  PermissionsBind(const PermissionsBind&) = delete;
  PermissionsBind& operator=(const PermissionsBind&) = delete;

 private:
  uint32_t effective_[2] = {0, 0};
};

}  // namespace orvex::testing
