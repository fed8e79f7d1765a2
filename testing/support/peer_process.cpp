/*
 * Starts a program with its stdout on a pipe, reads lines from it under a deadline, and ends it by
 * signal, with SIGKILL as the last resort. pid_ is positive only until stop() has reaped the
 * child, so that the destructor does not signal a number the system may have given to another
 * process.
 */
#include "support/peer_process.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvex::testing {

uint16_t announcedPort(const std::string& line) {
  unsigned port = 0;
  char rest = 0;
  // The range is checked before the cast, which would turn 70000 into 4464; such a line gives 0
  // instead.
  if (std::sscanf(line.c_str(), "listening on 127.0.0.1:%u%c", &port, &rest) < 1 || port > 65535) return 0;
  return static_cast<uint16_t>(port);
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::runtime_error("no program to start");
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The pipe has no close-on-exec flag, so the child closes its copies of both ends itself, after
  // the dup2: the actions run in the order added.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0]);
  }
  output_ = out[0];
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) stop(SIGTERM);
  if (output_ >= 0) ::close(output_);
}

std::string PeerProcess::readLine(std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Worked out anew for each byte, so the limit covers the whole line and not each wait.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (output_ < 0 || left.count() <= 0) return line;
    pollfd p{output_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return line;
    char c = 0;
    // Reading single bytes leaves whatever follows the line feed in the pipe for the next call.
    // End of output ends the line too.
    if (::read(output_, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

uint16_t PeerProcess::readPort(std::chrono::milliseconds limit) { return announcedPort(readLine(limit)); }

int PeerProcess::stop(int signal, std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // The raw wait status is returned: on Linux a peer ended by SIGTERM gives 15, one that exits
    // with 3 gives 768.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

}  // namespace orvex::testing
