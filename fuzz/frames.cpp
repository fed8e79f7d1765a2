// Binary-message frames: the byte stream from a data server, cut into
// receive buffers of varying length, must give the same messages as the
// whole stream parsed in one piece, break at the same message when it
// breaks, and never hand out a record that points outside what arrived.
//
// Input: one byte N (N % 8 cut lengths follow, each byte + 1), then the
// stream. The cut lengths repeat until the stream is used up.

#include "io/interface/ethernet/receive_buffer.hpp"
#include "io/protocol/session/binmsg/framing/frame_header.hpp"
#include "io/protocol/session/binmsg/framing/state_engine.hpp"

#include "fuzz_support.hpp"

#include <cstring>
#include <memory>
#include <vector>

namespace {

using orvex::session_protocol::FrameHeader;
using orvex::session_protocol::ReceiveQueue;
using orvex::session_protocol::StateEngine;

constexpr uint16_t kFirstTemporaryId = 32768;
// Small enough that long messages are cheap to make, large enough for paths.
constexpr uint32_t kMaxMessageLength = 70000;

struct Parse {
  StateEngine engine{kFirstTemporaryId, kMaxMessageLength};
  ReceiveQueue queue;
  // Records point into the buffers they arrived in; all stay alive.
  std::vector<std::unique_ptr<orvex::ReceiveBuffer>> buffers;
  bool broken = false;

  void feed(const uint8_t* data, std::size_t size) {
    if (broken) return;
    buffers.push_back(std::make_unique<orvex::ReceiveBuffer>());
    buffers.back()->assign(data, size);
    const std::size_t before = queue.size();
    broken = !orvex::fuzz::refusedOrDone(
        [&] { engine.process(*buffers.back(), queue, static_cast<uint16_t>(buffers.size() - 1)); });
    // Only a broken stream throws, and then it stays broken.
    OX_FUZZ_CHECK(broken == engine.isBroken());
    // A buffer of n bytes completes at most one message per header it holds,
    // plus one that began earlier.
    OX_FUZZ_CHECK(queue.size() - before <= size / FrameHeader::kSize + 1);
  }
};

// Every byte of a record's payload is readable (ASan checks the reads), and
// the record is no larger than the limit allows.
uint32_t touch(const orvex::session_protocol::SessionRawSequence& record) {
  OX_FUZZ_CHECK(record.size() <= kMaxMessageLength - FrameHeader::kSize);
  OX_FUZZ_CHECK((record.size() == 0) == (record.data() == nullptr));
  uint32_t sum = 0;
  for (uint32_t i = 0; i < record.size(); ++i) sum += record.data()[i];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  std::vector<std::size_t> cuts;
  for (uint8_t n = input.u8() % 8; n > 0; --n) cuts.push_back(std::size_t{input.u8()} + 1);
  if (cuts.empty()) cuts.push_back(1);
  const uint8_t* stream = input.position();
  const std::size_t length = input.remaining();

  Parse whole;
  whole.feed(stream, length);

  Parse split;
  std::size_t at = 0;
  for (std::size_t i = 0; at < length && !split.broken; ++i) {
    const std::size_t n = std::min(cuts[i % cuts.size()], length - at);
    split.feed(stream + at, n);
    at += n;
  }

  OX_FUZZ_CHECK(whole.broken == split.broken);
  OX_FUZZ_CHECK(whole.queue.size() == split.queue.size());
  for (std::size_t i = 0; i < whole.queue.size(); ++i) {
    const auto& a = whole.queue[i];
    const auto& b = split.queue[i];
    OX_FUZZ_CHECK(a.type() == b.type() && a.tag() == b.tag() && a.path() == b.path());
    OX_FUZZ_CHECK(a.sequence() == i && b.sequence() == i);
    OX_FUZZ_CHECK(a.size() == b.size());
    touch(a);
    touch(b);
    if (a.size() > 0) OX_FUZZ_CHECK(std::memcmp(a.data(), b.data(), a.size()) == 0);
  }
  // Messages that arrived whole point into the receive buffer, split ones
  // into the engine's temporary buffers, which are handed back here.
  for (const auto& record : split.queue) {
    if (record.bufferId() >= kFirstTemporaryId) split.engine.releaseTemporaryBuffer(record.bufferId());
  }
  return 0;
}
