/*
 * Starts a program with both its outputs on pipes, drains them with poll() until each has ended,
 * and only then collects the exit status. A run that could not start comes back in the same
 * ReaderRun, with status -1 and the reason in err, so callers have one result to check and
 * describe() can print it.
 */
#include "support/outside_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

extern char** environ;

namespace orvex::testing {
namespace {

// Closes the descriptors it holds when the run ends, also on early returns.
struct Pipes {
  int fd[4] = {-1, -1, -1, -1};  // out read, out write, err read, err write
  ~Pipes() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void close(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

}  // namespace

ReaderRun runReader(const std::vector<std::string>& argv) {
  ReaderRun run;
  if (argv.empty()) {
    run.err = "no program to run";
    return run;
  }
  Pipes pipes;
  // Close-on-exec keeps the pipe ends out of the child and out of programs that other threads
  // start meanwhile. The copies that dup2 makes below do not carry the flag, so the child's stdout
  // and stderr stay open.
  if (::pipe2(pipes.fd, O_CLOEXEC) != 0 || ::pipe2(pipes.fd + 2, O_CLOEXEC) != 0) {
    run.err = "pipe failed";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipes.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes.fd[3], STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go before the reading starts: while one is open, its pipe never
  // reports end of file.
  pipes.close(1);
  pipes.close(3);
  if (rc != 0) {
    run.err = "cannot start " + argv[0];
    return run;
  }
  // Both streams are read as they come: a program that fills one pipe while
  // the other is being waited on would otherwise never end.
  std::string* sinks[] = {&run.out, &run.err};
  pollfd fds[] = {{pipes.fd[0], POLLIN, 0}, {pipes.fd[2], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not POLLIN alone: a pipe whose writers are gone may report only
      // POLLHUP, and read() then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char block[4096];
      const ssize_t got = ::read(fds[i].fd, block, sizeof block);
      if (got > 0) {
        sinks[i]->append(block, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // poll() passes over negative descriptors, so the ended stream drops out while the other
        // is still read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string describe(const std::vector<std::string>& argv, const ReaderRun& run) {
  std::ostringstream text;
  text << "ran:";
  for (const std::string& arg : argv) text << " '" << arg << "'";
  text << "\nstatus: " << run.status << "\nstdout:\n" << run.out << "\nstderr:\n" << run.err;
  return text.str();
}

}  // namespace orvex::testing
