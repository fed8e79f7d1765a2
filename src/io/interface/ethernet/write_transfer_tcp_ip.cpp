#include "io/interface/ethernet/write_transfer_tcp_ip.hpp"

#include "io/interface/ethernet/handle_tcp_ip.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

namespace orvex {

WriteTransferTcpIp::~WriteTransferTcpIp() {
  if (!state_.pending || !handle_) return;
  try {
    while (!event_.isFinished()) {
      if (handle_->pollOne() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } catch (...) {
    // The context failed: its handlers will never run, nothing reads the blocks.
  }
}

void WriteTransferTcpIp::throwIfTransferPending() const {
  if (state_.pending) OX_THROW(OXIOException("Transfer is still pending!"));
}

void WriteTransferTcpIp::startWrite(const std::vector<boost::asio::const_buffer>& blocks) {
  throwIfTransferPending();
  event_.reset();
  // What the socket takes at once needs no asynchronous write, and so no
  // completion to run later.
  std::size_t total = 0;
  vectors_.clear();
  for (const auto& block : blocks) {
    total += block.size();
    if (vectors_.size() < IOV_MAX) vectors_.push_back(iovec{const_cast<void*>(block.data()), block.size()});
  }
  msghdr message{};
  message.msg_iov = vectors_.data();
  message.msg_iovlen = vectors_.size();
  ssize_t sent = 0;
  do {
    sent = ::sendmsg(handle_->socket().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  state_.pending = true;
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
    event_.complete(boost::system::error_code(errno, boost::system::system_category()), 0);
    return;
  }
  const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
  if (done == total) {
    event_.complete({}, total);
    return;
  }
  rest_.clear();
  std::size_t skip = done;
  for (const auto& block : blocks) {
    if (skip >= block.size()) {
      skip -= block.size();
      continue;
    }
    rest_.push_back(block + skip);
    skip = 0;
  }
  EventHandleTcpIp* event = &event_;
  boost::asio::async_write(handle_->socket(), rest_,
                           [event, done](const boost::system::error_code& ec, std::size_t bytes) {
                             event->complete(ec, done + bytes);
                           });
}

void WriteTransferTcpIp::waitAsync() {
  const boost::system::error_code error = waitForTransfer(*handle_, event_, state_, "Write");
  if (!error) return;
  // A write the peer refuses after it closed the connection fails because
  // of that close, which is what the caller is told.
  const bool refused =
      error == boost::asio::error::broken_pipe || error == boost::asio::error::connection_reset;
  handleTransferError(refused && handle_->peerClosed() ? boost::asio::error::eof : error, "Write");
}

}  // namespace orvex
