#include "io/interface/ethernet/handle_tcp_ip.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <optional>
#include <sstream>

namespace orvex {

namespace asio = boost::asio;
using asio::ip::tcp;

HandleTcpIp::HandleTcpIp(const TcpTimeouts& timeouts) : timeouts_(timeouts) {}

HandleTcpIp::~HandleTcpIp() { close(); }

void HandleTcpIp::connect(const tcp::endpoint& endpoint, std::chrono::milliseconds timeout) {
  socket_.open(endpoint.protocol());
  socket_.set_option(tcp::no_delay(true));
  socket_.set_option(asio::socket_base::reuse_address(true));

  std::optional<boost::system::error_code> result;
  socket_.async_connect(endpoint, [&result](const boost::system::error_code& ec) { result = ec; });

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  context_.restart();
  while (!result) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    context_.run_one_for(deadline - now);
  }
  if (!result) {
    // Closing cancels the attempt; its handler must run before `result` goes.
    boost::system::error_code ignored;
    socket_.close(ignored);
    while (!result) {
      context_.restart();
      context_.run_one();
    }
    std::ostringstream text;
    text << "No TCP connection to " << endpoint << " within " << timeout.count() << " ms.";
    OX_THROW(OXSocketException(text.str()));
  }
  if (*result) {
    boost::system::error_code ignored;
    socket_.close(ignored);
    OX_THROW(OXSocketException(result->message()));
  }
}

std::size_t HandleTcpIp::pollOne() {
  context_.restart();
  return context_.poll_one();
}

std::size_t HandleTcpIp::runOne() {
  context_.restart();
  return context_.run_one();
}

std::size_t HandleTcpIp::runOneFor(std::chrono::steady_clock::duration limit) {
  context_.restart();
  return context_.run_one_for(limit);
}

void HandleTcpIp::close() noexcept {
  if (!socket_.is_open()) return;
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace orvex
