#pragma once
// The write side of a connection: one gathered write at a time.

#include "io/interface/ethernet/event_handle_tcp_ip.hpp"
#include "io/interface/ethernet/transfer_wait.hpp"

#include <boost/asio/buffer.hpp>

#include <sys/uio.h>

#include <memory>
#include <vector>

namespace orvex {

class HandleTcpIp;

class WriteTransferTcpIp {
 public:
  WriteTransferTcpIp() = default;
  // Waits for a write still running (the owner closes the socket first, so
  // it ends at once) before the blocks it reads from can be freed.
  ~WriteTransferTcpIp();
  WriteTransferTcpIp(const WriteTransferTcpIp&) = delete;
  WriteTransferTcpIp& operator=(const WriteTransferTcpIp&) = delete;

  void setHandle(std::shared_ptr<HandleTcpIp> handle) { handle_ = std::move(handle); }
  bool hasHandle() const noexcept { return static_cast<bool>(handle_); }

  // Throws OXIOException "Transfer is still pending!" while a write is pending.
  void throwIfTransferPending() const;
  // Writes every byte of every block, in order: at once as far as the
  // socket takes them, the rest asynchronously. The blocks must stay valid
  // until waitAsync has returned.
  void startWrite(const std::vector<boost::asio::const_buffer>& blocks);
  // Waits for the write (see waitForTransfer); errors throw the I/O exceptions.
  void waitAsync();

  bool isPending() const noexcept { return state_.pending; }
  bool isFinished() const noexcept { return event_.isFinished(); }
  HandleTcpIp* handle() noexcept { return handle_.get(); }

 private:
  std::shared_ptr<HandleTcpIp> handle_;
  TransferState state_;
  EventHandleTcpIp event_;
  // The blocks left to the asynchronous write after the direct one.
  std::vector<boost::asio::const_buffer> rest_;
  // The direct write's list of blocks, kept so that a write allocates nothing.
  std::vector<iovec> vectors_;
};

}  // namespace orvex
