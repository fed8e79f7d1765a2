#pragma once
// The TCP side of a binary-message session: the connection, a pool of read
// buffers with several receives always outstanding, and two gather buffers
// so that one write can be in flight while the next is collected.

#include "io/interface/ethernet/handle_tcp_ip.hpp"
#include "io/interface/ethernet/read_buffer_tcp_ip.hpp"
#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"
#include "io/session/gather_buffer_session_raw.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace orvex {

namespace session_protocol {
class StateEngine;
}

class TcpIpSessionRaw {
 public:
  enum BufferState : uint32_t { kNew = 1, kFree = 2, kPending = 16, kReceived = 32, kParsed = 64 };
  static constexpr std::size_t kReadBufferSize = 1048576;
  static constexpr std::size_t kOutstandingReceives = 13;
  static constexpr std::size_t kShrinkFrom = 15;

  explicit TcpIpSessionRaw(const TcpTimeouts& timeouts);
  // Lets the write in flight finish (bounded), closes the socket so that
  // outstanding receives end, then frees the buffers.
  ~TcpIpSessionRaw();
  TcpIpSessionRaw(const TcpIpSessionRaw&) = delete;
  TcpIpSessionRaw& operator=(const TcpIpSessionRaw&) = delete;

  void connect(const boost::asio::ip::tcp::endpoint& endpoint);

  // Receive cycle, in the order the session runs it.
  void handBack(uint16_t id);
  bool ownsBuffer(uint16_t id) const noexcept { return id < buffers_.size(); }
  void startReceives();
  void processCompleted(session_protocol::StateEngine& engine, session_protocol::ReceiveQueue& queue);

  // Reads until a line feed and returns the text before it. Must run before
  // the first receive cycle: it reads the socket directly, one byte at a
  // time, so no byte after the line feed is taken from the stream.
  std::string readLine();

  void queueMessage(uint16_t type, uint16_t tag, std::vector<uint8_t>& payload);
  void queueRaw(const uint8_t* data, std::size_t size);
  void flush();
  bool isCongested();
  void close() noexcept { handle_->close(); }

  HandleTcpIp& handle() noexcept { return *handle_; }
  std::size_t poolSize() const noexcept { return buffers_.size(); }
  uint32_t bufferState(std::size_t id) const { return states_.at(id); }
  std::size_t pendingCount() const noexcept { return pending_.size(); }
  bool traceBuffers = false;

 private:
  void addReadBuffer();
  void startReceive(std::size_t id);
  static bool isFree(uint32_t state) noexcept { return (state & 0xF) != 0; }
  void traceBufferStates() const;

  std::unique_ptr<GatherBufferSessionRaw> current_;
  std::unique_ptr<GatherBufferSessionRaw> inFlight_;
  std::vector<std::shared_ptr<ReadBufferTcpIp>> buffers_;
  std::vector<uint32_t> states_;
  std::deque<uint64_t> pending_;
  std::deque<uint64_t> ready_;
  std::shared_ptr<HandleTcpIp> handle_;
};

}  // namespace orvex
