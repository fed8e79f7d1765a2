#pragma once
// Outgoing messages collected for one gathered write. Two of them alternate:
// one collects while the other is being written.

#include "io/interface/ethernet/write_transfer_tcp_ip.hpp"
#include "io/protocol/session/binmsg/framing/frame_header.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex {

class GatherBufferSessionRaw {
 public:
  static constexpr std::size_t kMaxEntries = 64;
  static constexpr std::size_t kCapacity = 131072;

  // Whether queuing one more message must wait for a flush first.
  bool isFull() const noexcept { return count_ + 1 >= kMaxEntries || bytes_ >= kCapacity; }
  // Queues the header and, when there is one, the payload; the payload's
  // storage is exchanged with an entry, not copied. `payload` is left empty.
  void appendMessage(const session_protocol::FrameHeader& header, std::vector<uint8_t>& payload);
  // Queues a copy of the bytes as one entry.
  void appendRaw(const uint8_t* data, std::size_t size);

  void startWrite();
  void waitAsync() { transfer_.waitAsync(); }
  // Empty again after a completed write; entries keep their storage.
  void clear() noexcept;

  std::size_t count() const noexcept { return count_; }
  std::size_t bytes() const noexcept { return bytes_; }
  bool issued() const noexcept { return issued_; }
  WriteTransferTcpIp& transfer() noexcept { return transfer_; }

 private:
  std::vector<uint8_t>& nextEntry();

  bool issued_ = false;
  std::size_t count_ = 0;
  WriteTransferTcpIp transfer_;
  std::vector<std::vector<uint8_t>> entries_;
  std::vector<boost::asio::const_buffer> blocks_;
  std::size_t bytes_ = 0;
};

}  // namespace orvex
