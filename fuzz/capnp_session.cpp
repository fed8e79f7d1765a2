// A whole Cap'n Proto session through the broker over loopback: the client
// connects to a test orchestrator, which routes the device to a test kernel,
// and makes reads, sets, listings, a subscription with polls and a getNodes
// call. The input chooses how the orchestrator answers (rightly or in one of
// the wrong ways it may) and either a fault of the kernels or, by default,
// the results of every kernel call, one serialized message each, answered in
// place of the kernels' own. Every failure must reach the caller as an
// exception of the library's family, and every call must end.
//
// Input: byte 0 the orchestrator's answers, byte 1 the kernels' (0: the
// messages that follow), then per kernel call a 16-bit count of words and
// that many words, a message with its segment table; a call past the end of
// the input gets empty results.

#include "io/protocol/capnp/session/session_protocol.hpp"

#include "capnp_session.hpp"
#include "fuzz_support.hpp"

#include <capnp/serialize.h>
#include <kj/array.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

using orvex::testing::KernelFault;
using orvex::testing::OrchestratorFault;

orvex::fuzz::CapnpSessionPeers& peers() {
  static auto* shared = new orvex::fuzz::CapnpSessionPeers;  // made once for all inputs
  return *shared;
}

OXEvent& event() {
  static OXEvent* shared = new OXEvent;
  return *shared;
}

// The replies of one input, taken by the kernels' loop threads in turn. It
// keeps its own copy of the bytes: a call taken before the input ended may
// still be answered after.
struct Replies {
  explicit Replies(std::string rest)
      : bytes(std::move(rest)), input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}
  std::mutex mutex;
  const std::string bytes;
  orvex::fuzz::FuzzInput input;

  void answer(capnp::AnyPointer::Builder results) {
    kj::Array<capnp::word> words;
    {
      std::lock_guard<std::mutex> lock(mutex);
      const std::size_t count = input.u16();
      const std::string bytes = input.take(count * sizeof(capnp::word));
      words = kj::heapArray<capnp::word>(bytes.size() / sizeof(capnp::word));
      std::memcpy(words.begin(), bytes.data(), words.size() * sizeof(capnp::word));
    }
    if (words.size() == 0) return;
    // A message that breaks the format is a kj exception here, which the
    // kernel's side of the RPC system sends to the client as a failed call.
    capnp::FlatArrayMessageReader message(words, orvex::capnp_session::sessionReaderOptions());
    results.set(message.getRoot<capnp::AnyPointer>());
  }
};

constexpr OrchestratorFault kOrchestratorAnswers[] = {
    OrchestratorFault::none, OrchestratorFault::errorReply, OrchestratorFault::nullResult,
    OrchestratorFault::protocolTwo, OrchestratorFault::shortUid};
// Never noAnswer: a call that is never answered only waits out the client's
// time-out, which is no finding.
constexpr KernelFault kKernelFaults[] = {KernelFault::closeMidCall,     KernelFault::errorResults,
                                         KernelFault::nullResults,      KernelFault::shortDataSections,
                                         KernelFault::unknownResultTag, KernelFault::unknownValueTag,
                                         KernelFault::emptyLists};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  auto& p = peers();
  const uint8_t orchestratorChoice = input.u8();
  const uint8_t kernelChoice = input.u8();
  p.orchestrator.setFault(kOrchestratorAnswers[orchestratorChoice % std::size(kOrchestratorAnswers)]);
  auto replies = std::make_shared<Replies>(input.rest());
  for (orvex::testing::TestKernel* kernel : {&p.self, &p.device}) {
    if (kernelChoice == 0) {
      kernel->setFault(KernelFault::none);
      kernel->setRawReply([replies](uint16_t, capnp::AnyPointer::Reader, capnp::AnyPointer::Builder results) {
        replies->answer(results);
      });
    } else {
      kernel->setRawReply({});
      kernel->setFault(kKernelFaults[(kernelChoice - 1) % std::size(kKernelFaults)]);
    }
  }
  {
    auto connection = p.factory.makeClientConnection(orvex::ServerKind::broker);
    if (orvex::fuzz::refusedOrDone([&] { connection->connect("127.0.0.1", p.orchestrator.port(), 6); })) {
      orvex::fuzz::runSessionCalls(*connection, event());
    }
  }
  for (orvex::testing::TestKernel* kernel : {&p.self, &p.device}) kernel->setRawReply({});
  return 0;
}
