#pragma once
// The TCP side of a binary-message session: the connection, a pool of read
// buffers that take what the socket holds when the session looks, and two
// gather buffers so that one write can be in flight while the next is
// collected.
//
// Reads are made on the caller's thread when it asks for news, after it
// waited for the socket: a request and its reply cost one write, one wait
// and one read. A message that a read leaves incomplete is completed by the
// next read into the same buffer behind it (the buffers have room for the
// largest message behind a full read), so that payloads are never copied
// to be re-assembled. Writes go straight to the socket when nothing is in
// flight; only what it does not take at once is left to an asynchronous
// write.

#include "io/interface/ethernet/handle_tcp_ip.hpp"
#include "io/interface/ethernet/read_buffer_tcp_ip.hpp"
#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"
#include "io/session/gather_buffer_session_raw.hpp"
#include "io/session/stream_batch_pacer.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

namespace session_protocol {
class StateEngine;
}

class TcpIpSessionRaw {
 public:
  enum BufferState : uint32_t { kNew = 1, kFree = 2, kParsed = 64 };
  // The largest read; the rest of a message that a read left incomplete
  // is read whole, however long. Reads append behind each other until a
  // buffer holds this much, so the size is also how much storage the
  // kernel's copy and the caller's copy out of it walk through: with reads
  // of 4 MiB, or with reads that drain the socket before the poller looks,
  // a stream of 256 KiB messages costs the reading thread about a fifth more
  // CPU per byte than with 1 MiB; 256 KiB reads cost the same as 1 MiB
  // (bench_api_c, and runs of two sizes in turns on one stream peer: the
  // difference within 4 %).
  static constexpr std::size_t kReadBufferSize = 1048576;
  // Reads of one receive cycle at most, so that a peer that writes faster
  // than the client takes cannot make one cycle grow without end.
  static constexpr std::size_t kReadsPerCycle = 13;
  static constexpr std::size_t kShrinkFrom = 15;

  // `maxMessageLength`: the largest message the frame reader accepts; each
  // read buffer holds that much behind a full read.
  explicit TcpIpSessionRaw(const TcpTimeouts& timeouts, std::size_t maxMessageLength = kReadBufferSize);
  // Lets the write in flight finish (bounded), closes the socket and runs
  // the handlers left, then frees the buffers.
  ~TcpIpSessionRaw();
  TcpIpSessionRaw(const TcpIpSessionRaw&) = delete;
  TcpIpSessionRaw& operator=(const TcpIpSessionRaw&) = delete;

  void connect(const boost::asio::ip::tcp::endpoint& endpoint);

  // Receive cycle, in the order the session runs it.
  void handBack(uint16_t id);
  bool ownsBuffer(uint16_t id) const noexcept { return id < buffers_.size(); }
  // Reads what the socket holds and lets `engine` parse it into `queue`. The
  // end of the stream or a read error after data of the same cycle is
  // raised by the next cycle, so that what came before it is delivered.
  void readAvailable(session_protocol::StateEngine& engine, session_protocol::ReceiveQueue& queue);
  // Blocks until the socket has bytes to read, its peer closed, or `limit`
  // passed; a write in flight makes progress meanwhile.
  void waitReadable(std::chrono::milliseconds limit);
  // Throws what a read that met the end of the stream (or the socket's
  // error) throws once the peer has closed its end, also while data it sent
  // before still waits in the socket: nothing is read, nothing waits.
  void checkPeerOpen();
  // The wait of a poll for streamed data, at most `limit`, by how the last
  // receive cycle's reads ended. A read that filled its request left more in
  // the socket: no wait. One that emptied the socket after bringing data
  // waits for a batch of StreamBatchPacer::kBatch bytes, but no longer than
  // its pause, while the stream has been filling batches that quickly (see
  // StreamBatchPacer), so that a stream at full speed costs one wake-up and
  // one read per batch instead of one per message; otherwise, and after a
  // read that brought nothing, it waits for the first byte, as
  // waitReadable.
  void waitForStream(std::chrono::milliseconds limit);
  // How the waits of waitForStream went since the connection opened.
  struct StreamWaits {
    uint64_t skipped = 0;    // more was in the socket
    uint64_t batch = 0;      // asked for a batch
    uint64_t firstByte = 0;  // woke at the first byte
  };
  const StreamWaits& streamWaits() const noexcept { return streamWaits_; }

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
  bool traceBuffers = false;

 private:
  std::size_t freeBuffer();
  void parse(std::size_t id, session_protocol::StateEngine& engine, session_protocol::ReceiveQueue& queue,
             bool hold);
  static bool isFree(uint32_t state) noexcept { return (state & 0xF) != 0; }
  // Blocks until at least `lowWater` bytes are in the socket (or its peer
  // closed, or `limit` passed).
  void waitFor(std::chrono::milliseconds limit, int lowWater);
  enum class LastRead { nothing, drained, filled };
  void traceBufferStates() const;

  std::unique_ptr<GatherBufferSessionRaw> current_;
  std::unique_ptr<GatherBufferSessionRaw> inFlight_;
  std::vector<std::shared_ptr<ReadBufferTcpIp>> buffers_;
  std::vector<uint32_t> states_;
  std::size_t bufferCapacity_;
  // The buffer whose last message is incomplete; the next read goes there.
  std::optional<std::size_t> partial_;
  // A read failure met after data in the same cycle.
  std::exception_ptr deferredFailure_;
  LastRead lastRead_ = LastRead::nothing;
  StreamBatchPacer pacer_;
  StreamWaits streamWaits_;
  // The socket's SO_RCVLOWAT as last set.
  int lowWater_ = 1;
  std::shared_ptr<HandleTcpIp> handle_;
};

}  // namespace orvex
