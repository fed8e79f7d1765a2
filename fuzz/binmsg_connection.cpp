// A whole binary-message connection over loopback: a scripted server writes
// the input as its side of the stream (hello answer, replies, streamed
// values, anything) and then ends its sending half; the client connects and
// runs reads, writes, subscriptions and polls against it. Every failure
// must reach the caller as an exception of the library's family, and the
// poll events must keep their promises.

#include "io/protocol/session/binmsg/client/binmsg_connection.hpp"
#include "simserver/sim_link.hpp"

#include "client_calls.hpp"
#include "fuzz_support.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orvex::fuzz::refusedOrDone;

struct Listener {
  Listener() { fd = orvex::simserver::listenLoopback(0, port, 64); }
  int fd = -1;
  uint16_t port = 0;
};

Listener& listener() {
  static Listener* shared = new Listener;  // one port for all inputs
  return *shared;
}

OXEvent& event() {
  static OXEvent* shared = new OXEvent;  // 4 MiB: made once for all inputs
  return *shared;
}

// The server's side: sends the script, ends its sending half and reads
// what the client sends until the client closes, so that the client never
// finds its requests refused before it has read the script.
void serve(const std::string& script, const std::atomic<bool>& stop) {
  const int fd = orvex::simserver::acceptWhileRunning(listener().fd, stop);
  if (fd < 0) return;
  if (script.empty()) ::shutdown(fd, SHUT_WR);
  std::size_t sent = 0;
  char scratch[65536];
  bool open = true;
  while (open && !stop.load()) {
    pollfd p{fd, static_cast<short>(POLLIN | (sent < script.size() ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    if ((p.revents & POLLOUT) != 0 && sent < script.size()) {
      const ssize_t n = ::send(fd, script.data() + sent, script.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) break;
      if (sent == script.size()) ::shutdown(fd, SHUT_WR);
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN)) open = false;
    }
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string script(reinterpret_cast<const char*>(data), size);
  std::atomic<bool> stop{false};
  std::thread server([&] { serve(script, stop); });
  {
    orvex::BinmsgConnectionOptions options;
    options.session.timeouts.connect = 2000ms;
    options.session.timeouts.line = 200ms;
    options.session.timeouts.transferWarning = 100ms;
    options.session.timeouts.transferLimit = 200ms;
    orvex::BinmsgConnection connection(options);
    if (refusedOrDone([&] { connection.connect("127.0.0.1", listener().port, OXAPIVersion_enum{6}); })) {
      orvex::fuzz::runClientCalls(connection, event(), 0ms);
    }
  }
  stop = true;
  server.join();
  return 0;
}
