// Scope-frame assembly: scope packets from a data server, polled as the
// connection polls them (each packet appended to the receive queue, the
// queue walked with a poll cursor, pending samples flushed at the end of a
// pass). Every size a packet declares is checked against the bytes that
// arrived and the event's room: ASan sees a read past a packet (each in a
// heap block of its own size) or a write past the event.
//
// Input: one byte picks the API level (1 to 6), then packets, each a u16
// length and the node-value payload.

#include "io/protocol/session/binmsg/client/scope_frame_assembler.hpp"
#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"

#include "fuzz_support.hpp"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// A shot whose requested length exceeds the samples that came is padded
// with zeros, one event per poll: a corrupted length may ask for 2^32
// samples, thousands of events of up to 8 MiB each. A caller polls on; the
// target stops a pass after this many events and goes on with the next
// packet, so that an input of many small packets cannot spend its time
// clearing event buffers.
constexpr int kEventsPerPass = 4;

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
  }

  bool poll() {
    while (cursor_.hasMore(queue_.size())) {
      auto& message = queue_[cursor_.position()];
      cursor_.advance();
      if (!message.isAvailable()) continue;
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
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  Poller poller(input.u8() % 6 + 1);
  while (input.remaining() > 0) {
    poller.push(input.take(input.u16()));
    orvex::fuzz::refusedOrDone([&] {
      for (int events = 0; events < kEventsPerPass && poller.poll(); ++events) {
        OX_FUZZ_CHECK(event().valueType != 0 && event().value == event().data);
      }
    });
  }
  return 0;
}
