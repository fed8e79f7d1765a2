// Messages a kernel or an orchestrator sends: the structs of their replies
// and streamed values, read with the limits the connections use and handed
// to the library's conversions. The first byte chooses the struct the rest
// is read as (a flat message, as on the wire after framing). Malformed
// messages are refused with the library's exceptions or Cap'n Proto's own;
// a value that can be delivered must arrive in events that make progress.

#include "io/protocol/capnp/orchestrator/orchestrator_protocol.hpp"
#include "io/protocol/capnp/session/session_protocol.hpp"
#include "io/protocol/session/capnp/client/server_value_conversion.hpp"
#include "io/protocol/session/common/stream_value.hpp"

#include "fuzz_support.hpp"

#include <capnp/serialize.h>
#include <kj/exception.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

namespace cc = orvex::capnp_client;
using namespace orvex_capnp;

OXEvent& scratchEvent() {
  static const auto event = std::make_unique<OXEvent>();
  return *event;
}

// Delivers the record into events until it is complete; every event must
// carry some of it, or the record must be complete already.
void deliver(AnnotatedValue::Reader record) {
  if (!record.hasValue() || !orvex::refusalReason(record).empty()) return;
  orvex::StreamValueView view(record);
  for (int event = 0; event < 64; ++event) {
    const uint64_t before = view.deliveredBytes();
    cc::fillEventFromValue(view, scratchEvent());
    if (view.payloadFits()) return;
    OX_FUZZ_CHECK(view.deliveredBytes() > before);
  }
}

void readAs(uint8_t choice, capnp::FlatArrayMessageReader& message) {
  switch (choice % 5) {
    case 0: {
      const auto results = message.getRoot<Session::GetValuesResults>();
      orvex::fuzz::refusedOrDone([&] { (void)cc::int64FromReply(results); });
      orvex::fuzz::refusedOrDone([&] { (void)cc::doubleFromReply(results); });
      orvex::fuzz::refusedOrDone([&] { (void)cc::complexFromReply(results); });
      orvex::fuzz::refusedOrDone([&] { (void)cc::bytesFromReply(results); });
      // Walked as the connection walks a reply of many nodes.
      orvex::fuzz::refusedOrDone([&] {
        for (const Result::Reader result : cc::withContent(results.getResults())) {
          if (result.isOk()) orvex::fuzz::refusedOrDone([&] { deliver(result.getOk()); });
        }
      });
      break;
    }
    case 1:
      orvex::fuzz::refusedOrDone(
          [&] { (void)cc::readListNodes(message.getRoot<Session::ListNodesResults>()); });
      break;
    case 2:
      orvex::fuzz::refusedOrDone(
          [&] { (void)cc::readListNodesJson(message.getRoot<Session::ListNodesJsonResults>()); });
      break;
    case 3: {
      // A batch of streamed values, as the streaming handle receives it: a
      // list whose records carry nothing is refused, so every record walked
      // stands on at least one word of the input.
      orvex::fuzz::refusedOrDone([&] {
        for (const AnnotatedValue::Reader record :
             cc::withContent(message.getRoot<StreamingHandle::SendValuesParams>().getValues())) {
          (void)orvex::recordTimestamp(record);
          (void)orvex::recordPath(record);
          orvex::fuzz::refusedOrDone([&] { deliver(record); });
        }
      });
      break;
    }
    default: {
      const auto reply = message.getRoot<Orchestrator::GetKernelInfoResults>();
      (void)orvex::capnp_orchestrator::kernelDescriptorFromReply(reply);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t words = (size - 1) / sizeof(capnp::word);
  if (words == 0) return 0;
  kj::Array<capnp::word> aligned = kj::heapArray<capnp::word>(words);
  std::memcpy(aligned.begin(), data + 1, words * sizeof(capnp::word));
  const uint8_t choice = data[0];
  try {
    capnp::FlatArrayMessageReader message(aligned, orvex::capnp_session::sessionReaderOptions());
    readAs(choice, message);
  } catch (const kj::Exception&) {
    // Cap'n Proto refuses a message that breaks its format or limits.
  }
  return 0;
}
