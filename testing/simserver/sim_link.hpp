#pragma once
// Non-blocking socket I/O with short polls: every wait ends as soon as the
// owner's stop flag is set, so peers built on it stop by themselves.

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvex::simserver {

class SimLink {
 public:
  // Takes ownership of the connected, non-blocking socket `fd`.
  SimLink(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
  ~SimLink();
  SimLink(const SimLink&) = delete;
  SimLink& operator=(const SimLink&) = delete;

  bool stopping() const { return stop_.load(); }
  // Waits until the socket is ready for `events` (poll flags); false when stopping.
  bool waitFor(short events);
  // Appends what arrived (bytes kept back by readLine first); false at end of
  // stream, on an error or when stopping.
  bool readSome(std::vector<uint8_t>& into);
  // Exactly `size` bytes appended, or false.
  bool readExactly(std::size_t size, std::vector<uint8_t>& into);
  // One line without its line feed; bytes after it are kept for later reads.
  bool readLine(std::string& line, std::size_t maxLength = 4096);
  bool writeAll(const uint8_t* data, std::size_t size);
  bool writeAll(const std::vector<uint8_t>& bytes) { return writeAll(bytes.data(), bytes.size()); }
  bool writeAll(const std::string& text) {
    return writeAll(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // One turn of an event loop: waits up to `timeoutMs` for the socket, appends
  // what arrived to `in` and writes as much of `out` from `outOffset` on as
  // the socket takes without blocking. False at end of stream, on an error or
  // when stopping.
  bool exchange(std::vector<uint8_t>& in, const std::vector<uint8_t>& out, std::size_t& outOffset,
                int timeoutMs);
  // Writes as much of `out` from `outOffset` on as the socket takes now,
  // without waiting; false on an error.
  bool writeAvailable(const std::vector<uint8_t>& out, std::size_t& outOffset);
  // Reads and drops until the peer closes or the owner stops.
  void drain();
  // Passes what either side sends on to the other until one of them closes
  // or the owner stops.
  void relayWith(SimLink& other);
  // Sleeps until the owner stops, without reading.
  void waitForStop();
  // Closes the connection now (the destructor would otherwise).
  void close();

 private:
  int fd_;
  const std::atomic<bool>& stop_;
  std::vector<uint8_t> kept_;
};

// Listens on 127.0.0.1 (port 0: any free one); returns the socket and the port.
// By default the queue of connections not yet accepted is as long as the
// system allows: many clients that connect at once (a test's threads, a
// soak) all find room while the accepting thread takes them one by one. With
// a short queue the kernel drops the SYNs of the clients past it, and each
// such client waits through its retransmissions for seconds.
int listenLoopback(uint16_t port, uint16_t& boundPort, int backlog = SOMAXCONN);
// A port on 127.0.0.1 that nothing listens on: one just let go.
uint16_t closedLoopbackPort();
// A blocking client socket connected to 127.0.0.1:port (receive buffer set
// first when `receiveBuffer` is not 0); -1 when the connection fails.
int connectLoopback(uint16_t port, int receiveBuffer = 0);
// Accepts one connection as a non-blocking socket; -1 when stopping first.
// `onWake`, when given, runs after every wait for a connection (at least
// every few tens of milliseconds), on the accepting thread.
int acceptWhileRunning(int listenFd, const std::atomic<bool>& stop, const std::function<void()>& onWake = {});

}  // namespace orvex::simserver
