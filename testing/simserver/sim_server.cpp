#include "simserver/sim_server.hpp"

#include "simserver/sim_codec.hpp"

#include <boost/json.hpp>

#include "simserver/sim_link.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>

namespace orvex::simserver {

namespace {

// Requests are small; a client that declares more is broken.
constexpr std::size_t kMaxRequestLength = 64u << 20;
constexpr uint32_t kMinimumClientBuild = 41650;

// Message types the simulated server understands and answers with.
enum : uint16_t {
  kHelloAccept = 1, kListNodes = 2, kNodeList = 3, kGetValue = 4, kGetAsPoll = 5, kStatus = 6,
  kSetInteger = 7, kSetDouble = 8, kSetBytes = 9, kSetStatus = 10, kSubscribe = 11, kSubscribeAck = 12,
  kUnsubscribe = 13, kUnsubscribeAck = 14, kValue = 15, kError = 16, kUpdateDevices = 17,
  kUpdateDevicesAck = 18, kSyncSetInteger = 19, kSyncSetDouble = 20, kSyncSetBytes = 21, kSync = 26,
  kSyncAck = 27, kListJson = 35, kJsonList = 36,
};

// Value types of node-value messages.
enum : uint16_t { kVtDouble = 1, kVtInteger = 2, kVtBytes = 7, kVtDoubleTs = 32, kVtIntegerTs = 33, kVtBytesTs = 38 };

}  // namespace

std::string defaultBanner(uint64_t revision) {
  return "oxDataServer V23.02 revision " + std::to_string(revision) + ", simulated data server\r\n";
}

// One client connection, served on a thread of its own with non-blocking
// I/O and short polls, so that the server's stop flag ends it promptly.
class SimConnection {
 public:
  SimConnection(SimServer& server, int fd)
      : server_(server), options_(server.options_), link_(fd, server.stopping_) {}

  void run() {
    try {
      serve();
    } catch (const std::exception&) {
      // A broken client or a stop: the connection ends, the server goes on.
    }
  }

 private:
  bool send(const std::vector<uint8_t>& bytes) {
    if (options_.writeChunk == 0) return link_.writeAll(bytes);
    for (std::size_t at = 0; at < bytes.size(); at += options_.writeChunk) {
      if (at > 0 && options_.chunkPause.count() > 0) std::this_thread::sleep_for(options_.chunkPause);
      if (!link_.writeAll(bytes.data() + at, std::min(options_.writeChunk, bytes.size() - at))) return false;
    }
    return true;
  }

  // The protocol line a data server accepts: "proto bin", optionally " v4",
  // then " r" and the client's byte-packed version. An old-generation banner
  // takes the old lines without revision.
  bool acceptableClientLine(const std::string& line) const {
    const bool oldGeneration = options_.banner.rfind("zeDodiza", 0) == 0;
    if (oldGeneration) return line == "proto bin" || line == "proto bin 0";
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

  void serve() {
    if (options_.misbehaviour == Misbehaviour::stallBeforeBanner) return link_.drain();
    if (!link_.writeAll(options_.banner)) return;
    if (options_.misbehaviour == Misbehaviour::stallAfterBanner) return link_.drain();

    std::string line;
    if (!link_.readLine(line)) return;
    server_.setLastClientLine(line);
    if (!acceptableClientLine(line)) return;  // a data server drops such a client

    if (options_.misbehaviour == Misbehaviour::refuseHello) {
      Encoder e;
      e.u16(options_.refuseCode);
      if (!options_.refuseText.empty()) {
        e.u32(static_cast<uint32_t>(options_.refuseText.size())).raw(options_.refuseText.data(),
                                                                      options_.refuseText.size());
      }
      send(encodeFrame(kError, 0, e.bytes()));
      return link_.drain();
    }
    Encoder accept;
    accept.u16(23).u16(2).u16(41338);
    if (!send(encodeFrame(kHelloAccept, 0, accept.bytes()))) return;
    if (options_.misbehaviour == Misbehaviour::stopReading) return link_.waitForStop();

    FrameCollector collector(kMaxRequestLength);
    bool first = true;
    for (;;) {
      while (auto frame = collector.next()) {
        server_.receivedBytes_ += frame->payload.size();
        if (options_.misbehaviour == Misbehaviour::stallReplies) continue;
        if (first) {
          first = false;
          if (!misbehaveOnFirstRequest(*frame)) return;
          if (options_.misbehaviour != Misbehaviour::none) continue;
        }
        if (!answer(*frame)) return;
      }
      std::vector<uint8_t> chunk;
      if (!link_.readSome(chunk)) return;
      collector.feed(chunk.data(), chunk.size());
    }
  }

  // False when the connection is to end.
  bool misbehaveOnFirstRequest(const Frame& request) {
    switch (options_.misbehaviour) {
      case Misbehaviour::dropAfterHello:
        return false;
      case Misbehaviour::truncateReply: {
        const auto reply = replyBytes(request);
        send(std::vector<uint8_t>(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(reply.size() / 2)));
        return false;
      }
      case Misbehaviour::badLength: {
        auto bytes = encodeHeader(kValue, request.tag, options_.badLength);
        bytes.resize(bytes.size() + 16, 0xA5);
        return send(bytes);
      }
      case Misbehaviour::injectBytes:
        return send(options_.injectedBytes);
      default:
        return true;
    }
  }

  bool answer(const Frame& request) { return send(replyBytes(request)); }

  std::vector<uint8_t> valueMessage(uint16_t tag, const std::string& path, const SimValue& v) const {
    Encoder e;
    const bool ts = options_.timestampedValues;
    switch (v.kind) {
      case SimValue::Kind::Double:
        e.u16(ts ? kVtDoubleTs : kVtDouble).u32(1).str(path);
        if (ts) e.u64(v.timestamp);
        e.f64(v.d);
        break;
      case SimValue::Kind::Integer:
        e.u16(ts ? kVtIntegerTs : kVtInteger).u32(1).str(path);
        if (ts) e.u64(v.timestamp);
        e.i64(v.i);
        break;
      case SimValue::Kind::Bytes:
        e.u16(ts ? kVtBytesTs : kVtBytes).u32(1).str(path);
        if (ts) e.u64(v.timestamp);
        e.u32(static_cast<uint32_t>(v.bytes.size())).raw(v.bytes.data(), v.bytes.size());
        break;
    }
    return encodeFrame(kValue, tag, e.bytes());
  }

  static std::vector<uint8_t> u32Message(uint16_t type, uint16_t tag, uint32_t value) {
    Encoder e;
    e.u32(value);
    return encodeFrame(type, tag, e.bytes());
  }

  static std::vector<uint8_t> errorMessage(uint16_t tag, uint16_t code, const std::string& text) {
    Encoder e;
    e.u16(code).u32(static_cast<uint32_t>(text.size())).raw(text.data(), text.size());
    return encodeFrame(kError, tag, e.bytes());
  }

  static void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& frame) {
    out.insert(out.end(), frame.begin(), frame.end());
  }

  // Value messages for subscribers of `path` on this connection.
  void streamIfSubscribed(std::vector<uint8_t>& out, const std::string& path, const SimValue& v) const {
    if (subscriptions_.count(lowerCopy(path)) != 0) append(out, valueMessage(0, lowerCopy(path), v));
  }

  std::vector<uint8_t> replyBytes(const Frame& request) {
    Decoder in(request.payload);
    std::vector<uint8_t> out;
    const uint16_t tag = request.tag;
    switch (request.type) {
      case kListNodes:
      case kListJson: {
        const std::string expr = in.str();
        in.u32();
        const auto paths = server_.options_.tree.list(expr);
        std::string text;
        if (request.type == kListNodes) {
          for (const auto& p : paths) text += (text.empty() ? "" : "\n") + p;
        } else {
          boost::json::object listing;
          for (const auto& p : paths) {
            const auto v = server_.options_.tree.get(p);
            std::string upper = p;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            const char* type = !v ? "" : v->kind == SimValue::Kind::Double ? "Double"
                                   : v->kind == SimValue::Kind::Integer   ? "Integer (64 bit)"
                                                                          : "String";
            listing[p] = boost::json::object{{"Node", upper}, {"Type", type}};
          }
          text = boost::json::serialize(listing);
        }
        Encoder e;
        e.raw(text.data(), text.size()).u8(0);
        append(out, encodeFrame(request.type == kListNodes ? kNodeList : kJsonList, tag, e.bytes()));
        break;
      }
      case kGetValue:
      case kGetAsPoll: {
        const std::string path = in.str();
        const auto v = server_.options_.tree.get(path);
        append(out, u32Message(kStatus, tag, v ? 1 : 0));
        if (v) append(out, valueMessage(request.type == kGetValue ? tag : 0, lowerCopy(path), *v));
        break;
      }
      case kSetDouble:
      case kSyncSetDouble:
      case kSetInteger:
      case kSyncSetInteger: {
        const std::string path = in.str();
        const bool isInteger = request.type == kSetInteger || request.type == kSyncSetInteger;
        const double d = isInteger ? 0.0 : in.f64();
        const int64_t i = isInteger ? in.i64() : 0;
        const auto current = server_.options_.tree.get(path);
        if (!current) {
          append(out, u32Message(kSetStatus, tag, 0));
          break;
        }
        if (current->kind == SimValue::Kind::Bytes) {
          append(out, errorMessage(tag, 0x801C, "Type mismatch on " + path));
          break;
        }
        const auto stored = server_.options_.tree.assignNumber(path, d, i, isInteger);
        append(out, u32Message(kSetStatus, tag, 1));
        Encoder e;
        if (stored->kind == SimValue::Kind::Double) {
          e.u16(kVtDouble).u32(1).str(lowerCopy(path)).f64(stored->d);
        } else {
          e.u16(kVtInteger).u32(1).str(lowerCopy(path)).i64(stored->i);
        }
        append(out, encodeFrame(kValue, tag, e.bytes()));
        streamIfSubscribed(out, path, *stored);
        break;
      }
      case kSetBytes:
      case kSyncSetBytes: {
        const std::string path = in.str();
        const uint32_t n = in.u32();
        auto bytes = in.raw(n);
        const auto current = server_.options_.tree.get(path);
        if (!current) {
          append(out, u32Message(kSetStatus, tag, 0));
          break;
        }
        if (current->kind != SimValue::Kind::Bytes) {
          append(out, u32Message(kSetStatus, tag, 4));
          break;
        }
        const auto stored = server_.options_.tree.assignBytes(path, std::move(bytes));
        append(out, u32Message(kSetStatus, tag, 1));
        Encoder e;
        e.u16(kVtInteger).u32(1).str(lowerCopy(path)).u64(n);
        append(out, encodeFrame(kValue, tag, e.bytes()));
        streamIfSubscribed(out, path, *stored);
        break;
      }
      case kSubscribe:
      case kUnsubscribe: {
        const std::string expr = in.str();
        for (const auto& p : server_.options_.tree.list(expr)) {
          if (request.type == kSubscribe) {
            subscriptions_.insert(p);
          } else {
            subscriptions_.erase(p);
          }
        }
        append(out, encodeFrame(request.type == kSubscribe ? kSubscribeAck : kUnsubscribeAck, tag, {}));
        break;
      }
      case kUpdateDevices:
        append(out, encodeFrame(kUpdateDevicesAck, tag, {}));
        break;
      case kSync:
        append(out, encodeFrame(kSyncAck, tag, {}));
        break;
      default:
        append(out, errorMessage(tag, 0x800E, "Unsupported message type " + std::to_string(request.type)));
        break;
    }
    return out;
  }

  SimServer& server_;
  const SimServerOptions& options_;
  SimLink link_;
  std::set<std::string> subscriptions_;
};

SimServer::SimServer(SimServerOptions options) : options_(std::move(options)) {
  listenFd_ = listenLoopback(options_.port, port_);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

SimServer::~SimServer() { stop(); }

void SimServer::stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::list<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

void SimServer::acceptLoop() {
  for (;;) {
    const int fd = acceptWhileRunning(listenFd_, stopping_);
    if (fd < 0) return;
    ++accepted_;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, fd] { SimConnection(*this, fd).run(); });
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

}  // namespace orvex::simserver
