#include "simserver/sim_stream_peer.hpp"

#include "simserver/sim_codec.hpp"
#include "simserver/sim_messages.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_streams.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace orvex::simserver {

namespace {

constexpr int64_t kServerRevision = 230241338;
const char* const kRevisionPath = "/ox/about/revision";
constexpr std::size_t kMaxRequestLength = 1 << 20;
constexpr std::size_t kMaxBannerLength = 4096;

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

void stream(SimLink& link, const StreamRing& ring) {
  std::vector<uint8_t> dropped;
  std::size_t offset = 0;
  while (link.exchange(dropped, ring.bytes, offset, 20)) {
    dropped.clear();
    if (offset == ring.bytes.size()) offset = 0;
  }
}

}  // namespace

StreamRing demodSampleRing(const std::string& path, uint32_t samplesPerMessage, std::size_t minimumBytes) {
  StreamRing ring;
  SimStreamState state;
  while (ring.bytes.size() < minimumBytes) {
    appendFrame(ring, samplePayload(SimStream::demod, path, samplesPerMessage, state, 1.0e6),
                samplesPerMessage);
  }
  return ring;
}

StreamRing demodSampleRing(const std::vector<std::string>& paths, uint32_t samplesPerMessage,
                           std::size_t minimumBytes) {
  StreamRing ring;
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
    e.u16(kVtDoubleTs).u32(1).str("/dev8000/sigouts/" + std::to_string(n % paths) + "/amplitudes/0");
    e.u64(timestamp += 60).f64(0.5 + static_cast<double>(n % 7));
    appendFrame(ring, e.bytes(), 1);
  }
  return ring;
}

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
  // Byte by byte, so that nothing behind the banner's line feed is taken.
  char byte = 0;
  for (std::size_t banner = 0; byte != '\n'; ++banner) {
    if (banner == kMaxBannerLength || ::recv(fd, &byte, 1, 0) != 1) {
      ::close(fd);
      return figures;
    }
  }
  std::vector<uint8_t> buffer(std::max<std::size_t>(options.readBytes, 1));
  const std::string line = "proto bin v4 r386048378\n";
  Encoder request;
  request.str(path);
  const auto subscribe = encodeFrame(kSubscribe, 1, request.bytes());
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0 ||
      ::send(fd, subscribe.data(), subscribe.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return figures;
  }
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

}  // namespace orvex::simserver
