#pragma once
// One receive buffer of a session: a receive is started into it, waited for,
// parsed in place, and the buffer is reused once its messages are consumed.

#include "io/interface/ethernet/event_handle_tcp_ip.hpp"
#include "io/interface/ethernet/receive_buffer.hpp"
#include "io/interface/ethernet/transfer_wait.hpp"

#include <cstddef>
#include <memory>

namespace orvex {

class HandleTcpIp;

class ReadBufferTcpIp : public ReceiveBuffer {
 public:
  // Receives take at most `maxSize` bytes; the storage holds `capacity`
  // bytes (at least maxSize), so that reads may append behind what came.
  ReadBufferTcpIp(std::shared_ptr<HandleTcpIp> handle, std::size_t maxSize, std::size_t capacity = 0);
  // Waits for a receive still running (the owner closes the socket first, so
  // it ends at once) before the storage it writes into is freed.
  ~ReadBufferTcpIp() override;

  // Starts one receive of up to `size` bytes; completes with whatever has
  // arrived. Throws OXIOException when one is still pending or size > maxSize.
  int readAsync(std::size_t size);
  // Waits for the receive (see waitForTransfer); count() is then the number
  // of bytes received and the cursor is at the first byte. Transfer errors
  // throw OXIOConnectionResetException or OXIOInternalException.
  void waitAsync();

  // Reads what the socket holds now, up to `size` bytes, behind the valid
  // bytes (the cursor stays). Returns the bytes read: 0 when nothing is
  // waiting. The end of the stream and errors throw as waitAsync does, and
  // an asynchronous receive must not be pending. `size` must fit the
  // storage behind count().
  std::size_t readNow(std::size_t size);

  bool isPending() const noexcept { return state_.pending; }
  bool isFinished() const noexcept { return event_.isFinished(); }
  std::size_t maxSize() const noexcept { return maxSize_; }
  HandleTcpIp& handle() noexcept { return *handle_; }

 private:
  std::shared_ptr<HandleTcpIp> handle_;
  std::size_t maxSize_;
  TransferState state_;
  EventHandleTcpIp event_;
};

}  // namespace orvex
