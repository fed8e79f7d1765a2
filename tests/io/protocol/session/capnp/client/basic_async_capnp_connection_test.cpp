/*
 * Exercises the asynchronous session connection against a test kernel that records each call and
 * can be told to misbehave. Reading nodes takes two calls: a listing, then a value request for the
 * listed paths, whose single reply stands behind all the events returned. An event decodes its own
 * element only when it is filled, so an error the kernel puts inside a result appears at that
 * point. A broken link or a missing result fails the call itself. In the recorded calls, method 0
 * is a listing, 5 a JSON listing and 1 a value request.
 */
#include "io/protocol/session/capnp/client/basic_async_capnp_connection.hpp"

#include "capnp_client_fixture.hpp"
#include "support/thrown.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvex::capnp_client {
namespace {

TEST_F(CapnpClientTest, ListingsCarryFlagsAndTheClientId) {
  EXPECT_EQ(value(connection_->listNodes("/dev8000/oscs", 0)),
            std::vector<std::string>{"/dev8000/oscs/0/freq"});
  EXPECT_EQ(value(connection_->listNodes("", 1)).size(), 4u);
  const JsonString json = value(connection_->listNodesJson("/dev8000/sigouts", 0x10));
  EXPECT_EQ(json, R"({"/DEV8000/SIGOUTS/0/ON":{"Node":"/DEV8000/SIGOUTS/0/ON"}})");
  // The text ends at a NUL byte.
  EXPECT_EQ(value(connection_->listNodes(std::string("/dev8000/oscs\0/dev8000", 21), 0)).size(), 1u);
  value(connection_->getNodes("/dev8000/oscs", 0));
  value(connection_->getNodes("/dev8000/oscs", 1));
  value(connection_->getNodes("/dev8000/oscs", 6));

  const auto calls = kernel_.calls();
  std::vector<uint32_t> listingFlags;
  for (const auto& call : calls) {
    // getNodes also records value requests, which carry no listing flags or client id, so they are
    // skipped here.
    if (call.method == 0 || call.method == 5) {
      listingFlags.push_back(call.flags);
      ASSERT_EQ(call.clientId.size(), 16u);
      EXPECT_EQ(call.clientId, calls.front().clientId);
    }
  }
  // The last three come from getNodes, which adds 6 to the caller's flags by OR: 0 gives 6, 1
  // gives 7, and 6 stays 6. The ones before are passed on unchanged.
  EXPECT_EQ(listingFlags, (std::vector<uint32_t>{0, 1, 0x10, 0, 6, 7, 6}));
  // The fourth call is the listing whose text had a NUL inside; what followed it never reached the
  // kernel.
  EXPECT_EQ(calls[3].path, "/dev8000/oscs");
  // A random version-4 UUID, variant 10.
  const auto& id = calls.front().clientId;
  // The high four bits of byte 6 hold the version, and the top two bits of byte 8 hold the
  // variant, where binary 10 is 2.
  EXPECT_EQ(id[6] >> 4, 4);
  EXPECT_EQ(id[8] >> 6, 2);
  EXPECT_TRUE(std::equal(id.begin(), id.end(), connection_->clientUuid().data));

  // Another connection object has another id, also for an empty expression.
  auto other = std::make_unique<BasicAsyncCapnpConnection>(rpc_->bootstrap().castAs<orvex_capnp::Session>());
  value(other->listNodes("", 0));
  const auto last = kernel_.calls().back();
  EXPECT_EQ(last.path, "");
  EXPECT_EQ(last.clientId.size(), 16u);
  EXPECT_NE(last.clientId, id);
}

TEST_F(CapnpClientTest, GetReturnsTheReplyForTheCallerToRead) {
  auto reply = value(connection_->get("/dev8000/oscs/0/freq"));
  EXPECT_EQ(doubleFromReply(reply).second, 1.0e6);
  const auto calls = kernel_.calls();
  // A single value request: unlike getNodes, get does not list first, and it sends no client id.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, 1);
  EXPECT_EQ(calls[0].paths, std::vector<std::string>{"/dev8000/oscs/0/freq"});
  EXPECT_TRUE(calls[0].clientId.empty());

  // A kernel error stays inside the reply until it is read.
  kernel_.setFault(KernelFault::errorResults);
  // value() succeeds here because the call itself went well; the exception comes from reading the
  // reply.
  auto failed = value(connection_->get("/dev8000/oscs/0/freq"));
  EXPECT_THAT(testing::thrownBy<ApiServerException>([&] { doubleFromReply(failed); }),
              testing::Threw<ApiServerException>(TestKernel::kErrorCode,
                                                 ::testing::EndsWith("no node /dev8000/oscs/0/freq")));
}

TEST_F(CapnpClientTest, GetNodesGivesOneEventPerNodeInReplyOrder) {
  auto events = value(connection_->getNodes("/dev8000", 0));
  // Lists with the flags that getNodes sends for 0, so both see the same nodes in the same order.
  const auto listed = value(connection_->listNodes("/dev8000", 6));
  ASSERT_EQ(events.size(), listed.size());
  auto record = std::make_unique<OXEvent>();
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(dynamic_cast<CapnProtoLazyNodeEvent&>(*events[i]).index(), i);
    ASSERT_FALSE(events[i]->isEmpty());
    events[i]->fill(*record);
    // A scalar is delivered by one fill, after which the event has nothing more to give.
    EXPECT_TRUE(events[i]->isEmpty());
    EXPECT_EQ(eventPath(*record), upper(listed[i]));
    EXPECT_EQ(record->count, 1u);
    if (listed[i] == "/dev8000/oscs/0/freq") {
      EXPECT_EQ(record->valueType, 32u);
      // The first eight bytes of the record hold the time stamp, so a scalar value starts at byte
      // 8. The string in the branch below starts at byte 12.
      EXPECT_EQ(load<double>(record->data + 8), 1.0e6);
    } else if (listed[i] == "/dev8000/sigouts/0/on") {
      EXPECT_EQ(record->valueType, 33u);
      EXPECT_EQ(load<int64_t>(record->data + 8), 1);
    } else if (listed[i] == "/dev8000/features/devtype") {
      EXPECT_EQ(record->valueType, 38u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->data + 12)), "KT2LI");
    } else {
      EXPECT_EQ(record->valueType, 34u);
      EXPECT_EQ(load<double>(record->data + 16), -0.5);
    }
  }
  const auto calls = kernel_.calls();
  ASSERT_GE(calls.size(), 2u);
  // Call 0 was the listing made by getNodes and call 1 its value request; the test's own listing
  // comes after them.
  EXPECT_EQ(calls[1].method, 1);
  EXPECT_EQ(calls[1].paths, listed);
}

TEST_F(CapnpClientTest, KernelErrorsAndOddRepliesSurfaceWhenEventsAreRead) {
  auto record = std::make_unique<OXEvent>();
  kernel_.setFault(KernelFault::errorResults);
  auto failing = value(connection_->getNodes("/dev8000/oscs", 0));
  ASSERT_EQ(failing.size(), 1u);
  // A marker no reply sets: finding it again after the failed fills shows that they did not touch
  // the record's type.
  record->valueType = 99;
  // Fills twice because a failure must not use the event up; the second attempt has to report the
  // same error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THAT(testing::thrownBy<ApiServerException>([&] { failing[0]->fill(*record); }),
                testing::Threw<ApiServerException>(
                    TestKernel::kErrorCode,
                    ::testing::EndsWith("Extended information: no node /dev8000/oscs/0/freq")));
    EXPECT_FALSE(failing[0]->isEmpty());
  }
  EXPECT_EQ(record->valueType, 99u);

  kernel_.setFault(KernelFault::unknownResultTag);
  auto unknown = value(connection_->getNodes("/dev8000/oscs", 0));
  EXPECT_THAT(testing::thrownBy<OXException>([&] { unknown[0]->fill(*record); }),
              testing::Threw<OXException>("Result::Reader contains an unknown union alternative"));

  kernel_.setFault(KernelFault::unknownValueTag);
  auto unknownValue = value(connection_->getNodes("/dev8000/oscs", 0));
  EXPECT_THROW(unknownValue[0]->fill(*record), OXException);

  // Results, metadata and values without data sections: ok, an int64 0 at time 0.
  kernel_.setFault(KernelFault::shortDataSections);
  auto bare = value(connection_->getNodes("/dev8000/oscs", 0));
  ASSERT_EQ(bare.size(), 1u);
  bare[0]->fill(*record);
  EXPECT_EQ(record->valueType, 33u);
  EXPECT_EQ(eventPath(*record), "/DEV8000/OSCS/0/FREQ");
  EXPECT_EQ(load<uint64_t>(record->data), 0u);
  EXPECT_EQ(load<int64_t>(record->data + 8), 0);
  EXPECT_TRUE(bare[0]->isEmpty());

  // An empty listing still asks for the values of nothing.
  kernel_.setFault(KernelFault::emptyLists);
  EXPECT_TRUE(value(connection_->getNodes("/dev8000", 0)).empty());
  EXPECT_TRUE(value(connection_->listNodes("/dev8000", 0)).empty());
  EXPECT_EQ(kernel_.calls().back().method, 0);
  const auto calls = kernel_.calls();
  // The last call is the listNodes just above, so the one before it is the value request that
  // getNodes sent with no paths.
  EXPECT_EQ(calls[calls.size() - 2].method, 1);
  EXPECT_TRUE(calls[calls.size() - 2].paths.empty());

  kernel_.setFault(KernelFault::nullResults);
  // A missing result makes the call fail, while the faults above stayed hidden until an event was
  // filled.
  EXPECT_THROW(value(connection_->listNodesJson("/dev8000", 0)), ApiInternalException);
  EXPECT_THROW(value(connection_->listNodes("/dev8000", 0)), ApiInternalException);
  EXPECT_THROW(value(connection_->getNodes("/dev8000", 0)), ApiInternalException);

  // One word that declares a million results without content: refused
  // before anyone walks it, not a million events.
  kernel_.setFault(KernelFault::none);
  kernel_.setRawReply([](uint16_t method, capnp::AnyPointer::Reader, capnp::AnyPointer::Builder results) {
    if (method == 0) {
      results.initAs<orvex_capnp::Session::ListNodesResults>().initPaths(1).set(0, "/dev8000/oscs/0/freq");
    } else {
      // A struct with no data and one pointer, to a list of 1,048,576 structs of zero words each.
      // The count costs nothing on the wire, so the reply's size does not give it away.
      results.initAsAnyStruct(0, 1).getPointerSection()[0].initAsListOfAnyStruct(0, 0, 1u << 20);
    }
  });
  EXPECT_THROW(value(connection_->getNodes("/dev8000/oscs", 0)), ApiInternalException);
}

// A listing without its path list is not examined: the values of nothing are asked for.
TEST_F(CapnpClientTest, ListingWithoutPathsAsksForNoValues) {
  kernel_.setRawReply([](uint16_t method, capnp::AnyPointer::Reader, capnp::AnyPointer::Builder results) {
    if (method == 0) {
      // The one pointer is left null, so the path list is absent and not merely empty.
      results.initAsAnyStruct(0, 1);
    } else {
      results.initAs<orvex_capnp::Session::GetValuesResults>().initResults(0);
    }
  });
  EXPECT_TRUE(value(connection_->getNodes("/dev8000", 0)).empty());
  const auto calls = kernel_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].method, 1);
  EXPECT_TRUE(calls[1].paths.empty());
}

TEST_F(CapnpClientTest, BrokenConnectionsResolveWithConnectionErrors) {
  kernel_.setFault(KernelFault::closeMidCall);
  // outcome() keeps the result wrapped, so the test can check first that the failure was carried
  // and not thrown by the wait.
  const auto listing = outcome(connection_->listNodes("/dev8000", 0));
  ASSERT_TRUE(listing.hasException());
  EXPECT_THAT(testing::thrownBy<ApiConnectionException>([&] { listing.unwrap(); }),
              testing::Threw<ApiConnectionException>(0x800C));
  // The session is gone now: every read resolves with the same kind of error.
  EXPECT_THROW(value(connection_->get("/dev8000/oscs/0/freq")), ApiConnectionException);
  EXPECT_THROW(value(connection_->getNodes("/dev8000", 0)), ApiConnectionException);
  EXPECT_THROW(value(connection_->listNodesJson("/dev8000", 0)), ApiConnectionException);
}

TEST(CapnpClientErrors, FailuresWithoutDescriptionGiveEmptyInformation) {
  // returnError<int>() makes a handler that turns a kj exception into a failed result; a
  // DISCONNECTED one becomes an ApiConnectionException. Nothing may follow the label when the
  // description is empty.
  const auto result =
      returnError<int>()(kj::Exception(kj::Exception::Type::DISCONNECTED, "file", 1, kj::heapString("")));
  EXPECT_THAT(testing::thrownBy<ApiConnectionException>([&] { result.unwrap(); }),
              testing::Threw<ApiConnectionException>(::testing::EndsWith("Extended information: ")));
}

TEST_F(CapnpClientTest, UnansweredCallsStayPendingUntilDropped) {
  kernel_.setFault(KernelFault::noAnswer);
  auto pending = connection_->listNodes("/dev8000", 0);
  // A race between the call and a 100 ms timer: false means the timer won. exclusiveJoin cancels
  // the loser, which is how the unanswered call gets dropped.
  auto timed = context_->getTimer()
                   .afterDelay(100 * kj::MILLISECONDS)
                   .then([]() { return false; })
                   .exclusiveJoin(kj::mv(pending).takePromise().then([](auto&&) { return true; }));
  EXPECT_FALSE(timed.wait(waitScope()));
}

// The reply behind lazy events lives with the event loop, not with the
// connection: events stay readable on another thread after the connection
// is gone, and the reply goes on the loop once the last event has.
TEST_F(CapnpClientTest, EventsOutliveTheirConnectionOnAnotherThread) {
  std::vector<uint8_t> bytes(9000000);
  // The bytes vary with their position, modulo 256: index 20 gives 260, stored as 4. Damaged or
  // swapped data would therefore usually show in the final comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
  kernel_.tree().setVector("/dev8000/vec", OX_VECTOR_ELEMENT_UINT8, bytes);
  auto events = value(connection_->getNodes("/dev8000", 0));
  ASSERT_EQ(events.size(), 5u);
  // Dropped before any event is read, so all the decoding below happens without the connection.
  dropConnection();

  std::vector<std::string> paths;
  std::vector<uint8_t> assembled;
  std::thread reader([&]() {
    auto record = std::make_unique<OXEvent>();
    for (auto& event : events) {
      // An event for a large vector stays non-empty until its last block is out, so one event can
      // need several fills.
      while (!event->isEmpty()) {
        event->fill(*record);
        paths.push_back(eventPath(*record));
        if (paths.back() == "/DEV8000/VEC") {
          const auto header = readVectorBlockHeader(record->data);
          // Elements are single bytes here, so the offset must equal what has been assembled so
          // far: blocks arrive in order, without gaps or overlap.
          EXPECT_EQ(header.blockOffset, assembled.size());
          assembled.insert(assembled.end(), vectorBlockElements(record->data),
                           vectorBlockElements(record->data) + header.blockElements);
        }
      }
    }
    // Releases the last events on this thread, so that giving up the reply has to cross over to
    // the loop's thread.
    events.clear();
  });
  // The join blocks the loop's thread, so reading the events cannot depend on the loop turning.
  reader.join();
  // Four scalar nodes with one fill each, and three blocks for the vector.
  EXPECT_EQ(paths.size(), 4u + 3u);
  EXPECT_EQ(assembled, bytes);
  // The custody task ends on the loop.
  for (int turn = 0; turn < 10; ++turn) kj::evalLater([]() {}).wait(waitScope());
}

TEST_F(CapnpClientTest, DroppingTheConnectionKeepsUnreadEvents) {
  auto events = value(connection_->getNodes("/dev8000/oscs", 0));
  dropConnection();
  auto record = std::make_unique<OXEvent>();
  events[0]->fill(*record);
  EXPECT_EQ(load<double>(record->data + 8), 1.0e6);
}

// Each event reads only its own element: a reply of many nodes stays within
// the reply's traversal limit however many events are read.
TEST(CapnpClientLargeReply, TenThousandEventsAreAllReadable) {
  simserver::SimNodeTree tree;
  for (int i = 0; i < 10000; ++i) tree.setDouble("/dev8000/leaves/" + std::to_string(i), i);
  TestKernel kernel(std::move(tree));
  auto context = kj_asio::getThreadLocalExecutionContext();
  auto& ws = context->getWaitScope();
  auto rpc = kj_asio::RpcClient::launch(context->getNetwork(), "127.0.0.1", kernel.port(),
                                        capnp_session::sessionReaderOptions(), 256)
                 .wait(ws);
  BasicAsyncCapnpConnection connection(rpc->bootstrap().castAs<orvex_capnp::Session>());
  auto events = connection.getNodes("/dev8000/leaves", 0).takePromise().wait(ws).unwrap();
  ASSERT_EQ(events.size(), 10000u);
  auto record = std::make_unique<OXEvent>();
  double sum = 0;
  for (auto& event : events) {
    event->fill(*record);
    sum += load<double>(record->data + 8);
  }
  // Leaf i holds the value i, so the sum is 0 + 1 + ... + 9999 = 49,995,000. A leaf skipped or
  // read twice in another's place would change it.
  EXPECT_EQ(sum, 9999.0 * 10000 / 2);
}

TEST(CapnpKernelHeader, ShortOrMissingHeaderNeverStartsTheSession) {
  auto context = kj_asio::getThreadLocalExecutionContext();
  auto& ws = context->getWaitScope();
  {
    TestKernel kernel(smallTree(), KernelHeader::shortThenClose);
    auto launch = kj_asio::RpcClient::launch(context->getNetwork(), "127.0.0.1", kernel.port(),
                                             capnp_session::sessionReaderOptions(), 256);
    // The launch needs the full 256 header bytes. When the kernel closes early it fails with a
    // plain kj::Exception, since no connection object is there yet to translate it.
    EXPECT_THROW(launch.wait(ws), kj::Exception);
  }
  {
    TestKernel kernel(smallTree(), KernelHeader::none);
    auto launch = kj_asio::RpcClient::launch(context->getNetwork(), "127.0.0.1", kernel.port(),
                                             capnp_session::sessionReaderOptions(), 256);
    // With no header and no close there is nothing to report, so the launch just stays pending.
    // The 200 ms timer ends the wait, and false means that it won.
    auto timed = context->getTimer()
                     .afterDelay(200 * kj::MILLISECONDS)
                     .then([]() { return false; })
                     .exclusiveJoin(launch.then([](auto&&) { return true; }));
    EXPECT_FALSE(timed.wait(ws));
  }
}

}  // namespace
}  // namespace orvex::capnp_client
