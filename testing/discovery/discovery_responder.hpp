#pragma once
// The discovery side of a data server, for tests: a UDP socket that records
// every request it receives and answers it with the datagrams a test
// supplies. It binds to 127.0.0.1 on a port the system chooses, so tests
// never collide; pass port() to the discovery engine under test.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <net/if.h>
#include <netinet/in.h>

namespace orvex::testing {

// Builds the answers to one request text; an empty list answers nothing.
using DiscoveryAnswerer = std::function<std::vector<std::string>(const std::string& request)>;

// The "id" member of a request text; empty when it has none.
inline std::string discoveryRequestId(const std::string& request) {
  boost::json::error_code ec;
  const boost::json::value v = boost::json::parse(request, ec);
  if (ec || !v.is_object()) return {};
  const auto* id = v.get_object().if_contains("id");
  return id != nullptr && id->is_string() ? std::string(id->get_string()) : std::string();
}

// An answer text to the request `id`; `extra` adds or replaces members
// (for example "origin", or "version").
inline std::string discoveryAnswer(const std::string& id, boost::json::array servers,
                                   boost::json::object extra = {}) {
  boost::json::object answer{{"request", "ox-discovery-answer"}, {"version", "3"}, {"id", id}};
  answer["servers"] = std::move(servers);
  for (auto& member : extra) answer[member.key()] = member.value();
  return boost::json::serialize(answer);
}

// A multicast group to join, on the interface that holds `interfaceAddress`.
struct MulticastJoin {
  boost::asio::ip::address_v4 group;
  boost::asio::ip::address_v4 interfaceAddress;
};

class DiscoveryResponder {
 public:
  // Answers on 127.0.0.1.
  explicit DiscoveryResponder(DiscoveryAnswerer answerer)
      : DiscoveryResponder(std::move(answerer), boost::asio::ip::address_v4::loopback(), std::nullopt) {}

  // Listens on `bindAddress` and, when `join` is given, on that group too.
  DiscoveryResponder(DiscoveryAnswerer answerer, const boost::asio::ip::address_v4& bindAddress,
                     std::optional<MulticastJoin> join)
      : answerer_(std::move(answerer)), socket_(io_) {
    namespace ip = boost::asio::ip;
    socket_.open(ip::udp::v4());
    // No SO_REUSEADDR: the port the system chooses is this peer's alone. The
    // discovery engine's own sockets bind with it, and two sockets that both
    // ask for it may be given the same port on one address; a request sent
    // to this peer's port then reached the engine's socket instead.
    socket_.bind(ip::udp::endpoint(bindAddress, 0));
    if (join) {
      socket_.set_option(ip::multicast::join_group(join->group, join->interfaceAddress));
    }
    receive();
    thread_ = std::thread([this] { io_.run(); });
  }

  ~DiscoveryResponder() {
    io_.stop();
    thread_.join();
  }
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  std::uint16_t port() const { return socket_.local_endpoint().port(); }

  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  // Waits until `count` requests have arrived; false when `limit` passed
  // first.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
  }

 private:
  void receive() {
    socket_.async_receive_from(boost::asio::buffer(buffer_), sender_,
                               [this](const boost::system::error_code& error, std::size_t size) {
                                 if (error) return;
                                 const std::string request(buffer_.data(), size);
                                 {
                                   std::lock_guard<std::mutex> lock(mutex_);
                                   requests_.push_back(request);
                                 }
                                 arrived_.notify_all();
                                 for (const std::string& answer : answerer_(request)) {
                                   boost::system::error_code ignored;
                                   socket_.send_to(boost::asio::buffer(answer), sender_, 0, ignored);
                                 }
                                 receive();
                               });
  }

  DiscoveryAnswerer answerer_;
  boost::asio::io_context io_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint sender_;
  std::vector<char> buffer_ = std::vector<char>(65536);
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace orvex::testing
