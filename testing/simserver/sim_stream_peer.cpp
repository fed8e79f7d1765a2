/*
 * Encodes value frames ahead of time, serves them to a subscribed client, and reads such streams
 * back over plain sockets. Both peers run greetAndAwaitSubscription first; then StreamPeer loops
 * over a shared ring, while StampPeer patches the time into one prepared frame. Both readers take
 * the banner, send hello and subscription, and then count bytes or decode stamps. The record
 * layout in oneSamplePayload and the one decoded in readStampedStream have to change together.
 */
#include "simserver/sim_stream_peer.hpp"

#include "simserver/sim_codec.hpp"
#include "simserver/sim_messages.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_streams.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace orvex::simserver {

namespace {

constexpr int64_t kServerRevision = 230241338;
const char* const kRevisionPath = "/ox/about/revision";
constexpr std::size_t kMaxRequestLength = 1 << 20;
constexpr std::size_t kMaxBannerLength = 4096;

// The caller passes the count it encoded in the payload; a mismatch is not noticed here and would
// skew the ring's samples figure.
void appendFrame(StreamRing& ring, const std::vector<uint8_t>& payload, uint32_t count) {
  const auto frame = encodeFrame(kValue, 0, payload);
  ring.bytes.insert(ring.bytes.end(), frame.begin(), frame.end());
  ++ring.messages;
  ring.samples += count;
}

// The answer to a get of the server revision, which a client reads after
// the hello; empty for any other request.
std::vector<uint8_t> revisionAnswer(const Frame& request) {
  if (request.type != kGetValue || Decoder(request.payload).str() != kRevisionPath) return {};
  Encoder status;
  status.u32(1);
  std::vector<uint8_t> answer = encodeFrame(kStatus, request.tag, status.bytes());
  Encoder value;
  value.u16(kVtIntegerTs).u32(1).str(kRevisionPath).u64(1000).i64(kServerRevision);
  const auto frame = encodeFrame(kValue, request.tag, value.bytes());
  answer.insert(answer.end(), frame.begin(), frame.end());
  return answer;
}

// Greets, answers the revision, refuses everything else up to the first
// subscription and acknowledges that; false when the client went away first.
bool greetAndAwaitSubscription(SimLink& link) {
  // The order is fixed: banner, the client's text line, the accept frame, and only then framed
  // requests. The content of the line is not examined.
  if (!link.writeAll(defaultBanner())) return false;
  std::string line;
  if (!link.readLine(line)) return false;
  Encoder accept;
  accept.u16(23).u16(2).u16(41338);
  if (!link.writeAll(encodeFrame(kHelloAccept, 0, accept.bytes()))) return false;
  FrameCollector collector(kMaxRequestLength);
  std::vector<uint8_t> received;
  while (link.readSome(received)) {
    collector.feed(received.data(), received.size());
    received.clear();
    while (auto frame = collector.next()) {
      // The subscribed path is not compared with the stream's. Requests that came in the same read
      // behind the subscription go away with the collector.
      if (frame->type == kSubscribe) return link.writeAll(encodeFrame(kSubscribeAck, frame->tag, {}));
      std::vector<uint8_t> answer = revisionAnswer(*frame);
      if (answer.empty()) {
        Encoder refusal;
        refusal.u16(kErrNotSupported);
        answer = encodeFrame(kError, frame->tag, refusal.bytes());
      }
      if (!link.writeAll(answer)) return false;
    }
  }
  return false;
}

// The offset of the first sample's time stamp in a frame of `path`'s
// samples: behind the frame header and the value header (type, count and
// the path with its length).
std::size_t stampOffset(const std::string& path, std::size_t frameSize, std::size_t payloadSize) {
  // For a path of 10 characters this is the frame header plus 18 bytes. It takes the whole
  // difference of the two sizes to lie in front of the payload.
  return frameSize - payloadSize + 2 + 4 + 2 + path.size();
}

// One record is 64 bytes: a stamp, four doubles, two words and two doubles. The stamp of 0 is a
// place for StampPeer to write to.
std::vector<uint8_t> oneSamplePayload(const std::string& path) {
  Encoder e;
  e.u16(kVtDemod).u32(1).str(path);
  e.u64(0).f64(1.0).f64(0.0).f64(1.0e5).f64(0.0).u32(0).u32(0).f64(0.0).f64(0.0);
  return e.bytes();
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Sends the hello line and a subscription to `path` on a connected socket
// whose banner was read; false when the peer went away.
bool helloAndSubscribe(int fd, const std::string& path) {
  const std::string line = "proto bin v4 r386048378\n";
  Encoder request;
  request.str(path);
  const auto subscribe = encodeFrame(kSubscribe, 1, request.bytes());
  // Neither send waits for the accept frame, so that reply and the acknowledgement are still
  // unread on return. MSG_NOSIGNAL turns a closed peer into a failed send rather than a SIGPIPE.
  return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) >= 0 &&
         ::send(fd, subscribe.data(), subscribe.size(), MSG_NOSIGNAL) >= 0;
}

// Reads the banner byte by byte, so that nothing behind its line feed is taken.
bool readBanner(int fd) {
  char byte = 0;
  for (std::size_t banner = 0; byte != '\n'; ++banner) {
    if (banner == kMaxBannerLength || ::recv(fd, &byte, 1, 0) != 1) return false;
  }
  return true;
}

void stream(SimLink& link, const StreamRing& ring) {
  std::vector<uint8_t> dropped;
  std::size_t offset = 0;
  while (link.exchange(dropped, ring.bytes, offset, 20)) {
    dropped.clear();
    // The offset carries over between calls, so a partly sent frame is continued. The wrap falls
    // on a frame boundary, and the time stamps then start again from the ring's first.
    if (offset == ring.bytes.size()) offset = 0;
  }
}

}  // namespace

StreamRing demodSampleRing(const std::string& path, uint32_t samplesPerMessage, std::size_t minimumBytes) {
  StreamRing ring;
  SimStreamState state;
  while (ring.bytes.size() < minimumBytes) {
    // A rate of 1.0e6 steps the stamps by 60 ticks, and the state continues them from message to
    // message.
    appendFrame(ring, samplePayload(SimStream::demod, path, samplesPerMessage, state, 1.0e6),
                samplesPerMessage);
  }
  return ring;
}

StreamRing demodSampleRing(const std::vector<std::string>& paths, uint32_t samplesPerMessage,
                           std::size_t minimumBytes) {
  StreamRing ring;
  // One state per path keeps each path's stamps continuous. The size is tested between rounds, so
  // every path gets the same number of messages; a round adds bytes only if there is at least one
  // path.
  std::vector<SimStreamState> states(paths.size());
  while (ring.bytes.size() < minimumBytes) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      appendFrame(ring, samplePayload(SimStream::demod, paths[i], samplesPerMessage, states[i], 1.0e6),
                  samplesPerMessage);
    }
  }
  return ring;
}

StreamRing smallValueRing(uint32_t paths, std::size_t minimumBytes) {
  StreamRing ring;
  uint64_t timestamp = 1000;
  for (uint32_t n = 0; ring.bytes.size() < minimumBytes; ++n) {
    Encoder e;
    // The count of paths must not be 0. All nodes share one clock, so with 4 of them each sees
    // steps of 240 ticks.
    e.u16(kVtDoubleTs).u32(1).str("/dev8000/sigouts/" + std::to_string(n % paths) + "/amplitudes/0");
    e.u64(timestamp += 60).f64(0.5 + static_cast<double>(n % 7));
    appendFrame(ring, e.bytes(), 1);
  }
  return ring;
}

// The lambda copies ring_, not the moved-from parameter, which relies on ring_ being declared
// before peer_. Its copy keeps the bytes alive while the peer uses them.
StreamPeer::StreamPeer(std::shared_ptr<const StreamRing> ring)
    : ring_(std::move(ring)), peer_([ring = ring_](SimLink& link) {
        if (greetAndAwaitSubscription(link)) stream(link, *ring);
      }) {}

RawReadFigures readRawStream(uint16_t port, const std::string& path, std::chrono::milliseconds duration,
                             const RawReadOptions& options) {
  using Clock = std::chrono::steady_clock;
  RawReadFigures figures;
  const int fd = connectLoopback(port, options.receiveBuffer);
  if (fd < 0) return figures;
  // At least 1 byte, because a recv into an empty buffer returns 0, which the loop takes for the
  // end of the stream.
  std::vector<uint8_t> buffer(std::max<std::size_t>(options.readBytes, 1));
  if (!readBanner(fd) || !helloAndSubscribe(fd, path)) {
    ::close(fd);
    return figures;
  }
  // Connecting and greeting stay out of the time, but the accept frame and the acknowledgement are
  // read after this and count in the bytes.
  const auto start = Clock::now();
  while (Clock::now() - start < duration) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    figures.bytes += static_cast<uint64_t>(n);
  }
  figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  return figures;
}

uint64_t steadyStamp() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

StampPeer::StampPeer(std::string path, std::chrono::nanoseconds period, uint32_t samples)
    : peer_([path = std::move(path), period, samples](SimLink& link) {
        if (!greetAndAwaitSubscription(link)) return;
        const std::vector<uint8_t> payload = oneSamplePayload(path);
        std::vector<uint8_t> frame = encodeFrame(kValue, 0, payload);
        const std::size_t at = stampOffset(path, frame.size(), payload.size());
        using Clock = std::chrono::steady_clock;
        // Due times count from here, not from the previous write, so a late sample does not shift
        // the following ones: at a period of 2 ms, sample 50 is due after 100 ms.
        const auto start = Clock::now();
        for (uint32_t n = 0; n < samples; ++n) {
          // Short sleeps, so that a stop is seen soon at any period.
          const auto due = start + period * n;
          for (auto now = Clock::now(); now < due && !link.stopping(); now = Clock::now()) {
            std::this_thread::sleep_for(std::min<Clock::duration>(due - now, std::chrono::milliseconds(10)));
          }
          const uint64_t stamp = steadyStamp();
          std::memcpy(frame.data() + at, &stamp, sizeof stamp);
          if (link.stopping() || !link.writeAll(frame)) return;
        }
        link.drain();
      }) {}

StampedRead readStampedStream(uint16_t port, const std::string& path, uint32_t samples,
                              std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  StampedRead read;
  const int fd = connectLoopback(port);
  if (fd < 0) return read;
  if (!readBanner(fd) || !helloAndSubscribe(fd, path)) {
    ::close(fd);
    return read;
  }
  read.delays.reserve(samples);
  const double cpuStart = threadCpuSeconds();
  const auto deadline = Clock::now() + limit;
  FrameCollector collector(kMaxRequestLength);
  std::vector<uint8_t> buffer(65536);
  while (read.delays.size() < samples) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd descriptor{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check instead of ending the read.
    if (::poll(&descriptor, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    // One arrival time serves all frames this recv completes, taken before decoding so that
    // decoding stays out of the delays. All of them are recorded, so there can be more delays than
    // samples asked for.
    const uint64_t now = steadyStamp();
    collector.feed(buffer.data(), static_cast<std::size_t>(n));
    while (auto frame = collector.next()) {
      if (frame->type != kValue) continue;  // the subscription's acknowledgement
      Decoder value(frame->payload);
      value.u16();
      const uint32_t count = value.u32();
      value.str();
      for (uint32_t k = 0; k < count; ++k) {
        const uint64_t stamp = value.u64();
        for (int field = 0; field < 4; ++field) value.f64();
        value.u32();
        value.u32();
        value.f64();
        value.f64();
        read.delays.push_back(static_cast<double>(now - stamp));
      }
    }
  }
  read.cpuSeconds = threadCpuSeconds() - cpuStart;
  ::close(fd);
  return read;
}

}  // namespace orvex::simserver
