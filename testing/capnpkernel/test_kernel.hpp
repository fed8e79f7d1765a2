#pragma once
// A data-server kernel for the tests of the Cap'n Proto session client. It
// listens on 127.0.0.1 (port chosen by the system) on an event loop of its
// own thread, sends its 256-byte header on every connection and then serves
// Session over two-party RPC from a simulated node tree: listings, JSON
// listings, reads, sets and subscriptions. It records what each call
// carried, and can be switched to answer wrongly in the ways a kernel may.

#include "orvex/session/session_protocol.capnp.h"
#include "simserver/sim_node_tree.hpp"
#include "support/loopback_listener.hpp"

#include <capnp/any.h>
#include <kj/async-io.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvex::testing {

enum class KernelHeader {
  whole,           // the 256-byte header, then RPC
  shortThenClose,  // 100 header bytes, then the connection is closed
  none,            // nothing is sent first; the kernel waits for the client
};

enum class KernelFault {
  none,
  noAnswer,           // calls are never answered
  closeMidCall,       // the connection is closed while a call is open
  errorResults,       // every getValues element, set and subscription fails with kErrorCode
  nullResults,        // results without their list, text or outcome
  shortDataSections,  // getValues elements, metadata and values without data sections
  unknownResultTag,   // getValues elements and outcomes with tag 7
  unknownValueTag,    // getValues values with tag 7
  emptyLists,         // empty path and result lists
};

// What one Session call carried.
struct KernelCall {
  uint16_t method = 0;
  std::string path;  // the path expression or path
  uint32_t flags = 0;
  std::vector<uint8_t> clientId;  // as sent, any length
  uint16_t setOption = 0;
  std::vector<std::string> paths;  // getValues and unsubscribe
};

// Answers a call in place of the kernel: the method ordinal, its parameters
// and the results to build in any layout.
using RawReply = std::function<void(uint16_t method, capnp::AnyPointer::Reader params,
                                    capnp::AnyPointer::Builder results)>;

using AnswerObserver = std::function<void(uint16_t method, capnp::AnyPointer::Reader results)>;

class TestKernel {
 public:
  static constexpr uint32_t kErrorCode = 0x8011;
  // The value type the kernel reports for vector nodes.
  static constexpr uint16_t kVectorValueType = 67;

  explicit TestKernel(simserver::SimNodeTree tree = simserver::SimNodeTree::demo(),
                      KernelHeader header = KernelHeader::whole);
  ~TestKernel();
  TestKernel(const TestKernel&) = delete;
  TestKernel& operator=(const TestKernel&) = delete;

  uint16_t port() const { return listener_.port(); }
  simserver::SimNodeTree& tree() { return tree_; }

  void setFault(KernelFault fault);
  // After its first value, every later subscription streams `values` more
  // values of its node (time stamps counting up) in batches of `batch`, as
  // fast as the client's flow control lets it; 0 values turns this off.
  void setBurst(std::size_t values, std::size_t batch);
  // Every call is answered by `reply` while it is set (an empty function clears it).
  void setRawReply(RawReply reply);
  // Sees the results of every call the kernel answers itself, once built
  // (the fuzz seeds are recorded so); an empty function clears it.
  void setAnswerObserver(AnswerObserver observer);

  std::vector<KernelCall> calls() const;
  std::size_t connections() const;
  // Subscriptions held now.
  std::size_t subscriptions() const;

  class Connection;
  class SessionServer;

 private:
  kj::Promise<void> serve(kj::Own<kj::AsyncIoStream> stream);

  simserver::SimNodeTree tree_;
  KernelHeader header_;
  mutable std::mutex mutex_;
  KernelFault fault_ = KernelFault::none;
  RawReply raw_;
  AnswerObserver observer_;
  std::size_t burstValues_ = 0;
  std::size_t burstBatch_ = 0;
  std::vector<KernelCall> calls_;
  std::size_t connections_ = 0;
  std::size_t subscriptions_ = 0;
  // Last: its connections use everything above, and end first.
  LoopbackListener listener_;
};

}  // namespace orvex::testing
