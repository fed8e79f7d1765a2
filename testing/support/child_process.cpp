/*
 * Runs test code in a separate process and returns its output and exit status, either by forking
 * this one or by starting the same program afresh through a shell.
 */
#include "support/child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace orvex::testing {

ChildResult runInChild(const std::function<int()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Text still buffered at the fork would be copied into the child and written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
      rc = 99;
    }
    // _exit skips the exit handlers and static destructors inherited from the test program, and
    // with them the flushing of stdio.
    std::fflush(nullptr);
    ::_exit(rc);
  }
  ::close(fds[1]);
  ChildResult result;
  char buf[4096];
  // Reads to the end before waiting, as a child that fills the pipe would otherwise block forever.
  // The end comes only once every write end is closed, the parent's included.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ChildResult runOwnTestIn(const std::string& folder, const std::string& testName) {
  char self[4096] = {};
  // Resolved here because inside the shell the link would name the shell. readlink adds no
  // terminator; the zeroed spare byte provides it.
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) throw std::runtime_error("no /proc/self/exe");
  const std::string command = "cd '" + folder + "' && '" + self +
                              "' --gtest_also_run_disabled_tests --gtest_filter=" + testName + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  ChildResult result;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) result.output += line;
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace orvex::testing
