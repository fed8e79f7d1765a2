// The exported module functions over in-memory connections, with the test
// module of the framework's tests made by the session's module maker:
// creation by name, parameters through stale and live handles, vectors into
// small buffers, module-thread failures, the walk of results and module
// events, clearing; and a module made on a handle that was disconnected, on
// the simulated server.

#include "oxAPI.h"

#include "api/c/connection_proxy.hpp"
#include "api/common/api_session.hpp"
#include "api/common/module_registry.hpp"
#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_server.hpp"
#include "support/scripted_connection.hpp"
#include "support/test_module.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using orvex::testing::Script;
using orvex::testing::ScriptedConnection;
using orvex::testing::TestModule;

// Gives each test a connected handle whose session runs over a scripted connection and makes
// TestModule objects. The tests drive the modules through the exported functions and use modules_
// to look at, or disturb, the objects behind the handles.
class ModuleFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    script_->integers["/ox/about/revision"] = 230241338;
    ASSERT_EQ(oxAPIInit(&handle_), OX_SUCCESS);
    // The session has to be swapped between init and connect: init creates the proxy that is
    // looked up here, and the connect must already go through the scripted connection instead of a
    // real one.
    orvex::findConnectionProxy(handle_)->session = std::make_unique<orvex::ApiSession>(services());
    ASSERT_EQ(oxAPIConnect(handle_, "localhost", 8004), OX_SUCCESS) << lastError();
  }
  // Runs while the fixture's members still exist, which matters because the module maker held by
  // the session captures the fixture.
  void TearDown() override { EXPECT_EQ(oxAPIDestroy(handle_), OX_SUCCESS); }

  orvex::ApiSessionServices services() {
    orvex::ApiSessionServices s;
    // The lambda holds its own shared pointer to the script, so each connection made shares the
    // one script and keeps it alive independently of the fixture.
    s.makeConnection = [script = script_] { return std::make_unique<ScriptedConnection>(script); };
    s.makeModuleRegistry =
        [](orvex::ModuleRegistrySettings settings) -> std::unique_ptr<orvex::SessionModules> {
      return std::make_unique<orvex::ModuleRegistry>(std::move(settings));
    };
    // Called for each module the session creates. The type and the raw pointer are noted in
    // creation order, so modules_[0] is the first module a test made, and the module is returned
    // with its thread already started.
    s.makeModule = [this](int32_t type, const std::shared_ptr<orvex::threading::ExceptionCarrier>& carrier,
                          orvex::ClientSession& session, const std::string&, const std::string&) {
      types_.push_back(type);
      auto module = orvex::makeShared<TestModule>(session, carrier);
      modules_.push_back(module.get());
      module->start();
      return module;
    };
    return s;
  }

  // Uses EXPECT because a fatal ASSERT can't be used in a function that returns a value; after a
  // failed creation the caller gets whatever the call left in the variable, which starts as 0.
  uint64_t create(const char* name = "sweep") {
    uint64_t module = 0;
    EXPECT_EQ(oxAPIModCreate(handle_, &module, name), OX_SUCCESS) << lastError();
    return module;
  }

  std::string lastError() const {
    char buffer[1024];
    EXPECT_EQ(oxAPIGetLastError(handle_, buffer, sizeof buffer), OX_SUCCESS);
    return buffer;
  }

  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  OXConnectionHandle handle_ = nullptr;
  std::vector<int32_t> types_;
  // Non-owning pointers. Clearing a module through the API doesn't remove its entry here, so an
  // entry must not be used once its module has been cleared.
  std::vector<TestModule*> modules_;
};

TEST_F(ModuleFunctions, CreationByNameAndUnknownNames) {
  const uint64_t recorder = create("record");
  const uint64_t trigger = create("trigger");
  EXPECT_NE(recorder, trigger);
  ASSERT_EQ(types_.size(), 2u);
  EXPECT_EQ(types_[0], types_[1]) << "both names make the recorder";

  // An arbitrary nonzero value, so that the check below can tell an untouched output from one that
  // was reset to 0 on failure.
  uint64_t module = 12345;
  EXPECT_EQ(oxAPIModCreate(handle_, &module, "noSuchModule"), 0x4003);
  EXPECT_EQ(module, 12345u);
  EXPECT_NE(lastError().find("Path 'noSuchModule'."), std::string::npos) << lastError();
}

TEST_F(ModuleFunctions, ParametersThroughLiveAndStaleHandles) {
  const uint64_t module = create();
  // The leading slash is optional: "/gain" is written here and read back as "gain", and
  // "grid/count" is written without the slash and read with it.
  EXPECT_EQ(oxAPIModSetDoubleData(handle_, module, "/gain", 2.5), OX_SUCCESS) << lastError();
  EXPECT_EQ(oxAPIModSetIntegerData(handle_, module, "grid/count", 7), OX_SUCCESS);
  EXPECT_EQ(oxAPIModSetString(handle_, module, "/save/label", "first"), OX_SUCCESS);
  double gain = 0;
  int64_t count = 0;
  EXPECT_EQ(oxAPIModGetDouble(handle_, module, "gain", &gain), OX_SUCCESS) << lastError();
  EXPECT_EQ(gain, 2.5);
  EXPECT_EQ(oxAPIModGetInteger(handle_, module, "/grid/count", &count), OX_SUCCESS);
  EXPECT_EQ(count, 7);
  char text[16];
  uint32_t needed = 0;
  EXPECT_EQ(oxAPIModGetString(handle_, module, "/save/label", text, &needed, sizeof text), OX_SUCCESS);
  EXPECT_STREQ(text, "first");
  // The reported length includes the terminator: "first" has 5 characters, so 6 bytes are needed.
  EXPECT_EQ(needed, 6u);
  wchar_t wide[16];
  EXPECT_EQ(oxAPIModSetStringUnicode(handle_, module, "/save/label", L"gr\u00fc\u00df"), OX_SUCCESS);
  // The size is given in wide characters, 16, and not as sizeof wide, which would be larger than
  // the buffer's element count.
  EXPECT_EQ(oxAPIModGetStringUnicode(handle_, module, "/save/label", wide, &needed, 16), OX_SUCCESS);
  EXPECT_EQ(std::wstring(wide), L"gr\u00fc\u00df");
  const uint8_t bytes[] = {'a', 'b', 'c'};
  // The length argument is 2, so 'c' stays out. The byte array has no terminator of its own, yet
  // the parameter reads back as the proper text "ab".
  EXPECT_EQ(oxAPIModSetByteArray(handle_, module, "/save/label", bytes, 2), OX_SUCCESS);
  EXPECT_EQ(oxAPIModGetString(handle_, module, "/save/label", text, &needed, sizeof text), OX_SUCCESS);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(oxAPIModSetDoubleData(handle_, module, "/status", 1), OX_ERROR_GENERAL) << "read-only";
  // A text is taken whole or refused, never cut: up to 65536 bytes as a
  // text, any number of them as bytes.
  std::vector<char> got(70001);
  // Exactly at the limit: 65536 bytes are accepted and read back with a needed length of 65537,
  // terminator included. The buffer of 70001 leaves room for the 70000 bytes stored further down.
  const std::string longest(65536, 'x');
  EXPECT_EQ(oxAPIModSetString(handle_, module, "/save/label", longest.c_str()), OX_SUCCESS);
  EXPECT_EQ(oxAPIModGetString(handle_, module, "/save/label", got.data(), &needed, 70001), OX_SUCCESS);
  EXPECT_EQ(needed, 65537u);
  const std::string longer(65537, 'y');
  // The limit counts UTF-8 bytes, not characters: 32769 characters are far below 65536, but they
  // encode to 65538 bytes and are refused with the same message as the narrow text.
  const std::wstring wider(32769, L'\u00fc');  // two bytes each in UTF-8
  const std::string refused =
      "The text for module parameter '/save/label' is longer than 65536 bytes, the most a text parameter "
      "takes. A longer sequencer program goes into a file named in compiler/sourcefile, or is set with "
      "oxAPIModSetByteArray().";
  EXPECT_EQ(oxAPIModSetString(handle_, module, "/save/label", longer.c_str()), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(lastError(), refused);
  EXPECT_EQ(oxAPIModSetStringUnicode(handle_, module, "/save/label", wider.c_str()),
            OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(lastError(), refused);
  // Read back after both refusals, so that a partly stored or cleared value would show up here.
  EXPECT_EQ(oxAPIModGetString(handle_, module, "/save/label", got.data(), &needed, 70001), OX_SUCCESS);
  EXPECT_EQ(std::string(got.data()), longest) << "the parameter keeps its value";
  const std::vector<uint8_t> manyBytes(70000, 'z');
  EXPECT_EQ(oxAPIModSetByteArray(handle_, module, "/save/label", manyBytes.data(), 70000), OX_SUCCESS);
  EXPECT_EQ(oxAPIModGetString(handle_, module, "/save/label", got.data(), &needed, 70001), OX_SUCCESS);
  EXPECT_EQ(needed, 70001u);

  // Handles are counted up from one creation to the next, so a number this far ahead belongs to no
  // module. Setting and getting report it with different messages; only the one for setting names
  // the parameter.
  const uint64_t never = module + 1000;
  EXPECT_EQ(oxAPIModSetDoubleData(handle_, never, "/gain", 1.0), OX_ERROR_GENERAL);
  EXPECT_EQ(lastError(), "Illegal module handle encountered in attempt to set parameter '/gain'.");
  EXPECT_EQ(oxAPIModGetDouble(handle_, never, "/gain", &gain), OX_ERROR_GENERAL);
  EXPECT_EQ(lastError(), "No module found for the handle specified.");
}

TEST_F(ModuleFunctions, VectorsIntoBuffersThatAreTooSmallOrJustLargeEnough) {
  const uint64_t module = create();
  std::vector<double> values(100);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = double(i);
  ASSERT_EQ(oxAPIModSetVector(handle_, module, "/taps", values.data(), OX_VECTOR_ELEMENT_DOUBLE, 100),
            OX_SUCCESS)
      << lastError();
  std::vector<double> out(100, -1.0);
  // One byte short: 100 doubles of 8 bytes need 800. The call then stores the needed size and the
  // element type, sets the count to 0 and leaves the output buffer alone, which the -1.0 fill
  // makes visible.
  uint32_t size = 799;
  uint32_t type = 0;
  uint32_t count = 55;
  EXPECT_EQ(oxAPIModGetVector(handle_, module, "/taps", out.data(), &size, &type, &count), OX_ERROR_LENGTH);
  EXPECT_EQ(size, 800u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(type, uint32_t(OX_VECTOR_ELEMENT_DOUBLE));
  EXPECT_EQ(out[0], -1.0);
  // The size is in bytes and goes both ways, capacity in and used bytes out, while the count is in
  // elements: 800 bytes against 100 doubles.
  size = 800;
  EXPECT_EQ(oxAPIModGetVector(handle_, module, "/taps", out.data(), &size, &type, &count), OX_SUCCESS);
  EXPECT_EQ(size, 800u);
  EXPECT_EQ(count, 100u);
  EXPECT_EQ(out, values);
  // The elements are converted before the handle is looked at.
  EXPECT_EQ(oxAPIModSetVector(handle_, module + 1000, "/taps", values.data(), 99, 1), OX_ERROR_GENERAL);
  EXPECT_NE(lastError().find("Unknown vector element type 99"), std::string::npos) << lastError();
}

TEST_F(ModuleFunctions, AModuleThreadFailureIsReportedOnceByTheNextCall) {
  const uint64_t first = create();
  const uint64_t second = create();
  // Set from the test's thread while the module's own loop is running; the loop picks it up on a
  // later pass, hence the wait that follows.
  modules_[0]->failNext = true;
  // The loop thread stops its module before it hands the failure on: wait
  // for the thread to have ended, not only for the module to be stopped.
  ASSERT_TRUE(orvex::testing::waitFor([&] { return modules_[0]->stopped() && !modules_[0]->running(); },
                                      std::chrono::seconds(30), std::chrono::milliseconds(1)))
      << "the failing module's thread did not end";
  double progress = -1;
  // The failure belongs to the first module but comes out of a call on the second. Reporting it
  // also uses it up, so the identical call after it succeeds and delivers the progress.
  EXPECT_EQ(oxAPIModProgress(handle_, second, &progress), OX_ERROR_GENERAL);
  EXPECT_NE(lastError().find("pass failed"), std::string::npos) << lastError();
  EXPECT_EQ(oxAPIModProgress(handle_, second, &progress), OX_SUCCESS);
  EXPECT_EQ(progress, 0.0);
  int64_t finished = -1;
  EXPECT_EQ(oxAPIModFinished(handle_, first, &finished), OX_SUCCESS);
  // A module whose thread ended by a failure counts as finished, and asking for it is no error any
  // more because the failure was already reported.
  EXPECT_EQ(finished, 1);

  // Executing the module whose thread stopped restarts the thread first.
  modules_[0]->failNext = false;
  EXPECT_EQ(oxAPIModExecute(handle_, first), OX_SUCCESS) << lastError();
  EXPECT_TRUE(modules_[0]->running());
  // Finished goes back from 1 to 0, which shows that the restarted module is really executing and
  // not merely accepted the call.
  EXPECT_EQ(oxAPIModFinished(handle_, first, &finished), OX_SUCCESS);
  EXPECT_EQ(finished, 0);
}

// The failure of one module's thread does not turn the next call, on
// another module, into a no-op: the call does its work and then reports it.
TEST_F(ModuleFunctions, ACallThatReportsAnotherModulesFailureHasDoneItsWork) {
  // Each case pairs a call, which must return the failure of the other module, with a check that
  // its effect took place. The check runs after the failure was reported, so results seen there
  // are its own.
  const struct {
    const char* name;
    std::function<OXResult_enum(uint64_t)> call;
    std::function<void(uint64_t)> check;
  } cases[] = {
      {"clear", [&](uint64_t m) { return oxAPIModClear(handle_, m); },
       [&](uint64_t m) {
         // The clear returned an error, but the handle is gone all the same: a caller who repeated
         // the clear because of the error would meet an unknown handle.
         int64_t finished = -1;
         EXPECT_EQ(oxAPIModFinished(handle_, m, &finished), OX_ERROR_GENERAL);
         EXPECT_EQ(lastError(), "No module found for the handle specified.");
       }},
      {"get",
       [&](uint64_t m) {
         double gain = -1;
         const OXResult_enum result = oxAPIModGetDouble(handle_, m, "gain", &gain);
         // Checked inside the call because the output variable lives only there. The starting
         // value -1 would remain if the call had given up before reading; 1.0 is what a new module
         // holds for its gain.
         EXPECT_EQ(gain, 1.0);
         return result;
       },
       [](uint64_t) {}},
      {"execute", [&](uint64_t m) { return oxAPIModExecute(handle_, m); },
       [&](uint64_t m) {
         int64_t finished = -1;
         EXPECT_EQ(oxAPIModFinished(handle_, m, &finished), OX_SUCCESS) << lastError();
         EXPECT_EQ(finished, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t failing = create();
    // Taken before the next create(), after which back() would be the other module. The reference
    // is to the module and not to the vector's element, so it stays valid when the vector grows.
    TestModule& failingModule = *modules_.back();
    const uint64_t other = create();
    failingModule.failNext = true;
    // Both conditions are needed: the module may already be stopped while its thread has yet to
    // hand over the failure, and a call made in that gap would succeed.
    ASSERT_TRUE(orvex::testing::waitFor([&] { return failingModule.stopped() && !failingModule.running(); }));
    EXPECT_EQ(c.call(other), OX_ERROR_GENERAL);
    EXPECT_EQ(lastError(), "pass failed");
    c.check(other);
    // Success here also shows that the failure was reported only once. Removing the failed module
    // lets the next case start with nothing pending.
    EXPECT_EQ(oxAPIModClear(handle_, failing), OX_SUCCESS) << lastError();
  }
}

TEST_F(ModuleFunctions, ClearedHandlesAreUnknown) {
  const uint64_t module = create();
  EXPECT_EQ(oxAPIModClear(handle_, module), OX_SUCCESS) << lastError();
  // Repeated to show that a refused clear changes nothing: the second attempt gives the same code
  // and message as the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(oxAPIModClear(handle_, module), OX_ERROR_GENERAL);
    EXPECT_EQ(lastError(), "No module found for the handle specified.");
  }
  EXPECT_EQ(oxAPIModExecute(handle_, module), OX_ERROR_GENERAL);
  // The number of the cleared module is not handed out again, so an old handle can't silently come
  // to mean a newer module.
  EXPECT_EQ(create(), module + 1) << "handles come from a counter";
}

TEST_F(ModuleFunctions, ReadWalkAndChunks) {
  const uint64_t module = create();
  char path[256];
  uint32_t type = 0;
  uint64_t chunks = 0;
  // Without a read the walk answers with the same code as at its end, so a caller can't tell the
  // two apart by the code.
  EXPECT_EQ(oxAPIModNextNode(handle_, module, path, sizeof path, &type, &chunks), 0x4003) << "no read yet";

  ASSERT_EQ(oxAPIModSetDoubleData(handle_, module, "/gain", 3.0), OX_SUCCESS);
  ASSERT_EQ(oxAPIModRead(handle_, module, "/gain"), OX_SUCCESS) << lastError();
  char small[5];
  // Five bytes hold "/gai" and the terminator. Despite the length error the type and chunk count
  // are filled in and the walk has moved on to this node: the chunk calls below work on "/gain",
  // and the next step is past the end.
  EXPECT_EQ(oxAPIModNextNode(handle_, module, small, sizeof small, &type, &chunks), OX_ERROR_LENGTH);
  EXPECT_STREQ(small, "/gai");
  EXPECT_EQ(chunks, 1u);
  EXPECT_EQ(type, 1u);

  OXModuleEvent* event = nullptr;
  // The slot starts as null, so this call supplies the event. Passing the same slot again gives
  // back the same event, which is why one pointer serves the whole walk and is freed once.
  ASSERT_EQ(oxAPIModGetChunk(handle_, module, 0, &event), OX_SUCCESS) << lastError();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->valueType, 1u);
  EXPECT_EQ(event->count, 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(event->path), "/gain");
  double value = 0;
  std::memcpy(&value, event->value, sizeof value);
  EXPECT_EQ(value, 3.0);
  OXModuleEvent* const first = event;
  EXPECT_EQ(oxAPIModGetChunk(handle_, module, 0, &event), OX_SUCCESS);
  EXPECT_EQ(event, first) << "reused";
  // The node has one chunk, so 0 is the only valid index. The refused call leaves the slot
  // pointing at the earlier event, which still has to be freed.
  EXPECT_EQ(oxAPIModGetChunk(handle_, module, 1, &event), OX_ERROR_COMMAND) << "past the last chunk";
  EXPECT_EQ(event, first);
  EXPECT_EQ(oxAPIModNextNode(handle_, module, path, sizeof path, &type, &chunks), 0x4003) << "past the end";

  // Vector nodes have no module-event form: refused, the event untouched.
  ASSERT_EQ(oxAPIModRead(handle_, module, "/taps"), OX_SUCCESS);
  ASSERT_EQ(oxAPIModNextNode(handle_, module, path, sizeof path, &type, &chunks), OX_SUCCESS);
  EXPECT_STREQ(path, "/taps");
  EXPECT_EQ(type, 67u);
  EXPECT_EQ(oxAPIModGetChunk(handle_, module, 0, &event), OX_ERROR_COMMAND);
  EXPECT_EQ(event, first);

  // An empty path reads the changed parameters: all of them at first.
  ASSERT_EQ(oxAPIModRead(handle_, module, ""), OX_SUCCESS);
  std::set<std::string> read;
  // Any result other than success ends the loop, so a path too long for the buffer would cut the
  // walk short and show up as missing names below.
  while (oxAPIModNextNode(handle_, module, path, sizeof path, &type, &chunks) == OX_SUCCESS)
    read.insert(path);
  EXPECT_TRUE(read.count("/gain") && read.count("/grid/count") && read.count("/save/label")) << read.size();

  const uint64_t other = create();
  // Events are tracked by the module that supplied them. The refusal through another module must
  // leave the event alive, because the owner frees it successfully right after; a second free and
  // a null pointer are refused too.
  EXPECT_EQ(oxAPIModEventDeallocate(handle_, other, event), OX_ERROR_GENERAL);
  EXPECT_EQ(lastError(), "Attempt to free untracked memory.");
  EXPECT_EQ(oxAPIModEventDeallocate(handle_, module, event), OX_SUCCESS);
  EXPECT_EQ(oxAPIModEventDeallocate(handle_, module, event), OX_ERROR_GENERAL) << "freed twice";
  EXPECT_EQ(oxAPIModEventDeallocate(handle_, module, nullptr), OX_ERROR_GENERAL);
}

TEST_F(ModuleFunctions, ListingsAndControl) {
  const uint64_t module = create();
  char buffer[4096];
  ASSERT_EQ(oxAPIModListNodes(handle_, module, "/grid", buffer, sizeof buffer, 1), OX_SUCCESS) << lastError();
  EXPECT_STREQ(buffer, "/grid/count");
  // A pattern that begins with the module's name gives paths that begin with it as well, whereas
  // the slash form above gives "/grid/count".
  ASSERT_EQ(oxAPIModListNodes(handle_, module, "testModule/save/*", buffer, sizeof buffer, 0), OX_SUCCESS);
  EXPECT_STREQ(buffer, "testModule/save/label");
  // "/grid/count" has 11 characters, so a buffer of 11 lacks just the byte for the terminator.
  EXPECT_EQ(oxAPIModListNodes(handle_, module, "/grid", buffer, 11, 1), OX_ERROR_LENGTH);
  ASSERT_EQ(oxAPIModListNodesJSON(handle_, module, "/status", buffer, sizeof buffer, 0), OX_SUCCESS);
  EXPECT_NE(std::string(buffer).find("\"Properties\": \"Read\""), std::string::npos) << buffer;

  EXPECT_EQ(oxAPIModExecute(handle_, module), OX_SUCCESS) << lastError();
  int64_t finished = -1;
  EXPECT_EQ(oxAPIModFinished(handle_, module, &finished), OX_SUCCESS);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(oxAPIModTrigger(handle_, module), OX_SUCCESS);
  EXPECT_EQ(oxAPIModFinish(handle_, module), OX_SUCCESS);
  // Asked for directly after the finish, without waiting: the module must report itself finished
  // as soon as that call has returned.
  EXPECT_EQ(oxAPIModFinished(handle_, module, &finished), OX_SUCCESS);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(modules_[0]->finishes, 1);
  EXPECT_EQ(oxAPIModSubscribe(handle_, module, "/dev8047/demods/0/sample"), OX_SUCCESS) << lastError();
  EXPECT_EQ(modules_[0]->subscribed, std::vector<std::string>{"/dev8047/demods/0/sample"});
  EXPECT_EQ(oxAPIModSave(handle_, module, "file"), OX_SUCCESS);
}

// Refusals that come before any module is looked at.
TEST(ModuleFunctionRefusals, NullPointersAndHandlesWithoutConnection) {
  // Initialised but never connected. The null cases still return the argument error and not the
  // connection error, which fixes the order of the checks: arguments first, then the connection.
  OXConnectionHandle handle = nullptr;
  ASSERT_EQ(oxAPIInit(&handle), OX_SUCCESS);
  uint64_t module = 0;
  char buffer[8];
  uint32_t word = 0;
  uint64_t wide = 0;
  double value = 0;
  int64_t integer = 0;
  const std::vector<std::pair<const char*, std::function<OXResult_enum()>>> nulls = {
      {"create handle", [&] { return oxAPIModCreate(handle, nullptr, "sweep"); }},
      {"create name", [&] { return oxAPIModCreate(handle, &module, nullptr); }},
      {"set path", [&] { return oxAPIModSetDoubleData(handle, 1, nullptr, 1.0); }},
      {"set text", [&] { return oxAPIModSetString(handle, 1, "/p", nullptr); }},
      {"set bytes", [&] { return oxAPIModSetByteArray(handle, 1, "/p", nullptr, 1); }},
      {"set vector", [&] { return oxAPIModSetVector(handle, 1, "/p", nullptr, 1, 1); }},
      {"get out", [&] { return oxAPIModGetDouble(handle, 1, "/p", nullptr); }},
      {"get vector size", [&] { return oxAPIModGetVector(handle, 1, "/p", buffer, nullptr, &word, &word); }},
      {"list buffer", [&] { return oxAPIModListNodes(handle, 1, "/p", nullptr, 8, 0); }},
      {"finished", [&] { return oxAPIModFinished(handle, 1, nullptr); }},
      {"next node count", [&] { return oxAPIModNextNode(handle, 1, buffer, 8, &word, nullptr); }},
      {"chunk slot", [&] { return oxAPIModGetChunk(handle, 1, 0, nullptr); }},
  };
  for (const auto& [name, call] : nulls) EXPECT_EQ(call(), OX_ERROR_INVALID_ARGUMENT) << name;
  const std::vector<std::pair<const char*, std::function<OXResult_enum()>>> unconnected = {
      {"create", [&] { return oxAPIModCreate(handle, &module, "sweep"); }},
      {"set", [&] { return oxAPIModSetDoubleData(handle, 1, "/p", 1.0); }},
      {"get", [&] { return oxAPIModGetDouble(handle, 1, "/p", &value); }},
      {"finished", [&] { return oxAPIModFinished(handle, 1, &integer); }},
      {"execute", [&] { return oxAPIModExecute(handle, 1); }},
      {"clear", [&] { return oxAPIModClear(handle, 1); }},
      {"next node", [&] { return oxAPIModNextNode(handle, 1, buffer, 8, &word, &wide); }},
      {"free", [&] { return oxAPIModEventDeallocate(handle, 1, nullptr); }},
  };
  for (const auto& [name, call] : unconnected) EXPECT_EQ(call(), OX_ERROR_CONNECTION) << name;
  // Neither the refused creations nor the other calls wrote to the handle variable.
  EXPECT_EQ(module, 0u);
  EXPECT_EQ(oxAPIDestroy(handle), OX_SUCCESS);
}

// A module made after a disconnect connects its own session to the server
// the handle left and works there: it writes and reads the device, while the
// handle itself reads no node.
TEST(ModuleFunctionRefusals, AModuleMadeAfterADisconnectWorksOnItsOwnSession) {
  // Declared before the handle is made and alive until the test ends, so the module's own session
  // has a server to reach after the disconnect.
  orvex::simserver::SimServer server(orvex::simserver::exampleServerOptions({"dev8047"}));
  OXConnectionHandle handle = nullptr;
  ASSERT_EQ(oxAPIInit(&handle), OX_SUCCESS);
  const auto lastError = [&] {
    // Zeroed first, so that a failed query yields an empty text rather than reading uninitialised
    // memory.
    char text[1024] = {};
    oxAPIGetLastError(handle, text, sizeof text);
    return std::string(text);
  };
  ASSERT_EQ(oxAPIConnectEx(handle, "127.0.0.1", server.port(), OX_API_LEVEL_6, nullptr), OX_SUCCESS);
  uint64_t module = 0;
  ASSERT_EQ(oxAPIModCreate(handle, &module, "sweep"), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIDisconnect(handle), OX_SUCCESS) << lastError();

  double value = 0;
  EXPECT_EQ(oxAPIGetValueD(handle, "/dev8047/oscs/0/freq", &value), OX_ERROR_CONNECTION);
  // Reset because the module made before the disconnect left its handle here; otherwise the
  // nonzero check below would pass even if nothing had been written.
  module = 0;
  ASSERT_EQ(oxAPIModCreate(handle, &module, "sweep"), OX_SUCCESS) << lastError();
  EXPECT_NE(module, 0u);
  // The device's family, read from the server, picks the engine.
  ASSERT_EQ(oxAPIModSetString(handle, module, "device", "dev8047"), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModSetString(handle, module, "gridnode", "oscs/0/freq"), OX_SUCCESS) << lastError();
  // With two samples the grid consists of the two ends, 1000 and 2000, so a completed sweep leaves
  // the oscillator at 2000. That is the value looked for in the server's tree afterwards.
  ASSERT_EQ(oxAPIModSetDoubleData(handle, module, "start", 1000.0), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModSetDoubleData(handle, module, "stop", 2000.0), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModSetIntegerData(handle, module, "samplecount", 2), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModSetDoubleData(handle, module, "settling/time", 0.0), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModSubscribe(handle, module, "/dev8047/demods/0/sample"), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModExecute(handle, module), OX_SUCCESS) << lastError();
  int64_t finished = 0;
  // The sweep runs on the module's thread, so the test polls. A failed query counts as not
  // finished yet and is retried until the 60 seconds are over.
  EXPECT_TRUE(orvex::testing::waitFor(
      [&] { return oxAPIModFinished(handle, module, &finished) == OX_SUCCESS && finished == 1; },
      std::chrono::seconds(60)))
      << lastError();
  // Read straight from the server, since the disconnected handle can't fetch the value; it proves
  // that the module's writes reached the device.
  EXPECT_EQ(server.tree().get("/dev8047/oscs/0/freq")->d, 2000.0);
  ASSERT_EQ(oxAPIModRead(handle, module, ""), OX_SUCCESS) << lastError();
  char path[256] = {};
  uint32_t type = 0;
  uint64_t chunks = 0;
  std::set<std::string> paths;
  while (oxAPIModNextNode(handle, module, path, sizeof path, &type, &chunks) == OX_SUCCESS)
    paths.insert(path);
  EXPECT_EQ(paths.count("/dev8047/demods/0/sample"), 1u) << "the sweep's result";
  // Asked again after the sweep: the connection the module opened for itself has not brought the
  // handle's own back.
  EXPECT_EQ(oxAPIGetValueD(handle, "/dev8047/oscs/0/freq", &value), OX_ERROR_CONNECTION);

  // Clearing works on the disconnected handle too, and is done before the handle is destroyed.
  ASSERT_EQ(oxAPIModClear(handle, module), OX_SUCCESS) << lastError();
  EXPECT_EQ(oxAPIDestroy(handle), OX_SUCCESS);
}

}  // namespace
