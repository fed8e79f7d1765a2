// Polled events turned into node data, as the poll road does: each
// node-value payload a data server may send fills the poll event, goes to
// the event processor of its path (which reassembles vector pieces), through
// the sample-loss rules and into a node of a node tree, made or appended to.
// The first bytes choose the poll flags and whether demodulator vectors
// become samples; then come payloads, each after its 16-bit length.
//
// The event's value area behind the bytes that arrived is poisoned while
// the road reads it, so that a read of stale bytes is ASan's to see. A node
// carries the path it was made for; refusals are the library's exceptions.

#include "api/common/event_record.hpp"
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "io/protocol/session/binmsg/client/event_filling.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"
#include "oxInterface/oxCore/ClientSession.hpp"
#include "oxInterface/oxCore/CoreNodeTree.hpp"
#include "oxInterface/oxCore/EventProcessors.hpp"
#include "oxInterface/oxCore/EventToNodeConverter.hpp"
#include "oxInterface/oxCore/MissingSampleHandler.hpp"
#include "oxInterface/oxCore/NodeData.hpp"
#include "oxInterface/oxCore/OxNode.hpp"
#include "simserver/sim_server.hpp"
#include "utils/vector/vector_element_type.hpp"

#include "fuzz_support.hpp"

#include <sanitizer/asan_interface.h>

#include <map>
#include <memory>
#include <string>

namespace {

using orvex::fuzz::refusedOrDone;

OXEvent& event() {
  static OXEvent* shared = new OXEvent;  // 4 MiB: made once for all inputs
  return *shared;
}

// The devices the seeds name, with their time bases; a node of any other
// device is refused when its time base is asked for.
orvex::simserver::SimNodeTree deviceTree() {
  orvex::simserver::SimNodeTree tree;
  for (const char* device : {"/dev8000", "/dev1"}) {
    tree.setDouble(std::string(device) + "/system/properties/timebase", 1.0 / 60e6);
    tree.setDouble(std::string(device) + "/system/properties/maxdemodrate", 14e6);
  }
  tree.setDouble("/ox/clockbase", 1e9);
  return tree;
}

struct Server {
  Server() {
    orvex::simserver::SimServerOptions options;
    options.tree = deviceTree();
    server = std::make_unique<orvex::simserver::SimServer>(std::move(options));
    session = std::make_unique<orvex::ClientSession>(
        "127.0.0.1", server->port(), factory.makeClientConnection(orvex::ServerKind::automatic),
        OX_API_LEVEL_6);
    session->connect();
  }
  orvex::MainClientConnectionFactory factory;
  std::unique_ptr<orvex::simserver::SimServer> server;
  std::unique_ptr<orvex::ClientSession> session;
};

orvex::ClientSession& session() {
  static Server* shared = new Server;
  return *shared->session;
}

// The bytes of the value area that the payload filled.
std::size_t filledBytes(const OXEvent& e, std::size_t valueBytes) {
  if (!orvex::binmsg::isVectorValueType(e.valueType)) return valueBytes;
  const orvex::VectorBlockHeader block = orvex::readVectorBlockHeader(e.data);
  const auto type = static_cast<OXVectorElementType_enum>(block.elementType);
  std::size_t bytes =
      orvex::kVectorBlockHeaderSize + std::size_t{block.blockElements} * orvex::elementSize(type);
  if (type == OX_VECTOR_ELEMENT_ASCIIZ) ++bytes;  // its terminator
  return std::min<std::size_t>(bytes, OX_EVENT_DATA_SIZE);
}

// Poisons the value area behind the filled bytes for its lifetime.
class StaleBytesPoisoned {
 public:
  StaleBytesPoisoned(OXEvent& e, std::size_t filled) : e_(e), filled_(filled) {
    ASAN_POISON_MEMORY_REGION(e_.data + filled_, OX_EVENT_DATA_SIZE - filled_);
  }
  ~StaleBytesPoisoned() { ASAN_UNPOISON_MEMORY_REGION(e_.data + filled_, OX_EVENT_DATA_SIZE - filled_); }
  StaleBytesPoisoned(const StaleBytesPoisoned&) = delete;
  StaleBytesPoisoned& operator=(const StaleBytesPoisoned&) = delete;

 private:
  OXEvent& e_;
  std::size_t filled_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  const uint32_t flags =
      input.u8() & (orvex::kPollFillHoles | orvex::kPollThrowOnSampleLoss | orvex::kPollDetectSampleLoss);
  const bool demodVectorsAsSamples = input.flag();

  orvex::ClientSession& s = session();
  OXEvent& e = event();
  std::map<std::string, std::unique_ptr<orvex::detail::OxEventProcessor>> processors;
  orvex::MissingSampleHandler handler;
  orvex::CoreNodeTree tree;
  while (input.remaining() > 0) {
    const std::string payload = input.take(input.u16());
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
    if (!refusedOrDone([&] { orvex::binmsg::fillEvent(bytes, payload.size(), e); })) continue;
    if (!orvex::eventHasData(e)) continue;
    const std::size_t header = 8 + std::strlen(reinterpret_cast<const char*>(e.path));
    OX_FUZZ_CHECK(payload.size() >= header);
    const StaleBytesPoisoned poisoned(e, filledBytes(e, payload.size() - header));

    refusedOrDone([&] {
      std::string key = orvex::eventPathLower(e);
      auto found = processors.find(key);
      if (found == processors.end()) {
        auto processor = orvex::makeEventProcessor(key, e.valueType, demodVectorsAsSamples, s);
        found = processors.emplace(std::move(key), std::move(processor)).first;
      }
      const std::unique_ptr<orvex::NodeData> nodeData = found->second->process(e);
      if (!nodeData) return;
      OX_FUZZ_CHECK(nodeData->path() == found->first);
      const orvex::SampleLossState& timing = handler.process(*nodeData, flags);
      orvex::EventToNodeConverter converter(s, flags, OX_API_LEVEL_6, timing);
      auto entry = tree.find(nodeData->path());
      if (entry == tree.end()) {
        std::shared_ptr<orvex::OxNode> node = converter.makeNode(*nodeData);
        OX_FUZZ_CHECK(node->name() == nodeData->path());
        tree.insert(nodeData->path(), std::move(node));
      } else {
        converter.appendToNode(*nodeData, *entry->second);
      }
    });
  }
  return 0;
}
