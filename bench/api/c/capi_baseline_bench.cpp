// The exported interface beside what the same bytes cost without it, each
// baseline measured in the same run:
// - oxAPIGetValueD and oxAPISetValueD against the simulated data server,
//   beside a plain blocking socket on the same loopback that sends the same
//   request frames to the same server and reads the same replies (p50 of
//   each, and ratio_p50 = interface p50 / ping-pong p50, goal <= 1.3). Both
//   run in alternating rounds so that a load change hits both alike, with
//   client and server on one processor, so that both pay the same for
//   handing over between them;
// - oxAPIPollDataEx of demodulator blocks from a stream peer that writes
//   ready-made frames of 1, 4 or 8 paths as fast as the socket takes them,
//   beside a plain recv of the same stream (client_vs_raw, goal >= 0.85).
//   The peer's writes cost as much as a plain read, so it sets the pace of
//   both when the client keeps up: the CPU time of the reading thread per
//   byte tells them apart (cpu_raw_vs_client = raw ns per byte / client ns
//   per byte, 1 when the client reads as cheaply as recv alone);
// - oxAPIPollDataEx of single small values of 1000 paths in turn from the
//   same kind of peer, beside a plain recv of the same stream (client_vs_raw,
//   goal >= 0.3): messages per second against the raw read's bytes per
//   second divided by the bytes per message; as above, the reading thread's
//   CPU time per message tells them apart under load (cpu_raw_vs_client).

#include "oxAPI.h"

#include "connected_handle.hpp"

#include "api/common/node_path.hpp"
#include "io/protocol/session/binmsg/framing/frame_header.hpp"
#include "io/protocol/session/binmsg/framing/message_types.hpp"
#include "io/protocol/session/binmsg/framing/payload.hpp"
#include "simserver/sim_link.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_stream_peer.hpp"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;
using binmsg::MessageType;
using binmsg::toWire;
using session_protocol::FrameHeader;

constexpr const char* kSetting = "/dev8047/oscs/0/freq";
constexpr int kRounds = 5;
constexpr int kCallsPerRound = 400;

std::unique_ptr<simserver::SimServer> startServer() {
  simserver::SimServerOptions options;
  options.tree = simserver::SimNodeTree::demo("dev8047");
  return std::make_unique<simserver::SimServer>(options);
}

// A client written by hand: greets the server as a client does and then
// sends ready-made request frames, reading replies with blocking recv.
class PingPong {
 public:
  explicit PingPong(uint16_t port) : fd_(simserver::connectLoopback(port)) {
    if (fd_ < 0) return;
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char byte = 0;
    do {
      if (::recv(fd_, &byte, 1, 0) != 1) return;
    } while (byte != '\n');
    const std::string line = "proto bin v4 r386048378\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return;
    ok_ = readFrame() == toWire(MessageType::helloAccept);
  }
  ~PingPong() {
    if (fd_ >= 0) ::close(fd_);
  }
  PingPong(const PingPong&) = delete;
  PingPong& operator=(const PingPong&) = delete;
  bool ok() const noexcept { return ok_; }

  // Sends `frame` and reads until the node-value reply with `tag` is in;
  // false on any other outcome. Reads take whatever has arrived, as a
  // client does, and frames are cut from what was read.
  bool call(const std::vector<uint8_t>& frame, uint16_t tag) {
    if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
      return false;
    for (;;) {
      const int type = readFrame();
      if (type < 0 || type == toWire(MessageType::error)) return false;
      if (type == toWire(MessageType::nodeValue) && lastTag_ == tag) return true;
    }
  }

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
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(1 << 16);
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// User-space CPU time of the calling thread: the library's own work, apart
// from the kernel's receive copy and the loopback's hand-over.
double threadUserSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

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

double median(std::vector<double>& micros) {
  if (micros.empty()) return 0;
  std::nth_element(micros.begin(), micros.begin() + static_cast<std::ptrdiff_t>(micros.size() / 2),
                   micros.end());
  return micros[micros.size() / 2];
}

// Keeps the calling thread, and the threads it starts, on the processor it
// runs on. A round trip on loopback otherwise costs whatever waking the
// other side's processor costs: 20 or 150 us for the same frames, by where
// the scheduler put the server's thread.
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

// Alternating rounds of the interface call and the ping-pong of the same
// frames; `call` returns false on failure.
template <class Call>
void besidePingPong(benchmark::State& state, MessageType type, bool withValue, Call call) {
  const OneProcessor pinned;
  auto server = startServer();
  CHandle h(server->port());
  PingPong raw(server->port());
  if (!h.ok || !raw.ok()) return state.SkipWithError("connect failed");
  const double value = 1.0e6;
  const uint16_t tag = 0x7001;
  const std::vector<uint8_t> frame = requestFrame(type, tag, withValue ? &value : nullptr);
  std::vector<double> interfaceMicros;
  std::vector<double> rawMicros;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kCallsPerRound; ++i) {
        const auto start = Clock::now();
        if (!raw.call(frame, tag)) return state.SkipWithError("ping-pong failed");
        rawMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
      for (int i = 0; i < kCallsPerRound; ++i) {
        const auto start = Clock::now();
        if (!call(h.handle)) return state.SkipWithError("interface call failed");
        interfaceMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    }
  }
  const double interfaceP50 = median(interfaceMicros);
  const double rawP50 = median(rawMicros);
  state.counters["capi_p50_us"] = interfaceP50;
  state.counters["pingpong_p50_us"] = rawP50;
  state.counters["ratio_p50"] = rawP50 == 0 ? 0 : interfaceP50 / rawP50;
}

void BM_GetValueDBesidePingPong(benchmark::State& state) {
  besidePingPong(state, MessageType::getValue, false, [](OXConnectionHandle handle) {
    double value = 0;
    return oxAPIGetValueD(handle, kSetting, &value) == OX_SUCCESS;
  });
}
BENCHMARK(BM_GetValueDBesidePingPong)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetValueDBesidePingPong(benchmark::State& state) {
  besidePingPong(state, MessageType::setDouble, true, [](OXConnectionHandle handle) {
    return oxAPISetValueD(handle, kSetting, 1.0e6) == OX_SUCCESS;
  });
}
BENCHMARK(BM_SetValueDBesidePingPong)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: paths streamed in turn, 4096 samples (256 KiB) per message.
void BM_StreamPeerPathsPollDataEx(benchmark::State& state) {
  constexpr auto kTime = std::chrono::milliseconds(1500);
  constexpr uint32_t kSamples = 4096;
  std::vector<std::string> paths;
  for (int64_t i = 0; i < state.range(0); ++i)
    paths.push_back("/dev8047/demods/" + std::to_string(i) + "/sample");
  const auto ring =
      std::make_shared<const simserver::StreamRing>(simserver::demodSampleRing(paths, kSamples, 16u << 20));
  const double bytesPerSample = static_cast<double>(ring->bytes.size()) / static_cast<double>(ring->samples);
  for (auto _ : state) {
    uint64_t samples = 0;
    double seconds = 0;
    double clientCpu = 0;
    {
      simserver::StreamPeer peer(ring);
      CHandle h(peer.port());
      if (!h.ok) return state.SkipWithError("connect failed");
      std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
      // The peer streams every path of its ring after one subscription.
      if (oxAPISubscribe(h.handle, "/dev8047/demods/*/sample") != OX_SUCCESS) {
        return state.SkipWithError("subscribe failed");
      }
      const double cpuStart = threadCpuSeconds();
      const auto start = Clock::now();
      while (Clock::now() - start < kTime) {
        if (oxAPIPollDataEx(h.handle, event.get(), 100) != OX_SUCCESS)
          return state.SkipWithError("poll failed");
        samples += event->count;
      }
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      clientCpu = threadCpuSeconds() - cpuStart;
    }
    simserver::StreamPeer rawPeer(ring);
    const double rawCpuStart = threadCpuSeconds();
    const auto raw = simserver::readRawStream(rawPeer.port(), paths.front(), kTime);
    const double rawCpu = threadCpuSeconds() - rawCpuStart;
    const double clientNsPerByte = clientCpu * 1e9 / (static_cast<double>(samples) * bytesPerSample);
    const double rawNsPerByte = rawCpu * 1e9 / static_cast<double>(raw.bytes);
    state.counters["client_cpu_ns_per_KB"] = clientNsPerByte * 1e3;
    state.counters["raw_cpu_ns_per_KB"] = rawNsPerByte * 1e3;
    state.counters["cpu_raw_vs_client"] = samples == 0 || raw.bytes == 0 ? 0 : rawNsPerByte / clientNsPerByte;
    const double clientBytes = static_cast<double>(samples) * bytesPerSample / seconds;
    const double rawBytes = raw.seconds == 0 ? 0 : static_cast<double>(raw.bytes) / raw.seconds;
    state.counters["client_MB_per_s"] = clientBytes / 1e6;
    state.counters["raw_MB_per_s"] = rawBytes / 1e6;
    state.counters["client_vs_raw"] = rawBytes == 0 ? 0 : clientBytes / rawBytes;
  }
}
BENCHMARK(BM_StreamPeerPathsPollDataEx)->Arg(1)->Arg(4)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);

// Arg: paths whose single values are streamed in turn.
void BM_SmallValuesPollDataEx(benchmark::State& state) {
  constexpr auto kTime = std::chrono::milliseconds(1500);
  const auto ring = std::make_shared<const simserver::StreamRing>(
      simserver::smallValueRing(static_cast<uint32_t>(state.range(0)), 16u << 20));
  const double bytesPerMessage =
      static_cast<double>(ring->bytes.size()) / static_cast<double>(ring->messages);
  for (auto _ : state) {
    uint64_t messages = 0;
    double seconds = 0;
    double clientCpu = 0;
    double clientUser = 0;
    {
      simserver::StreamPeer peer(ring);
      CHandle h(peer.port());
      if (!h.ok) return state.SkipWithError("connect failed");
      std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
      // The peer streams every path of its ring after one subscription.
      if (oxAPISubscribe(h.handle, "/dev8000/sigouts/*/amplitudes/0") != OX_SUCCESS) {
        return state.SkipWithError("subscribe failed");
      }
      const double cpuStart = threadCpuSeconds();
      const double userStart = threadUserSeconds();
      const auto start = Clock::now();
      // The clock costs as much as a small message: look at it every 16th poll.
      for (uint64_t polls = 0; polls % 16 != 0 || Clock::now() - start < kTime; ++polls) {
        if (oxAPIPollDataEx(h.handle, event.get(), 100) != OX_SUCCESS)
          return state.SkipWithError("poll failed");
        if (event->count != 0) ++messages;
      }
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      clientCpu = threadCpuSeconds() - cpuStart;
      clientUser = threadUserSeconds() - userStart;
    }
    simserver::StreamPeer rawPeer(ring);
    const double rawCpuStart = threadCpuSeconds();
    const auto raw = simserver::readRawStream(rawPeer.port(), "/dev8000/sigouts/0/amplitudes/0", kTime);
    const double rawCpu = threadCpuSeconds() - rawCpuStart;
    const double clientNsPerMessage = clientCpu * 1e9 / static_cast<double>(messages);
    const double rawNsPerMessage = rawCpu * 1e9 * bytesPerMessage / static_cast<double>(raw.bytes);
    state.counters["client_cpu_ns_per_msg"] = clientNsPerMessage;
    state.counters["client_user_ns_per_msg"] = clientUser * 1e9 / static_cast<double>(messages);
    state.counters["raw_cpu_ns_per_msg"] = rawNsPerMessage;
    state.counters["cpu_raw_vs_client"] =
        messages == 0 || raw.bytes == 0 ? 0 : rawNsPerMessage / clientNsPerMessage;
    const double clientBytes = static_cast<double>(messages) * bytesPerMessage / seconds;
    const double rawBytes = raw.seconds == 0 ? 0 : static_cast<double>(raw.bytes) / raw.seconds;
    state.counters["client_msgs_per_s"] = static_cast<double>(messages) / seconds;
    state.counters["raw_msgs_per_s"] = rawBytes / bytesPerMessage;
    state.counters["client_vs_raw"] = rawBytes == 0 ? 0 : clientBytes / rawBytes;
  }
}
BENCHMARK(BM_SmallValuesPollDataEx)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvex
