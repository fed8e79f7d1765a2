#pragma once
// One open binary-message session over one TCP connection. It reads frames
// into the caller's receive queue (payloads stay in the read buffers until
// consumed) and collects outgoing messages into gathered writes. Used by one
// thread at a time; all I/O completes on that thread.

#include "io/interface/ethernet/tcp_timeouts.hpp"
#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"
#include "io/protocol/session/binmsg/framing/state_engine.hpp"
#include "io/session/scatter_buffer_releasing.hpp"
#include "io/session/tcp_ip_session_raw.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

struct IoSessionOptions {
  TcpTimeouts timeouts;
  // Frames declaring more than this break the connection.
  uint32_t maxMessageLength = session_protocol::kDefaultMaxMessageLength;
};

class IoSessionRaw {
 public:
  // Connects to the endpoint and tunes the socket. Any failure is logged and
  // thrown as OXSocketException; nothing is left open.
  explicit IoSessionRaw(const boost::asio::ip::tcp::endpoint& endpoint,
                        const IoSessionOptions& options = IoSessionOptions{});
  virtual ~IoSessionRaw();
  IoSessionRaw(const IoSessionRaw&) = delete;
  IoSessionRaw& operator=(const IoSessionRaw&) = delete;

  // Runs the server side of the hello on this session; returns and keeps
  // whether the client asked for the v4 extensions.
  virtual bool sendHello();
  // Hands back buffers of consumed messages, reads what the socket holds
  // without waiting and appends the messages it completes to `queue`. A lost connection
  // throws OXIOConnectionResetException; a framing error closes the
  // connection and throws OXIOInternalException, now and on every later call.
  virtual void receive(session_protocol::ReceiveQueue& queue);
  // Blocks until the socket has news for receive() or `limit` passes.
  virtual void waitForInput(std::chrono::milliseconds limit);
  // Throws what receive() throws at the end of the stream once the peer has
  // closed its end, also while its last data still waits in the socket;
  // nothing is read (TcpIpSessionRaw::checkPeerOpen).
  virtual void checkPeerOpen();
  // The wait of a poll for streamed data: none while more is in the socket,
  // a short one for a batch while a stream at full speed fills them, and
  // otherwise until the first byte, at most `limit`
  // (TcpIpSessionRaw::waitForStream).
  virtual void waitForStream(std::chrono::milliseconds limit);
  // One text line, without its line feed (a carriage return stays). Bounded
  // by the line time-out (OXTimeoutException); read errors throw
  // boost::system::system_error.
  virtual std::string readLine();
  // Queues one message with the outgoing payload, which is empty afterwards.
  virtual void sendMessage(uint16_t type, uint16_t tag);
  virtual void writeRaw(const uint8_t* data, std::size_t size);
  // Starts the write of what is queued; waits only for the write before it.
  virtual void flush();
  virtual bool helloV4Enabled() const;
  virtual uint64_t auxiliaryValue() const;
  virtual std::vector<uint8_t>& outgoingPayload();

  // Whether queuing another message would have to wait for the write in flight.
  bool isCongested();

  const session_protocol::StateEngine& engine() const noexcept { return engine_; }
  TcpIpSessionRaw& transport() noexcept { return transport_; }

 private:
  TcpIpSessionRaw transport_;
  session_protocol::StateEngine engine_;
  ScatterBufferReleasing releasing_;
  uint64_t helloResult_ = 0;
  uint64_t auxiliary_ = 0;
  std::vector<uint8_t> outgoing_;
};

}  // namespace orvex
