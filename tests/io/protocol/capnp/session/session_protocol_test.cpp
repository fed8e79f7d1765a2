/*
 * Pins the wire layout of the Cap'n Proto session schema and the behaviour of the helpers built on
 * it. The SessionSchema tests read the generated schemas by reflection and compare sizes, offsets,
 * ids and ordinals with literal tables, so a schema edit that moves something on the wire fails
 * here even though it still compiles. One of them also calls an in-process handle through a local
 * event loop. The SessionProtocol tests run the connection header, the reader limits, the UUID
 * conversion and the value writers on messages built in memory. Tests share no state; each builds
 * its own messages.
 */
#include "io/protocol/capnp/session/session_protocol.hpp"

#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <capnp/message.h>
#include <capnp/schema.h>
#include <capnp/stream.capnp.h>
#include <gtest/gtest.h>
#include <kj/async-io.h>
#include <boost/uuid/uuid.hpp>

#include <cstring>
#include <string>

namespace orvex::capnp_session {
namespace {

using namespace orvex_capnp;

// One expected struct size: the data section in 64-bit words and the pointer section in pointers.
// The name serves only to label a failure.
struct Layout {
  capnp::StructSchema schema;
  const char* name;
  uint16_t dataWords;
  uint16_t pointers;
};

// The sizes the wire contract gives for the structs the client builds or reads.
TEST(SessionSchema, StructSizes) {
  // Reaches a method's parameter struct through the interface schema, so the tables can name it by
  // method.
  const auto params = [](const char* method) {
    return capnp::Schema::from<Session>().getMethodByName(method).getParamType();
  };
  // Value shows how the numbers arise: its 64-bit payload fills data word 0, its tag at bits 64-79
  // opens word 1, and its text, struct and vector members share a single pointer, which gives 2
  // and 1.
  const Layout layouts[] = {
      {capnp::Schema::from<Value>(), "Value", 2, 1},
      {capnp::Schema::from<Complex>(), "Complex", 2, 0},
      {capnp::Schema::from<VectorData>(), "VectorData", 1, 1},
      {capnp::Schema::from<Metadata>(), "Metadata", 1, 1},
      {capnp::Schema::from<AnnotatedValue>(), "AnnotatedValue", 0, 2},
      {capnp::Schema::from<Error>(), "Error", 1, 1},
      {capnp::Schema::from<Result>(), "Result", 1, 1},
      {capnp::Schema::from<Outcome>(), "Outcome", 1, 1},
      {capnp::Schema::from<Subscription>(), "Subscription", 0, 3},
      {params("listNodes"), "ListNodesParams", 1, 2},
      {params("getValues"), "GetValuesParams", 0, 1},
      {params("setValue"), "SetValueParams", 1, 2},
      {params("subscribe"), "SubscribeParams", 0, 1},
      {params("disconnectDevice"), "DisconnectDeviceParams", 0, 0},
      {params("listNodesJson"), "ListNodesJsonParams", 1, 2},
      {params("unsubscribe"), "UnsubscribeParams", 0, 2},
  };
  for (const auto& layout : layouts) {
    const auto proto = layout.schema.getProto().getStruct();
    // A new field that fits into padding leaves these counts unchanged, so this check cannot
    // notice it; the positions of the existing fields are pinned separately in FieldPositions.
    EXPECT_EQ(proto.getDataWordCount(), layout.dataWords) << layout.name;
    EXPECT_EQ(proto.getPointerCount(), layout.pointers) << layout.name;
  }
}

// Bit offsets of data fields (their offset times their width) and indexes of pointers.
TEST(SessionSchema, FieldPositions) {
  struct Position {
    capnp::StructSchema schema;
    const char* field;
    bool pointer;
    uint32_t position;
  };
  const auto params = [](const char* method) {
    return capnp::Schema::from<Session>().getMethodByName(method).getParamType();
  };
  const auto results = [](const char* method) {
    return capnp::Schema::from<Session>().getMethodByName(method).getResultType();
  };
  // Repeated positions within a struct are intended where the fields are members of a union:
  // Value's int64 and double both start at bit 0, and Result's ok and error both use pointer 0.
  // Only the tag tells them apart.
  const Position positions[] = {
      {capnp::Schema::from<Value>(), "int64", false, 0},
      {capnp::Schema::from<Value>(), "double", false, 0},
      {capnp::Schema::from<Value>(), "complex", true, 0},
      {capnp::Schema::from<Value>(), "string", true, 0},
      {capnp::Schema::from<Value>(), "vectorData", true, 0},
      {capnp::Schema::from<Complex>(), "real", false, 0},
      {capnp::Schema::from<Complex>(), "imag", false, 64},
      {capnp::Schema::from<VectorData>(), "valueType", false, 0},
      {capnp::Schema::from<VectorData>(), "elementType", false, 16},
      {capnp::Schema::from<VectorData>(), "extraHeader", false, 32},
      {capnp::Schema::from<VectorData>(), "data", true, 0},
      {capnp::Schema::from<Metadata>(), "timestamp", false, 0},
      {capnp::Schema::from<Metadata>(), "path", true, 0},
      {capnp::Schema::from<AnnotatedValue>(), "metadata", true, 0},
      {capnp::Schema::from<AnnotatedValue>(), "value", true, 1},
      {capnp::Schema::from<Error>(), "code", false, 0},
      {capnp::Schema::from<Error>(), "message", true, 0},
      {capnp::Schema::from<Result>(), "ok", true, 0},
      {capnp::Schema::from<Result>(), "error", true, 0},
      {capnp::Schema::from<Outcome>(), "error", true, 0},
      {capnp::Schema::from<Subscription>(), "path", true, 0},
      {capnp::Schema::from<Subscription>(), "handle", true, 1},
      {capnp::Schema::from<Subscription>(), "clientId", true, 2},
      {params("listNodes"), "pathExpression", true, 0},
      {params("listNodes"), "flags", false, 0},
      {params("listNodes"), "clientId", true, 1},
      {params("listNodesJson"), "pathExpression", true, 0},
      {params("listNodesJson"), "flags", false, 0},
      {params("listNodesJson"), "clientId", true, 1},
      {params("getValues"), "paths", true, 0},
      {params("setValue"), "path", true, 0},
      {params("setValue"), "setOption", false, 0},
      {params("setValue"), "value", true, 1},
      {params("subscribe"), "subscription", true, 0},
      {params("unsubscribe"), "clientId", true, 0},
      {params("unsubscribe"), "paths", true, 1},
      {results("listNodes"), "paths", true, 0},
      {results("getValues"), "results", true, 0},
      {results("setValue"), "result", true, 0},
      {results("subscribe"), "result", true, 0},
      {results("listNodesJson"), "json", true, 0},
  };
  for (const auto& p : positions) {
    const auto field = p.schema.getFieldByName(p.field);
    const auto slot = field.getProto().getSlot();
    const auto type = field.getType();
    if (p.pointer) {
      // Pointer and data sections are numbered separately, so an equal offset proves nothing until
      // the field is known to live in the pointer section.
      EXPECT_TRUE(type.isText() || type.isData() || type.isStruct() || type.isList() || type.isInterface())
          << p.field;
      EXPECT_EQ(slot.getOffset(), p.position) << p.field;
    } else {
      // Slot offsets count in units of the field's own width, so a 64-bit field in slot 1 sits at
      // bit 64. Types not named here count as 64 bits wide; a narrower type added to the table
      // needs its own case.
      const uint32_t bits = type.isUInt8() ? 8 : type.isUInt16() ? 16 : type.isUInt32() ? 32 : 64;
      EXPECT_EQ(slot.getOffset() * bits, p.position) << p.field;
    }
  }
  // Union tags: Value's at bits 64-79, Result's and Outcome's at bits 0-15.
  EXPECT_EQ(capnp::Schema::from<Value>().getProto().getStruct().getDiscriminantOffset() * 16, 64u);
  // Tag offsets count in 16-bit units: 0 here, and 4 for Value, since 4 * 16 = 64.
  EXPECT_EQ(capnp::Schema::from<Result>().getProto().getStruct().getDiscriminantOffset() * 16, 0u);
  EXPECT_EQ(capnp::Schema::from<Outcome>().getProto().getStruct().getDiscriminantOffset() * 16, 0u);
  // Success carries no payload, so Outcome's one pointer is used by error alone.
  EXPECT_TRUE(capnp::Schema::from<Outcome>().getFieldByName("ok").getType().isVoid());
}

TEST(SessionSchema, InterfacesAndOrdinals) {
  const auto session = capnp::Schema::from<Session>();
  // A call on the wire names its method by interface id and ordinal, so both must stay fixed for
  // peers to understand each other; method names do not travel.
  EXPECT_EQ(session.getProto().getId(), 0xb9d445582da4a55cull);
  EXPECT_EQ(std::string(session.getProto().getDisplayName().cStr()),
            "orvex/session/session_protocol.capnp:Session");
  const char* methods[] = {"listNodes",        "getValues",     "setValue",   "subscribe",
                           "disconnectDevice", "listNodesJson", "unsubscribe"};
  // The position in the array is the expected ordinal, from listNodes at 0 to unsubscribe at 6.
  // The bound has to grow with the array.
  for (uint16_t i = 0; i < 7; ++i)
    EXPECT_EQ(session.getMethodByName(methods[i]).getOrdinal(), i) << methods[i];
  EXPECT_EQ(session.getMethodByName("disconnectDevice").getResultType().getFields().size(), 0u);
  EXPECT_EQ(session.getMethodByName("unsubscribe").getResultType().getFields().size(), 0u);

  const auto handle = capnp::Schema::from<StreamingHandle>();
  EXPECT_EQ(handle.getProto().getId(), 0xf51e28a7f5b41574ull);
  const auto send = handle.getMethodByName("sendValues");
  EXPECT_EQ(send.getOrdinal(), 0u);
  // StreamResult as the result type marks sendValues as a streaming method, whose calls are
  // flow-controlled and return no fields.
  EXPECT_EQ(send.getResultType().getProto().getId(), capnp::typeId<capnp::StreamResult>());
  EXPECT_EQ(send.getParamType().getFieldByName("values").getProto().getSlot().getOffset(), 0u);
}

// A handle that overrides nothing answers with the schema's file name and the method.
TEST(SessionSchema, UnimplementedHandleNamesFileAndMethod) {
  // Promises need an event loop on this thread. It is declared before the client so that it is
  // destroyed after it.
  auto io = kj::setupAsyncIo();
  StreamingHandle::Client client = kj::heap<StreamingHandle::Server>();
  auto request = client.sendValuesRequest();
  request.initValues(0);
  // Sending only yields a promise; the exception surfaces in wait(), which is why both stand
  // inside the lambda.
  const testing::Thrown thrown = testing::thrownBy<kj::Exception>([&] { request.send().wait(io.waitScope); });
  // Being an ASSERT, this ends the test when nothing was thrown, before the exception is
  // dereferenced below.
  ASSERT_THAT(thrown, testing::Threw<kj::Exception>(::testing::AllOf(
                          ::testing::HasSubstr("orvex/session/session_protocol.capnp:StreamingHandle"),
                          ::testing::HasSubstr("sendValues"))));
  EXPECT_EQ(thrown.as<kj::Exception>()->getType(), kj::Exception::Type::UNIMPLEMENTED);
}

TEST(SessionProtocol, HeaderAndLimits) {
  const auto header = sessionConnectionHeader();
  ASSERT_EQ(header.size(), 256u);
  const std::string line = R"({"kind": "vxk", "protocol": "capnp"})";
  // The JSON text is 36 characters and the newline makes 37; the remaining 219 of the 256 bytes
  // are spaces.
  EXPECT_EQ(header.substr(0, 37), line + "\n");
  EXPECT_EQ(header.find_first_not_of(' ', 37), std::string_view::npos);
  // Equal data pointers show that repeated calls view the same storage rather than a fresh buffer
  // each time.
  EXPECT_EQ(sessionConnectionHeader().data(), header.data());
  // Counted in 8-byte words, so the limit equals 1,000,000,000 bytes.
  EXPECT_EQ(sessionReaderOptions().traversalLimitInWords, 125000000u);
  EXPECT_EQ(sessionReaderOptions().nestingLimit, 64);
}

TEST(SessionProtocol, ClientIdTravelsAsItsSixteenBytes) {
  boost::uuids::uuid id{};
  // The bytes run from 0xf0 to 0xff, all different, so a swapped or dropped byte would show.
  for (unsigned i = 0; i < id.size(); ++i) id.data[i] = static_cast<uint8_t>(0xf0 + i);
  capnp::MallocMessageBuilder message;
  auto params = message.initRoot<Session::ListNodesParams>();
  // The caller allocates the field at its full 16 bytes; toCapnp fills what it is given.
  toCapnp(id, params.initClientId(16));
  EXPECT_EQ(params.getClientId()[0], 0xf0);
  EXPECT_EQ(params.getClientId()[15], 0xff);
  EXPECT_EQ(fromCapnp(params.asReader().getClientId()), id);

  // 15 and 17 lie just either side of the accepted length, and 0 is also how a field that was
  // never set reads.
  for (unsigned length : {0u, 15u, 17u}) {
    capnp::MallocMessageBuilder other;
    auto data = other.initRoot<Session::UnsubscribeParams>().initClientId(length);
    EXPECT_THAT(testing::thrownBy<OXException>([&] { fromCapnp(data.asReader()); }),
                testing::Threw<OXException>(0x801F, "Cannot deserialize UUID from capnp. The capnp data is " +
                                                        std::to_string(length) + " bytes instead of 16"))
        << length;
  }
}

TEST(SessionProtocol, ValueWriters) {
  capnp::MallocMessageBuilder message;
  // The same builder is refilled throughout, so every writer must also switch the union tag left
  // by the one before. The tag is checked before a member is read because the members overlap.
  auto value = message.initRoot<Value>();

  fillValue(value, int64_t{-5});
  EXPECT_EQ(value.which(), Value::INT64);
  EXPECT_EQ(value.getInt64(), -5);

  fillValue(value, 2.5);
  EXPECT_EQ(value.which(), Value::DOUBLE);
  EXPECT_EQ(value.getDouble(), 2.5);

  fillValue(value, std::complex<double>(1.5, -2));
  ASSERT_EQ(value.which(), Value::COMPLEX);
  EXPECT_EQ(value.getComplex().getReal(), 1.5);
  EXPECT_EQ(value.getComplex().getImag(), -2);

  // The string holds 7 bytes, but text stops at its first NUL, so only "abc" arrives.
  fillValue(value, std::string("abc\0def", 7));
  ASSERT_EQ(value.which(), Value::STRING);
  EXPECT_EQ(std::string(value.getString().cStr()), "abc");
  EXPECT_EQ(value.getString().size(), 3u);

  // Bytes travel as vector data of element type 0, never as text.
  fillValue(value, std::vector<uint8_t>{1, 0, 3});
  ASSERT_EQ(value.which(), Value::VECTOR_DATA);
  EXPECT_EQ(value.getVectorData().getElementType(), 0);
  EXPECT_EQ(value.getVectorData().getValueType(), 0);
  EXPECT_EQ(value.getVectorData().getExtraHeader(), 0u);
  // The zero in the middle is kept, unlike in the string case above.
  EXPECT_EQ(value.getVectorData().getData().size(), 3u);

  const char text[] = {'h', 'i', 0, 'x', 'y'};
  // The count passed is 5, yet ASCIIZ data ends before the NUL at index 2, leaving 2 bytes.
  fillValue(value, text, OX_VECTOR_ELEMENT_ASCIIZ, sizeof text);
  EXPECT_EQ(value.getVectorData().getElementType(), OX_VECTOR_ELEMENT_ASCIIZ);
  EXPECT_EQ(value.getVectorData().getData().size(), 2u);

  const double doubles[] = {1, 2, 3};
  // The count is in elements, not bytes: 3 doubles become 24 bytes of data.
  fillValue(value, doubles, OX_VECTOR_ELEMENT_DOUBLE, 3);
  EXPECT_EQ(value.getVectorData().getElementType(), OX_VECTOR_ELEMENT_DOUBLE);
  // Must hold before memcmp, which would otherwise read past shorter data.
  ASSERT_EQ(value.getVectorData().getData().size(), sizeof doubles);
  EXPECT_EQ(std::memcmp(value.getVectorData().getData().begin(), doubles, sizeof doubles), 0);

  // An element type outside the supported ones is refused with an exception; the cast is needed to
  // form such a value.
  EXPECT_THROW(fillValue(value, doubles, static_cast<OXVectorElementType_enum>(9), 3), OXException);
}

}  // namespace
}  // namespace orvex::capnp_session
