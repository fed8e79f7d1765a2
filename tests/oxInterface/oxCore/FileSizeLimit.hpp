#pragma once
// Makes writes beyond a size fail with an error instead of a signal, for
// tests of write failures that must hold when the tests run as root (who may
// write into read-only folders). Call it in a child process only.

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

namespace orvex {

// Only the soft limit: a later call may raise it again.
inline void limitFileSize(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit failed");
  limit.rlim_cur = bytes;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

}  // namespace orvex
