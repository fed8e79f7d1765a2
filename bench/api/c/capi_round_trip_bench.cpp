// The round trip of oxAPIGetValueD and oxAPISetValueD against the simulated
// data server in a process of its own, beside two baselines measured in the
// same run, in alternating rounds so that a change of load hits all alike:
// - a TCP ping-pong between two processes that sends the same request bytes
//   and answers with as many bytes as the server's reply holds, no more
//   than a read and a write on each side (tcp_*);
// - the same request frames written by hand to the same server, with the
//   replies cut into frames as a client does (hand_*).
// Counters: p50 and p99 of each in microseconds and the ratios
// capi_vs_tcp_p50 and capi_vs_tcp_p99 (goals <= 1.3 and <= 2), and how they
// split: server_p50 and server_p99 (hand / tcp, the simulated server's
// part) and library_p50 and library_p99 (interface / hand, the library's).
// Each round of each kind begins with a few untimed calls, so that all are
// timed warm. Client and server processes share one processor, so that
// every round trip pays the same hand-over between them: across processors
// it costs whatever waking the other side's processor costs, 20 or 150 us
// for the same frames by where the scheduler put the server.

#include "oxAPI.h"

#include "connected_handle.hpp"

#include "api/common/node_path.hpp"
#include "io/protocol/session/binmsg/framing/frame_header.hpp"
#include "io/protocol/session/binmsg/framing/message_types.hpp"
#include "io/protocol/session/binmsg/framing/payload.hpp"
#include "simserver/sim_link.hpp"
#include "simserver/sim_server.hpp"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
using binmsg::MessageType;
using binmsg::toWire;
using session_protocol::FrameHeader;

constexpr const char* kSetting = "/dev8047/oscs/0/freq";
constexpr int kRounds = 10;
constexpr int kCallsPerRound = 500;
constexpr int kUntimedCalls = 20;

// Keeps the calling thread, and the threads and processes it starts, on
// the processor it runs on.
class OneProcessor {
 public:
  OneProcessor() {
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(::sched_getcpu(), &one);
    pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessor() {
    if (pinned_) ::sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t saved_{};
  bool pinned_ = false;
};

// A peer in a forked child process. The child runs `body`, which calls
// `announce` with the port it serves on and then serves until `stopped`
// says so (the parent went away or ended the peer); the parent reads the
// port and, on destruction, ends the child and waits for it.
class ForkedPeer {
 public:
  using Announce = std::function<void(uint16_t)>;
  using Stopped = std::function<bool()>;

  explicit ForkedPeer(const std::function<void(const Announce&, const Stopped&)>& body) {
    int portPipe[2];
    int stopPipe[2];
    if (::pipe(portPipe) != 0) return;
    if (::pipe(stopPipe) != 0) {
      ::close(portPipe[0]);
      ::close(portPipe[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(portPipe[0]);
      ::close(stopPipe[1]);
      const int stopFd = stopPipe[0];
      const int portFd = portPipe[1];
      try {
        body([portFd](uint16_t port) { (void)!::write(portFd, &port, sizeof port); },
             [stopFd] {
               pollfd p{stopFd, POLLIN, 0};
               return ::poll(&p, 1, 0) != 0;
             });
      } catch (...) {
      }
      ::_exit(0);
    }
    ::close(portPipe[1]);
    ::close(stopPipe[0]);
    stop_ = stopPipe[1];
    if (pid_ < 0 || ::read(portPipe[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_))
      port_ = 0;
    ::close(portPipe[0]);
  }
  ~ForkedPeer() {
    if (stop_ >= 0) ::close(stop_);
    if (pid_ <= 0) return;
    for (int i = 0; i < 500; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ForkedPeer(const ForkedPeer&) = delete;
  ForkedPeer& operator=(const ForkedPeer&) = delete;

  uint16_t port() const noexcept { return port_; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  uint16_t port_ = 0;
};

// The simulated data server, in a child process.
std::unique_ptr<ForkedPeer> forkServer() {
  return std::make_unique<ForkedPeer>(
      [](const ForkedPeer::Announce& announce, const ForkedPeer::Stopped& stopped) {
        simserver::SimServerOptions options;
        options.tree = simserver::SimNodeTree::demo("dev8047");
        simserver::SimServer server(options);
        announce(server.port());
        while (!stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      });
}

bool sendAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receiveExactly(int fd, uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The bare ping-pong's server, in a child process: takes `request` bytes,
// answers with `reply` bytes in one write, until the client closes.
std::unique_ptr<ForkedPeer> forkEcho(std::size_t request, std::size_t reply) {
  return std::make_unique<ForkedPeer>(
      [request, reply](const ForkedPeer::Announce& announce, const ForkedPeer::Stopped&) {
        uint16_t port = 0;
        const int listener = simserver::listenLoopback(0, port);
        announce(port);
        const int fd = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        if (fd < 0) return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<uint8_t> in(request);
        const std::vector<uint8_t> out(reply, 0x5a);
        while (receiveExactly(fd, in.data(), in.size()) && sendAll(fd, out.data(), out.size())) {
        }
        ::close(fd);
      });
}

// The client of the bare ping-pong.
class TcpPingPong {
 public:
  TcpPingPong(uint16_t port, std::vector<uint8_t> request, std::size_t reply)
      : fd_(simserver::connectLoopback(port)), request_(std::move(request)), reply_(reply) {
    const int one = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~TcpPingPong() {
    if (fd_ >= 0) ::close(fd_);
  }
  TcpPingPong(const TcpPingPong&) = delete;
  TcpPingPong& operator=(const TcpPingPong&) = delete;

  bool call() {
    return sendAll(fd_, request_.data(), request_.size()) &&
           receiveExactly(fd_, reply_.data(), reply_.size());
  }

 private:
  int fd_;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> reply_;
};

// A client written by hand: greets the server as a client does and then
// sends ready-made request frames, reading replies with blocking recv.
class HandClient {
 public:
  explicit HandClient(uint16_t port) : fd_(simserver::connectLoopback(port)) {
    if (fd_ < 0) return;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char byte = 0;
    do {
      if (::recv(fd_, &byte, 1, 0) != 1) return;
    } while (byte != '\n');
    const std::string line = "proto bin v4 r386048378\n";
    if (!sendAll(fd_, reinterpret_cast<const uint8_t*>(line.data()), line.size())) return;
    ok_ = readFrame() == toWire(MessageType::helloAccept);
  }
  ~HandClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  HandClient(const HandClient&) = delete;
  HandClient& operator=(const HandClient&) = delete;
  bool ok() const noexcept { return ok_; }

  // Sends `frame` and reads until the node-value reply with `tag` is in;
  // false on any other outcome. Reads take whatever has arrived, as a
  // client does, and frames are cut from what was read. `replyBytes` counts
  // the bytes of the reply's frames.
  bool call(const std::vector<uint8_t>& frame, uint16_t tag) {
    if (!sendAll(fd_, frame.data(), frame.size())) return false;
    replyBytes_ = 0;
    for (;;) {
      const int type = readFrame();
      if (type < 0 || type == toWire(MessageType::error)) return false;
      if (type == toWire(MessageType::nodeValue) && lastTag_ == tag) return true;
    }
  }
  std::size_t replyBytes() const noexcept { return replyBytes_; }

 private:
  // The type of the next frame, -1 when the stream failed.
  int readFrame() {
    for (;;) {
      const std::size_t have = end_ - start_;
      if (have >= FrameHeader::kSize) {
        const FrameHeader parsed = FrameHeader::parse(buffer_.data() + start_);
        if (parsed.length() < FrameHeader::kSize || parsed.length() > buffer_.size()) return -1;
        if (have >= parsed.length()) {
          start_ += parsed.length();
          replyBytes_ += parsed.length();
          lastTag_ = parsed.tag();
          return parsed.type();
        }
      }
      if (start_ == end_) start_ = end_ = 0;
      if (end_ == buffer_.size()) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
      }
      const ssize_t n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
      if (n <= 0) return -1;
      end_ += static_cast<std::size_t>(n);
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  uint16_t lastTag_ = 0;
  std::size_t replyBytes_ = 0;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(1 << 16);
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

std::vector<uint8_t> requestFrame(MessageType type, uint16_t tag, const double* value) {
  std::vector<uint8_t> payload;
  binmsg::PayloadWriter writer(payload);
  writer.string(NodePath(kSetting).str());
  if (value != nullptr) writer.f64(*value);
  std::vector<uint8_t> frame;
  FrameHeader::make(toWire(type), tag, payload.size()).appendTo(frame);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

double percentile(std::vector<double>& micros, double fraction) {
  if (micros.empty()) return 0;
  const auto at = static_cast<std::ptrdiff_t>(fraction * static_cast<double>(micros.size() - 1));
  std::nth_element(micros.begin(), micros.begin() + at, micros.end());
  return micros[static_cast<std::size_t>(at)];
}

// Each round of a kind starts with untimed calls: the rounds of the other
// kinds have evicted its code and data from the processor's caches, and
// those first calls would weigh on the tail as the alternation's cost, not
// the round trip's (they took 1.5 to 2 times the p50 for the interface,
// 1.5 for the bare ping-pong).
template <class Call>
bool timeCalls(std::vector<double>& micros, Call call) {
  for (int i = 0; i < kUntimedCalls; ++i) {
    if (!call()) return false;
  }
  for (int i = 0; i < kCallsPerRound; ++i) {
    const auto start = Clock::now();
    if (!call()) return false;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return true;
}

double ratio(double a, double b) { return b == 0 ? 0 : a / b; }

// Alternating rounds of the interface call, the hand-written frames and the
// bare ping-pong; `call` returns false on failure.
template <class Call>
void roundTrips(benchmark::State& state, MessageType type, bool withValue, Call call) {
  const OneProcessor pinned;
  const auto server = forkServer();
  if (server->port() == 0) return state.SkipWithError("server did not start");
  const double value = 1.0e6;
  const uint16_t tag = 0x7001;
  const std::vector<uint8_t> frame = requestFrame(type, tag, withValue ? &value : nullptr);
  HandClient hand(server->port());
  if (!hand.ok() || !hand.call(frame, tag)) return state.SkipWithError("hand-written client failed");
  const auto echo = forkEcho(frame.size(), hand.replyBytes());
  TcpPingPong tcp(echo->port(), frame, hand.replyBytes());
  CHandle h(server->port());
  if (!h.ok || echo->port() == 0) return state.SkipWithError("connect failed");
  std::vector<double> capi, byHand, bare;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      if (!timeCalls(bare, [&] { return tcp.call(); })) return state.SkipWithError("ping-pong failed");
      if (!timeCalls(byHand, [&] { return hand.call(frame, tag); }))
        return state.SkipWithError("hand failed");
      if (!timeCalls(capi, [&] { return call(h.handle); }))
        return state.SkipWithError("interface call failed");
    }
  }
  const double capiP50 = percentile(capi, 0.5), capiP99 = percentile(capi, 0.99);
  const double handP50 = percentile(byHand, 0.5), handP99 = percentile(byHand, 0.99);
  const double tcpP50 = percentile(bare, 0.5), tcpP99 = percentile(bare, 0.99);
  state.counters["capi_p50_us"] = capiP50;
  state.counters["capi_p99_us"] = capiP99;
  state.counters["hand_p50_us"] = handP50;
  state.counters["hand_p99_us"] = handP99;
  state.counters["tcp_p50_us"] = tcpP50;
  state.counters["tcp_p99_us"] = tcpP99;
  state.counters["capi_vs_tcp_p50"] = ratio(capiP50, tcpP50);
  state.counters["capi_vs_tcp_p99"] = ratio(capiP99, tcpP99);
  state.counters["server_p50"] = ratio(handP50, tcpP50);
  state.counters["server_p99"] = ratio(handP99, tcpP99);
  state.counters["library_p50"] = ratio(capiP50, handP50);
  state.counters["library_p99"] = ratio(capiP99, handP99);
}

void BM_GetValueDRoundTrip(benchmark::State& state) {
  roundTrips(state, MessageType::getValue, false, [](OXConnectionHandle handle) {
    double value = 0;
    return oxAPIGetValueD(handle, kSetting, &value) == OX_SUCCESS;
  });
}
BENCHMARK(BM_GetValueDRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetValueDRoundTrip(benchmark::State& state) {
  roundTrips(state, MessageType::setDouble, true,
             [](OXConnectionHandle handle) { return oxAPISetValueD(handle, kSetting, 1.0e6) == OX_SUCCESS; });
}
BENCHMARK(BM_SetValueDRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvex
