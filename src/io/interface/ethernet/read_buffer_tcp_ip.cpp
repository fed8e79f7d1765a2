#include "io/interface/ethernet/read_buffer_tcp_ip.hpp"

#include "io/interface/ethernet/handle_tcp_ip.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace orvex {

ReadBufferTcpIp::ReadBufferTcpIp(std::shared_ptr<HandleTcpIp> handle, std::size_t maxSize,
                                 std::size_t capacity)
    : handle_(std::move(handle)), maxSize_(maxSize) {
  ensureSize(std::max(maxSize, capacity));
}

ReadBufferTcpIp::~ReadBufferTcpIp() {
  if (!state_.pending) return;
  try {
    while (!event_.isFinished()) {
      if (handle_->pollOne() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } catch (...) {
    // The context failed: its handlers will never run, nothing writes here.
  }
}

int ReadBufferTcpIp::readAsync(std::size_t size) {
  if (state_.pending) OX_THROW(OXIOException("Transfer is still pending!"));
  if (size > maxSize_) OX_THROW(OXIOException("Requested a too large data package."));
  ensureSize(size);
  setCount(size);
  setCursor(0);
  event_.reset();
  EventHandleTcpIp* event = &event_;
  // The buffer waits for its receive to end before it goes, and holds the
  // handle until then.
  HandleTcpIp* handle = handle_.get();
  handle_->socket().async_receive(boost::asio::buffer(begin(), size), 0,
                                  [event, handle](const boost::system::error_code& ec, std::size_t bytes) {
                                    // Seen by the writes too, whichever transfer is waited for.
                                    if (ec == boost::asio::error::eof) handle->notePeerClosed();
                                    event->complete(ec, bytes);
                                  });
  state_.pending = true;
  return 0;
}

std::size_t ReadBufferTcpIp::readNow(std::size_t size) {
  if (state_.pending) OX_THROW(OXIOException("Transfer is still pending!"));
  if (size > capacity() - count()) OX_THROW(OXIOException("Requested a too large data package."));
  for (;;) {
    const ssize_t n = ::recv(handle_->socket().native_handle(), begin() + count(), size, MSG_DONTWAIT);
    if (n > 0) {
      setCount(count() + static_cast<std::size_t>(n));
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      handle_->notePeerClosed();
      handleTransferError(boost::asio::error::eof, "Read");
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    handleTransferError(boost::system::error_code(errno, boost::system::system_category()), "Read");
  }
}

void ReadBufferTcpIp::waitAsync() {
  const boost::system::error_code error = waitForTransfer(*handle_, event_, state_, "Read");
  if (error) {
    clear();
    handleTransferError(error, "Read");
  }
  setCount(event_.bytes());
  setCursor(0);
}

}  // namespace orvex
