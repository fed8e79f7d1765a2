#include "simserver/sim_server.hpp"

#include "simserver/sim_codec.hpp"
#include "simserver/sim_link.hpp"
#include "simserver/sim_messages.hpp"
#include "simserver/sim_pid_loop.hpp"

#include <boost/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace orvex::simserver {

namespace {

// Requests are small; a client that declares more is broken.
constexpr std::size_t kMaxRequestLength = 64u << 20;
constexpr uint32_t kMinimumClientBuild = 41650;
// Stream data is generated only while less than this waits for the socket.
constexpr std::size_t kStreamBacklog = 1u << 20;

// Command numbers of asynchronous replies.
enum : uint16_t { kReplySubscribe = 4, kReplyUnsubscribe = 5, kReplyGet = 6 };

const std::size_t kElementBytes[] = {1, 2, 4, 8, 4, 8, 1, 8, 16};

bool isKt2(const std::string& banner) { return banner.rfind("zeDodiza", 0) == 0; }

// As "%.17g" writes it (to_chars is specified so), without printf's cost on
// every recorded write.
std::string exactNumber(double value) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17).ptr;
  return std::string(text, end);
}

std::string setRecord(uint16_t type, const std::string& path, double d, int64_t i, double imag) {
  switch (type) {
    case kSetDouble:
      return "set " + path + " " + exactNumber(d);
    case kSyncSetDouble:
      return "syncset " + path + " " + exactNumber(d);
    case kSetInteger:
      return "setint " + path + " " + std::to_string(i);
    case kSyncSetInteger:
      return "syncsetint " + path + " " + std::to_string(i);
    default:
      return "setcomplex " + path + " " + exactNumber(d) + " " + exactNumber(imag);
  }
}

}  // namespace

std::string defaultBanner(uint64_t revision) {
  return "oxDataServer V23.02 revision " + std::to_string(revision) + ", simulated data server\r\n";
}

std::string kt2Banner(uint64_t revision) {
  return "zeDodiza V23.02 revision " + std::to_string(revision) + ", simulated data server\r\n";
}

std::string acceptedApiLevels(const std::string& banner) {
  return isKt2(banner) ? "0 or 1" : "0, 1, 4, 5 or 6";
}

// One client connection, served on a thread of its own: an event loop that
// reads requests, answers them and streams subscribed nodes, without ever
// blocking on one direction of the socket.
class SimConnection {
 public:
  SimConnection(SimServer& server, int fd, std::size_t number)
      : server_(server),
        options_(server.options_),
        kt2_(isKt2(options_.banner)),
        number_(number),
        link_(fd, server.stopping_) {}

  void run() {
    try {
      if (options_.relayLaterConnectionsTo != 0 && number_ > 1) return relay();
      serve();
    } catch (const std::exception&) {
      // A broken client or a stop: the connection ends, the server goes on.
    }
  }

 private:
  using Clock = std::chrono::steady_clock;

  SimNodeTree& tree() { return server_.options_.tree; }

  bool send(const std::vector<uint8_t>& bytes) {
    if (options_.writeChunk == 0) return link_.writeAll(bytes);
    for (std::size_t at = 0; at < bytes.size(); at += options_.writeChunk) {
      if (at > 0 && options_.chunkPause.count() > 0) std::this_thread::sleep_for(options_.chunkPause);
      if (!link_.writeAll(bytes.data() + at, std::min(options_.writeChunk, bytes.size() - at))) return false;
    }
    return true;
  }

  // Replies go out through the event loop, except when they are to be cut
  // into paced pieces.
  bool emit(const std::vector<uint8_t>& bytes) {
    if (options_.writeChunk == 0) {
      out_.insert(out_.end(), bytes.begin(), bytes.end());
      return true;
    }
    return flushOut() && send(bytes);
  }

  bool flushOut() {
    const bool ok = link_.writeAll(out_.data() + outOffset_, out_.size() - outOffset_);
    out_.clear();
    outOffset_ = 0;
    return ok;
  }

  void refused(const std::string& what) const {
    if (!options_.reportRefusedClient) return;
    options_.reportRefusedClient(what + "; this server takes clients of API level " +
                                 acceptedApiLevels(options_.banner) + ".");
  }

  // The protocol line a data server accepts: "proto bin", optionally " v4",
  // then " r" and the client's byte-packed version. An old-generation banner
  // takes the old lines without revision.
  bool acceptableClientLine(const std::string& line) const {
    if (kt2_) return line == "proto bin" || line == "proto bin 0";
    std::string rest = line;
    if (rest.rfind("proto bin", 0) != 0) return false;
    rest.erase(0, 9);
    if (rest.rfind(" v4", 0) == 0) rest.erase(0, 3);
    if (rest.rfind(" r", 0) != 0 || rest.size() == 2 || rest.size() > 12) return false;
    uint64_t revision = 0;
    for (std::size_t i = 2; i < rest.size(); ++i) {
      if (rest[i] < '0' || rest[i] > '9') return false;
      revision = revision * 10 + static_cast<uint64_t>(rest[i] - '0');
    }
    if (revision > 0xFFFFFFFFu) return false;
    const uint64_t major = revision >> 24, minor = (revision >> 16) & 255, build = revision & 65535;
    return major > 0 || minor > 0 || build >= kMinimumClientBuild;
  }

  void relay() {
    const int upstream = connectLoopback(options_.relayLaterConnectionsTo);
    if (upstream < 0) return;
    ::fcntl(upstream, F_SETFL, ::fcntl(upstream, F_GETFL) | O_NONBLOCK);
    SimLink other(upstream, server_.stopping_);
    link_.relayWith(other);
  }

  void serve() {
    if (options_.misbehaviour == Misbehaviour::stallBeforeBanner) return link_.drain();
    if (!link_.writeAll(options_.banner)) return;
    if (options_.misbehaviour == Misbehaviour::stallAfterBanner) return link_.drain();

    std::string line;
    if (!link_.readLine(line)) {
      if (kt2_ && !server_.stopping_) {
        refused(
            "a client left after the greeting without a protocol line (a client of another API level "
            "refuses this server itself)");
      }
      return;
    }
    server_.setLastClientLine(line);
    if (!acceptableClientLine(line)) {  // a data server drops such a client
      refused("a client's protocol line '" + line + "' was refused");
      return;
    }

    if (options_.misbehaviour == Misbehaviour::refuseHello ||
        options_.misbehaviour == Misbehaviour::refuseHelloAndClose) {
      Encoder e;
      e.u16(options_.refuseCode);
      if (!options_.refuseText.empty()) {
        e.u32(static_cast<uint32_t>(options_.refuseText.size()))
            .raw(options_.refuseText.data(), options_.refuseText.size());
      }
      send(encodeFrame(kError, 0, e.bytes()));
      if (options_.misbehaviour == Misbehaviour::refuseHelloAndClose) return;
      return link_.drain();
    }
    Encoder accept;
    accept.u16(23).u16(2).u16(41338);
    if (!send(encodeFrame(kHelloAccept, 0, accept.bytes()))) return;
    if (options_.misbehaviour == Misbehaviour::stopReading) return link_.waitForStop();

    FrameCollector collector(kMaxRequestLength);
    std::vector<uint8_t> received;
    bool first = true;
    lastStream_ = Clock::now();
    for (;;) {
      const int wait = streams_.empty() ? 20 : 1;
      if (!link_.exchange(received, out_, outOffset_, wait)) return;
      if (outOffset_ == out_.size()) {
        out_.clear();
        outOffset_ = 0;
      }
      collector.feed(received.data(), received.size());
      received.clear();
      while (auto frame = collector.next()) {
        server_.receivedBytes_ += frame->payload.size();
        if (options_.misbehaviour == Misbehaviour::stallReplies) continue;
        if (first) {
          first = false;
          if (!misbehaveOnFirstRequest(*frame)) return;
          if (options_.misbehaviour != Misbehaviour::none) continue;
        }
        if (delayed(frame->type)) {
          delayed_.push_back({Clock::now() + options_.getReplyDelay, std::move(*frame)});
          continue;
        }
        if (!answer(*frame)) return;
      }
      // The answers go out now, not after the next turn's wait for the
      // socket: a client that waits for them would pay for that wait.
      if (!link_.writeAvailable(out_, outOffset_)) return;
      if (!answerDelayed()) return;
      if (options_.mds) noteInstrumentChanges(options_.mds->tick(tree()));
      forwardChanges();
      stream();
    }
  }

  // False when the connection is to end.
  bool misbehaveOnFirstRequest(const Frame& request) {
    switch (options_.misbehaviour) {
      case Misbehaviour::dropAfterHello:
        return false;
      case Misbehaviour::truncateReply: {
        std::vector<uint8_t> reply;
        std::swap(reply, out_);
        answer(request);
        std::swap(reply, out_);
        send(std::vector<uint8_t>(reply.begin(),
                                  reply.begin() + static_cast<std::ptrdiff_t>(reply.size() / 2)));
        return false;
      }
      case Misbehaviour::answerThenClose:
        answer(request);
        flushOut();
        return false;
      case Misbehaviour::badLength: {
        auto bytes = encodeHeader(kValue, request.tag, options_.badLength);
        bytes.resize(bytes.size() + 16, 0xA5);
        return flushOut() && send(bytes);
      }
      case Misbehaviour::injectBytes:
        return flushOut() && send(options_.injectedBytes);
      default:
        return true;
    }
  }

  // --- Encoding of answers ---

  std::vector<uint8_t> valueMessage(uint16_t tag, const std::string& path, const SimValue& v) {
    Encoder e;
    // The old generation streams and answers untimed values.
    const bool ts = options_.timestampedValues && !kt2_;
    switch (v.kind) {
      case SimValue::Kind::Double:
        e.u16(ts ? kVtDoubleTs : kVtDouble).u32(1).str(path);
        if (ts) e.u64(v.timestamp);
        e.f64(v.d);
        break;
      case SimValue::Kind::Integer:
        e.u16(ts ? kVtIntegerTs : kVtInteger).u32(1).str(path);
        if (ts) e.u64(valueTimestamp(path, v));
        e.i64(v.i);
        break;
      case SimValue::Kind::Bytes:
        e.u16(ts ? kVtBytesTs : kVtBytes).u32(1).str(path);
        if (ts) e.u64(v.timestamp);
        e.u32(static_cast<uint32_t>(v.bytes.size())).raw(v.bytes.data(), v.bytes.size());
        break;
      case SimValue::Kind::Complex:
        e.u16(kVtComplex).u32(1).str(path).u64(v.timestamp).f64(v.d).f64(v.imag);
        break;
      case SimValue::Kind::Vector:
        return vectorFrames(tag, path, v);
      case SimValue::Kind::Stream:
        if (isSignalStream(v.stream)) return singleSignalMessage(tag, path, v.stream);
        if (v.stream == SimStream::scope) {
          ScopeShotSpec spec = options_.scopeShot;
          spec.firstFrame = 0;
          spec.frames = spec.totalFrames;
          return encodeFrame(kValue, tag, scopePacketPayload(path, spec));
        }
        if (onDeviceClock(v.stream)) return encodeFrame(kValue, tag, sampleOfNow(path, v.stream));
        if (const SimResonantDevice* resonant =
                v.stream == SimStream::demod ? resonantDevice(path) : nullptr) {
          // The sample the stream sends next, from copies of its state: a
          // read sees what the stream shows and leaves the stream as it was.
          SimResonantDemod demod = resonantDemods_[path];
          SimStreamState state = streamState(path);
          const double stampRate = options_.stampRate > 0 ? options_.stampRate : options_.streamRate;
          return encodeFrame(kValue, tag, demod.payload(tree(), path, 1, state, stampRate, {}, *resonant));
        }
        {
          auto payload = samplePayload(v.stream, path, 1, streamState(path), options_.streamRate);
          noteInstrumentChanges(applyImpedanceLoads(tree(), server_.impedanceLoads(), payload));
          return encodeFrame(kValue, tag, payload);
        }
    }
    return encodeFrame(kValue, tag, e.bytes());
  }

  // The value messages of a vector, one after the other: as many blocks as
  // its bytes need, each within what a frame's 16-bit length can describe.
  static std::vector<uint8_t> vectorFrames(uint16_t tag, const std::string& path, const SimValue& v) {
    constexpr std::size_t kBlockBytes = (0xFFFF - 32) / 8 * 8;
    const std::size_t total = v.bytes.size();
    const std::size_t blocks = std::max<std::size_t>(1, (total + kBlockBytes - 1) / kBlockBytes);
    std::vector<uint8_t> out;
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t offset = b * kBlockBytes;
      const std::size_t bytes = std::min(kBlockBytes, total - offset);
      Encoder e;
      e.u16(kVtVector).u32(1).str(path).u64(v.timestamp).u16(static_cast<uint16_t>(32 + bytes));
      e.u32(static_cast<uint32_t>(blocks)).u32(static_cast<uint32_t>(b)).u32(v.elementType);
      e.u32(static_cast<uint32_t>(total)).u32(0).u32(static_cast<uint32_t>(offset / 4)).u32(0).u32(0);
      e.raw(v.bytes.data() + offset, bytes);
      const auto frame = encodeFrame(kValue, tag, e.bytes());
      out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
  }

  static std::vector<uint8_t> u32Message(uint16_t type, uint16_t tag, uint32_t value) {
    const uint8_t payload[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return encodeFrame(type, tag, payload, sizeof payload);
  }

  std::vector<uint8_t> errorMessage(uint16_t tag, uint16_t code, const std::string& text) const {
    Encoder e;
    e.u16(code);
    // The old generation sends the code alone.
    if (!kt2_) e.u32(static_cast<uint32_t>(text.size())).raw(text.data(), text.size());
    return encodeFrame(kError, tag, e.bytes());
  }

  static std::vector<uint8_t> asyncReply(const std::string& path, uint16_t command, uint16_t result,
                                         uint32_t tag) {
    Encoder e;
    e.u16(kVtAsyncReply).u32(1).str(path).u64(0).u64(0).u16(command).u16(result).u32(tag);
    return encodeFrame(kValue, 0, e.bytes());
  }

  // `v` as poll data of `path` reaches this connection.
  SimValue asPollData(const std::string& path, const SimValue& v) const {
    SimValue stamped = v;
    if (!options_.valuesOnDeviceClock) return stamped;
    const std::string device = path.substr(0, path.find('/', 1) + 1);  // "/dev2301/"
    uint64_t next = 0;
    for (const auto& [streamed, state] : streamStates_) {
      if (streamed.compare(0, device.size(), device) == 0) next = std::max(next, state.timestamp);
    }
    if (next != 0) stamped.timestamp = next;
    return stamped;
  }

  // Value messages for subscribers of `path` on this connection.
  // The node whose echo comes back on another, read node (old generation).
  static bool isEchoWrite(const std::string& key) {
    return key.size() > 17 && key.compare(key.size() - 17, 17, "/status/echowrite") == 0;
  }
  static std::string echoReadOf(const std::string& key) { return key.substr(0, key.size() - 5) + "read"; }

  // Whether a write of the node reaches this connection's subscribers, so
  // that a value (a whole uploaded vector, say) is copied out of the tree
  // only when it goes somewhere.
  bool hearsOf(const std::string& path) const {
    const std::string key = lowerCopy(path);
    return subscriptions_.count(key) != 0 || (isEchoWrite(key) && subscriptions_.count(echoReadOf(key)) != 0);
  }

  void streamIfSubscribed(const std::string& path, const SimValue& v) {
    const std::string key = lowerCopy(path);
    if (subscriptions_.count(key) != 0) emit(valueMessage(0, key, asPollData(key, v)));
    if (isEchoWrite(key)) {
      const std::string read = echoReadOf(key);
      if (subscriptions_.count(read) != 0) {
        if (const auto echo = tree().get(read)) emit(valueMessage(0, read, *echo));
      }
    }
  }

  // Writes made on other connections reach this one's subscribers too.
  void forwardChanges() {
    // Without a subscription nothing is forwarded; the changes of a busy
    // neighbour are then not worth fetching on every turn.
    if (subscriptions_.empty()) return server_.skipChanges(changeCursor_);
    for (const std::string& path : server_.changesSince(changeCursor_, this)) {
      if (!hearsOf(path)) continue;
      if (const auto value = tree().get(path)) streamIfSubscribed(path, *value);
    }
  }

  // --- Streaming ---

  SimStreamState& streamState(const std::string& path) { return streamStates_[path]; }

  static bool isSampleStream(SimStream kind) {
    return kind == SimStream::demod || kind == SimStream::auxIn || kind == SimStream::dio;
  }

  // --- The device clock ---

  // What an instrument samples runs on its clock when the server streams in
  // real time, so that every connection sees the same samples at the same
  // time stamps, and a program can hold a module's results against its own.
  // Scope shots, whole records and the tree's changes count their own.
  bool onDeviceClock(SimStream kind) const {
    if (options_.streamRate <= 0) return false;
    return isSampleStream(kind) || kind == SimStream::impedance || kind == SimStream::counter;
  }

  // A demodulator streams at the rate written to it, as on an instrument.
  double rateOf(const std::string& path, SimStream kind) const {
    const double written = kind == SimStream::demod ? server_.writtenRate(path) : 0.0;
    return written > 0 ? written : options_.streamRate;
  }

  // The state before sample `index` of the grid of `step` ticks, with the
  // jumps of the samples before it: the same on every connection.
  SimStreamState gridState(uint64_t index, uint64_t step) const {
    SimStreamState state;
    state.sampleIndex = index;
    state.timestamp = kSimClockStart + index * step;
    for (const StreamJump& jump : options_.streamJumps) {
      if (jump.atSample < index) state.timestamp += jump.extraTicks;
    }
    return state;
  }

  // The grid sample at or before the clock's `tick`.
  static uint64_t gridIndexAt(uint64_t tick, uint64_t step) {
    return tick < kSimClockStart ? 0 : (tick - kSimClockStart) / step;
  }

  // A stream that starts, or whose rate was written, goes on with the first
  // sample of its grid after the clock's `tick`.
  void placeOnGrid(const std::string& path, uint64_t tick, uint64_t step) {
    streamState(path) = gridState(gridIndexAt(tick, step) + 1, step);
    gridSteps_[path] = step;
  }

  // The sample of the clock's now, as a single read gives it, from copies of
  // the stream's state: the read leaves the stream as it was.
  std::vector<uint8_t> sampleOfNow(const std::string& path, SimStream kind) {
    const double rate = rateOf(path, kind);
    const uint64_t step = simTicksPerSample(rate);
    SimStreamState state = gridState(gridIndexAt(server_.deviceNow(), step), step);
    if (const SimResonantDevice* resonant = kind == SimStream::demod ? resonantDevice(path) : nullptr) {
      const auto streamed = resonantDemods_.find(path);
      SimResonantDemod demod = streamed != resonantDemods_.end() && streams_.count(path) != 0
                                   ? streamed->second
                                   : SimResonantDemod{};
      return demod.payload(tree(), path, 1, state, rate, {}, *resonant);
    }
    auto payload = samplePayload(kind, path, 1, state, rate, {}, options_.demodSignal);
    noteInstrumentChanges(applyImpedanceLoads(tree(), server_.impedanceLoads(), payload));
    return payload;
  }

  // The samples of a stream on the device clock that are due: those of its
  // grid up to now, no more than a few messages' worth a turn, so that one
  // that fell behind catches up without holding up the others.
  double dueOnDeviceClock(const std::string& path, SimStream kind) {
    const uint64_t step = simTicksPerSample(rateOf(path, kind));
    uint64_t now = server_.deviceNow();
    const auto late = options_.lateStreams.find(path);
    if (late != options_.lateStreams.end()) {
      const auto lag =
          static_cast<uint64_t>(late->second.count()) * static_cast<uint64_t>(kSimClockBase / 1000);
      now = now > lag ? now - lag : 0;
    }
    const SimStreamState& state = streamState(path);
    const uint64_t sent = gridSteps_[path];
    if (sent == 0) {
      placeOnGrid(path, now, step);
    } else if (sent != step && state.sampleIndex > 0) {
      placeOnGrid(path, kSimClockStart + (state.sampleIndex - 1) * sent, step);
    }
    const uint64_t next = kSimClockStart + state.sampleIndex * step;
    if (now < next) return 0;
    return std::min<double>(static_cast<double>((now - next) / step + 1), options_.streamBatch * 4.0);
  }

  void subscribe(const std::string& expression, bool on) {
    for (const auto& p : tree().list(expression)) {
      const auto v = tree().get(p);
      if (on) {
        subscriptions_.insert(p);
        if (v && v->kind == SimValue::Kind::Stream) {
          if (onDeviceClock(v->stream) && streams_.count(p) == 0) {
            placeOnGrid(p, server_.deviceNow(), simTicksPerSample(rateOf(p, v->stream)));
          }
          streams_[p] = v->stream;
        }
      } else {
        subscriptions_.erase(p);
        streams_.erase(p);
        gridSteps_.erase(p);
      }
    }
  }

  bool backedUp() const { return out_.size() - outOffset_ >= kStreamBacklog; }

  void stream() {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - lastStream_).count();
    lastStream_ = now;
    if (streams_.empty()) return;
    for (auto& [path, kind] : streams_) {
      if (backedUp()) return;
      if (kind == SimStream::pidError) continue;  // answers syncs only
      const bool whole = kind == SimStream::scope || isSignalStream(kind);
      const double rate = kind == SimStream::scope ? options_.scopeShotRate
                          : isSignalStream(kind)   ? options_.recordRate
                                                   : options_.streamRate;
      double& owed = owed_[path];
      if (onDeviceClock(kind)) {
        owed = dueOnDeviceClock(path, kind);
      } else if (rate <= 0) {
        owed = whole ? 1.0 : static_cast<double>(options_.streamBatch);
      } else {
        owed = std::min(owed + rate * elapsed, static_cast<double>(options_.streamBatch) * 4);
      }
      if (const SimTrqSweepDevice* sweep = trqSweepDevice(kind, path)) {
        if (owed >= 1) {
          owed = 0;
          emitTrqSweepVector(*sweep, path);
        }
        continue;
      }
      auto& state = streamState(path);
      if (isSignalStream(kind)) {
        streamSignalRecords(path, kind, owed, state);
        continue;
      }
      if (kind == SimStream::scope) {
        // Whole shots, each at once, but no more once the socket is backed
        // up: a client slower than the shot rate would otherwise have the
        // server build the shots owed since the last turn (a stall of a
        // loaded machine owes dozens) before it sends any of them, and the
        // client would wait for minutes with nothing to read.
        for (; owed >= 1 && !backedUp(); owed -= 1) {
          ScopeShotSpec spec = options_.scopeShot;
          const uint32_t shot = state.shotSequence++;
          spec.sequence = shot;
          if (spec.totalSegments > 1) spec.segment = static_cast<uint16_t>((shot - 1) % spec.totalSegments);
          spec.lastTS = state.timestamp += 1000000;
          const uint32_t perPacket = options_.scopeFramesPerPacket;
          if (perPacket == 0 || spec.totalFrames <= perPacket) {
            spec.firstFrame = 0;
            spec.frames = spec.totalFrames;
            emit(encodeFrame(kValue, 0, scopePacketPayload(path, spec)));
          } else {
            for (uint32_t first = 0; first < spec.totalFrames; first += perPacket) {
              spec.firstFrame = first;
              spec.frames = std::min(perPacket, spec.totalFrames - first);
              emit(encodeFrame(kValue, 0, scopePacketPayload(path, spec)));
            }
          }
          ++server_.streamedSamples_;
        }
        continue;
      }
      const SimResonantDevice* resonant = kind == SimStream::demod ? resonantDevice(path) : nullptr;
      const double stampRate = onDeviceClock(kind)      ? rateOf(path, kind)
                               : options_.stampRate > 0 ? options_.stampRate
                                                        : options_.streamRate;
      while (owed >= 1) {
        const auto count = static_cast<uint32_t>(std::min<double>(owed, options_.streamBatch));
        auto payload = resonant ? resonantDemods_[path].payload(tree(), path, count, state, stampRate,
                                                                options_.streamJumps, *resonant)
                                : samplePayload(kind, path, count, state, stampRate, options_.streamJumps,
                                                options_.demodSignal);
        simulateSweepHardware(path, payload);
        emit(encodeFrame(kValue, 0, payload));
        server_.streamedSamples_ += count;
        owed -= count;
      }
    }
  }

  const SimResonantDevice* resonantDevice(const std::string& path) const {
    if (options_.resonantDevices.empty()) return nullptr;
    std::string device;
    int demod = 0;
    if (!parseDemodSamplePath(path, device, demod)) return nullptr;
    const auto found = options_.resonantDevices.find(device);
    return found == options_.resonantDevices.end() ? nullptr : &found->second;
  }

  // The instrument's impedance load and AWG sweeper act on its samples.
  void simulateSweepHardware(const std::string& path, std::vector<uint8_t>& payload) {
    noteInstrumentChanges(applyImpedanceLoads(tree(), server_.impedanceLoads(), payload));
    noteInstrumentChanges(applyAwgSweep(tree(), options_.awgSweep, payload, awgCursors_[path]));
  }

  const SimTrqSweepDevice* trqSweepDevice(SimStream kind, const std::string& path) const {
    if (kind != SimStream::trqDemodulator) return nullptr;
    return findTrqSweepDevice(options_.trqSweepDevices, path);
  }

  void emitTrqSweepVector(const SimTrqSweepDevice& device, const std::string& path) {
    const auto payloads = trqSweepStreams_[path].advance(tree(), device, path, simTrqDeviceNow(),
                                                         options_.signalShape.blockBytes);
    for (const auto& payload : payloads) emit(encodeFrame(kValue, 0, payload));
    if (!payloads.empty()) ++server_.streamedSamples_;
  }

  // What a resonance device measured before a write to it goes out first.
  void flushTrqSweepStreams(const std::string& written) {
    const SimTrqSweepDevice* device = findTrqSweepDevice(options_.trqSweepDevices, written);
    if (!device) return;
    for (const auto& [path, kind] : streams_) {
      if (trqSweepDevice(kind, path) == device) emitTrqSweepVector(*device, path);
    }
  }

  // Its "raw/stats/sync" reads as the device clock's now.
  uint64_t valueTimestamp(const std::string& path, const SimValue& v) const {
    static const std::string kSync = "/raw/stats/sync";
    const bool sync = path.size() > kSync.size() &&
                      lowerCopy(path).compare(path.size() - kSync.size(), kSync.size(), kSync) == 0;
    return sync && findTrqSweepDevice(options_.trqSweepDevices, path) ? simTrqDeviceNow() : v.timestamp;
  }

  // One block of every subscribed PID error stream, from the gains the
  // unit holds now.
  void emitPidErrorBlocks() {
    constexpr double kMostSamples = 200000;
    for (const auto& [path, kind] : streams_) {
      if (kind != SimStream::pidError) continue;
      const std::string unit = path.substr(0, path.size() - std::string("/stream/error").size());
      const auto number = [&](const std::string& leaf) {
        const auto v = tree().get(unit + leaf);
        return v ? (v->kind == SimValue::Kind::Integer ? static_cast<double>(v->i) : v->d) : 0.0;
      };
      const double rate = number("/stream/rate");
      const double wanted = std::min(rate * options_.pidErrorBlockSeconds, kMostSamples);
      if (!(wanted >= 1)) continue;
      const double sd = std::sqrt(simPidErrorVariance(number("/i")));
      emit(encodeFrame(kValue, 0,
                       pidErrorPayload(path, static_cast<uint32_t>(wanted), streamState(path), rate,
                                       simPidErrorMean(number("/p")), sd)));
      server_.streamedSamples_ += static_cast<uint64_t>(wanted);
    }
  }

  // Whole records (waves, trigger batches, vector transfers) that are owed.
  // Whole records, as the scope's shots: none once the socket is backed up.
  void streamSignalRecords(const std::string& path, SimStream kind, double& owed, SimStreamState& state) {
    for (; owed >= 1 && !backedUp(); owed -= 1) {
      for (const auto& payload : signalPayloads(kind, path, state, options_.signalShape)) {
        emit(encodeFrame(kValue, 0, payload));
      }
      ++server_.streamedSamples_;
    }
  }

  // The answer to a get of a whole-record node: one record in one message
  // (a vector in a single block, as long as it fits one frame).
  std::vector<uint8_t> singleSignalMessage(uint16_t tag, const std::string& path, SimStream kind) {
    SignalStreamSpec spec = options_.signalShape;
    spec.blockBytes = 0xFFFF;
    return encodeFrame(kValue, tag, signalPayloads(kind, path, streamState(path), spec).front());
  }

  // --- Requests ---

  // A write to a property of the instrument: an error reply, as a device
  // gives one, and nothing changes.
  void refuseReadOnly(uint16_t tag, const std::string& path) {
    emit(errorMessage(tag, kErrReadOnly, "Node " + lowerCopy(path) + " is read-only."));
  }

  void numericSet(const Frame& request, Decoder& in) {
    const uint16_t tag = request.tag;
    const std::string path = in.str();
    const bool isInteger = request.type == kSetInteger || request.type == kSyncSetInteger;
    const bool isComplex = request.type == kSetComplex || request.type == kSyncSetComplex;
    const double d = isInteger ? 0.0 : in.f64();
    const int64_t i = isInteger ? in.i64() : 0;
    const double imag = isComplex ? in.f64() : 0.0;
    const auto current = tree().get(path);
    if (!current) {
      emit(u32Message(kSetStatus, tag, 0));
      return;
    }
    if (current->readOnly) return refuseReadOnly(tag, path);
    const bool complexNode = current->kind == SimValue::Kind::Complex;
    const bool numericNode =
        current->kind == SimValue::Kind::Double || current->kind == SimValue::Kind::Integer;
    if ((isComplex && !complexNode) || (!isComplex && !numericNode)) {
      emit(errorMessage(tag, kErrNotSupported, "Type mismatch on " + path));
      return;
    }
    flushTrqSweepStreams(path);
    const auto stored =
        isComplex ? tree().assignComplex(path, d, imag) : tree().assignNumber(path, d, i, isInteger);
    if (stored && !isComplex)
      noteRateWrite(path, stored->kind == SimValue::Kind::Integer ? stored->i : stored->d);
    server_.recordWrite(setRecord(request.type, path, d, i, imag));
    emit(u32Message(kSetStatus, tag, 1));
    Encoder e;
    if (stored->kind == SimValue::Kind::Complex) {
      e.u16(kVtComplex).u32(1).str(lowerCopy(path)).u64(stored->timestamp).f64(stored->d).f64(stored->imag);
    } else if (stored->kind == SimValue::Kind::Double) {
      e.u16(kVtDouble).u32(1).str(lowerCopy(path)).f64(stored->d);
    } else {
      e.u16(kVtInteger).u32(1).str(lowerCopy(path)).i64(stored->i);
    }
    emit(encodeFrame(kValue, tag, e.bytes()));
    streamIfSubscribed(path, *stored);
    server_.noteChange(this, path);
    if (options_.mds && !isComplex) {
      // A double beyond the integers (a NaN, say) sets no flag of the
      // synchronisation nodes; casting it would be undefined.
      const bool whole = stored->d > -9.2e18 && stored->d < 9.2e18;
      const int64_t written = stored->kind == SimValue::Kind::Integer ? stored->i
                              : whole                                 ? static_cast<int64_t>(stored->d)
                                                                      : 0;
      noteInstrumentChanges(options_.mds->afterWrite(tree(), lowerCopy(path), written));
    }
  }

  // A rate written to a demodulator is the rate it streams at on every
  // connection, from its next sample on. Only a rate the clock can step
  // counts: a rate of 0, a negative one or one above the clock's leaves the
  // stream as it was.
  void noteRateWrite(const std::string& path, double rate) {
    if (options_.streamRate <= 0) return;
    const std::string key = lowerCopy(path);
    constexpr std::size_t kLeaf = 5;  // "/rate"
    if (key.size() <= kLeaf || key.compare(key.size() - kLeaf, kLeaf, "/rate") != 0) return;
    const std::string sample = key.substr(0, key.size() - kLeaf) + "/sample";
    std::string device;
    int demod = 0;
    if (!parseDemodSamplePath(sample, device, demod)) return;
    if (!(rate > 0) || !(rate <= kSimClockBase)) return;
    server_.setWrittenRate(sample, rate);
  }

  // Changes the instruments made by themselves reach every connection's
  // subscribers, this one's too.
  void noteInstrumentChanges(const std::vector<std::string>& paths) {
    for (const std::string& changed : paths) server_.noteChange(nullptr, changed);
  }

  void bytesSet(const Frame& request, Decoder& in) {
    const uint16_t tag = request.tag;
    const std::string path = in.str();
    const uint32_t n = in.u32();
    auto bytes = in.raw(n);
    const auto current = tree().get(path);
    if (!current) {
      emit(u32Message(kSetStatus, tag, 0));
      return;
    }
    if (current->readOnly) return refuseReadOnly(tag, path);
    if (current->kind != SimValue::Kind::Bytes) {
      emit(u32Message(kSetStatus, tag, 4));
      return;
    }
    const auto stored = tree().assignBytes(path, std::move(bytes));
    server_.recordWrite("setbytes " + path + " " + std::to_string(n));
    emit(u32Message(kSetStatus, tag, 1));
    Encoder e;
    e.u16(kVtInteger).u32(1).str(lowerCopy(path)).u64(n);
    emit(encodeFrame(kValue, tag, e.bytes()));
    streamIfSubscribed(path, *stored);
    server_.noteChange(this, path);
  }

  void vectorChunk(const Frame& request, Decoder& in) {
    const std::string path = lowerCopy(in.str());
    const uint64_t total = in.u64();
    const uint64_t first = in.u64();
    const uint32_t count = in.u32();
    const uint8_t type = in.u8();
    ++server_.vectorChunks_;
    const auto node = tree().kindOf(path);
    if (node && tree().isReadOnly(path)) return refuseReadOnly(request.tag, path);
    if (!node || *node != SimValue::Kind::Vector || type > 8) {
      emit(errorMessage(request.tag, node ? kErrNotSupported : kErrNotFound,
                        "Cannot write a vector to " + path));
      return;
    }
    const std::size_t size = kElementBytes[type];
    auto& upload = uploads_[path];
    if (first == 0) upload.assign(static_cast<std::size_t>(total * size), 0);
    if ((first + count) * size > upload.size()) {
      emit(errorMessage(request.tag, kErrCommand, "Vector chunk outside the vector"));
      return;
    }
    const auto elements = in.raw(count * size);
    std::copy(elements.begin(), elements.end(), upload.begin() + static_cast<std::ptrdiff_t>(first * size));
    if (first + count == total) {
      // The node's bytes before come back into the upload's place: the next
      // upload to the path is received into their memory.
      const bool stored = tree().swapVector(path, type, upload);
      upload.clear();
      noteElfUploaded(tree(), path, options_.elfProgress);
      server_.recordWrite("vector " + path + " " + std::to_string(type) + " " + std::to_string(total));
      // Subscribers hear of a completed upload as of any other write.
      if (stored && hearsOf(path)) {
        if (const auto value = tree().get(path)) streamIfSubscribed(path, *value);
      }
      server_.noteChange(this, path);
    }
    emit(encodeFrame(kVectorChunkAck, request.tag, {}));
  }

  // The listing flag that asks for the settings alone: what a client may
  // write and a device keeps, neither streams nor the device's properties.
  static constexpr uint32_t kSettingsOnly = 8;

  bool isSetting(const std::string& path) {
    const auto v = tree().get(path);
    return v && v->kind != SimValue::Kind::Stream && !v->readOnly;
  }

  void keepSettings(std::vector<std::string>& paths) {
    paths.erase(
        std::remove_if(paths.begin(), paths.end(), [this](const std::string& p) { return !isSetting(p); }),
        paths.end());
  }

  void getNodes(const Frame& request, Decoder& in) {
    const std::string expression = in.str();
    const uint32_t flags = in.u32();
    std::vector<std::string> paths;
    for (std::size_t start = 0; start <= expression.size();) {
      const std::size_t comma = std::min(expression.find(',', start), expression.size());
      for (auto& p : tree().list(expression.substr(start, comma - start))) paths.push_back(std::move(p));
      start = comma + 1;
    }
    if ((flags & kSettingsOnly) != 0) keepSettings(paths);
    emit(u32Message(kGetNodesHeader, request.tag,
                    static_cast<uint32_t>(std::max<std::size_t>(paths.size(), 1))));
    if (paths.empty()) {
      Encoder e;
      e.u16(kErrNotFound).str(expression);
      emit(encodeFrame(kError, request.tag, e.bytes()));
    }
    for (const auto& p : paths) {
      const auto v = tree().get(p);
      if (!v) continue;
      // A scope's value is its latest shot as one block, not the packets of
      // its stream.
      if (options_.undecodableValues.count(p) != 0) {
        Encoder e;
        e.u16(kVtDoubleTs).u32(2).str(p).u64(v->timestamp).f64(v->d);  // one value of two
        emit(encodeFrame(kValue, request.tag, e.bytes()));
      } else if (v->kind == SimValue::Kind::Stream && v->stream == SimStream::scope) {
        emit(encodeFrame(kValue, request.tag, scopeBlockPayload(p, options_.scopeShot)));
      } else {
        emit(valueMessage(request.tag, p, *v));
      }
    }
    emit(encodeFrame(kGetNodesEnd, request.tag, {}));
  }

  void listing(const Frame& request, Decoder& in) {
    const std::string expr = in.str();
    const uint32_t flags = in.u32();
    auto paths = tree().list(expr);
    if ((flags & kSettingsOnly) != 0) keepSettings(paths);
    // The root without the recursive flag lists the top level only.
    if ((expr.empty() || expr == "/") && (flags & 1) == 0) {
      std::vector<std::string> top;
      for (const auto& p : paths) {
        std::string first = p.substr(0, p.find('/', 1));
        if (top.empty() || top.back() != first) top.push_back(std::move(first));
      }
      paths = std::move(top);
    } else if (server_.options().branchListing && (flags & 1) == 0 && expr.find('*') == std::string::npos) {
      // A branch ("/dev8000/demods") without the recursive flag lists its
      // children, each once; a leaf lists itself.
      const std::string prefix = lowerCopy(expr) + "/";
      std::vector<std::string> children;
      for (auto& p : paths) {
        if (p.compare(0, prefix.size(), prefix) != 0) {
          children.push_back(std::move(p));
          continue;
        }
        std::string child = p.substr(0, p.find('/', prefix.size()));
        if (children.empty() || children.back() != child) children.push_back(std::move(child));
      }
      paths = std::move(children);
    }
    std::string text;
    if (request.type == kListNodes) {
      for (const auto& p : paths) text += (text.empty() ? "" : "\n") + p;
    } else if (!paths.empty()) {
      boost::json::object listing;
      for (const auto& p : paths) {
        const auto v = tree().get(p);
        std::string upper = p;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const char* type = !v                                   ? ""
                           : v->kind == SimValue::Kind::Double  ? "Double"
                           : v->kind == SimValue::Kind::Integer ? "Integer (64 bit)"
                           : v->kind == SimValue::Kind::Complex ? "Complex Double"
                           : v->kind == SimValue::Kind::Vector  ? "ZIVectorData"
                           : v->kind == SimValue::Kind::Stream  ? "Sample"
                                                                : "String";
        listing[p] = boost::json::object{{"Node", upper}, {"Type", type}};
      }
      text = boost::json::serialize(listing);
    }
    Encoder e;
    if (request.type == kListNodes || !text.empty()) e.raw(text.data(), text.size()).u8(0);
    emit(encodeFrame(request.type == kListNodes ? kNodeList : kJsonList, request.tag, e.bytes()));
  }

  void device(const Frame& request, Decoder& in) {
    const std::string serial = lowerCopy(in.str());
    const auto devices = tree().devices();
    if (std::find(devices.begin(), devices.end(), serial) == devices.end()) {
      emit(errorMessage(request.tag, kErrDeviceNotFound, "Device '" + serial + "' not found."));
      return;
    }
    const bool connect = request.type == kConnectDevice;
    server_.setDeviceConnected(serial, connect);
    emit(encodeFrame(connect ? kConnectDeviceAck : kDisconnectDeviceAck, request.tag, {}));
  }

  // Gets are answered late when the options ask for it.
  bool delayed(uint16_t type) const {
    return options_.getReplyDelay.count() > 0 && (type == kGetValue || type == kGetAsPoll);
  }

  // Answers the delayed requests that are due, in the order they came.
  bool answerDelayed() {
    while (!delayed_.empty() && delayed_.front().due <= Clock::now()) {
      const Frame request = std::move(delayed_.front().request);
      delayed_.pop_front();
      if (!answer(request)) return false;
    }
    return true;
  }

  bool answer(const Frame& request) {
    Decoder in(request.payload);
    const uint16_t tag = request.tag;
    switch (request.type) {
      case kListNodes:
      case kListJson:
        listing(request, in);
        break;
      case kGetValue:
      case kGetAsPoll: {
        const std::string path = in.str();
        if (options_.recordReads) server_.recordWrite("get " + path);
        noteElfProgressRead(tree(), path, options_.elfProgress);
        const auto v = tree().get(path);
        emit(u32Message(kStatus, tag, v ? 1 : 0));
        if (v && request.type == kGetValue) emit(valueMessage(tag, lowerCopy(path), *v));
        if (v && request.type == kGetAsPoll)
          emit(valueMessage(0, lowerCopy(path), asPollData(lowerCopy(path), *v)));
        break;
      }
      case kAsyncGetAsPoll: {
        const std::string path = lowerCopy(in.str());
        const uint32_t callerTag = in.u32();
        const auto v = tree().get(path);
        if (v) emit(valueMessage(0, path, asPollData(path, *v)));
        emit(asyncReply(path, kReplyGet, v ? 0 : kErrNotFound, callerTag));
        break;
      }
      case kSetDouble:
      case kSyncSetDouble:
      case kSetInteger:
      case kSyncSetInteger:
      case kSetComplex:
      case kSyncSetComplex:
        numericSet(request, in);
        break;
      case kSetBytes:
      case kSyncSetBytes:
        bytesSet(request, in);
        break;
      case kSubscribe:
      case kUnsubscribe:
        subscribe(in.str(), request.type == kSubscribe);
        emit(encodeFrame(request.type == kSubscribe ? kSubscribeAck : kUnsubscribeAck, tag, {}));
        break;
      case kAsyncSubscribe:
      case kAsyncUnsubscribe: {
        const std::string path = lowerCopy(in.str());
        const uint32_t callerTag = in.u32();
        subscribe(path, request.type == kAsyncSubscribe);
        emit(asyncReply(path, request.type == kAsyncSubscribe ? kReplySubscribe : kReplyUnsubscribe, 0,
                        callerTag));
        break;
      }
      case kUpdateDevices:
        emit(encodeFrame(kUpdateDevicesAck, tag, {}));
        break;
      case kConnectDevice:
      case kDisconnectDevice:
        device(request, in);
        break;
      case kSync:
        server_.recordWrite("sync");
        emit(encodeFrame(kSyncAck, tag, {}));
        emitPidErrorBlocks();
        break;
      case kVectorChunk:
        vectorChunk(request, in);
        break;
      case kGetNodes:
        if (kt2_) {
          emit(errorMessage(tag, kErrCommand, ""));
        } else {
          getNodes(request, in);
        }
        break;
      case kCancelGetNodes:
        break;
      case kBeginTransaction:
        break;
      case kTransactionMark:
        if (in.u8() == 0) break;
        [[fallthrough]];
      case kEndTransaction:
        ++server_.transactionsEnded_;
        emit(encodeFrame(kTransactionAck, tag, {}));
        break;
      default:
        emit(errorMessage(tag, kErrCommand, "Unsupported message type " + std::to_string(request.type)));
        break;
    }
    return true;
  }

  SimServer& server_;
  const SimServerOptions& options_;
  bool kt2_;
  std::size_t number_;  // this connection's place among the accepted ones, from 1
  SimLink link_;
  std::vector<uint8_t> out_;
  std::size_t outOffset_ = 0;
  std::size_t changeCursor_ = server_.changeCount();
  std::set<std::string> subscriptions_;
  std::map<std::string, SimStream> streams_;
  std::map<std::string, SimStreamState> streamStates_;
  std::map<std::string, SimResonantDemod> resonantDemods_;
  std::map<std::string, double> owed_;
  // The ticks between samples a stream on the device clock was sent with.
  std::map<std::string, uint64_t> gridSteps_;
  std::map<std::string, SimAwgCursor> awgCursors_;
  std::map<std::string, SimTrqSweepStream> trqSweepStreams_;
  std::map<std::string, std::vector<uint8_t>> uploads_;
  Clock::time_point lastStream_;
  struct DelayedRequest {
    Clock::time_point due;
    Frame request;
  };
  std::deque<DelayedRequest> delayed_;
};

SimServer::SimServer(SimServerOptions options) : options_(std::move(options)) {
  for (const auto& [serial, load] : options_.impedanceLoads) impedanceLoads_[lowerCopy(serial)] = load;
  listenFd_ = listenLoopback(options_.port, port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

SimServer::~SimServer() { stop(); }

void SimServer::stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::map<std::size_t, std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(sessions_);
    endedSessions_.clear();
  }
  for (auto& [number, t] : threads) t.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

std::size_t SimServer::sessionThreads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.size();
}

void SimServer::joinEndedSessions() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::size_t number : endedSessions_) {
      const auto found = sessions_.find(number);
      if (found == sessions_.end()) continue;
      ended.push_back(std::move(found->second));
      sessions_.erase(found);
    }
    endedSessions_.clear();
  }
  // Each has said its last word; the joins only wait for it to return.
  for (std::thread& t : ended) t.join();
}

void SimServer::acceptLoop() {
  // A session's thread is joined soon after its connection ends, not at the
  // server's stop: a long test or soak runs tens of thousands of sessions
  // one after another, and every ended thread kept its stack until then.
  const auto reap = [this] { joinEndedSessions(); };
  for (;;) {
    const int fd = acceptWhileRunning(listenFd_, stopping_, reap);
    if (fd < 0) return;
    const std::size_t number = ++accepted_;
    // Made under the lock, so that the session's end, which takes it too,
    // always finds the session's entry.
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      sessions_.emplace(number, std::thread([this, fd, number] {
                          SimConnection(*this, fd, number).run();
                          std::lock_guard<std::mutex> ending(mutex_);
                          endedSessions_.push_back(number);
                        }));
    } catch (const std::system_error&) {
      // No thread to be had: this client is refused, the server goes on.
      ::close(fd);
    }
  }
}

void SimServer::setLastClientLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lastClientLine_ = line;
}

std::string SimServer::lastClientLine() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastClientLine_;
}

void SimServer::setDeviceConnected(const std::string& serial, bool connected) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(connectedDevices_.begin(), connectedDevices_.end(), serial);
  if (connected && it == connectedDevices_.end()) connectedDevices_.push_back(serial);
  if (!connected && it != connectedDevices_.end()) connectedDevices_.erase(it);
}

uint64_t SimServer::deviceNow() const {
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  return kSimClockStart + static_cast<uint64_t>(elapsed * kSimClockBase);
}

void SimServer::setWrittenRate(const std::string& samplePath, double rate) {
  std::lock_guard<std::mutex> lock(mutex_);
  writtenRates_[samplePath] = rate;
}

double SimServer::writtenRate(const std::string& samplePath) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = writtenRates_.find(samplePath);
  return found == writtenRates_.end() ? 0.0 : found->second;
}

void SimServer::noteChange(const SimConnection* origin, const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  changes_.emplace_back(origin, path);
}

std::size_t SimServer::changeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return changes_.size();
}

void SimServer::skipChanges(std::size_t& cursor) const {
  std::lock_guard<std::mutex> lock(mutex_);
  cursor = changes_.size();
}

std::vector<std::string> SimServer::changesSince(std::size_t& cursor, const SimConnection* reader) const {
  std::vector<std::string> paths;
  std::lock_guard<std::mutex> lock(mutex_);
  for (; cursor < changes_.size(); ++cursor) {
    if (changes_[cursor].first != reader) paths.push_back(changes_[cursor].second);
  }
  return paths;
}

void SimServer::instrumentSetInt(const std::string& path, int64_t value) {
  if (!options_.tree.assignNumber(path, 0.0, value, true)) {
    throw std::invalid_argument("the simulated server has no node " + path);
  }
  noteChange(nullptr, lowerCopy(path));
}

void SimServer::setImpedanceLoad(const std::string& serial, std::optional<SimImpedanceLoad> load) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (load) {
    impedanceLoads_[lowerCopy(serial)] = *load;
  } else {
    impedanceLoads_.erase(lowerCopy(serial));
  }
}

std::map<std::string, SimImpedanceLoad> SimServer::impedanceLoads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return impedanceLoads_;
}

void SimServer::recordWrite(std::string entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  writeRecord_.push_back(std::move(entry));
}

std::vector<std::string> SimServer::writeRecord() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {writeRecord_.begin(), writeRecord_.end()};
}

void SimServer::clearWriteRecord() {
  std::lock_guard<std::mutex> lock(mutex_);
  writeRecord_.clear();
}

std::vector<std::string> SimServer::connectedDevices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connectedDevices_;
}

}  // namespace orvex::simserver
