#include "io/interface/ethernet/write_transfer_tcp_ip.hpp"

#include "io/interface/ethernet/handle_tcp_ip.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/asio/write.hpp>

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
  EventHandleTcpIp* event = &event_;
  boost::asio::async_write(handle_->socket(), blocks,
                           [event](const boost::system::error_code& ec, std::size_t bytes) {
                             event->complete(ec.value(), bytes);
                           });
  state_.pending = true;
}

void WriteTransferTcpIp::waitAsync() {
  const int32_t error = waitForTransfer(*handle_, event_, state_, "Write");
  if (error != 0) handleTransferError(error, "Write");
}

}  // namespace orvex
