/*
 * Clears two capabilities from the calling thread's effective set and later restores the saved
 * words, using the raw capget and capset calls. The object must therefore be destroyed on the
 * thread that made it.
 */
#include "support/file_permissions.hpp"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace orvex::testing {

namespace {

struct Capabilities {
  // Pid 0 means the calling thread; version 3 splits each set into two 32-bit words, hence
  // data[2].
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
};

Capabilities current() {
  Capabilities caps;
  if (::syscall(SYS_capget, &caps.header, caps.data) != 0) throw std::runtime_error("capget failed");
  return caps;
}

void apply(Capabilities& caps) {
  if (::syscall(SYS_capset, &caps.header, caps.data) != 0) throw std::runtime_error("capset failed");
}

// Both capability numbers are below 32, so only the first word needs masking.
constexpr uint32_t kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

}  // namespace

PermissionsBind::PermissionsBind() {
  Capabilities caps = current();
  effective_[0] = caps.data[0].effective;
  effective_[1] = caps.data[1].effective;
  caps.data[0].effective &= ~kOverrides;
  apply(caps);
}

PermissionsBind::~PermissionsBind() {
  try {
    // Read afresh so that only the effective words are put back.
    Capabilities caps = current();
    caps.data[0].effective = effective_[0];
    caps.data[1].effective = effective_[1];
    apply(caps);
  } catch (...) {
    // A destructor cannot report it; the next test that needs them fails.
  }
}

}  // namespace orvex::testing
