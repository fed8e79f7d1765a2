/*
 * Drives the client connection's set, transaction, sync and disconnectDevice operations against a
 * test kernel, and checks both what the caller gets back and what the kernel recorded. A set first
 * sends a listing for its path expression and then a write for each path found, so the tests
 * compare recorded calls as well as the node tree. Depending on the SetValueMode, a failure comes
 * back in the result, waits for endTransaction, or goes to the log. The client side moves on only
 * while a test waits on the loop, which the helpers do for every result they take.
 */
#include "capnp_client_fixture.hpp"
#include "support/captured_log.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

namespace orvex::capnp_client {
namespace {

using ::testing::HasSubstr;

// In the fixture's small tree these nodes hold a double, an integer and a string. Several tests
// write a number to the string node because the kernel refuses it, which gives them a dependable
// write failure.
constexpr const char* kFreq = "/dev8000/oscs/0/freq";
constexpr const char* kOn = "/dev8000/sigouts/0/on";
constexpr const char* kDevtype = "/dev8000/features/devtype";
// Method numbers as the kernel records them with each call. The raw reply handler further down
// also uses them to tell a listing from a write.
constexpr uint16_t kListNodesMethod = 0;
constexpr uint16_t kSetValueMethod = 2;
constexpr uint16_t kDisconnectDeviceMethod = 4;

class CapnpSetTest : public CapnpClientTest {
 protected:
  ~CapnpSetTest() noexcept override {}

  // Returns copies in the order the kernel recorded them, so a list taken before further calls
  // stays as it was.
  std::vector<testing::KernelCall> callsOf(uint16_t method) const {
    std::vector<testing::KernelCall> out;
    for (auto& call : kernel_.calls()) {
      if (call.method == method) out.push_back(call);
    }
    return out;
  }

  // Lists attempted writes, including those the kernel refused, since a call is recorded whatever
  // its outcome.
  std::vector<std::string> writtenPaths() const {
    std::vector<std::string> out;
    for (const auto& call : callsOf(kSetValueMethod)) out.push_back(call.path);
    return out;
  }

  // What a failed result carries; empty for success.
  testing::Thrown thrownOf(kj_asio::Hopefully<void>&& result) {
    // Waiting and unwrapping both happen inside the callable, so the failure carried by the result
    // is thrown where thrownBy can catch it.
    return testing::thrownBy([&] { outcome(kj::mv(result)).unwrap(); });
  }
  // Its text, "" for success.
  std::string failureOf(kj_asio::Hopefully<void>&& result) { return thrownOf(kj::mv(result)).what; }

  // Collects over the whole test. A test that looks for the same message twice has to clear it in
  // between, or the first occurrence would satisfy the second check.
  testing::CapturedLog log_;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(CapnpSetTest, PlainSetListsThenWritesEachValueType) {
  EXPECT_EQ(failureOf(connection_->set(kFreq, 2.5e6, SetValueMode::Plain)), "");
  EXPECT_EQ(kernel_.tree().get(kFreq)->d, 2.5e6);
  EXPECT_EQ(failureOf(connection_->set(kOn, int64_t{0}, SetValueMode::Sync)), "");
  EXPECT_EQ(kernel_.tree().get(kOn)->i, 0);
  // The text ends at its first NUL byte.
  EXPECT_EQ(failureOf(connection_->set(kDevtype, std::string("AB\0CD", 5), SetValueMode::Plain)), "");
  // The string was built with an explicit length of 5, so it really holds "AB", a NUL and "CD";
  // only the two bytes before the NUL reach the node.
  EXPECT_EQ(kernel_.tree().get(kDevtype)->bytes, (std::vector<uint8_t>{'A', 'B'}));
  EXPECT_EQ(failureOf(connection_->set("/dev8000/qas/0/rotations/0", std::complex<double>(1.0, 2.0),
                                       SetValueMode::Plain)),
            "");
  EXPECT_EQ(kernel_.tree().get("/dev8000/qas/0/rotations/0")->imag, 2.0);

  // Four sets give four listings and four writes: every set lists its path, even when it names a
  // single leaf.
  const auto listings = callsOf(kListNodesMethod);
  ASSERT_EQ(listings.size(), 4u);
  EXPECT_EQ(listings[0].path, kFreq);
  EXPECT_EQ(listings[0].flags, 14u);
  const auto writes = callsOf(kSetValueMethod);
  ASSERT_EQ(writes.size(), 4u);
  // Plain and Sync writes carry the same option, although one of the four sets was made with Sync.
  for (const auto& write : writes) EXPECT_EQ(write.setOption, 1);
  EXPECT_EQ(writes[0].path, kFreq);
}

TEST_F(CapnpSetTest, VectorsKeepTheirElementTypeAndTextsEndAtNul) {
  // The node starts with element type 5, so the 0 expected after the byte write shows that a write
  // replaces the type along with the data.
  kernel_.tree().setVector("/dev8000/awgs/0/waveform", 5, {});
  const std::vector<uint8_t> bytes{1, 2, 3};
  EXPECT_EQ(failureOf(connection_->set("/dev8000/awgs/0/waveform", bytes, SetValueMode::Plain)), "");
  EXPECT_EQ(kernel_.tree().get("/dev8000/awgs/0/waveform")->elementType, 0);
  EXPECT_EQ(kernel_.tree().get("/dev8000/awgs/0/waveform")->bytes, bytes);

  const double doubles[4] = {1, 2, 3, 4};
  EXPECT_EQ(failureOf(connection_->set("/dev8000/awgs/0/waveform", doubles, OX_VECTOR_ELEMENT_DOUBLE, 4,
                                       SetValueMode::Plain)),
            "");
  EXPECT_EQ(kernel_.tree().get("/dev8000/awgs/0/waveform")->elementType, 5);
  // Four doubles of 8 bytes each make 32 bytes: the count passed to set is in elements, while the
  // node stores bytes.
  EXPECT_EQ(kernel_.tree().get("/dev8000/awgs/0/waveform")->bytes.size(), 32u);

  // The count covers all ten characters, but the NUL at index 3 ends the text, so three bytes are
  // stored.
  const char text[10] = {'a', 'b', 'c', '\0', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(failureOf(connection_->set("/dev8000/awgs/0/waveform", text, OX_VECTOR_ELEMENT_ASCIIZ, 10,
                                       SetValueMode::Plain)),
            "");
  EXPECT_EQ(kernel_.tree().get("/dev8000/awgs/0/waveform")->bytes.size(), 3u);
}

TEST_F(CapnpSetTest, SeveralListedPathsAreWrittenInOrderAndTheFirstOwnFailureIsReturned) {
  const std::string expression = std::string(kFreq) + "," + kDevtype + "," + kOn;
  // An integer cannot be written to the text node in the middle.
  const std::string failure = failureOf(connection_->set(expression, int64_t{3}, SetValueMode::Plain));
  EXPECT_TRUE(contains(failure, "cannot set " + std::string(kDevtype))) << failure;
  // The refused write in the middle does not stop the one after it: all three paths were tried in
  // the order of the expression, and the last node did take the 3.
  EXPECT_EQ(writtenPaths(), (std::vector<std::string>{kFreq, kDevtype, kOn}));
  EXPECT_EQ(kernel_.tree().get(kOn)->i, 3);
  EXPECT_TRUE(log_.contains("Setting of path '" + std::string(kDevtype) + "' failed"));

  // The last path failing is returned as well.
  const std::string last = std::string(kFreq) + "," + kDevtype;
  EXPECT_TRUE(contains(failureOf(connection_->set(last, int64_t{4}, SetValueMode::Sync)), "cannot set"));
}

TEST_F(CapnpSetTest, MissingPathsAreReportedPerModeWithoutWrites) {
  const std::string missing = "/dev8000/nothing";
  const std::string failure = failureOf(connection_->set(missing, 1.0, SetValueMode::Plain));
  EXPECT_TRUE(contains(failure, "Path '" + missing + "'.")) << failure;
  // An asynchronous miss still counts as success for the caller; the log is the place to find it.
  EXPECT_EQ(failureOf(connection_->set(missing, 1.0, SetValueMode::Async)), "");
  EXPECT_TRUE(writtenPaths().empty());
  EXPECT_TRUE(log_.contains("Path '" + missing + "' not found."));

  // A transactional miss is reported by endTransaction alone.
  EXPECT_EQ(failureOf(connection_->set(missing, 1.0, SetValueMode::Transactional)), "");
  EXPECT_THAT(thrownOf(connection_->endTransaction()),
              testing::Threw<ApiNotFoundException>(HasSubstr("Path '" + missing + "'.")));
}

TEST_F(CapnpSetTest, UnknownModeIsRefusedBeforeAnythingIsSent) {
  // Both the call and the wait are inside the callable, so the check holds whether the exception
  // leaves set itself or comes from the promise.
  EXPECT_THAT(testing::thrownBy<kj::Exception>([&] {
                connection_->set(kFreq, 1.0, static_cast<SetValueMode>(4)).takePromise().wait(waitScope());
              }),
              testing::Threw<kj::Exception>(HasSubstr("Unknown SetValueMode")));
  EXPECT_TRUE(kernel_.calls().empty());
  // Nothing was parked: a later plain set sees only its own write.
  EXPECT_EQ(failureOf(connection_->set(kFreq, 1.0, SetValueMode::Plain)), "");
}

// An element type without a size: the binary-message road's length error,
// carried as the set's failure (not a broken promise, which the caller would
// take for a lost connection), and no existence listing goes out.
TEST_F(CapnpSetTest, UnknownVectorElementTypeIsRefusedBeforeAnythingIsSent) {
  kernel_.tree().setVector("/dev8000/awgs/0/waveform", 5, {});
  const double doubles[2] = {1, 2};
  for (const OXVectorElementType_enum type : {9, -1}) {
    // Transactional is included because that mode otherwise holds failures back until
    // endTransaction. Here the refusal has to come from the set itself.
    for (const SetValueMode mode : {SetValueMode::Plain, SetValueMode::Transactional}) {
      EXPECT_THAT(thrownOf(connection_->set("/dev8000/awgs/0/waveform", doubles, type, 2, mode)),
                  testing::Threw<ApiLengthException>(
                      HasSubstr("Unknown vector element type " + std::to_string(type) + ".")));
    }
  }
  EXPECT_TRUE(kernel_.calls().empty());
  EXPECT_EQ(failureOf(connection_->endTransaction()), "") << "nothing was parked";
}

TEST_F(CapnpSetTest, AsynchronousFailuresReachOnlyTheLogOfTheNextPlainSetOrSync) {
  EXPECT_EQ(failureOf(connection_->set(kDevtype, int64_t{1}, SetValueMode::Async)), "");
  EXPECT_EQ(failureOf(connection_->set(kFreq, 7.0, SetValueMode::Plain)), "");
  EXPECT_TRUE(log_.contains("Setting of path '" + std::string(kDevtype) + "' failed"));

  // Without this the message left by the first half would satisfy the check after sync.
  log_.clear();
  EXPECT_EQ(failureOf(connection_->set(kDevtype, int64_t{1}, SetValueMode::Async)), "");
  EXPECT_EQ(failureOf(connection_->set(kOn, int64_t{1}, SetValueMode::Transactional)), "");
  connection_->sync().wait(waitScope());
  EXPECT_TRUE(log_.contains("Setting of path '" + std::string(kDevtype) + "' failed"));
  // sync ended the transaction too.
  EXPECT_EQ(failureOf(connection_->endTransaction()), "");
  // Two asynchronous writes, one plain and one transactional; the refused ones count too.
  EXPECT_EQ(writtenPaths().size(), 4u);
}

TEST_F(CapnpSetTest, TransactionsJoinTheirFailures) {
  EXPECT_TRUE(value(connection_->hasTransactionSupport()));
  // Ending a transaction that was never begun, with nothing collected, is a success.
  EXPECT_EQ(failureOf(connection_->endTransaction()), "");

  // Exactly one failure comes back unchanged.
  value(connection_->beginTransaction());
  // The write will be refused, yet the set reports success: in this mode the failure is kept for
  // endTransaction.
  EXPECT_EQ(failureOf(connection_->set(kDevtype, int64_t{1}, SetValueMode::Transactional)), "");
  EXPECT_EQ(failureOf(connection_->set(kFreq, 1.0, SetValueMode::Transactional)), "");
  EXPECT_THAT(thrownOf(connection_->endTransaction()),
              testing::Threw<ApiServerException>(TestKernel::kErrorCode));

  // Two server failures, over two begins: one joined error, also logged.
  log_.clear();
  value(connection_->beginTransaction());
  EXPECT_EQ(failureOf(connection_->set(kDevtype, int64_t{1}, SetValueMode::Transactional)), "");
  // A second begin only logs a complaint. It does not discard the failure already collected, which
  // is why the error below joins two.
  value(connection_->beginTransaction());
  EXPECT_EQ(failureOf(connection_->set(kDevtype, 2.0, SetValueMode::Transactional)), "");
  EXPECT_TRUE(log_.contains("Previous transaction wasn't finalized!"));
  const testing::Thrown joined = thrownOf(connection_->endTransaction());
  EXPECT_THAT(joined, testing::Threw<ApiServerException>(
                          0x8000, HasSubstr("Transaction failed for several paths: \nException: ")));
  // One line break follows the heading and at least one more separates the two failures.
  EXPECT_GE(std::count(joined.what.begin(), joined.what.end(), '\n'), 2) << joined.what;
  EXPECT_TRUE(log_.contains("Transaction failed for several paths: "));

  // A miss among several failures names only the missing paths.
  EXPECT_EQ(failureOf(connection_->set("/dev8000/none", 1.0, SetValueMode::Transactional)), "");
  // The refused write is a server failure, but the miss decides the exception type, and the text
  // ends with the missing path, so the server failure is not appended.
  EXPECT_EQ(failureOf(connection_->set(kDevtype, int64_t{1}, SetValueMode::Transactional)), "");
  EXPECT_THAT(thrownOf(connection_->endTransaction()),
              testing::Threw<ApiNotFoundException>(::testing::EndsWith("Path '/dev8000/none'.")));
}

TEST_F(CapnpSetTest, WriteFaultsBecomeFailuresOfTheSet) {
  kernel_.setFault(KernelFault::nullResults);
  // The listing itself answers without paths: not found.
  EXPECT_TRUE(contains(failureOf(connection_->set(kFreq, 1.0, SetValueMode::Plain)), "Path '"));

  kernel_.setFault(KernelFault::none);
  // The listing has to name one path, or the set would end as not found before any write. The
  // write's reply then lacks its outcome, which surfaces as an internal error rather than as
  // success.
  kernel_.setRawReply([](uint16_t method, capnp::AnyPointer::Reader, capnp::AnyPointer::Builder results) {
    if (method == kListNodesMethod) {
      results.initAs<orvex_capnp::Session::ListNodesResults>().initPaths(1).set(0, kFreq);
    } else {
      results.initAs<orvex_capnp::Session::SetValueResults>();  // no outcome
    }
  });
  EXPECT_THAT(thrownOf(connection_->set(kFreq, 1.0, SetValueMode::Plain)),
              testing::Threw<ApiInternalException>(0x800F));
  kernel_.setRawReply({});
}

TEST_F(CapnpSetTest, BrokenConnectionsRejectTheCheckAndFailTheWrites) {
  kernel_.setFault(KernelFault::closeMidCall);
  // The promise itself is rejected here, unlike a refused write, so waiting throws before there is
  // a result to unwrap. The disconnectDevice call on the same broken connection instead yields a
  // result that carries the failure.
  EXPECT_THROW(connection_->set(kFreq, 1.0, SetValueMode::Plain).takePromise().wait(waitScope()),
               kj::Exception);
  EXPECT_FALSE(outcome(connection_->disconnectDevice()).hasValue());
}

TEST_F(CapnpSetTest, DisconnectDeviceSendsNoParameters) {
  EXPECT_TRUE(outcome(connection_->disconnectDevice()).hasValue());
  EXPECT_EQ(callsOf(kDisconnectDeviceMethod).size(), 1u);
}

}  // namespace
}  // namespace orvex::capnp_client
