// The exported discovery functions and the texts they keep per handle. The
// device addresses here are host addresses, which resolve without asking
// the network.

#include "oxAPI.h"

#include "api/c/connection_proxy.hpp"
#include "discovery/discovery_responder.hpp"
#include "oxInterface/oxCore/session/DeviceConnectivity.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Gives each test a handle of its own, so texts and devices found in one test can't leak into the
// next. No test connects the handle to a data server: the discovery calls are made on a handle
// that has only been initialised.
class DiscoveryFunctions : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on a handle that was
  // not made.
  void SetUp() override { ASSERT_EQ(oxAPIInit(&handle_), OX_SUCCESS); }
  void TearDown() override { EXPECT_EQ(oxAPIDestroy(handle_), OX_SUCCESS); }

  // EXPECT rather than ASSERT, since ASSERT returns without a value and so compiles only in
  // functions returning void.
  std::string lastError() const {
    char buffer[1024];
    EXPECT_EQ(oxAPIGetLastError(handle_, buffer, sizeof buffer), OX_SUCCESS);
    return buffer;
  }
  // Returns a copy, which stays usable after a later find has dropped the handle's texts. If the
  // call leaves `id` null, the result is an empty string.
  std::string find(const char* address) {
    const char* id = nullptr;
    EXPECT_EQ(oxAPIDiscoveryFind(handle_, address, &id), OX_SUCCESS) << lastError();
    return id == nullptr ? std::string() : id;
  }

  OXConnectionHandle handle_ = nullptr;
};

TEST_F(DiscoveryFunctions, EachAnswerBelongsToTheDeviceAskedFor) {
  EXPECT_EQ(find("localhost:8010"), "LOCALHOST");
  const char* id = nullptr;
  // Called directly rather than through find(), because the raw pointer is needed below to check
  // how long the text lives.
  ASSERT_EQ(oxAPIDiscoveryFind(handle_, "127.0.0.1:8004", &id), OX_SUCCESS);
  EXPECT_STREQ(id, "127.0.0.1");

  const char* jsonA = nullptr;
  const char* jsonB = nullptr;
  // This second find came after the one for localhost, yet both devices can still be asked for: a
  // find drops texts, not the devices already found.
  ASSERT_EQ(oxAPIDiscoveryGet(handle_, "localhost", &jsonA), OX_SUCCESS);
  ASSERT_EQ(oxAPIDiscoveryGet(handle_, "127.0.0.1", &jsonB), OX_SUCCESS);
  EXPECT_NE(std::string(jsonA).find("\"serverport\": \"8010\""), std::string::npos) << jsonA;
  EXPECT_NE(std::string(jsonB).find("\"serverport\": \"8004\""), std::string::npos) << jsonB;
  // The text of the id found and of the first device are still valid.
  EXPECT_STREQ(id, "127.0.0.1");
  EXPECT_NE(std::string(jsonA).find("\"deviceid\": \"LOCALHOST\""), std::string::npos);

  const char* addressA = nullptr;
  const char* addressB = nullptr;
  ASSERT_EQ(oxAPIDiscoveryGetValueS(handle_, "localhost", "serveraddress", &addressA), OX_SUCCESS);
  ASSERT_EQ(oxAPIDiscoveryGetValueS(handle_, "127.0.0.1", "serveraddress", &addressB), OX_SUCCESS);
  EXPECT_STREQ(addressA, "localhost");
  EXPECT_STREQ(addressB, "127.0.0.1");

  // Asked again, a device gets the very text it got before.
  const char* again = nullptr;
  // EXPECT_EQ on two `const char*` compares the pointers, so this demands the same stored text,
  // not just equal content, and the id is matched whatever its case.
  ASSERT_EQ(oxAPIDiscoveryGet(handle_, "LocalHost", &again), OX_SUCCESS);
  EXPECT_EQ(again, jsonA);

  int64_t port = 0;
  // The JSON above shows this port as a quoted string; the integer getter has to give it as the
  // number 8004.
  ASSERT_EQ(oxAPIDiscoveryGetValueI(handle_, "127.0.0.1", "serverport", &port), OX_SUCCESS);
  EXPECT_EQ(port, 8004);
}

TEST_F(DiscoveryFunctions, AFindStartsAFreshSetOfTexts) {
  find("localhost:8010");
  const char* json = nullptr;
  ASSERT_EQ(oxAPIDiscoveryGet(handle_, "localhost", &json), OX_SUCCESS);
  // Two texts: the id from the find and the JSON from the get.
  EXPECT_EQ(orvex::findConnectionProxy(handle_)->discoveryTexts.size(), 2u);
  find("localhost:8011");
  // One text, the new id. The earlier `json` pointer is therefore stale here and is set anew
  // before it is read.
  ASSERT_EQ(orvex::findConnectionProxy(handle_)->discoveryTexts.size(), 1u);
  ASSERT_EQ(oxAPIDiscoveryGet(handle_, "localhost", &json), OX_SUCCESS);
  EXPECT_NE(std::string(json).find("\"serverport\": \"8011\""), std::string::npos) << json;
}

TEST_F(DiscoveryFunctions, FailuresAreReportedAndNotKept) {
  const char* json = nullptr;
  EXPECT_EQ(oxAPIDiscoveryGet(handle_, "dev9999", &json), OX_ERROR_DEVICE_NOT_FOUND);
  EXPECT_EQ(json, nullptr);
  EXPECT_NE(lastError().find("Device not found."), std::string::npos);

  find("localhost:8010");
  const char* text = nullptr;
  EXPECT_EQ(oxAPIDiscoveryGetValueS(handle_, "localhost", "nosuchprop", &text), OX_ERROR_COMMAND);
  EXPECT_NE(lastError().find("Property 'nosuchprop' of type String not found."), std::string::npos)
      << lastError();
  // Asked again, the failure is reported again instead of an empty text.
  EXPECT_EQ(oxAPIDiscoveryGetValueS(handle_, "localhost", "nosuchprop", &text), OX_ERROR_COMMAND);
  // `text` went through both failed calls, so neither of them wrote to it.
  EXPECT_EQ(text, nullptr);
  int64_t value = 0;
  EXPECT_EQ(oxAPIDiscoveryGetValueI(handle_, "localhost", "owner", &value), OX_ERROR_COMMAND);

  EXPECT_EQ(oxAPIDiscoveryFind(handle_, nullptr, &text), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(oxAPIDiscoveryGet(handle_, "localhost", nullptr), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(oxAPIDiscoveryGetValueI(handle_, "localhost", nullptr, &value), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(oxAPIDiscoveryFindAll(handle_, nullptr, 10), OX_ERROR_INVALID_ARGUMENT);
}

TEST_F(DiscoveryFunctions, FindAllJoinsTheIdsAndNeedsRoomForThem) {
  orvex::testing::DiscoveryResponder responder([](const std::string& request) {
    boost::json::object server{{"uid", "server-1"},
                               {"type", "dataserver"},
                               {"port", 8004},
                               {"devices", boost::json::array{boost::json::object{{"serial", "dev2001"}},
                                                              boost::json::object{{"serial", "dev10"}}}}};
    // The answer carries the id taken from the request, which ties it to the search that asked.
    return std::vector<std::string>{orvex::testing::discoveryAnswer(
        orvex::testing::discoveryRequestId(request), {server}, {{"origin", "127.0.0.1"}})};
  });
  orvex::DiscoveryEngineSettings settings;
  // Port, group address and local address all point at the loopback responder, so the search stays
  // on this machine.
  settings.ports = {responder.port()};
  settings.groupAddress = boost::asio::ip::address_v4::loopback();
  settings.localAddressSource = [](std::uint32_t) {
    return std::vector<orvex::LocalAddress>{{orvex::kLocalAddressLoopback, "127.0.0.1"}};
  };
  // Must precede the first FindAll, which would otherwise search with the handle's default
  // settings.
  orvex::findConnectionProxy(handle_)->deviceConnectivity =
      std::make_unique<orvex::CoreDefaultDeviceConnectivity>(settings);

  char small[8];
  // The joined ids take 5 + 1 + 7 = 13 characters and a terminating null, 14 bytes. Eight would
  // hold "dev10" alone, so a shortened list must not pass as success.
  EXPECT_EQ(oxAPIDiscoveryFindAll(handle_, small, sizeof small), OX_ERROR_LENGTH);
  char buffer[64];
  ASSERT_EQ(oxAPIDiscoveryFindAll(handle_, buffer, sizeof buffer), OX_SUCCESS) << lastError();
  // The responder lists dev2001 first; the result comes sorted, with a newline between ids and
  // none at the end.
  EXPECT_STREQ(buffer, "dev10\ndev2001");
}

}  // namespace
