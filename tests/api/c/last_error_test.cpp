// Every call that fails on a handle leaves a last error that says what
// failed: also the calls whose work succeeded but whose answer does not fit
// the caller's buffer (0x8010), against the simulated server.

#include "oxAPI.h"

#include "simserver/sim_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ::testing::HasSubstr;

// Each test gets a fresh fixture object, so a server, a connected handle and a module of its own;
// no last error is carried from one test to another.
class LastError : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(oxAPIInit(&handle_), OX_SUCCESS);
    // The streamed text is evaluated only when the assertion fails, so lastError() then reads what
    // this connect left behind.
    ASSERT_EQ(oxAPIConnectEx(handle_, "127.0.0.1", server_.port(), OX_API_LEVEL_6, nullptr), OX_SUCCESS)
        << lastError();
    ASSERT_EQ(oxAPIModCreate(handle_, &module_, "precompensationAdvisor"), OX_SUCCESS) << lastError();
  }
  // Runs before the members are destroyed, so the handle ends while server_ is still up. The
  // module is not cleared first.
  void TearDown() override { EXPECT_EQ(oxAPIDestroy(handle_), OX_SUCCESS); }

  // Uses EXPECT because ASSERT needs a function that returns void. The zeroed buffer makes the
  // result an empty string if the call writes nothing.
  std::string lastError() const {
    char buffer[1024] = {};
    EXPECT_EQ(oxAPIGetLastError(handle_, buffer, sizeof buffer), OX_SUCCESS);
    return buffer;
  }

  orvex::simserver::SimServer server_;
  OXConnectionHandle handle_ = nullptr;
  uint64_t module_ = 0;
};

TEST_F(LastError, ABufferThatIsTooSmallIsNamedInTheLastError) {
  // Four units hold three characters and the terminator. The rows share these buffers by
  // reference, so one call's leftovers are there for the next.
  char text[4] = {};
  wchar_t wide[4] = {};
  uint8_t bytes[4] = {};
  uint32_t length = 0;
  uint32_t type = 0;
  uint64_t chunks = 0;
  uint32_t count = 0;
  // `call` labels the trace, `run` makes the call that must not fit, and `names` is the end of the
  // expected error text.
  const struct {
    const char* call;
    std::function<OXResult_enum()> run;
    const char* names;
  } cases[] = {
      {"oxAPIListNodes", [&] { return oxAPIListNodes(handle_, "/dev8000", text, sizeof text, 1); },
       "the listing of '/dev8000'"},
      {"oxAPIListNodesJSON", [&] { return oxAPIListNodesJSON(handle_, "/dev8000", text, sizeof text, 1); },
       "the JSON listing of '/dev8000'"},
      {"oxAPIGetValueString",
       [&] { return oxAPIGetValueString(handle_, "/dev8000/features/devtype", text, &length, sizeof text); },
       "the value of '/dev8000/features/devtype'"},
      {"oxAPIGetValueStringUnicode",
       [&] { return oxAPIGetValueStringUnicode(handle_, "/dev8000/features/devtype", wide, &length, 4); },
       "the value of '/dev8000/features/devtype'"},
      {"oxAPIGetValueB",
       [&] { return oxAPIGetValueB(handle_, "/dev8000/features/devtype", bytes, &length, sizeof bytes); },
       "the value of '/dev8000/features/devtype'"},
      {"oxAPISyncSetValueB",
       [&] {
         char value[8] = "VRXLI";
         // Set here because earlier rows pass the same variable. Five bytes go in, but the buffer
         // size given is 2, so the value cannot fit.
         length = 5;
         return oxAPISyncSetValueB(handle_, "/dev8000/features/devtype", value, &length, 2);
       },
       "the value of '/dev8000/features/devtype'"},
      {"oxAPIModGetString", [&] { return oxAPIModGetString(handle_, module_, "/device", text, &length, 0); },
       "the parameter '/device'"},
      {"oxAPIModGetStringUnicode",
       [&] { return oxAPIModGetStringUnicode(handle_, module_, "/device", wide, &length, 0); },
       "the parameter '/device'"},
      {"oxAPIModListNodes", [&] { return oxAPIModListNodes(handle_, module_, "*", text, sizeof text, 1); },
       "the listing of '*'"},
      {"oxAPIModListNodesJSON",
       [&] { return oxAPIModListNodesJSON(handle_, module_, "/device", text, sizeof text, 0); },
       "the JSON listing of '/device'"},
      {"oxAPIModGetVector",
       [&] {
         uint32_t size = 4;
         return oxAPIModGetVector(handle_, module_, "/fir/coefficients", bytes, &size, &type, &count);
       },
       "the vector parameter '/fir/coefficients'"},
      {"oxAPIModNextNode",
       [&] {
         // The read comes first to give the next-node call a path to return: '/device' needs 8
         // bytes with its terminator, and `text` has 4.
         EXPECT_EQ(oxAPIModRead(handle_, module_, "/device"), OX_SUCCESS) << lastError();
         return oxAPIModNextNode(handle_, module_, text, sizeof text, &type, &chunks);
       },
       "the path '/device'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // A failure before it, so that a call that leaves the text alone shows.
    double ignored = 0;
    ASSERT_EQ(oxAPIGetValueD(handle_, "/dev8000/none", &ignored), OX_WARNING_NOTFOUND);
    // EXPECT lets the remaining rows run after one fails.
    EXPECT_EQ(c.run(), OX_ERROR_LENGTH);
    // For the first row this looks for "is too small for the listing of '/dev8000'"; the words
    // before it are left open.
    EXPECT_THAT(lastError(), HasSubstr("is too small for " + std::string(c.names)));
  }
}

}  // namespace
