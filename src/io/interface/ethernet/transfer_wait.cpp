/*
 * Runs the connection's handle on the calling thread until one transfer's event is finished, then
 * returns the event's error, which handleTransferError can turn into an exception. A wait has a
 * quiet phase up to the warning time, then a logged one up to the limit. TransferState carries its
 * two flags from one wait to the next.
 */
#include "io/interface/ethernet/transfer_wait.hpp"

#include "io/interface/ethernet/handle_tcp_ip.hpp"
#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/asio/error.hpp>

#include <cerrno>
#include <chrono>

namespace orvex {

using logging::Severity;
using Clock = std::chrono::steady_clock;

namespace {
constexpr auto kDrainPause = std::chrono::milliseconds(5);
}  // namespace

boost::system::error_code waitForTransfer(HandleTcpIp& handle, EventHandleTcpIp& event, TransferState& state,
                                          const char* name) {
  if (!state.pending) return event.error();
  // Cleared before anything can throw, so a wait that gives up does not leave the transfer marked
  // as pending.
  state.pending = false;
  if (!event.isFinished()) handle.pollOne();

  const auto& timeouts = handle.timeouts();
  const auto start = Clock::now();
  const auto warnAt = start + timeouts.transferWarning;
  const auto giveUpAt = start + timeouts.transferLimit;
  // The earlier time ends the quiet phase: with a warning at 5000 ms and a limit of 3000 ms, the
  // timeout is logged at 3000 ms and the connection is then closed.
  const auto firstStop = std::min(warnAt, giveUpAt);

  // Recovery is reported only for a transfer that needs no wait here; one that finishes after a
  // short wait leaves timeoutLogged set.
  const bool waited = !event.isFinished();
  while (!event.isFinished()) {
    const auto now = Clock::now();
    if (now >= firstStop) break;
    handle.runOneFor(firstStop - now);
  }

  if (!event.isFinished()) {
    event.markTimedOut();
    if (!state.timeoutLogged) {
      OX_LOG(Severity::error) << "Timeout during TCP " << name << ".";
      state.timeoutLogged = true;
    }
    while (!event.isFinished()) {
      const auto now = Clock::now();
      if (now >= giveUpAt) {
        // The transfer still refers to our buffers: close the socket so that
        // it ends, and let its handler run before the buffers can go.
        handle.close();
        while (!event.isFinished()) handle.runOne();
        OX_THROW(OXIOInternalException(std::string("Connection lost. ") + name + " did not complete within " +
                                       std::to_string(timeouts.transferLimit.count()) +
                                       " ms during waitAsync()."));
      }
      handle.runOneFor(std::min<Clock::duration>(kDrainPause, giveUpAt - now));
    }
  } else if (!waited && state.timeoutLogged) {
    OX_LOG(Severity::error) << "Recovered from timeout during TCP " << name << ".";
    state.timeoutLogged = false;
  }
  return event.error();
}

void handleTransferError(const boost::system::error_code& error, const char* name) {
  if (error == boost::asio::error::eof) {
    OX_THROW(OXIOConnectionResetException("Connection lost. The server closed the connection."));
  }
  // For "Write" and a broken pipe this reads "Connection lost. Broken pipe during Write."
  const std::string text = "Connection lost. " + error.message() + " during " + name + ".";
  if (error == boost::asio::error::connection_reset) OX_THROW(OXIOConnectionResetException(text));
  OX_THROW(OXIOInternalException(text));
}

}  // namespace orvex
