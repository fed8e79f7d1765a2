// The exported node, subscription and poll functions over an in-memory
// connection: what each sends, what it hands back, and its buffer edges.

#include "oxAPI.h"

#include "api/c/connection_proxy.hpp"
#include "api/common/api_session.hpp"
#include "support/scripted_connection.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using orvex::testing::Script;
using orvex::testing::ScriptedConnection;

class NodeFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    script_->integers["/ox/about/revision"] = 230241338;
    ASSERT_EQ(oxAPIInit(&handle_), OX_SUCCESS);
    orvex::ApiSessionServices services;
    services.makeConnection = [script = script_] { return std::make_unique<ScriptedConnection>(script); };
    orvex::findConnectionProxy(handle_)->session = std::make_unique<orvex::ApiSession>(services);
    ASSERT_EQ(oxAPIConnect(handle_, "localhost", 8004), OX_SUCCESS) << lastError();
    script_->calls.clear();
  }
  void TearDown() override { EXPECT_EQ(oxAPIDestroy(handle_), OX_SUCCESS); }

  std::string lastError() const {
    char buffer[1024];
    EXPECT_EQ(oxAPIGetLastError(handle_, buffer, sizeof buffer), OX_SUCCESS);
    return buffer;
  }
  const std::string& lastCall() const { return script_->calls.back(); }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  OXConnectionHandle handle_ = nullptr;
};

TEST_F(NodeFunctions, TextsAreCutAndWideTextsConverted) {
  const std::string longText(70000, 'a');
  ASSERT_EQ(oxAPISetValueString(handle_, "/dev1/s", longText.c_str()), OX_SUCCESS);
  EXPECT_EQ(lastCall(), "setStringData /dev1/s " + std::string(65536, 'a') + " mode=0");

  const wchar_t units[] = {0x48, 0xD800, 0x1F600, 0x110000, 0x49, 0};
  ASSERT_EQ(oxAPISetValueStringUnicode(handle_, "/dev1/s", units), OX_SUCCESS);
  EXPECT_EQ(lastCall(), "setStringData /dev1/s H\xF0\x9F\x98\x80I mode=0");
  ASSERT_EQ(oxAPISyncSetValueStringUnicode(handle_, "/dev1/s", units), OX_SUCCESS);
  EXPECT_EQ(lastCall(), "setStringData /dev1/s H\xF0\x9F\x98\x80I mode=1");
  ASSERT_EQ(oxAPIAsyncSetString(handle_, "/dev1/s", "x"), OX_SUCCESS);
  EXPECT_EQ(lastCall(), "setStringData /dev1/s x mode=2");

  script_->bytes["/dev1/s"] = std::string(
      "A\xC0\x80"
      "B");
  wchar_t wide[8];
  uint32_t needed = 0;
  ASSERT_EQ(oxAPIGetValueStringUnicode(handle_, "/dev1/s", wide, &needed, 8), OX_SUCCESS);
  EXPECT_EQ(std::wstring(wide), L"AB");
  EXPECT_EQ(needed, 3u);
}

TEST_F(NodeFunctions, ValuesThatDoNotFitReportTheSizeNeeded) {
  script_->bytes["/dev1/s"] = "hello";
  char text[8];
  std::memset(text, 'x', sizeof text);
  uint32_t needed = 0;
  EXPECT_EQ(oxAPIGetValueString(handle_, "/dev1/s", text, &needed, 5), OX_ERROR_LENGTH);
  EXPECT_EQ(needed, 6u);
  EXPECT_EQ(text[0], 'x');
  EXPECT_NE(lastError().find("too small for the value of '/dev1/s'"), std::string::npos) << lastError();
  ASSERT_EQ(oxAPIGetValueString(handle_, "/dev1/s", text, &needed, 6), OX_SUCCESS);
  EXPECT_STREQ(text, "hello");

  uint8_t bytes[8] = {};
  uint32_t length = 0;
  EXPECT_EQ(oxAPIGetValueB(handle_, "/dev1/s", bytes, &length, 4), OX_ERROR_LENGTH);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(bytes[0], 0);
  ASSERT_EQ(oxAPIGetValueB(handle_, "/dev1/s", bytes, &length, 5), OX_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), "hello");

  // A missing node is the server's failure, with its code and text.
  EXPECT_EQ(oxAPIGetValueString(handle_, "/dev1/none", text, &needed, 8), OX_WARNING_NOTFOUND);
  EXPECT_NE(lastError().find("/dev1/none"), std::string::npos) << lastError();
}

TEST_F(NodeFunctions, ListingsJoinTheLinesAndNeedRoomForTheTerminator) {
  script_->listings["/dev1/a,/dev1/b"] = {"/dev1/a/x", "/dev1/b/y"};
  const std::string joined = "/dev1/a/x\n/dev1/b/y";
  std::vector<char> buffer(64, 'x');
  EXPECT_EQ(
      oxAPIListNodes(handle_, "/dev1/a,/dev1/b", buffer.data(), static_cast<uint32_t>(joined.size()), 3),
      OX_ERROR_LENGTH);
  EXPECT_EQ(lastCall(), "listNodes /dev1/a,/dev1/b flags=3");
  ASSERT_EQ(
      oxAPIListNodes(handle_, "/dev1/a,/dev1/b", buffer.data(), static_cast<uint32_t>(joined.size() + 1), 3),
      OX_SUCCESS);
  EXPECT_EQ(std::string(buffer.data()), joined);
  ASSERT_EQ(oxAPIListNodes(handle_, "/dev1/empty", buffer.data(), 4, 0), OX_SUCCESS);
  EXPECT_EQ(std::string(buffer.data(), 4), std::string(4, '\0'));
  ASSERT_EQ(oxAPIListNodesJSON(handle_, "/dev1", buffer.data(), 64, 0), OX_SUCCESS);
  EXPECT_STREQ(buffer.data(), "{\n}\n");
}

TEST_F(NodeFunctions, SynchronousWritesHandBackWhatTheServerSet) {
  double d = 1.5;
  script_->reportedDouble = 2.5;
  ASSERT_EQ(oxAPISyncSetValueD(handle_, "/dev1/d", &d), OX_SUCCESS);
  EXPECT_EQ(d, 2.5);
  int64_t i = 7;
  ASSERT_EQ(oxAPISyncSetValueI(handle_, "/dev1/i", &i), OX_SUCCESS);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(lastCall(), "setIntegerData /dev1/i 7 mode=1");

  char bytes[8] = "abc";
  uint32_t length = 3;
  EXPECT_EQ(oxAPISyncSetValueB(handle_, "/dev1/b", bytes, &length, 2), OX_ERROR_LENGTH);
  EXPECT_EQ(length, 3u);
  length = 3;
  ASSERT_EQ(oxAPISyncSetValueB(handle_, "/dev1/b", bytes, &length, sizeof bytes), OX_SUCCESS);
  EXPECT_EQ(lastCall(), "setBinaryData /dev1/b abc mode=1");
  EXPECT_EQ(length, 3u);
}

TEST_F(NodeFunctions, EachCallReachesItsOperation) {
  struct Case {
    const char* name;
    std::function<OXResult_enum(OXConnectionHandle)> call;
    const char* sent;
  };
  const double data[2] = {1, 2};
  const Case cases[] = {
      {"set double", [](OXConnectionHandle h) { return oxAPISetValueD(h, "/DEV1/D", 0.5); },
       "setDoubleData /dev1/d 0.5 mode=0"},
      {"async int", [](OXConnectionHandle h) { return oxAPIAsyncSetIntegerData(h, "/dev1/i", 3); },
       "setIntegerData /dev1/i 3 mode=2"},
      {"set bytes", [](OXConnectionHandle h) { return oxAPISetValueB(h, "/dev1/b", "xyz", 2); },
       "setBinaryData /dev1/b xy mode=0"},
      {"empty bytes", [](OXConnectionHandle h) { return oxAPIAsyncSetByteArray(h, "/dev1/b", "", 0); },
       "setBinaryData /dev1/b  mode=2"},
      {"vector",
       [&](OXConnectionHandle h) { return oxAPISetVector(h, "/dev1/v", data, OX_VECTOR_ELEMENT_DOUBLE, 2); },
       "setVector /dev1/v type=5 count=2 mode=0"},
      {"wildcard transactional vector",
       [&](OXConnectionHandle h) {
         return oxAPITransactionalSetVector(h, "/dev1/*/v", data, OX_VECTOR_ELEMENT_DOUBLE, 2);
       },
       "setVector /dev1/*/v type=5 count=2 mode=0"},
      {"subscribe", [](OXConnectionHandle h) { return oxAPISubscribe(h, "/dev1/demods/0/sample"); },
       "subscribe /dev1/demods/0/sample"},
      {"async unsubscribe", [](OXConnectionHandle h) { return oxAPIAsyncUnSubscribe(h, "/dev1/x", 9); },
       "asyncUnsubscribe /dev1/x tag=9"},
      {"poll data", [](OXConnectionHandle h) { return oxAPIGetValueAsPollData(h, "/dev1/x"); },
       "getValueAsPollData /dev1/x"},
      {"connect device", [](OXConnectionHandle h) { return oxAPIConnectDevice(h, "dev1", "1GbE", nullptr); },
       "connectDevice DEV1 2 "},
      {"echo", [](OXConnectionHandle h) { return oxAPIEchoDevice(h, "dev1"); }, "echoDevice DEV1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(handle_), OX_SUCCESS) << lastError();
    EXPECT_EQ(lastCall(), c.sent);
  }

  // A missing serial is not a missing argument: the empty serial goes on to
  // the client session, which refuses it as a serial.
  EXPECT_NE(oxAPIDisconnectDevice(handle_, nullptr), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_NE(lastError().find("Empty device serial supplied."), std::string::npos) << lastError();
}

TEST_F(NodeFunctions, SamplesAreCopiedWhole) {
  OXDemodSample demod;
  std::memset(&demod, 0xFF, sizeof demod);
  ASSERT_EQ(oxAPIGetDemodSample(handle_, "/dev1/DEMODS/0/sample", &demod), OX_SUCCESS);
  EXPECT_EQ(demod.timeStamp, 42u);
  EXPECT_EQ(demod.x, 0.0);
  EXPECT_EQ(demod.auxIn1, 0.0);
  EXPECT_EQ(lastCall(), "getSample /dev1/demods/0/sample size=64 kind=3");
  EXPECT_EQ(oxAPIGetDemodSample(handle_, "/dev1/auxins/0/sample", &demod), OX_ERROR_GENERAL);
  OXAuxInSample aux;
  ASSERT_EQ(oxAPIGetAuxInSample(handle_, "/dev1/auxins/0/sample", &aux), OX_SUCCESS);
  EXPECT_EQ(aux.timeStamp, 42u);
}

TEST_F(NodeFunctions, PollFillsOnePathAtATimeOrLeavesTheEventEmpty) {
  script_->events.push_back(orvex::testing::doubleEvent("/dev1/a", {1.0, 2.0}));
  script_->events.push_back(orvex::testing::doubleEvent("/dev1/b", {3.0}));
  std::unique_ptr<OXEvent, void (*)(OXEvent*)> event(oxAPIAllocateEventEx(), oxAPIDeallocateEventEx);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(oxAPIPollDataEx(handle_, event.get(), 10), OX_SUCCESS);
  EXPECT_EQ(event->valueType, 32u);
  EXPECT_EQ(event->count, 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(event->path), "/DEV1/A");
  ASSERT_EQ(oxAPIPollDataEx(handle_, event.get(), 10), OX_SUCCESS);
  EXPECT_EQ(event->count, 1u);
  ASSERT_EQ(oxAPIPollDataEx(handle_, event.get(), 0), OX_SUCCESS);
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_EQ(event->count, 0u);
  EXPECT_EQ(script_->pollTimeouts.back(), std::chrono::milliseconds(0));
  oxAPIDeallocateEventEx(nullptr);
}

TEST_F(NodeFunctions, AfterDisconnectDeviceCommandsDoNothing) {
  ASSERT_EQ(oxAPIDisconnect(handle_), OX_SUCCESS);
  script_->calls.clear();
  EXPECT_EQ(oxAPIUpdateDevices(handle_), OX_SUCCESS);
  EXPECT_EQ(oxAPIDisconnectDevice(handle_, nullptr), OX_SUCCESS);
  EXPECT_EQ(oxAPIConnectDevice(handle_, "dev1", "USB", nullptr), OX_SUCCESS);
  EXPECT_TRUE(script_->calls.empty());
}

TEST_F(NodeFunctions, AFailedConnectDropsTheSession) {
  script_->failures["connect"] = std::make_exception_ptr(orvex::ApiConnectionException());
  EXPECT_NE(oxAPIConnect(handle_, "localhost", 8004), OX_SUCCESS);
  EXPECT_EQ(orvex::findConnectionProxy(handle_)->session, nullptr);
  EXPECT_NE(lastError().find("Could not connect"), std::string::npos) << lastError();
  EXPECT_EQ(oxAPIDisconnect(handle_), OX_SUCCESS);
}

}  // namespace
