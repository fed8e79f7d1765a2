/*
 * Checks the text side of discovery: writing requests as compact JSON, reading records back out of
 * JSON objects, and turning received datagrams into one ordered result. The reader tests wrap
 * literal JSON in an object and compare single fields, mostly to pin down what odd input becomes.
 * The collection tests work a layer higher: a request's id and list mask decide which datagrams,
 * and which of their lists, are kept. The last test joins the collections of several sockets into
 * one run. Datagrams are plain strings here, so no socket is opened.
 */
#include "io/discovery/discovery_collection.hpp"
#include "io/discovery/discovery_messages.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <functional>
#include <regex>
#include <string>

namespace orvex {
namespace {

// Returns by value because the parsed document is a temporary. Text that is malformed or holds
// something other than an object throws, so a mistyped literal ends the test instead of reading as
// an empty record.
boost::json::object object(const std::string& text) { return boost::json::parse(text).as_object(); }

// The mask decides which lists appear, not the names handed in: "dev1" is left out as devices were
// not asked for, while the servers list is written even though it is empty. The comparison is on
// the exact text, so member order and the absence of spaces count too.
TEST(DiscoveryRequestText, ServersOnlyIsCompactWithVersionAsString) {
  const DiscoveryRequest request = makeDiscoveryRequest(kDiscoveryListServers, {"dev1"}, {}, "host-1");
  EXPECT_EQ(writeDiscoveryRequest(request),
            R"({"request":"ox-discovery-request","version":"3","id":"host-1","servers":[]})");
}

TEST(DiscoveryRequestText, ListsAreWrittenByMaskWithoutEmptyEntries) {
  // Empty names are dropped from both lists: three device entries leave two, and two server
  // entries leave one.
  DiscoveryRequest request = makeDiscoveryRequest(kDiscoveryListDevices | kDiscoveryListServers,
                                                  {"dev1", "", "dev2"}, {"", "s1"}, "i");
  // This member is written only in the text of the request that sets it, and as a string, like the
  // version.
  request.header.minDiscoveryVersion = 2;
  EXPECT_EQ(writeDiscoveryRequest(request),
            R"({"request":"ox-discovery-request","version":"3","id":"i","minDiscoveryVersion":"2",)"
            R"("devices":["dev1","dev2"],"servers":["s1"]})");
  // With mask 0 neither list member is written, although names were given for both.
  EXPECT_EQ(writeDiscoveryRequest(makeDiscoveryRequest(0, {"dev1"}, {"s"}, "i")),
            R"({"request":"ox-discovery-request","version":"3","id":"i"})");
}

// The fixed 4 is the UUID's version digit and [89ab] its variant digit. regex_match must cover the
// whole id, so nothing may follow the UUID, and two calls with the same host must still differ.
TEST(DiscoveryRequestText, IdIsHostAndFreshVersion4Uuid) {
  const std::regex shape("myhost-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = makeDiscoveryRequestId("myhost");
  const std::string b = makeDiscoveryRequestId("myhost");
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_TRUE(std::regex_match(b, shape)) << b;
  EXPECT_NE(a, b);
}

// One row of the integer table. The member is read into a device and a server alike, and the field
// function picks the one that matters, so a single table covers both record types. The 64-bit
// expectation holds both the largest unsigned 32-bit value and INT64_MIN unchanged.
struct IntegerCase {
  const char* member;  // one JSON member, as text
  std::function<std::int64_t(const DiscoveredDevice&, const DiscoveredServer&)> field;
  std::int64_t expected;
};

std::int64_t port(const DiscoveredDevice&, const DiscoveredServer& s) { return s.port; }
std::int64_t flags(const DiscoveredDevice& d, const DiscoveredServer&) { return d.statusFlags; }
std::int64_t minServRev(const DiscoveredDevice& d, const DiscoveredServer&) { return d.minServRev; }
std::int64_t lastRefresh(const DiscoveredDevice& d, const DiscoveredServer&) { return d.lastRefresh; }

// Strings and JSON numbers follow different rules. A string must be an optional sign and digits
// throughout and fit the field, otherwise it gives 0; a number is cut to the field's low bits. So
// "70000" gives port 0, but 70000 gives 70000 - 65536 = 4464. Doubles, booleans and null give 0.
// For minServRev, a result of 0 is then turned into -1.
TEST(DiscoveryRecords, IntegerRule) {
  const IntegerCase cases[] = {
      {R"("port":"8004")", port, 8004},
      {R"("port":8004)", port, 8004},
      {R"("port":"+8004")", port, 8004},
      {R"("port":"70000")", port, 0},             // too wide for the field
      {R"("port":70000)", port, 70000 & 0xFFFF},  // numbers keep their low bits
      {R"("port":"-1")", port, 65535},            // negated in the field's width
      {R"("port":"80a")", port, 0},
      {R"("port":" 80")", port, 0},
      {R"("port":"")", port, 0},
      {R"("port":"-")", port, 0},
      {R"("port":80.0)", port, 0},
      {R"("port":true)", port, 0},
      {R"("port":null)", port, 0},
      {R"("statusFlags":"4294967295")", flags, 4294967295},
      {R"("statusFlags":"4294967296")", flags, 0},
      {R"("statusFlags":-1)", flags, 4294967295},
      {R"("statusFlags":18446744073709551615)", flags, 0},  // beyond the signed 64-bit range
      {R"("statusFlags":4294967297)", flags, 1},
      {R"("minServRev":"0")", minServRev, -1},
      {R"("minServRev":0)", minServRev, -1},
      {R"("minServRev":"-5")", minServRev, -5},
      {R"("minServRev":"-2147483648")", minServRev, -2147483648LL},
      {R"("minServRev":"2147483648")", minServRev, -1},  // does not fit: 0, and 0 reads as -1
      {R"("minServRev":23000)", minServRev, 23000},
      {R"("lastRefresh":9007199254740993)", lastRefresh, 9007199254740993LL},
      {R"("lastRefresh":"-9223372036854775808")", lastRefresh, INT64_MIN},
  };
  for (const IntegerCase& c : cases) {
    const std::string text = std::string("{") + c.member + "}";
    const DiscoveredDevice device = readDiscoveredDevice(object(text));
    const DiscoveredServer server = readDiscoveredServer(object(text));
    EXPECT_EQ(c.field(device, server), c.expected) << c.member;
  }
  // A missing member ends up like a zero one: -1 for minServRev, 0 for the flags.
  const DiscoveredDevice empty = readDiscoveredDevice(object("{}"));
  EXPECT_EQ(empty.minServRev, -1);
  EXPECT_EQ(empty.statusFlags, 0u);
}

// A string is true only when it reads as 1, with an optional plus and leading zeros; "2" and "-1"
// are false. An integer is true when it is not zero, so 5 and -3 count. The JSON literal true is
// neither, and reads as false.
TEST(DiscoveryRecords, BooleanRule) {
  const std::pair<const char*, bool> cases[] = {
      {R"("1")", true},     {R"("+1")", true},  {R"("001")", true}, {R"("+001")", true},
      {"5", true},          {"-3", true},       {R"("0")", false},  {R"("2")", false},
      {R"("true")", false}, {R"("-1")", false}, {R"("")", false},   {R"("1 ")", false},
      {"true", false},      {"0", false},       {"1.0", false},     {"null", false},
  };
  // The values are raw JSON and bring their own quotes: the first row becomes {"available":"1"},
  // the row with 5 becomes {"available":5}.
  for (const auto& [value, expected] : cases) {
    const std::string text = std::string(R"({"available":)") + value + "}";
    EXPECT_EQ(readDiscoveredDevice(object(text)).available, expected) << value;
  }
}

// The owner "none" becomes empty in either spelling, but the status is replaced only for the exact
// text "free"; "Free" stays. Interface names ignore case, and " 1gbe " shows that blanks around
// them do not matter. USB gives 1 and pcie 8; the other three entries add only 16 between them.
TEST(DiscoveryRecords, DeviceTextsAndInterfaces) {
  const DiscoveredDevice d = readDiscoveredDevice(object(R"({
      "serial": 1234, "type": "KT2LI", "owner": "NONE", "status": "free",
      "interfaces": ["USB", "pcie", "none", "wifi", 7], "connected": " 1gbe ",
      "connectedServerUid": "srv-1", "options": "AWG\nPID", "unknown": {"x": 1}})"));
  EXPECT_EQ(d.serial, "");  // not a string
  EXPECT_EQ(d.type, "KT2LI");
  EXPECT_EQ(d.owner, "");
  EXPECT_EQ(d.status, "Available");
  EXPECT_EQ(d.interfaces, (std::set<DeviceInterface>{1, 8, 16}));
  EXPECT_EQ(d.connected, 2u);
  EXPECT_TRUE(d.isConnected());
  EXPECT_EQ(d.connectedServerUid, "srv-1");
  EXPECT_EQ(d.options, "AWG\nPID");

  // A string in place of the interfaces array gives an empty set, even when it names a known
  // interface. Without a "connected" member the device counts as not connected.
  const DiscoveredDevice other =
      readDiscoveredDevice(object(R"({"owner": "None", "status": "Free", "interfaces": "USB"})"));
  EXPECT_EQ(other.owner, "");
  EXPECT_EQ(other.status, "Free");
  EXPECT_TRUE(other.interfaces.empty());
  EXPECT_FALSE(other.isConnected());
  EXPECT_EQ(readDiscoveredDevice(object(R"({"owner": "alice"})")).owner, "alice");
}

// The two lists treat wrong elements differently: an address that is no string keeps its place as
// an empty text, whereas a device that is no object vanishes, so positions in devices need not
// match the JSON.
TEST(DiscoveryRecords, ServerListsAndNestedDevices) {
  const DiscoveredServer s = readDiscoveredServer(object(R"({
      "uid": "u", "type": "DataServer", "addresses": ["a", 1, "b"], "serverVersion": "23.2",
      "minClientRev": "41000", "apiVersion": 6,
      "devices": [{"serial": "dev1"}, "junk", [1], {"serial": "dev2"}]})"));
  EXPECT_EQ(s.addresses, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(s.minClientRev, 41000u);
  EXPECT_EQ(s.apiVersion, 6u);
  ASSERT_EQ(s.devices.size(), 2u);  // elements that are no objects are left out
  EXPECT_EQ(s.devices[1].serial, "dev2");
  EXPECT_TRUE(isDataServer(s));
  EXPECT_FALSE(isDataServer(readDiscoveredServer(object(R"({"type": "broker"})"))));
  EXPECT_TRUE(readDiscoveredServer(object(R"({"devices": {"serial": "dev1"}})")).devices.empty());
}

// The header's version is read more loosely than record integers, but fails harder. Leading blanks
// and trailing text are accepted, so " +4x" gives 4, and 4294967299 = 2^32 + 3 wraps to 3. A
// version that is absent or no string gives 0. Type names must match in case.
TEST(DiscoveryRecords, HeaderTypeAndVersion) {
  const std::pair<const char*, DiscoveryMessageType> types[] = {
      {R"("ox-discovery-request")", DiscoveryMessageType::request},
      {R"("ox-discovery-answer")", DiscoveryMessageType::answer},
      {R"("ox-discovery-identify")", DiscoveryMessageType::identify},
      {R"("OX-DISCOVERY-ANSWER")", DiscoveryMessageType::none},
      {"2", DiscoveryMessageType::none},
  };
  for (const auto& [value, expected] : types) {
    const std::string text = std::string(R"({"request":)") + value + "}";
    EXPECT_EQ(readDiscoveryHeader(object(text)).type, expected) << value;
  }

  const std::pair<const char*, std::uint32_t> versions[] = {
      {R"("2")", 2}, {R"("4")", 4}, {R"(" +4x")", 4},       {R"("-1")", 0xFFFFFFFFu},
      {"3", 0},      {"null", 0},   {R"("4294967299")", 3},  // kept in its low 32 bits
  };
  for (const auto& [value, expected] : versions) {
    const std::string text = std::string(R"({"version":)") + value + "}";
    EXPECT_EQ(readDiscoveryHeader(object(text)).version, expected) << value;
  }
  EXPECT_EQ(readDiscoveryHeader(object("{}")).version, 0u);
  // Strings without a leading number, or beyond 64 bits, throw instead of giving 0. The last text
  // shows that a bad minDiscoveryVersion is enough, even beside a good version.
  for (const char* bad :
       {R"({"version":"three"})", R"({"version":""})", R"({"version":"-"})",
        R"({"version":"99999999999999999999"})", R"({"version":"3","minDiscoveryVersion":"x"})"}) {
    EXPECT_THROW(readDiscoveryHeader(object(bad)), OXException) << bad;
  }
  const DiscoveryHeader h = readDiscoveryHeader(
      object(R"({"id":"x","origin":"10.1.2.3","minDiscoveryVersion":"2","version":"3"})"));
  EXPECT_EQ(h.id, "x");
  EXPECT_EQ(h.origin, "10.1.2.3");
  EXPECT_EQ(h.minDiscoveryVersion, 2u);
}

// JSON forbids raw line breaks inside strings, so those between paired quotes become a backslash
// and n. Breaks outside quotes are legal white space and stay.
TEST(DiscoveryRecords, EscapeNewlinesInQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"a\":\"x\ny\"}", "{\"a\":\"x\\ny\"}"},
      {"{\n\"a\":\n\"x\n\ny\"\n}", "{\n\"a\":\n\"x\\n\\ny\"\n}"},
      {"\"a\"\n\"b\nc", "\"a\"\n\"b\nc"},  // an unpaired last quote opens nothing
      {"no quotes\n", "no quotes\n"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(escapeNewlinesInQuotes(in), out) << in;
  }
}

// The argument is a bit mask, with names joined in rising bit order: 3 = 1 + 2 gives USB, then
// 1GbE.
TEST(DiscoveryRecords, InterfacesText) {
  EXPECT_EQ(interfacesText(0), "");
  EXPECT_EQ(interfacesText(8), "PCIe");
  EXPECT_EQ(interfacesText(3), "USB,1GbE");
}

// Collection of the datagrams of one socket.
class DiscoveryCollect : public ::testing::Test {
 protected:
  // Built anew for each test, so a test may change its lists without affecting another. Answers
  // must carry the same id to be collected.
  DiscoveryRequest request = makeDiscoveryRequest(kDiscoveryListServers, {}, {}, "run-1");

  // The servers argument is raw JSON, and extra is spliced in before it, so a non-empty extra must
  // end with its own comma. Every answer also carries device devA, whether or not devices were
  // asked for.
  static std::string answer(const std::string& id, const std::string& servers,
                            const std::string& extra = "") {
    return R"({"request":"ox-discovery-answer","version":"3","id":")" + id + R"(",)" + extra +
           R"("servers":)" + servers + R"(,"devices":[{"serial":"devA"}]})";
  }

  std::vector<std::string> uids(const DiscoveryCollection& c) {
    std::vector<std::string> result;
    for (const auto& s : c.servers) result.push_back(s.uid);
    return result;
  }
};

// Each server's own address list is replaced by the single source address: the origin if the
// datagram names one, otherwise the sender. Servers keep the order of the datagrams and, inside
// one, of its list.
TEST_F(DiscoveryCollect, SourceIsOriginElseSender) {
  const std::deque<ReceivedDatagram> received{
      {"127.0.0.1", answer("run-1", R"([{"uid":"b","addresses":["x","y"]}])", R"("origin":"10.9.9.9",)")},
      {"127.0.0.1", answer("run-1", R"([{"uid":"a","addresses":["x"]},{"uid":"c"}])")},
  };
  const DiscoveryCollection c = collectDiscoveryAnswers(request, received);
  ASSERT_EQ(uids(c), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(c.servers[0].addresses, (std::vector<std::string>{"10.9.9.9"}));
  EXPECT_EQ(c.servers[1].addresses, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(c.servers[2].addresses, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_TRUE(c.devices.empty());  // the request did not ask for devices
}

TEST_F(DiscoveryCollect, DevicesOnlyWhenAskedFor) {
  // The answer still lists server "a"; it is the request's mask that keeps it out of the result.
  request.lists = kDiscoveryListDevices;
  const std::deque<ReceivedDatagram> received{{"127.0.0.5", answer("run-1", R"([{"uid":"a"}])")}};
  const DiscoveryCollection c = collectDiscoveryAnswers(request, received);
  EXPECT_TRUE(c.servers.empty());
  ASSERT_EQ(c.devices.size(), 1u);
  EXPECT_EQ(c.devices[0].serial, "devA");
  EXPECT_EQ(c.devices[0].address, "127.0.0.5");
}

TEST_F(DiscoveryCollect, BadAndForeignDatagramsAreDroppedOthersKept) {
  // Forty arrays inside the object make 41 levels, more than the 32 that Boost.JSON parses by
  // default.
  std::string deep = R"({"request":"ox-discovery-answer","version":"3","id":"run-1","x":)";
  for (int i = 0; i < 40; ++i) deep += "[";
  for (int i = 0; i < 40; ++i) deep += "]";
  deep += "}";
  // The rejects come first, so the answers behind them prove that a failure costs only its own
  // datagram. They fail by id, by message type, by syntax, by a top level that is no object, by an
  // unreadable version or by depth. Versions 2 and 4 are kept although the request says 3.
  const std::deque<ReceivedDatagram> received{
      {"127.0.0.1", answer("run-2", R"([{"uid":"other-run"}])")},
      {"127.0.0.1",
       R"({"request":"ox-discovery-request","version":"3","id":"run-1","servers":[{"uid":"req"}]})"},
      {"127.0.0.1",
       R"({"request":"ox-discovery-identify","version":"3","id":"run-1","servers":[{"uid":"idf"}]})"},
      {"127.0.0.1", "{not json"},
      {"127.0.0.1", R"({"request":"ox-discovery-answer","version":"3","id":"run-1",})"},  // trailing comma
      {"127.0.0.1", R"(["ox-discovery-answer"])"},
      {"127.0.0.1",
       R"({"request":"ox-discovery-answer","version":"v3","id":"run-1","servers":[{"uid":"badver"}]})"},
      {"127.0.0.1", deep},
      // The version as a JSON number reads as 0: such an answer is still used.
      {"127.0.0.1",
       R"({"request":"ox-discovery-answer","version":3,"id":"run-1","servers":[{"uid":"old"}]})"},
      {"127.0.0.1", answer("run-1", "[{\"uid\":\"multi\nline\"}]")},
      {"127.0.0.1",
       R"({"request":"ox-discovery-answer","version":"2","id":"run-1","servers":[{"uid":"v2"}]})"},
      {"127.0.0.1",
       R"({"request":"ox-discovery-answer","version":"4","id":"run-1","servers":[{"uid":"v4"}]})"},
  };
  EXPECT_EQ(uids(collectDiscoveryAnswers(request, received)),
            (std::vector<std::string>{"old", "multi\nline", "v2", "v4"}));
}

TEST(DiscoveryMerge, LoopbackBlocksFirstInReverseOpeningOrder) {
  // Each name becomes both a server and a device, so one expected list can check that both are
  // merged in the same order.
  auto block = [](std::initializer_list<const char*> names) {
    DiscoveryCollection c;
    for (const char* n : names) {
      DiscoveredServer s;
      s.uid = n;
      c.servers.push_back(s);
      DiscoveredDevice d;
      d.serial = n;
      c.devices.push_back(d);
    }
    return c;
  };
  DiscoveryCollection run;
  // Other blocks are appended, while a loopback block goes to the front whole, keeping its inner
  // order: e1 e2, then l1 e1 e2, then l1 e1 e2 e3, and finally l2a l2b l1 e1 e2 e3.
  mergeDiscoveryCollection(run, block({"e1", "e2"}), false);
  mergeDiscoveryCollection(run, block({"l1"}), true);
  mergeDiscoveryCollection(run, block({"e3"}), false);
  mergeDiscoveryCollection(run, block({"l2a", "l2b"}), true);
  std::vector<std::string> servers;
  std::vector<std::string> devices;
  for (const auto& s : run.servers) servers.push_back(s.uid);
  for (const auto& d : run.devices) devices.push_back(d.serial);
  const std::vector<std::string> expected{"l2a", "l2b", "l1", "e1", "e2", "e3"};
  EXPECT_EQ(servers, expected);
  EXPECT_EQ(devices, expected);
}

}  // namespace
}  // namespace orvex
