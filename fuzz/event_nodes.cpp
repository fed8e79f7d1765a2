// Polled events turned into node data on the poll road: each node-value
// payload a data server may send fills the session's poll event as a
// connection fills it, and one poll merges it into a node tree: the event
// processor of its path (which reassembles vector pieces), the sample-loss
// rules, the event-to-node conversion and the stamping of the node. The
// first bytes choose the poll flags and whether demodulator vectors become
// samples; then come payloads, each after its 16-bit length.
//
// The event's value area behind the bytes that arrived is poisoned while
// the road reads it, so that a read of stale bytes is ASan's to see. A node
// carries the path it was made for; refusals are the library's exceptions.

#include "api/common/event_record.hpp"
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "io/protocol/session/binmsg/client/event_filling.hpp"
#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "oxInterface/oxCore/session/ClientSessionServices.hpp"
#include "oxInterface/oxCore/session/MissingSampleHandler.hpp"
#include "oxInterface/oxCore/session/PollCommands.hpp"
#include "support/scripted_connection.hpp"

#include "fuzz_support.hpp"

#include <sanitizer/asan_interface.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>

namespace {

using orvex::fuzz::refusedOrDone;

// The bytes of the value area that the payload filled.
std::size_t filledBytes(const OXEvent& e, std::size_t valueBytes) {
  return orvex::binmsg::isVectorValueType(e.valueType) ? orvex::vectorEventBytes(e.data) : valueBytes;
}

// A connection whose polls hand out the payloads, each filled into the
// event as a data server connection fills it, with the value area behind
// the filled bytes poisoned until the next poll or `unpoison`.
class PayloadConnection final : public orvex::testing::ScriptedConnection {
 public:
  PayloadConnection(std::shared_ptr<orvex::testing::Script> script, std::deque<std::string>& payloads)
      : ScriptedConnection(std::move(script)), payloads_(payloads) {}

  void poll(OXEvent& event, std::chrono::milliseconds) override {
    unpoison();
    orvex::clearEvent(event);
    if (payloads_.empty()) return;
    const std::string payload = std::move(payloads_.front());
    payloads_.pop_front();
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
    // A connection hands scope packets to their frame assembler, never
    // straight into the event (the scope_frames target reads those).
    if (payload.size() >= 2 && (bytes[0] | bytes[1] << 8) == OX_VALUE_TYPE_SCOPE_WAVE_LEVEL4) return;
    orvex::binmsg::fillEvent(bytes, payload.size(), event);
    const std::string path = orvex::eventPathString(event);
    orvex::setEventPathUpper(event, path);
    const std::size_t header = 8 + path.size();
    OX_FUZZ_CHECK(payload.size() >= header);
    poisoned_ = &event;
    filled_ = filledBytes(event, payload.size() - header);
    ASAN_POISON_MEMORY_REGION(event.data + filled_, OX_EVENT_DATA_SIZE - filled_);
  }

  void unpoison() {
    if (poisoned_ != nullptr)
      ASAN_UNPOISON_MEMORY_REGION(poisoned_->data + filled_, OX_EVENT_DATA_SIZE - filled_);
    poisoned_ = nullptr;
  }

 private:
  std::deque<std::string>& payloads_;
  OXEvent* poisoned_ = nullptr;
  std::size_t filled_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  const uint32_t flags =
      input.u8() & (orvex::kPollFillHoles | orvex::kPollThrowOnSampleLoss | orvex::kPollDetectSampleLoss);
  const bool demodVectorsAsSamples = input.flag();

  // The devices the seeds name; a node of any other device is refused when
  // its time base is asked for.
  auto script = std::make_shared<orvex::testing::Script>();
  for (const char* device : {"/dev8000", "/dev1"}) {
    script->doubles[std::string(device) + "/system/properties/timebase"] = 1.0 / 60e6;
  }
  script->doubles["/ox/clockbase"] = 1e9;
  std::deque<std::string> payloads;
  auto owned = std::make_unique<PayloadConnection>(script, payloads);
  PayloadConnection& connection = *owned;
  orvex::ClientSession session("localhost", 8004, std::move(owned), OX_API_LEVEL_6,
                               orvex::defaultClientSessionServices());
  session.connect();
  orvex::ResetPollBuffer reset(demodVectorsAsSamples);
  session.execute(reset);

  orvex::CoreNodeTree tree;
  while (input.remaining() > 0) {
    payloads.push_back(input.take(input.u16()));
    orvex::PollToNodeTree poll(0, tree, flags, nullptr);
    refusedOrDone([&] {
      session.execute(poll);
      if (poll.result()) OX_FUZZ_CHECK(poll.result()->first->second->name() == poll.result()->first->first);
    });
    connection.unpoison();
    payloads.clear();
  }
  return 0;
}
