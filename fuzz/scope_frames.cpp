// Scope-frame assembly: scope packets from a data server, polled as the
// connection polls them (each packet appended to the receive queue, the
// queue walked with a poll cursor, pending samples flushed at the end of a
// pass). Every size a packet declares is checked against the bytes that
// arrived and the event's room: ASan sees a read past a packet (each in a
// heap block of its own size) or a write past the event. After each packet
// the target polls until the assembler is idle; a pass that takes packets or
// hands out events beyond what the packets and their shots' requested
// lengths justify is repeating itself, and fails.
//
// A caller takes one event per poll, so the work of one poll is bounded by
// one block; but a packet may ask for a shot of 2^32 samples of zeros,
// billions of blocks for the polls to come. The target takes at most
// kMostEvents events in all, enough for every shot the seeds hold, so that
// one input ends in milliseconds.
//
// Input: one byte picks the API level (1 to 6), then packets, each a u16
// length and the node-value payload.

#include "io/protocol/session/binmsg/client/scope_frame_assembler.hpp"
#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"

#include "fuzz_support.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// The fewest samples one event takes (24-bit samples at the widest record).
constexpr uint64_t kSmallestBlock = 4193928 / 4;
constexpr uint64_t kMostEvents = 32;

// Events one shot may justify without a sample behind them: zeros before the
// first sample, for missing frames and after the last sample, each up to the
// requested length (two channels), in whole blocks and one part block each.
uint64_t zeroBlocksOfShot(uint64_t length) {
  return 3 * ((2 * length + kSmallestBlock - 1) / kSmallestBlock + 1);
}

OXEvent& event() {
  static OXEvent* shared = new OXEvent;  // 4 MiB: made once for all inputs
  return *shared;
}

class Poller {
 public:
  explicit Poller(uint32_t apiLevel) : assembler_(queue_, orvex::makeTimeTrackerShared(), kPath, apiLevel) {}

  void push(const std::string& payload) {
    payloads_.emplace_back(payload.begin(), payload.end());
    const auto& p = payloads_.back();
    queue_.emplace_back(15, static_cast<uint32_t>(p.size()), 0, p.empty() ? nullptr : p.data(), std::string(),
                        0, 0, sequence_++);
    // The requested length of a shot this packet may start, read as the
    // assembler reads it: only from a frame that holds a whole header.
    const auto info = orvex::binmsg::parseScopePacketInfo(queue_.back());
    if (info && info->frameSize >= orvex::binmsg::scopeHeaderLength(info->encoding)) {
      const auto first = orvex::binmsg::decodeScopeFrameHeader(info->firstFrame, info->encoding);
      longest_ = std::max<uint64_t>(longest_, first.length);
    }
  }

  // Opens a pass of polls; the work it may do is fixed here.
  uint64_t startPass() {
    visits_ = 0;
    const uint64_t justified = queue_.size() + 2 * zeroBlocksOfShot(longest_);
    visitLimit_ = queue_.size() + justified;
    return justified;
  }

  bool poll() {
    while (cursor_.hasMore(queue_.size())) {
      auto& message = queue_[cursor_.position()];
      cursor_.advance();
      if (!message.isAvailable()) continue;
      // Every visit takes a new packet or closes a block (handed out, or
      // discarded at level 1).
      OX_FUZZ_CHECK(++visits_ <= visitLimit_);
      if (assembler_.processMessage(event(), cursor_)) return true;
    }
    return assembler_.flushOnTimeout(event());
  }

 private:
  static constexpr const char* kPath = "/dev8047/scopes/0/wave";
  std::deque<std::vector<uint8_t>> payloads_;
  orvex::session_protocol::ReceiveQueue queue_;
  orvex::session_protocol::SequenceCursor cursor_;
  orvex::binmsg::ScopeFrameAssembler assembler_;
  uint64_t sequence_ = 0;
  uint64_t longest_ = 0;
  uint64_t visits_ = 0;
  uint64_t visitLimit_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  Poller poller(input.u8() % 6 + 1);
  uint64_t taken = 0;
  while (input.remaining() > 0 && taken < kMostEvents) {
    poller.push(input.take(input.u16()));
    // A caller polls until nothing comes: the pass runs until the assembler
    // is idle, or until the events of the input are used up.
    orvex::fuzz::refusedOrDone([&] {
      // A block for every packet that came so far (their samples) and the
      // zero blocks of the shot in hand and of the one the new packet
      // starts; more repeats work already handed out.
      const uint64_t justified = poller.startPass();
      for (uint64_t events = 0; taken < kMostEvents && poller.poll(); ++events, ++taken) {
        OX_FUZZ_CHECK(events < justified);
        OX_FUZZ_CHECK(event().valueType != 0 && event().value == event().data);
      }
    });
  }
  return 0;
}
