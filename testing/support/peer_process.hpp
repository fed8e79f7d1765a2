#pragma once
// A test peer that runs as a program of its own (the simulated server's
// program, the Python peer): started with its standard output on a pipe,
// asked for the port that its first line announces, and stopped when the
// owner goes, so that a failing test cannot leave it running.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::testing {

// The port of a line "listening on 127.0.0.1:<port>", or 0 for any other line.
uint16_t announcedPort(const std::string& line);

class PeerProcess {
 public:
  // Starts argv[0] (looked up in PATH when it holds no "/") with the other
  // entries as its arguments. Throws std::runtime_error when it cannot start.
  explicit PeerProcess(const std::vector<std::string>& argv);
  // Stops the peer as stop(SIGTERM) does, unless it has ended already.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The first line of the peer's output, waiting at most `limit` for it
  // (without its line feed; what came until then when the time ran out).
  std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The port that the peer's first line announces; 0 when it announced none.
  uint16_t readPort(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // Sends the signal and waits at most `limit` for the peer to end; kills it
  // when it does not. Returns the wait status, or -1 when it had to be killed.
  int stop(int signal, std::chrono::milliseconds limit = std::chrono::seconds(5));

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

}  // namespace orvex::testing
