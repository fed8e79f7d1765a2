#pragma once
// Waiting for one asynchronous transfer on the thread that drives the
// connection, and turning its error into the library's I/O exceptions.

#include "io/interface/ethernet/event_handle_tcp_ip.hpp"

#include <cstdint>
#include <string>

namespace orvex {

class HandleTcpIp;

// Per transfer object (a read buffer or the write side of a gather buffer).
struct TransferState {
  bool pending = false;        // started and not yet waited for
  bool timeoutLogged = false;  // a slow transfer was logged and no recovery since
};

// Waits until the transfer has completed and returns its error value (0 on
// success). A transfer slower than the handle's warning time is logged once;
// one that has not completed within its limit closes the connection and
// throws OXIOInternalException, so a peer that stopped reading cannot hold
// the caller for ever. Nothing started since the last wait: returns the
// stored error at once.
int32_t waitForTransfer(HandleTcpIp& handle, EventHandleTcpIp& event, TransferState& state, const char* name);

// The error value with which a receive reports that the peer closed the stream.
constexpr int32_t kEndOfStreamError = 2;

// Throws the exception for a transfer error value; never returns.
[[noreturn]] void handleTransferError(int32_t error, const char* name);

// "boost::asio::error::connection_reset", "boost::system::errc::no_such_file_or_directory"
// or the value in decimal.
std::string errorValueText(int32_t error);

}  // namespace orvex
