/*
 * Drives one module through the C API and turns failed results into test failures, most of them
 * with the connection's last error. connect() comes first, then create(), because the later calls
 * pass the handle and the module number that these two store. Chunks arrive in the one event
 * pointer the client keeps until releaseEvent() or close() gives it back.
 */
#include "support/module_client.hpp"

#include "api/c/connection_proxy.hpp"
#include "api/common/api_session.hpp"
#include "io/protocol/session/client/client_connection_factory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace orvex::testing {

AdvisorWave advisorWave(const OXModuleEvent& event) {
  // A 32-byte head with the point count at byte 8, then three doubles a point.
  AdvisorWave wave;
  const auto* bytes = static_cast<const unsigned char*>(event.value);
  std::memcpy(&wave.sampleCount, bytes + 8, 8);
  for (uint64_t k = 0; k < wave.sampleCount; ++k) {
    double v[3];
    // Point k starts at byte 32 + 24 * k, so point 2 takes bytes 80 to 103. Copying makes no
    // demand on the alignment of the event's bytes.
    std::memcpy(v, bytes + 32 + 24 * k, sizeof v);
    wave.grid.push_back(v[0]);
    wave.x.push_back(v[1]);
    wave.y.push_back(v[2]);
  }
  return wave;
}

void ModuleClient::connect(uint16_t port) {
  // A failed ASSERT_EQ returns from this function alone: the calling test goes on unless it looks
  // for fatal failures itself.
  ASSERT_EQ(oxAPIInit(&handle_), OX_SUCCESS);
  ASSERT_EQ(oxAPIConnect(handle_, "127.0.0.1", port), OX_SUCCESS) << lastError();
}

void ModuleClient::connect(uint16_t port, OXAPIVersion_enum level) {
  ASSERT_EQ(oxAPIInit(&handle_), OX_SUCCESS);
  ASSERT_EQ(oxAPIConnectEx(handle_, "127.0.0.1", port, level, nullptr), OX_SUCCESS) << lastError();
}

void ModuleClient::connectBinmsgOnly(uint16_t port) {
  ASSERT_EQ(oxAPIInit(&handle_), OX_SUCCESS);
  ApiSessionServices services = defaultApiSessionServices();
  auto factory = std::make_shared<MainClientConnectionFactory>();
  // The lambda shares ownership of the factory, which therefore lives as long as any copy of the
  // services does.
  services.makeConnection = [factory] { return factory->makeClientConnection(ServerKind::binmsg); };
  // The session is replaced between init and connect, so that the connect below already goes
  // through the factory that asks for binmsg connections.
  findConnectionProxy(handle_)->session = std::make_unique<ApiSession>(services);
  ASSERT_EQ(oxAPIConnectEx(handle_, "127.0.0.1", port, OX_API_LEVEL_6, nullptr), OX_SUCCESS) << lastError();
}

void ModuleClient::create(const char* name) {
  ASSERT_EQ(oxAPIModCreate(handle_, &module_, name), OX_SUCCESS) << name << ": " << lastError();
}

void ModuleClient::close() {
  if (!handle_) return;
  // The order matters: the event is given back through the handle and the module, and the module
  // through the handle, so each goes before what it needs.
  if (event_) releaseEvent();
  if (module_) {
    EXPECT_EQ(oxAPIModClear(handle_, module_), OX_SUCCESS) << lastError();
  }
  EXPECT_EQ(oxAPIDestroy(handle_), OX_SUCCESS);
  // Reset so that the destructor's close() after an explicit one returns at once, and so that a
  // later connect() and create() start afresh.
  handle_ = nullptr;
  module_ = 0;
}

std::string ModuleClient::lastError() const {
  char buffer[4096] = {};
  oxAPIGetLastError(handle_, buffer, sizeof buffer);
  return buffer;
}

int64_t ModuleClient::getInt(const char* path) {
  // A get that writes nothing returns -999, which stands out in the comparisons that follow the
  // failure.
  int64_t value = -999;
  EXPECT_EQ(oxAPIModGetInteger(handle_, module_, path, &value), OX_SUCCESS) << path << ": " << lastError();
  return value;
}

double ModuleClient::getDouble(const char* path) {
  double value = std::nan("");
  EXPECT_EQ(oxAPIModGetDouble(handle_, module_, path, &value), OX_SUCCESS) << path << ": " << lastError();
  return value;
}

std::string ModuleClient::getString(const char* path) {
  std::vector<char> buffer(1 << 16);
  uint32_t needed = 0;
  EXPECT_EQ(
      oxAPIModGetString(handle_, module_, path, buffer.data(), &needed, static_cast<uint32_t>(buffer.size())),
      OX_SUCCESS)
      << path << ": " << lastError();
  // The copy ends at the first zero byte. The buffer starts zeroed, so a get that writes nothing
  // gives an empty string.
  return buffer.data();
}

void ModuleClient::setInt(const char* path, int64_t value) {
  ASSERT_EQ(oxAPIModSetIntegerData(handle_, module_, path, value), OX_SUCCESS) << path << ": " << lastError();
}

void ModuleClient::setDouble(const char* path, double value) {
  ASSERT_EQ(oxAPIModSetDoubleData(handle_, module_, path, value), OX_SUCCESS) << path << ": " << lastError();
}

void ModuleClient::setString(const char* path, const std::string& value) {
  ASSERT_EQ(oxAPIModSetString(handle_, module_, path, value.c_str()), OX_SUCCESS)
      << path << ": " << lastError();
}

void ModuleClient::subscribe(const std::string& path) {
  ASSERT_EQ(oxAPIModSubscribe(handle_, module_, path.c_str()), OX_SUCCESS) << path << ": " << lastError();
}

void ModuleClient::execute() { ASSERT_EQ(oxAPIModExecute(handle_, module_), OX_SUCCESS) << lastError(); }

void ModuleClient::finish() { ASSERT_EQ(oxAPIModFinish(handle_, module_), OX_SUCCESS) << lastError(); }

bool ModuleClient::finished() {
  int64_t done = 0;
  const OXResult_enum result = oxAPIModFinished(handle_, module_, &done);
  EXPECT_EQ(result, OX_SUCCESS) << lastError();
  return result != OX_SUCCESS || done != 0;
}

double ModuleClient::progress() {
  double value = -1;
  EXPECT_EQ(oxAPIModProgress(handle_, module_, &value), OX_SUCCESS) << lastError();
  return value;
}

bool ModuleClient::waitFinished(std::chrono::seconds limit) {
  const bool ended = waitFor([this] { return finished(); }, limit);
  EXPECT_TRUE(ended) << "the module did not finish within " << limit.count() << " s";
  return ended;
}

bool ModuleClient::waitForPulses(const char* path, int pulses, std::chrono::seconds limit) {
  int rises = 0;
  int falls = 0;
  int64_t before = 0;
  const bool seen = waitFor(
      [&] {
        const int64_t now = getInt(path);
        // Only direct steps between 0 and 1 count. The readings 0, 1, 1, 0, 1, 0 give two rises
        // and two falls, while 1, 2, 0 gives a rise and no fall. A first reading of 1 counts as a
        // rise, since before starts at 0.
        rises += now == 1 && before == 0;
        falls += now == 0 && before == 1;
        before = now;
        // Falls decide, so a pulse counts once it is over and the parameter is back at 0.
        return falls >= pulses;
      },
      limit, std::chrono::milliseconds(10));
  EXPECT_TRUE(seen) << path << ": " << rises << " rises to 1 and " << falls << " falls to 0 within "
                    << limit.count() << " s";
  return seen;
}

void ModuleClient::read(const std::function<void(const Node&)>& visit, const char* path) {
  EXPECT_EQ(oxAPIModRead(handle_, module_, path), OX_SUCCESS) << path << ": " << lastError();
  char name[256];
  Node node;
  // The first result other than success ends the loop. The same Node is refilled on every pass, so
  // a visitor that keeps one must copy it.
  while (oxAPIModNextNode(handle_, module_, name, sizeof name, &node.type, &node.chunks) == OX_SUCCESS) {
    node.name = name;
    visit(node);
  }
}

ModuleClient::Node ModuleClient::readNode(const char* path) {
  EXPECT_EQ(oxAPIModRead(handle_, module_, path), OX_SUCCESS) << path << ": " << lastError();
  char name[256] = {};
  Node node;
  // Takes a single step of the read, so that chunk() calls made next still refer to this node.
  EXPECT_EQ(oxAPIModNextNode(handle_, module_, name, sizeof name, &node.type, &node.chunks), OX_SUCCESS)
      << path;
  node.name = name;
  return node;
}

const OXModuleEvent* ModuleClient::chunk(uint64_t index) {
  EXPECT_EQ(tryChunk(index), OX_SUCCESS) << index << ": " << lastError();
  return event_;
}

OXResult_enum ModuleClient::tryChunk(uint64_t index) {
  // event_ goes in as it stands: after an earlier fetch without a releaseEvent(), the call is
  // handed the previous event's pointer.
  return oxAPIModGetChunk(handle_, module_, index, &event_);
}

void ModuleClient::releaseEvent() {
  if (event_) {
    EXPECT_EQ(oxAPIModEventDeallocate(handle_, module_, event_), OX_SUCCESS);
  }
  // Cleared even when the deallocation failed, so that close() does not hand the same event back a
  // second time.
  event_ = nullptr;
}

}  // namespace orvex::testing
