#pragma once
// A client of one module through the exported module functions, as the
// modules' end-to-end tests drive it: one connection, one module, the event
// of the latest chunk fetched. Every call checks its result with the test's
// assertions and names the path and the connection's last error when it
// fails. A fixture derives from it beside ::testing::Test, so that its tests
// call setInt(), execute() or read() as their own.

#include "oxAPI.h"

#include "support/wait_for.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvex::testing {

// A wave of the advisor modules' layout: per point its grid value, x and y.
struct AdvisorWave {
  uint64_t sampleCount = 0;
  std::vector<double> grid, x, y;
};
AdvisorWave advisorWave(const OXModuleEvent& event);

class ModuleClient {
 public:
  // One node of a read: its path, value type and chunk count.
  struct Node {
    std::string name;
    uint32_t type = 0;
    uint64_t chunks = 0;
  };

  ModuleClient() = default;
  ModuleClient(const ModuleClient&) = delete;
  ModuleClient& operator=(const ModuleClient&) = delete;
  ~ModuleClient() { close(); }

  // A new handle connected to the server on loopback `port`, at the default
  // API level or at `level`.
  void connect(uint16_t port);
  void connect(uint16_t port, OXAPIVersion_enum level);
  // The same at level 6, but the handle's sessions and its modules' speak
  // the binary-message protocol alone: a module that connects again while
  // its server is away does not go on to the broker, whose loop thread hands
  // its results over inside libkj, where ThreadSanitizer cannot follow them.
  void connectBinmsgOnly(uint16_t port);
  // Creates module `name` on the connection.
  void create(const char* name);
  // Deallocates the last event, clears the module and destroys the handle,
  // each checked; nothing once closed. The client may connect again after.
  void close();

  std::string lastError() const;

  int64_t getInt(const char* path);
  double getDouble(const char* path);
  std::string getString(const char* path);
  void setInt(const char* path, int64_t value);
  void setDouble(const char* path, double value);
  void setString(const char* path, const std::string& value);

  void subscribe(const std::string& path);
  void execute();
  void finish();
  // Also true, with a failure, when the module reports an error, so that a
  // wait for the end does not go on after it.
  bool finished();
  double progress();
  // Waits until finished(); a failure naming `limit` when it does not.
  bool waitFinished(std::chrono::seconds limit = std::chrono::seconds(60));
  // Waits, with gets of `path` alone, until that integer parameter has gone
  // from 0 to 1 and back to 0 `pulses` times; a failure naming the rises
  // and falls seen when it does not within `limit`.
  bool waitForPulses(const char* path, int pulses, std::chrono::seconds limit);

  // Reads `path` ("" for all results) and calls `visit` for every node the
  // read holds, in order; chunk() inside the visit fetches that node's
  // chunks.
  void read(const std::function<void(const Node&)>& visit, const char* path = "");
  // The first node of a read of `path`, which must hold one.
  Node readNode(const char* path);
  // Fetches chunk `index` of the node being visited into the client's event
  // and returns that event; checked.
  const OXModuleEvent* chunk(uint64_t index);
  // The same without the check, for a chunk the module may refuse.
  OXResult_enum tryChunk(uint64_t index);
  // Deallocates the event of the latest chunk, checked.
  void releaseEvent();

 protected:
  OXConnectionHandle handle_ = nullptr;
  uint64_t module_ = 0;
  OXModuleEvent* event_ = nullptr;
};

}  // namespace orvex::testing
