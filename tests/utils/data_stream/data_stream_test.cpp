// The push links of data streams: values through connected sources,
// dropped by unconnected and disconnected ones, reconnection, and the order
// in which a chain's scoped connections release what they keep alive.

#include "utils/data_stream/scoped_connection.hpp"
#include "utils/data_stream/source.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::data_stream {
namespace {

// A value that reports its destruction, to tell a dropped value from one
// that reached a sink.
struct Tracked {
  // A null log is allowed and makes the destructor silent.
  Tracked(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
  std::vector<std::string>* log;
  std::string name;
  ~Tracked() {
    if (log) log->push_back("destroyed " + name);
  }
};
using TrackedPtr = std::unique_ptr<Tracked>;

TrackedPtr tracked(std::vector<std::string>& log, const std::string& name) {
  return std::make_unique<Tracked>(&log, name);
}

// The sink takes its value by value, so the value dies once the sink is done with it: the "sink"
// entry precedes the "destroyed" one. The log is held by reference and must outlive the
// connection.
auto recordingSink(std::vector<std::string>& log) {
  return [&log](TrackedPtr value) { log.push_back("sink " + value->name); };
}

TEST(DataStream, UnconnectedAndDisconnectedSourcesDropTheirValues) {
  std::vector<std::string> log;
  SourceDefinition<TrackedPtr> source;
  source.emit(tracked(log, "a"));
  EXPECT_EQ(log, (std::vector<std::string>{"destroyed a"}));

  log.clear();
  // The scoped connection needs a name: a discarded temporary would disconnect at the end of this
  // statement, and "b" would be dropped like "a".
  ScopedConnection link = source.state().connect(detail::makeConnection<TrackedPtr>(recordingSink(log)), {});
  source.emit(tracked(log, "b"));
  EXPECT_EQ(log, (std::vector<std::string>{"sink b", "destroyed b"}));

  log.clear();
  source.state().connection->disconnect();
  source.state().connection->disconnect();  // a second time changes nothing
  source.emit(tracked(log, "c"));
  EXPECT_EQ(log, (std::vector<std::string>{"destroyed c"}));
}

TEST(DataStream, ReconnectingKeepsOnlyTheNewLink) {
  std::vector<std::string> first, second;
  SourceDefinition<TrackedPtr> source;
  // Holding the connection here as well lets the test push into it directly after the source has
  // moved on to another.
  auto firstConnection = detail::makeConnection<TrackedPtr>(recordingSink(first));
  {
    ScopedConnection oldLink = source.state().connect(firstConnection, {});
    ScopedConnection newLink =
        source.state().connect(detail::makeConnection<TrackedPtr>(recordingSink(second)), {});
    // Destructions are logged apart from the sinks, so first and second hold nothing but "sink"
    // entries.
    std::vector<std::string> values;
    source.emit(tracked(values, "x"));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, (std::vector<std::string>{"sink x"}));
    // The replaced connection was not told to disconnect.
    firstConnection->push(tracked(values, "direct"));
    EXPECT_EQ(first, (std::vector<std::string>{"sink direct"}));
  }
  // Its scoped connection did disconnect it on the way out, since this test
  // still kept it alive.
  std::vector<std::string> values;
  // The size stays 1 because the sink is no longer called; the value is destroyed without reaching
  // it.
  firstConnection->push(tracked(values, "late"));
  EXPECT_EQ(first.size(), 1u);
  EXPECT_EQ(values, (std::vector<std::string>{"destroyed late"}));
}

TEST(DataStream, ASinkThatThrowsReachesTheProducerAndTheLinkStays) {
  SourceDefinition<int> source;
  int received = 0;
  ScopedConnection link = source.state().connect(detail::makeConnection<int>([&](int v) {
                                                   if (v < 0) throw std::runtime_error("refused");
                                                   received += v;
                                                 }),
                                                 {});
  // The sink throws before it adds, so received is still 0 here and the 2 checked below comes from
  // the second value alone.
  EXPECT_THROW(source.emit(-1), std::runtime_error);
  source.emit(2);
  EXPECT_EQ(received, 2);
}

// Logs its bare name when destroyed, which makes the release order of a keep-alive list visible.
// Unlike Tracked it has no null check, so it must be given a log that outlives it.
struct Marker {
  Marker(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
  std::vector<std::string>* log;
  std::string name;
  ~Marker() { log->push_back(name); }
};

TEST(DataStream, KeepAliveIsReleasedFrontFirstAfterTheDisconnect) {
  std::vector<std::string> log;
  SourceDefinition<int> source;
  KeepAlive list;
  // Pushing to the front reverses the order: C, B, A leaves the list as A, B, C, and releasing it
  // from the front logs the names in that order.
  for (const char* name : {"C", "B", "A"}) list.push_front(std::make_shared<Marker>(&log, name));
  {
    ScopedConnection link = source.state().connect(
        detail::makeConnection<int>([&](int) { log.push_back("pushed"); }), std::move(list));
    source.emit(1);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"pushed", "A", "B", "C"}));
  source.emit(2);  // disconnected first
  // Four entries are the one push and the three markers; a second "pushed" would make five.
  EXPECT_EQ(log.size(), 4u);
}

TEST(DataStream, AssignmentReleasesThePreviousLinkWithoutDisconnectingIt) {
  std::vector<std::string> log;
  SourceDefinition<int> source;
  KeepAlive list;
  list.push_front(std::make_shared<Marker>(&log, "old stage"));
  ScopedConnection link = source.state().connect(
      detail::makeConnection<int>([&](int) { log.push_back("pushed"); }), std::move(list));
  // Assigning over a link drops its keep-alive list at once but leaves the source connected,
  // whereas destroying the link would also disconnect. Code that wants the flow to stop cannot
  // rely on assignment.
  link = ScopedConnection();
  EXPECT_EQ(log, (std::vector<std::string>{"old stage"}));
  source.emit(1);
  EXPECT_EQ(log.back(), "pushed") << "the link was only let go";

  ScopedConnection moved(std::move(link));
  EXPECT_FALSE(link.connected());
}

TEST(DataStream, AScopedConnectionOfAGoneConnectionOnlyReleasesItsList) {
  std::vector<std::string> log;
  KeepAlive list;
  list.push_front(std::make_shared<Marker>(&log, "stage"));
  // The pointer lets the scoped connection outlive the source's block and be destroyed at a chosen
  // point, so that the release of its list can be checked on its own.
  std::unique_ptr<ScopedConnection> link;
  {
    SourceDefinition<int> source;
    link = std::make_unique<ScopedConnection>(
        source.state().connect(detail::makeConnection<int>([](int) {}), std::move(list)));
  }
  // The connection went away with its source, so the scoped connection does not keep it alive; it
  // notices the loss and still holds its list until the reset.
  EXPECT_FALSE(link->connected());
  link.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"stage"}));
}

// Two stages built by the link pattern: the chain lives as long as the last
// scoped connection, and its stages are cut off before they go.
TEST(DataStream, AChainPushesThroughEveryStageAndFallsWithItsLastLink) {
  struct Doubler {
    explicit Doubler(std::vector<std::string>* l) : log(l) {}
    SourceDefinition<int> output;
    std::vector<std::string>* log;
    ~Doubler() { log->push_back("doubler gone"); }
  };
  std::vector<std::string> log;
  SourceDefinition<int> producer;
  auto doubler = std::make_shared<Doubler>(&log);
  SourceHandle<int> handle{&producer.state(), {}};
  // The stage's function captures a raw pointer, which leaves the keep-alive list as the only
  // owner once doubler is moved into it. A shared pointer in the capture would be a second owner
  // and could keep the stage alive after the list is gone. The raw pointer has to be taken before
  // that move, which leaves doubler null.
  Doubler* stage = doubler.get();
  SourceHandle<int> out = connectStage<int, int>(
      std::move(handle), [stage](int v) { stage->output.emit(2 * v); }, stage->output.state());
  out.keepAlive.push_front(std::move(doubler));
  int received = 0;
  // The state that out points to lives inside the Doubler, so the list that owns the stage moves
  // into the last link and keeps both valid for as long as that link exists.
  auto last = std::make_unique<ScopedConnection>(out.state->connect(
      detail::makeConnection<int>([&](int v) { received = v; }), std::move(out.keepAlive)));
  // 21 enters the stage, which emits 2 * 21 = 42 into the final sink.
  producer.emit(21);
  EXPECT_EQ(received, 42);
  // Resetting the last link releases the list and with it the Doubler. From then on the raw
  // pointer in the stage's function dangles, so the next value must not reach that function;
  // received staying 42 instead of becoming 2 shows that nothing came through.
  last.reset();
  EXPECT_EQ(log, (std::vector<std::string>{"doubler gone"}));
  producer.emit(1);  // the producer's link was cut
  EXPECT_EQ(received, 42);
}

}  // namespace
}  // namespace orvex::data_stream
