#pragma once
// Waiting for one asynchronous transfer on the thread that drives the
// connection, and turning its error into the library's I/O exceptions.

#include "io/interface/ethernet/event_handle_tcp_ip.hpp"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>

namespace orvex {

class HandleTcpIp;

// Per transfer object (a read buffer or the write side of a gather buffer).
struct TransferState {
  bool pending = false;        // started and not yet waited for
  bool timeoutLogged = false;  // a slow transfer was logged and no recovery since
};

// Waits until the transfer has completed and returns its error (none on
// success). A transfer slower than the handle's warning time is logged once;
// one that has not completed within its limit closes the connection and
// throws OXIOInternalException, so a peer that stopped reading cannot hold
// the caller for ever. Nothing started since the last wait: returns the
// stored error at once.
boost::system::error_code waitForTransfer(HandleTcpIp& handle, EventHandleTcpIp& event, TransferState& state,
                                          const char* name);

// Throws the exception for a transfer's error; never returns. The text
// begins "Connection lost." and says what happened: "The server closed the
// connection." at the end of the stream (OXIOConnectionResetException, as
// for a reset), otherwise the error's own message and the transfer that met
// it (OXIOInternalException for errors other than a reset).
[[noreturn]] void handleTransferError(const boost::system::error_code& error, const char* name);

}  // namespace orvex
