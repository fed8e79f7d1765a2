/*
 * Moves bytes over a socket for the simulated server while staying responsive to a stop request.
 * The waiting methods poll in short slices and look at stopping() between them, so a silent peer
 * cannot hold a thread for long. Bytes received beyond what a caller asked for stay in kept_, and
 * the next read, exchange or relay hands them out before newer socket data. The free functions at
 * the end create, connect and accept the loopback sockets.
 */
#include "simserver/sim_link.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace orvex::simserver {

namespace {
// Bounds how long a stop request can go unnoticed in a wait, in milliseconds.
constexpr int kPollMs = 20;
}

SimLink::~SimLink() { close(); }

void SimLink::close() {
  if (fd_ >= 0) ::close(fd_);
  // The -1 makes a second close, such as the destructor's, do nothing, and makes later waits fail
  // at once.
  fd_ = -1;
}

bool SimLink::waitFor(short events) {
  while (!stopping() && fd_ >= 0) {
    pollfd p{fd_, events, 0};
    const int n = ::poll(&p, 1, kPollMs);
    // Poll also returns a positive count for an error or a hang-up, so true does not promise data;
    // the recv or send that follows reports the outcome.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

bool SimLink::readSome(std::vector<uint8_t>& into) {
  // Kept bytes are returned without touching the socket, which preserves the stream's order.
  if (!kept_.empty()) {
    into.insert(into.end(), kept_.begin(), kept_.end());
    kept_.clear();
    return true;
  }
  uint8_t chunk[65536];
  for (;;) {
    if (!waitFor(POLLIN)) return false;
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      into.insert(into.end(), chunk, chunk + n);
      return true;
    }
    if (n == 0) return false;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
  }
}

bool SimLink::readExactly(std::size_t size, std::vector<uint8_t>& into) {
  // Collecting in a local buffer leaves `into` unchanged on failure. If 4 bytes are wanted and 10
  // arrive, 4 are appended and 6 go to kept_.
  std::vector<uint8_t> got;
  while (got.size() < size) {
    if (!readSome(got)) return false;
  }
  into.insert(into.end(), got.begin(), got.begin() + static_cast<std::ptrdiff_t>(size));
  kept_.assign(got.begin() + static_cast<std::ptrdiff_t>(size), got.end());
  return true;
}

bool SimLink::readLine(std::string& line, std::size_t maxLength) {
  std::vector<uint8_t> got;
  for (;;) {
    const auto nl = std::find(got.begin(), got.end(), '\n');
    if (nl != got.end()) {
      // The newline is consumed but not stored, a carriage return before it stays in the line, and
      // whatever follows is kept for the next read.
      line.assign(got.begin(), nl);
      kept_.assign(nl + 1, got.end());
      return true;
    }
    if (got.size() > maxLength || !readSome(got)) return false;
  }
}

bool SimLink::writeAll(const uint8_t* data, std::size_t size) {
  while (size > 0) {
    if (!waitFor(POLLOUT)) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the process. A partial send moves the pointer on and the loop sends the rest.
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool SimLink::exchange(std::vector<uint8_t>& in, const std::vector<uint8_t>& out, std::size_t& outOffset,
                       int timeoutMs) {
  if (stopping() || fd_ < 0) return false;
  if (!kept_.empty()) {
    in.insert(in.end(), kept_.begin(), kept_.end());
    kept_.clear();
  }
  // POLLOUT is requested only with output pending, since an idle socket is nearly always writable
  // and poll would return at once.
  const bool writing = outOffset < out.size();
  pollfd p{fd_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
  const int n = ::poll(&p, 1, timeoutMs);
  // An interrupted poll counts as a quiet round, like a timeout: true means the link is still
  // usable, not that bytes moved.
  if (n < 0) return errno == EINTR;
  if (n == 0) return true;
  if ((p.revents & (POLLERR | POLLNVAL)) != 0) return false;
  // A hang-up still goes through recv, so data that arrived before the close is delivered before a
  // 0 ends the link.
  if ((p.revents & (POLLIN | POLLHUP)) != 0) {
    uint8_t chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got == 0) return false;
    if (got > 0) {
      in.insert(in.end(), chunk, chunk + got);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return false;
    }
  }
  if (writing && (p.revents & POLLOUT) != 0) return writeAvailable(out, outOffset);
  return true;
}

bool SimLink::writeAvailable(const std::vector<uint8_t>& out, std::size_t& outOffset) {
  if (fd_ < 0) return false;
  if (outOffset >= out.size()) return true;
  // Makes a single attempt and advances outOffset by what was accepted; a full socket buffer is
  // success with the offset unchanged, so the caller tries again later.
  const ssize_t sent = ::send(fd_, out.data() + outOffset, out.size() - outOffset, MSG_NOSIGNAL);
  if (sent > 0) {
    outOffset += static_cast<std::size_t>(sent);
  } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return false;
  }
  return true;
}

void SimLink::drain() {
  std::vector<uint8_t> sink;
  while (readSome(sink)) sink.clear();
}

void SimLink::relayWith(SimLink& other) {
  struct Side {
    SimLink& link;
    std::vector<uint8_t> pending;  // what arrived from the other side
    std::size_t sent = 0;
  };
  // Each side's pending bytes are those to be written to its own link, so the two kept_ buffers
  // are swapped over here.
  Side sides[2] = {{*this, std::move(other.kept_), 0}, {other, std::move(kept_), 0}};
  // A moved-from vector has an unspecified content, hence the explicit clear.
  kept_.clear();
  other.kept_.clear();
  while (!stopping() && fd_ >= 0 && other.fd_ >= 0) {
    pollfd polls[2];
    for (int i = 0; i < 2; ++i) {
      const bool writing = sides[i].sent < sides[i].pending.size();
      polls[i] = pollfd{sides[i].link.fd_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    }
    const int n = ::poll(polls, 2, kPollMs);
    if (n < 0 && errno != EINTR) return;
    if (n <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((polls[i].revents & (POLLERR | POLLNVAL)) != 0) return;
      if ((polls[i].revents & (POLLIN | POLLHUP)) != 0) {
        uint8_t chunk[65536];
        const ssize_t got = ::recv(polls[i].fd, chunk, sizeof chunk, 0);
        // The end of either connection ends the relay in both directions.
        if (got == 0) return;
        if (got > 0) {
          auto& to = sides[1 - i].pending;
          to.insert(to.end(), chunk, chunk + got);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          return;
        }
      }
    }
    for (auto& side : sides) {
      // Writing is tried after each wake-up without looking at POLLOUT, so bytes just received can
      // go out in the same round.
      if (!side.link.writeAvailable(side.pending, side.sent)) return;
      if (side.sent == side.pending.size()) {
        side.pending.clear();
        side.sent = 0;
      }
    }
  }
}

void SimLink::waitForStop() {
  while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
}

namespace {
sockaddr_in loopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}
}  // namespace

int listenLoopback(uint16_t port, uint16_t& boundPort, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopbackAddress(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
    // The reason is saved before closing the socket, because close may overwrite errno.
    const std::string reason = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("listen on 127.0.0.1: " + reason);
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // With port 0 the system picks a free port, and this is how the caller learns its number.
  boundPort = ntohs(address.sin_port);
  return fd;
}

uint16_t closedLoopbackPort() {
  uint16_t port = 0;
  ::close(listenLoopback(0, port));
  return port;
}

int connectLoopback(uint16_t port, int receiveBuffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The buffer size is set before connecting because TCP settles its window scaling during the
  // handshake.
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  const sockaddr_in address = loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int acceptWhileRunning(int listenFd, const std::atomic<bool>& stop, const std::function<void()>& onWake) {
  while (!stop.load()) {
    pollfd p{listenFd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollMs);
    // Runs after each poll, timeouts included, so periodic work goes on without new connections.
    if (onWake) onWake();
    if (ready <= 0) continue;
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The caller owns the returned non-blocking descriptor; -1 means that a stop was requested.
    return fd;
  }
  return -1;
}

}  // namespace orvex::simserver
