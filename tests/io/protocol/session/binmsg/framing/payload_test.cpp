/*
 * Checks how message payloads are parsed and written: error replies with their optional text, a
 * round trip from PayloadWriter to PayloadCursor, and the longest string that the length field can
 * hold.
 */
#include "io/protocol/session/binmsg/framing/payload.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

namespace orvex::binmsg {
namespace {

// The record is given a pointer to the caller's bytes, so `payload` must outlive it. An empty
// payload becomes a null pointer, as in records the frame reader delivers without data.
session_protocol::SessionRawSequence message(const std::vector<uint8_t>& payload) {
  return session_protocol::SessionRawSequence(16, static_cast<uint32_t>(payload.size()), 1,
                                              payload.empty() ? nullptr : payload.data(), "", 0, 0, 0);
}

TEST(Payload, ErrorReplies) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    bool corrupted;
    uint16_t code;
    std::optional<std::string> text;
  };
  // A reply is a 16-bit code, low byte first, alone or followed by a 32-bit text length and the
  // text, so sizes 3 to 5 are corrupt. The huge length guards the bounds check against wrapping: 6
  // + 0xFFFFFFFF is 5 in 32 bits, which would seem to fit the 7 bytes present.
  const std::vector<Case> cases = {
      {"code alone", {0x0c, 0x80}, false, 0x800C, std::nullopt},
      {"code and text", {0x03, 0x40, 2, 0, 0, 0, 'h', 'i'}, false, 0x4003, std::string("hi")},
      {"empty text", {0x03, 0x40, 0, 0, 0, 0}, false, 0x4003, std::nullopt},
      {"nothing", {}, true, 0, std::nullopt},
      {"one byte", {0x0c}, true, 0, std::nullopt},
      {"three bytes", {0x0c, 0x80, 1}, true, 0, std::nullopt},
      {"five bytes", {0x0c, 0x80, 1, 0, 0}, true, 0, std::nullopt},
      {"text shorter than declared", {0x0c, 0x80, 3, 0, 0, 0, 'a', 'b'}, true, 0, std::nullopt},
      {"huge declared text", {0x0c, 0x80, 0xff, 0xff, 0xff, 0xff, 'a'}, true, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = message(c.payload);
    if (c.corrupted) {
      EXPECT_THAT(
          testing::thrownBy<OXException>([&] { parseErrorReply(m); }),
          testing::Threw<OXException>(
              "Corrupted data detected in the communication between an API session and the data server."));
      continue;
    }
    const ErrorReply reply = parseErrorReply(m);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.text, c.text);
    EXPECT_EQ(errorCode(m), c.code);
  }
}

TEST(Payload, WriterAndCursorAgree) {
  std::vector<uint8_t> bytes;
  PayloadWriter(bytes).u16(15).u32(1).string("/dev8000/x").u64(7).f64(-2.5).i64(-3).u8(9);
  // Reads must follow the order of the writes, since the bytes carry no field markers. The header
  // takes the type, count and path and leaves the cursor on the first value.
  PayloadCursor cursor(bytes.data(), bytes.size());
  const NodeValueHeader header = readNodeValueHeader(cursor);
  EXPECT_EQ(header.valueType, 15);
  EXPECT_EQ(header.count, 1u);
  EXPECT_EQ(header.path, "/dev8000/x");
  EXPECT_EQ(cursor.u64(), 7u);
  EXPECT_EQ(cursor.f64(), -2.5);
  EXPECT_EQ(cursor.i64(), -3);
  EXPECT_EQ(cursor.u8(), 9);
  EXPECT_EQ(cursor.remaining(), 0u);
  EXPECT_THROW(cursor.u8(), OXException);
}

TEST(Payload, StringsLongerThanTheirLengthFieldAreRefused) {
  std::vector<uint8_t> bytes;
  PayloadWriter writer(bytes);
  // 65535 is the most a 16-bit length can state, and with its two bytes gives 65537. One character
  // more would wrap the length to 0, so it is refused before anything is written.
  writer.string(std::string(65535, 'a'));
  EXPECT_EQ(bytes.size(), 65537u);
  bytes.clear();
  EXPECT_THROW(writer.string(std::string(65536, 'a')), ApiLengthException);
  EXPECT_TRUE(bytes.empty()) << "nothing appended";
}

}  // namespace
}  // namespace orvex::binmsg
