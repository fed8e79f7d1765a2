/*
 * Checks how Cap'n Proto replies and streamed values become C++ values and OXEvent records. Most
 * tests build a message in memory, hand its reader to one conversion function and compare the
 * result or the exact exception text. For events, a StreamValueView wraps one value, and
 * fillEventFromQueue packs a run of such views into one event and returns how many it used up.
 * Large vectors take several events, which the tests put together again with the node model's own
 * vector reader. Readers and views point into their message, so the message has to outlive them.
 */
#include "io/protocol/session/capnp/client/server_value_conversion.hpp"

#include "io/protocol/capnp/session/session_protocol.hpp"
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "oxInterface/oxCore/signals/CoreVectorData.hpp"
#include "support/captured_log.hpp"
#include "support/hex_bytes.hpp"
#include "support/thrown.hpp"
#include "utils/vector/vector_element_type.hpp"

#include <capnp/message.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvex::capnp_client {
namespace {

using namespace orvex_capnp;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::Threw;
using testing::thrownBy;

// One AnnotatedValue in a message of its own.
class Annotated {
 public:
  explicit Annotated(std::function<void(Value::Builder)> fill, std::string path = "/dev8000/node",
                     uint64_t timestamp = 77) {
    auto root = message_.initRoot<AnnotatedValue>();
    root.initMetadata().setTimestamp(timestamp);
    root.getMetadata().setPath(path);
    // With an empty function the value is left unset, which is how a test gets a record with
    // metadata but no value.
    if (fill) fill(root.initValue());
  }
  // The reader refers to this object's message and is good only while the object lives.
  AnnotatedValue::Reader reader() { return message_.getRoot<AnnotatedValue>().asReader(); }

 private:
  capnp::MallocMessageBuilder message_;
};

// An event embeds a data area of 4 MiB, too large to put on the stack without risk.
std::unique_ptr<OXEvent> makeEvent() { return std::make_unique<OXEvent>(); }

// A flat message from its bytes in hex; a partial last word is dropped.
kj::Array<capnp::word> wordsOfHex(const std::string& hex) {
  const std::string bytes = orvex::testing::fromHex(hex);
  // The division rounds down, so 20 bytes of input would give two words of 8 bytes.
  auto words = kj::heapArray<capnp::word>(bytes.size() / sizeof(capnp::word));
  std::memcpy(words.begin(), bytes.data(), words.size() * sizeof(capnp::word));
  return words;
}

template <class T>
T load(const uint8_t* at) {
  // Copying works at any alignment, which a cast to a pointer of type T would not allow.
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

const auto kInt64 = [](Value::Builder v) { v.setInt64(-3); };
const auto kDouble = [](Value::Builder v) { v.setDouble(1.25); };
const auto kComplex = [](Value::Builder v) {
  // The struct is created once and then fetched for the second field; creating it again would drop
  // the real part.
  v.initComplex().setReal(1);
  v.getComplex().setImag(2);
};
const auto kString = [](Value::Builder v) { v.setString("text"); };
const auto kVector = [](Value::Builder v) { v.initVectorData().setData(kj::heapArray<kj::byte>(4)); };

// Every typed reader takes exactly one alternative and names both types when
// it refuses one.
TEST(ServerValueConversion, TypedReadersAcceptOneAlternativeEach) {
  struct Alternative {
    std::function<void(Value::Builder)> fill;
    // The name the error uses for the type held. It can differ from the name used for the type
    // asked for: a complex value is held as "orvex_capnp::Complex::Reader" but requested as
    // "std::complex<double>".
    const char* name;
  };
  const Alternative alternatives[] = {{kInt64, "int64_t"},
                                      {kDouble, "double"},
                                      {kComplex, "orvex_capnp::Complex::Reader"},
                                      {kString, "capnp::Text::Reader"},
                                      {kVector, "orvex_capnp::VectorData::Reader"}};
  struct Requested {
    const char* name;
    // Index into the alternatives above of the one this reader takes, so the order of that table
    // must not change on its own.
    std::size_t accepted;
    std::function<void(AnnotatedValue::Reader)> read;
  };
  const Requested requested[] = {
      {"int64_t", 0,
       [](AnnotatedValue::Reader r) { EXPECT_EQ(readInt64(r), std::make_pair(uint64_t{77}, int64_t{-3})); }},
      {"double", 1,
       [](AnnotatedValue::Reader r) { EXPECT_EQ(readDouble(r), std::make_pair(uint64_t{77}, 1.25)); }},
      {"std::complex<double>", 2,
       [](AnnotatedValue::Reader r) { EXPECT_EQ(readComplex(r), std::complex<double>(1, 2)); }},
      {"std::vector<unsigned char>", 3,
       [](AnnotatedValue::Reader r) {
         // The bytes reader takes the text alternative. Vector data is refused like the others,
         // although it holds bytes as well.
         EXPECT_EQ(readBytes(r), (std::vector<uint8_t>{'t', 'e', 'x', 't'}));
       }},
  };
  // Four readers against five alternatives make 20 pairs: 4 are read and compared, and the other
  // 16 must throw with both names in the text.
  for (const auto& request : requested) {
    for (std::size_t a = 0; a < 5; ++a) {
      Annotated value(alternatives[a].fill);
      if (a == request.accepted) {
        request.read(value.reader());
        continue;
      }
      EXPECT_THAT(thrownBy<ApiInternalException>([&] { request.read(value.reader()); }),
                  Threw<ApiInternalException>(
                      0x800F, EndsWith(std::string("Cannot get the value at path '/dev8000/node' as a ") +
                                       request.name + " because it is of type " + alternatives[a].name +
                                       " and the two types are incompatible")))
          << request.name << " read as " << alternatives[a].name;
    }
  }
}

TEST(ServerValueConversion, EmptyValueReadsAsIntegerZero) {
  capnp::MallocMessageBuilder message;
  auto results = message.initRoot<Session::GetValuesResults>();
  // Unset fields read as their defaults, so this element gives time stamp 0 and the integer 0. The
  // second element has a value struct in which nothing was chosen, and it reads the same.
  results.initResults(2)[0].initOk();  // no metadata, no value
  results.getResults()[1].initOk().initValue();
  for (unsigned i = 0; i < 2; ++i) {
    const auto value = results.asReader().getResults()[i].getOk();
    EXPECT_EQ(readInt64(value), std::make_pair(uint64_t{0}, int64_t{0}));
    // The default counts as a real int64_t alternative, so the other readers refuse it by that
    // name.
    EXPECT_THAT(thrownBy<ApiInternalException>([&] { readDouble(value); }),
                Threw<ApiInternalException>(HasSubstr("because it is of type int64_t")));
  }
  EXPECT_EQ(int64FromReply(results.asReader()).second, 0);
}

TEST(ServerValueConversion, FirstResultErrorsAndEmptyReplies) {
  testing::CapturedLog capture;

  capnp::MallocMessageBuilder message;
  auto results = message.initRoot<Session::GetValuesResults>();
  auto error = results.initResults(1)[0].initError();
  error.setCode(0x9001);
  error.setMessage("kernel says no");
  // The error in the first result is thrown with the server's own code, before the type asked for
  // plays any part.
  EXPECT_THAT(thrownBy<ApiServerException>([&] { doubleFromReply(results.asReader()); }),
              Threw<ApiServerException>(0x9001, EndsWith("Extended information: kernel says no")));

  // No list, an empty one, and one of 20,971,520 results without content
  // that a fuzzed reply of 23 words declared: the non-conformant-response
  // error, never a read past the list nor a walk of its records.
  capnp::MallocMessageBuilder none;
  // Differs from the message above in having a list, though one of length zero. Both must end in
  // the same error and log text.
  capnp::MallocMessageBuilder empty;
  empty.initRoot<Session::GetValuesResults>().initResults(0);
  const kj::Array<capnp::word> fuzzed = wordsOfHex(
      "00000000130000000000000000000100010001000000000a0000000000000000000100010000001600000005000000a2"
      "0000000d0000009a00002f646576382f64656d6f64732f302f7261746500000000002f646576382f7369676f7574732f"
      "30302f6f6e0000000000000000170000000400002e01000100010000000100010f000000000100010018020000000001"
      "00000000000000000001000001000000ffff7b7b0000000202000000000001000000420032000100");
  capnp::FlatArrayMessageReader contentless(fuzzed, capnp_session::sessionReaderOptions());
  struct Case {
    Session::GetValuesResults::Reader reply;
    const char* logged;
  };
  const Case cases[] = {
      {none.getRoot<Session::GetValuesResults>().asReader(),
       "Server returned an empty response, which is not allowed"},
      {empty.getRoot<Session::GetValuesResults>().asReader(),
       "Server returned an empty response, which is not allowed"},
      {contentless.getRoot<Session::GetValuesResults>(),
       "Server sent a list of 20971520 records without content, which is not allowed"},
  };
  for (const Case& c : cases) {
    // Clearing the log makes each case produce its own message instead of finding one left by the
    // case before.
    capture.clear();
    EXPECT_THAT(thrownBy<ApiInternalException>([&] { readFirstResult(c.reply); }),
                Threw<ApiInternalException>(EndsWith("Received non-conformant response from server.")))
        << c.logged;
    EXPECT_TRUE(capture.contains(c.logged)) << c.logged;
  }

  capnp::MallocMessageBuilder listing;
  // A listing reply without its list is an error, whereas the empty list further down is a valid
  // answer meaning that nothing was found.
  EXPECT_THROW(readListNodes(listing.initRoot<Session::ListNodesResults>().asReader()), ApiInternalException);
  EXPECT_THROW(readListNodesJson(listing.initRoot<Session::ListNodesJsonResults>().asReader()),
               ApiInternalException);
  auto paths = listing.initRoot<Session::ListNodesResults>();
  paths.initPaths(0);
  EXPECT_TRUE(readListNodes(paths.asReader()).empty());
}

TEST(ServerValueConversion, UnknownAlternatives) {
  capnp::MallocMessageBuilder message;
  auto results = message.initRoot<Session::GetValuesResults>();
  auto list = results.initResults(2);
  list[0].initOk().initValue();
  // The generated builder offers no way to choose an alternative outside the schema, so the
  // union's tag is overwritten in the raw data section: at byte 8 for the value and at byte 0 for
  // the result.
  capnp::AnyStruct::Builder(list[0].getOk().getValue()).getDataSection()[8] = 7;
  capnp::AnyStruct::Builder(list[1]).getDataSection()[0] = 2;
  EXPECT_THAT(thrownBy<OXException>([&] { readInt64(results.asReader().getResults()[0].getOk()); }),
              Threw<OXException>(0x8000, "Value::Reader contains an unknown union alternative"));
  EXPECT_THROW(eventValueType(results.asReader().getResults()[0].getOk().getValue()), OXException);
  // Element 1 as the first element of a list of its own.
  capnp::MallocMessageBuilder single;
  // readFirstResult looks at the first element, which in the original list is a valid ok. The copy
  // takes the altered tag along.
  single.initRoot<Session::GetValuesResults>().initResults(1).setWithCaveats(
      0, results.asReader().getResults()[1]);
  EXPECT_THAT(
      thrownBy<OXException>([&] { readFirstResult(single.getRoot<Session::GetValuesResults>().asReader()); }),
      Threw<OXException>("Result::Reader contains an unknown union alternative"));
}

TEST(ServerValueConversion, OutcomeCountsAsSuccessUnlessItCarriesAnError) {
  capnp::MallocMessageBuilder message;
  auto results = message.initRoot<Session::SetValueResults>();
  // The outcome struct was never created, and its absence is an error. Once it exists, even with
  // nothing set in it, the same check passes.
  EXPECT_THROW(checkOutcome(results.asReader()), ApiInternalException);
  auto outcome = results.initResult();
  EXPECT_NO_THROW(checkOutcome(results.asReader()));
  // The builder is copied because AnyStruct wants an rvalue, and outcome is used again below.
  capnp::AnyStruct::Builder(kj::cp(outcome)).getDataSection()[0] = 1;  // error without its struct
  EXPECT_NO_THROW(checkOutcome(results.asReader()));
  // An unknown tag passes here, unlike in a value or a result, where it throws.
  capnp::AnyStruct::Builder(kj::cp(outcome)).getDataSection()[0] = 7;
  EXPECT_NO_THROW(checkOutcome(results.asReader()));
  // Sets both the tag and the struct behind it, which together make the outcome a failure.
  auto error = outcome.initError();
  error.setCode(0x8011);
  error.setMessage("refused");
  EXPECT_THAT(thrownBy<ApiServerException>([&] { checkOutcome(results.asReader()); }),
              Threw<ApiServerException>(0x8011, EndsWith("refused")));
}

TEST(ServerValueConversion, EventPathsAreUpperCaseAndAtMost255Bytes) {
  auto event = makeEvent();
  writeEventPath("/dev8000/demods/0_x.y*", *event);
  // Only the letters change; digits, underscore, dot and star stay as they are.
  EXPECT_STREQ(reinterpret_cast<const char*>(event->path), "/DEV8000/DEMODS/0_X.Y*");

  // The slash and 254 letters make 255 bytes, the longest path allowed besides the closing NUL.
  const std::string fits = "/" + std::string(254, 'a');
  writeEventPath(fits, *event);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(event->path)), 255u);
  EXPECT_THAT(
      thrownBy<ApiLengthException>([&] { writeEventPath(fits + "b", *event); }),
      Threw<ApiLengthException>(0x8010, EndsWith("The node path '/" + std::string(49, 'A') +
                                                 "...' is too long (256 bytes, max allowed is 255 bytes)")));
}

TEST(ServerValueConversion, SingleValueRecords) {
  auto event = makeEvent();
  {
    Annotated value(kDouble);
    StreamValueView view(value.reader());
    fillEventFromValue(view, *event);
    EXPECT_EQ(event->valueType, 32u);
    EXPECT_EQ(event->count, 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(event->path), "/DEV8000/NODE");
    // A single record starts at the beginning of the data area, and the typed pointer refers to
    // that same spot.
    EXPECT_EQ(event->value, event->data);
    // The record opens with the 8-byte time stamp and the value follows at offset 8, so a double
    // takes 16 bytes in all.
    EXPECT_EQ(load<uint64_t>(event->data), 77u);
    EXPECT_EQ(load<double>(event->data + 8), 1.25);
    EXPECT_TRUE(view.payloadFits());
  }
  {
    Annotated value(kComplex);
    StreamValueView view(value.reader());
    fillEventFromValue(view, *event);
    EXPECT_EQ(event->valueType, 34u);
    EXPECT_EQ(load<double>(event->data + 8), 1.0);
    // The imaginary part follows the real one, which makes a complex record 24 bytes long.
    EXPECT_EQ(load<double>(event->data + 16), 2.0);
  }
  {
    Annotated value(kString);
    StreamValueView view(value.reader());
    fillEventFromValue(view, *event);
    EXPECT_EQ(event->valueType, 38u);
    // A text record keeps its length as 4 bytes after the time stamp, and the characters start at
    // offset 12. Building a string from the pointer works because a NUL follows them.
    EXPECT_EQ(load<uint32_t>(event->data + 8), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(event->data + 12)), "text");
  }
  {
    Annotated value(nullptr);  // no value at all
    StreamValueView view(value.reader());
    // An event needs a value to take its type from, so this throws, whereas readInt64 turns a
    // missing value into zero.
    EXPECT_THROW(fillEventFromValue(view, *event), ApiInternalException);
  }
}

TEST(ServerValueConversion, StringLengthLimit) {
  auto event = makeEvent();
  // The longest text accepted and the first one refused. The text starts at offset 12, so with
  // 4194287 bytes its closing NUL lands at 12 + 4194287 = 4194299, inside the 4194304 bytes of the
  // data area.
  for (const std::size_t length : {std::size_t{4194287}, std::size_t{4194288}}) {
    const std::string text(length, 's');
    Annotated value([&text](Value::Builder v) { v.setString(text); });
    StreamValueView view(value.reader());
    if (length == 4194287) {
      fillEventFromValue(view, *event);
      EXPECT_EQ(load<uint32_t>(event->data + 8), length);
      EXPECT_EQ(event->data[12 + length], 0);
      EXPECT_TRUE(view.payloadFits());
    } else {
      EXPECT_THAT(thrownBy<ApiLengthException>([&] { fillEventFromValue(view, *event); }),
                  Threw<ApiLengthException>(
                      EndsWith("Received a message containing 4194288 bytes of data. Currently reception "
                               "of messages longer than 4194304 bytes is not supported.")));
    }
  }
}

TEST(ServerValueConversion, InvalidElementType) {
  auto event = makeEvent();
  // The first number past the valid range. No data is set, so the element type alone causes the
  // refusal.
  Annotated value([](Value::Builder v) { v.initVectorData().setElementType(9); });
  StreamValueView view(value.reader());
  EXPECT_THAT(thrownBy<ApiInternalException>([&] { fillEventFromValue(view, *event); }),
              Threw<ApiInternalException>(
                  EndsWith("Received vector data with type indentifier '9', which is not a valid identifier "
                           "(expected a value in the range 0-8).")));
}

// Delivers a vector through a queue of one value, poll by poll, and hands
// every block to the vector reader of the node model.
struct VectorRun {
  // One header per poll in order of arrival, copied out because the next poll overwrites the
  // event.
  std::vector<VectorBlockHeader> headers;
  CoreVectorData assembled;
  bool complete = false;
};

VectorRun deliverVector(uint8_t elementType, const std::vector<uint8_t>& bytes) {
  Annotated value(
      [&](Value::Builder v) {
        auto vector = v.initVectorData();
        vector.setValueType(67);
        vector.setElementType(elementType);
        vector.setExtraHeader(0);
        vector.setData(kj::arrayPtr(bytes.data(), bytes.size()));
      },
      "/dev8000/vec", 1234);
  // The same one-element queue is passed to every poll, and each poll must still bring the next
  // block instead of starting over.
  std::vector<StreamValueView> queue{StreamValueView(value.reader())};
  auto event = makeEvent();
  VectorRun run;
  // The bound ends the loop if the vector never completes; the largest one tested here needs three
  // polls.
  for (int poll = 0; poll < 10 && !run.complete; ++poll) {
    const std::size_t used = fillEventFromQueue("/dev8000/vec", queue.begin(), queue.end(), *event);
    EXPECT_EQ(event->valueType, 67u);
    EXPECT_EQ(event->count, 1u);
    run.headers.push_back(readVectorBlockHeader(event->data));
    run.complete = run.assembled.addBlock(event->data, OX_EVENT_DATA_SIZE);
    // While blocks remain the call reports 0 values used, so a caller keeps the vector at the
    // front of its queue. Only the last block reports 1 and lets it be removed.
    EXPECT_EQ(used, run.complete ? 1u : 0u) << "poll " << poll;
  }
  return run;
}

TEST(ServerValueConversion, LargeVectorArrivesBlockByBlockAndReassembles) {
  std::vector<uint8_t> bytes(10000000);
  // The pattern repeats every 256 bytes. The block size of 4194008 is not a multiple of 256, so
  // swapped or shifted blocks would show up in the final comparison.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const VectorRun run = deliverVector(OX_VECTOR_ELEMENT_UINT8, bytes);
  ASSERT_TRUE(run.complete);
  ASSERT_EQ(run.headers.size(), 3u);
  // Two full blocks and the rest: 2 * 4194008 + 1611984 = 10000000.
  const uint32_t sizes[] = {4194008, 4194008, 1611984};
  for (uint32_t b = 0; b < 3; ++b) {
    EXPECT_EQ(run.headers[b].blockNumber, b);
    EXPECT_EQ(run.headers[b].totalElements, 10000000u);
    EXPECT_EQ(run.headers[b].blockElements, sizes[b]);
    EXPECT_EQ(run.headers[b].blockOffset, uint64_t{4194008} * b);
    // Just the third block carries the flag that marks the end.
    EXPECT_EQ(run.headers[b].flags, b == 2 ? kVectorBlockLast : 0);
    EXPECT_EQ(run.headers[b].timestamp, 1234u);
  }
  ASSERT_TRUE(run.assembled.isValid());
  EXPECT_EQ(*run.assembled.data(), bytes);
}

// Blocks of wide elements hold whole elements and carry the index of their
// first element, so that the vector reader can place them.
TEST(ServerValueConversion, WideElementVectorsSplitAtWholeElements) {
  for (const auto type :
       {OX_VECTOR_ELEMENT_COMPLEX_DOUBLE, OX_VECTOR_ELEMENT_DOUBLE, OX_VECTOR_ELEMENT_UINT16}) {
    const uint32_t size = elementSize(type);
    // Gives about 4.8 million bytes for each type, enough for two blocks: 300003 elements of 16
    // bytes, 600003 of 8 or 2400003 of 2.
    const std::size_t elements = 300000 * 16 / size + 3;
    std::vector<uint8_t> bytes(elements * size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i ^ (i >> 8));
    const VectorRun run = deliverVector(static_cast<uint8_t>(type), bytes);
    ASSERT_TRUE(run.complete) << type;
    ASSERT_EQ(run.headers.size(), 2u);
    // The division rounds down to whole elements. For 16 bytes it gives 262125, which fill 4194000
    // bytes and leave 8 unused; the second block then holds 300003 - 262125 = 37878.
    const uint64_t capacity = 4194008 / size;
    EXPECT_EQ(run.headers[0].blockElements, capacity);
    // The offset counts elements, not bytes, so for 16-byte elements it is 262125.
    EXPECT_EQ(run.headers[1].blockOffset, capacity);
    EXPECT_EQ(run.headers[1].blockNumber, 1u);
    EXPECT_EQ(run.headers[1].blockElements, elements - capacity);
    EXPECT_EQ(run.headers[1].totalElements, elements);
    EXPECT_EQ(*run.assembled.data(), bytes) << type;
  }
}

// A run fills one event with records of one alternative, as many as fit.
TEST(ServerValueConversion, QueueRuns) {
  auto event = makeEvent();
  {
    std::vector<std::unique_ptr<Annotated>> values;
    std::vector<StreamValueView> queue;
    for (int i = 0; i < 300000; ++i) {
      values.push_back(
          std::make_unique<Annotated>([i](Value::Builder v) { v.setDouble(i); }, "/dev8000/x", i));
      // The view points into the message just added. The vector may move its pointers as it grows,
      // but the messages themselves stay in place.
      queue.emplace_back(values.back()->reader());
    }
    // A double record takes 16 bytes, and 4194304 / 16 = 262144 fill the data area exactly. The
    // remaining 37856 go into the next event.
    EXPECT_EQ(fillEventFromQueue("/dev8000/x", queue.begin(), queue.end(), *event), 262144u);
    EXPECT_EQ(event->count, 262144u);
    EXPECT_EQ(load<double>(event->data + 16 * 262143 + 8), 262143.0);
    EXPECT_EQ(fillEventFromQueue("/dev8000/x", queue.begin() + 262144, queue.end(), *event),
              300000u - 262144u);
  }
  // Mixed runs end where the alternative changes: the complex value, the
  // string and the vector each wait for the next event.
  const std::function<void(Value::Builder)> followers[] = {kComplex, kString, kVector, kInt64};
  for (const auto& follower : followers) {
    Annotated a(kDouble), b(kDouble), c(follower), d(kDouble);
    std::vector<StreamValueView> queue{StreamValueView(a.reader()), StreamValueView(b.reader()),
                                       StreamValueView(c.reader()), StreamValueView(d.reader())};
    // Marks the start of the data area. Two double records cover bytes 0 to 31, so byte 32 is the
    // first that must keep the mark.
    std::memset(event->data, 0xEE, 64);
    EXPECT_EQ(fillEventFromQueue("/dev8000/x", queue.begin(), queue.end(), *event), 2u);
    EXPECT_EQ(event->valueType, 32u);
    EXPECT_EQ(event->count, 2u);
    EXPECT_EQ(event->data[32], 0xEE);  // nothing written past the two records
    // The second fill starts at the odd value and stops again before the closing double, so it
    // uses exactly one. The vector also counts as used at once, since its 4 bytes fit into a
    // single block.
    EXPECT_EQ(fillEventFromQueue("/dev8000/x", queue.begin() + 2, queue.end(), *event), 1u);
    EXPECT_EQ(event->count, 1u);
  }
  // 174,762 complex records fill an event.
  std::vector<std::unique_ptr<Annotated>> values;
  std::vector<StreamValueView> queue;
  // One value more than fits: 4194304 / 24 is 174762 with 16 bytes left over, too few for another
  // complex record.
  for (int i = 0; i < 174763; ++i) {
    values.push_back(std::make_unique<Annotated>(kComplex));
    queue.emplace_back(values.back()->reader());
  }
  EXPECT_EQ(fillEventFromQueue("/dev8000/c", queue.begin(), queue.end(), *event), 174762u);
  // The path comes from the argument; the values themselves carry "/dev8000/node".
  EXPECT_STREQ(reinterpret_cast<const char*>(event->path), "/DEV8000/C");
}

}  // namespace
}  // namespace orvex::capnp_client
