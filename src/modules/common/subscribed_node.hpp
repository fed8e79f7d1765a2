#pragma once
// A module's record of one subscribed device node: which signals of it are
// subscribed, by a client or by the module itself, and what the module has
// to compute for it.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvex {

struct SubscribedNode;

// The per-signal handler a module hands back when it accepts a node; the
// framework never looks inside.
class ModuleSigInfo {
 public:
  virtual ~ModuleSigInfo() = default;
  // Adds the operation codes this signal needs to the node's list.
  virtual void contribute(SubscribedNode& node) = 0;
};

struct SubscribedSignal {
  static constexpr uint32_t kClient = 1;
  static constexpr uint32_t kModule = 2;
  // Bit 0: a client subscribes the signal; bit 1: the module itself does.
  uint32_t state = 0;
  std::string name;
  std::shared_ptr<ModuleSigInfo> handler;
};

struct SubscribedNode {
  std::vector<uint64_t> operations;
  bool internallySubscribed = false;
  bool userSubscribed = false;
  std::string path;
  // The path's first level when it names a device, else empty.
  std::string device;
  uint64_t reserved0 = 0;
  uint64_t reserved1 = 0;
  std::unordered_map<std::string, SubscribedSignal> signals;

  explicit SubscribedNode(std::string nodePath);

  // The signal entry of `signal` (made when missing) and whether the
  // subscriber (the module when `internal`) changed its state.
  std::pair<SubscribedSignal*, bool> addSubscriber(const std::string& signal, bool internal);
  // The state after the subscriber drops the signal.
  static uint32_t stateAfterUnsubscribe(uint32_t state, bool internal) noexcept;
  // Rebuilds operations and both flags from the signals still subscribed.
  void rebuild();
  bool anySignalSubscribed() const noexcept;
};

}  // namespace orvex
