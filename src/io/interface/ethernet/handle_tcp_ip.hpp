#pragma once
// One TCP connection and the io_context that drives it. No thread runs the
// context: the owner drives it from its own thread, one handler at a time.

#include "io/interface/ethernet/tcp_timeouts.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>

namespace orvex {

class HandleTcpIp {
 public:
  explicit HandleTcpIp(const TcpTimeouts& timeouts = TcpTimeouts{});
  ~HandleTcpIp();
  HandleTcpIp(const HandleTcpIp&) = delete;
  HandleTcpIp& operator=(const HandleTcpIp&) = delete;

  // Opens the socket for the endpoint's family, sets TCP_NODELAY and
  // SO_REUSEADDR, and connects. Refused or unreachable: OXSocketException with
  // the system's text; no connection within `timeout`: OXSocketException
  // naming the endpoint and the limit. Errors of opening the socket or of the
  // options are thrown as boost::system::system_error.
  void connect(const boost::asio::ip::tcp::endpoint& endpoint, std::chrono::milliseconds timeout);

  // Runs at most one ready handler without waiting.
  std::size_t pollOne();
  // Runs exactly one handler, waiting for it.
  std::size_t runOne();
  // Runs at most one handler, waiting at most `limit` for it.
  std::size_t runOneFor(std::chrono::steady_clock::duration limit);

  // Shuts the socket down and closes it; outstanding transfers end at once
  // (their handlers still have to run). Errors are ignored.
  void close() noexcept;

  const TcpTimeouts& timeouts() const noexcept { return timeouts_; }
  boost::asio::ip::tcp::socket& socket() noexcept { return socket_; }
  boost::asio::io_context& context() noexcept { return context_; }

  // A receive met the end of the stream: the peer closed the connection.
  void notePeerClosed() noexcept { peerClosed_ = true; }
  bool peerClosed() const noexcept { return peerClosed_; }

 private:
  TcpTimeouts timeouts_;
  bool peerClosed_ = false;
  boost::asio::io_context context_{1};
  boost::asio::ip::tcp::socket socket_{context_};
};

}  // namespace orvex
