/*
 * Encodes value messages by hand and checks where fillEvent puts their parts in an OXEvent, and
 * which messages it refuses. Each payload is a u16 value type, a u32 count, the path and then the
 * data, whose layout depends on the type. Accepted messages mostly go through Filled and are read
 * back by byte offset with at(); refused ones are passed to fillEvent directly, with an event the
 * test owns.
 */
#include "io/protocol/session/binmsg/client/event_filling.hpp"

#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "simserver/sim_codec.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace orvex::binmsg {
namespace {

using simserver::Encoder;

// Copies the bytes out because an offset into the value area need not be aligned for T. Nothing is
// checked: offset plus sizeof(T) must stay inside the area, and T must be trivially copyable.
template <class T>
T at(const OXEvent& event, std::size_t offset) {
  T value;
  std::memcpy(&value, event.data + offset, sizeof value);
  return value;
}

// A vector frame: u64 time stamp, u16 length, eight header words, elements.
std::vector<uint8_t> vectorPayload(uint32_t blocks, uint32_t index, uint32_t type, uint32_t totalBytes,
                                   uint32_t error, uint32_t offsetWords, const std::vector<uint8_t>& elements,
                                   uint32_t count = 1) {
  Encoder e;
  // The length counts the eight header words (32 bytes) and the elements, not the time stamp or
  // itself: 400 element bytes give 432. It is a u16, so more than 65503 element bytes would wrap
  // it.
  e.u16(67).u32(count).str("/dev1/vec").u64(77).u16(static_cast<uint16_t>(32 + elements.size()));
  e.u32(blocks).u32(index).u32(type).u32(totalBytes).u32(error).u32(offsetWords).u32(0).u32(9);
  e.raw(elements.data(), elements.size());
  return std::move(e.bytes());
}

struct Filled {
  // The event exists by the time this body runs, since member initialisers come first. An
  // exception from fillEvent leaves through the constructor, which is what the EXPECT_NO_THROW
  // checks below rely on.
  explicit Filled(const std::vector<uint8_t>& payload) { fillEvent(payload.data(), payload.size(), *event); }
  std::unique_ptr<OXEvent> event = std::make_unique<OXEvent>();
};

TEST(EventFilling, CopiesPlainValuesAndThePath) {
  Encoder e;
  e.u16(1).u32(1).str("/dev1/Osc").f64(1.5);
  const Filled f(e.bytes());
  EXPECT_EQ(f.event->valueType, 1u);
  EXPECT_EQ(f.event->count, 1u);
  EXPECT_STREQ(reinterpret_cast<const char*>(f.event->path), "/dev1/Osc");
  // The value must point at the event's own storage, not into the payload, which may be gone when
  // the event is read.
  EXPECT_EQ(f.event->value, f.event->data);
  EXPECT_EQ(at<double>(*f.event, 0), 1.5);
}

// A scope block's header of `size` bytes declaring `samples` samples of
// one 16-bit channel at `countAt`.
std::vector<uint8_t> scopeHeader(std::size_t size, std::size_t countAt, uint32_t samples) {
  // The count takes four bytes, so countAt + 4 must not exceed size; 20 in 24 and 84 in 88 just
  // fit.
  std::vector<uint8_t> header(size, 0);
  std::memcpy(header.data() + countAt, &samples, sizeof samples);
  return header;
}

TEST(EventFilling, RefusesValuesThatDoNotMatchTheirDeclaredSize) {
  struct Case {
    const char* name;
    uint16_t valueType;
    uint32_t count;
    std::vector<uint8_t> data;
  };
  const std::vector<uint8_t> threeDoubles(24, 0);
  // Surplus data is refused like missing data: two doubles take 16 bytes and 24 are sent. The byte
  // array states a length of 10 and brings 2 bytes. The scope blocks end at their header, though
  // 100 samples of 16 bits would need 200 bytes more.
  const Case cases[] = {
      {"two doubles declared, three sent", 1, 2, threeDoubles},
      {"three demodulator samples declared, 24 bytes sent", 3, 3, threeDoubles},
      {"byte array longer than the bytes", 7, 1, {10, 0, 0, 0, 'a', 'b'}},
      {"time-stamped byte array without its length", 38, 1, {1, 2, 3, 4, 5, 6, 7, 8, 1}},
      {"PWA wave with more bins than bytes", 8, 1, std::vector<uint8_t>(48, 1)},
      {"two trigger samples declared, 24 bytes sent", 47, 2, threeDoubles},
      {"first-form scope block of 100 samples without them", 4, 1, scopeHeader(24, 20, 100)},
      {"scope block of 100 samples without them", 35, 1, scopeHeader(88, 84, 100)},
      {"extended scope block of 100 samples without them", 36, 1, scopeHeader(376, 84, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Encoder e;
    e.u16(c.valueType).u32(c.count).str("/dev1/x").raw(c.data.data(), c.data.size());
    auto event = std::make_unique<OXEvent>();
    EXPECT_THROW(fillEvent(e.bytes().data(), e.bytes().size(), *event), OXException);
  }
  // Well-formed messages of types refused above, showing that the mismatch was the cause and not
  // the type itself.
  Encoder ok;
  ok.u16(7).u32(1).str("/dev1/x").u32(2).raw("ab", 2);
  EXPECT_NO_THROW(Filled{ok.bytes()});
  Encoder trigger;
  // One trigger sample takes 40 bytes, so the 24 bytes refused above did not hold even one.
  const std::vector<uint8_t> oneTrigger(40, 0);
  trigger.u16(47).u32(1).str("/dev1/x").raw(oneTrigger.data(), oneTrigger.size());
  EXPECT_NO_THROW(Filled{trigger.bytes()});
  for (const auto& [valueType, header] :
       {std::pair{uint16_t{4}, scopeHeader(24, 20, 2)}, std::pair{uint16_t{36}, scopeHeader(376, 84, 2)}}) {
    Encoder scope;
    std::vector<uint8_t> block = header;
    block.resize(header.size() + 4, 0);  // two 16-bit samples of one channel
    scope.u16(valueType).u32(1).str("/dev1/x").raw(block.data(), block.size());
    EXPECT_NO_THROW(Filled{scope.bytes()}) << valueType;
  }
}

TEST(EventFilling, RefusesMessagesThatAreNoValuesAndOverlongPaths) {
  EXPECT_THROW(checkIsValue(16), OXException);
  Encoder e;
  // The double after the path is complete, which leaves the 256-character path as the only reason
  // to refuse.
  e.u16(1).u32(1).str(std::string(256, 'a')).f64(1);
  auto event = std::make_unique<OXEvent>();
  EXPECT_THROW(fillEvent(e.bytes().data(), e.bytes().size(), *event), OXException);
}

TEST(EventFilling, PlacesVectorBlocksInElements) {
  // 800 bytes of doubles; this block starts at 50 words (200 bytes).
  const Filled block(vectorPayload(3, 2, 5, 800, 1, 50, std::vector<uint8_t>(400, 7)));
  EXPECT_EQ(at<uint64_t>(*block.event, 0), 77u);
  EXPECT_EQ(at<uint32_t>(*block.event, 12), 2u);
  // Sizes arrive in bytes and offsets in 32-bit words, but the event holds both in elements. With
  // 8-byte doubles the vector has 800 / 8 = 100, the block starts at 50 * 4 / 8 = 25 and holds 400
  // / 8 = 50.
  EXPECT_EQ(at<uint64_t>(*block.event, 16), 100u);
  EXPECT_EQ(at<uint64_t>(*block.event, 24), 25u);
  EXPECT_EQ(at<uint32_t>(*block.event, 32), 50u);
  // Bit 0 marks the last block (index 2 of 3) and bit 1 an error, giving 3 together.
  EXPECT_EQ(block.event->data[36], 3) << "last block and error";
  EXPECT_EQ(block.event->data[37], 5);
  EXPECT_EQ(at<uint32_t>(*block.event, 40), 9u);
  EXPECT_EQ(block.event->data[kVectorBlockHeaderSize], 7);
  // A block reaching past the vector's end is cut to it.
  const Filled cut(vectorPayload(3, 0, 5, 800, 0, 50, std::vector<uint8_t>(800, 7)));
  // The block starts at byte 200 of 800, so 600 of its 800 bytes count: 75 doubles.
  EXPECT_EQ(at<uint32_t>(*cut.event, 32), 75u);
  EXPECT_EQ(cut.event->data[36], 0);
}

TEST(EventFilling, VectorEdgeCases) {
  // Text with a NUL inside keeps its element count and gets a terminator.
  const Filled text(vectorPayload(1, 0, 6, 5, 0, 0, {'a', 'b', 0, 'c', 'd'}));
  EXPECT_EQ(at<uint32_t>(*text.event, 32), 5u);
  // The terminator lies behind the five counted elements and is not included in the count.
  EXPECT_EQ(text.event->data[kVectorBlockHeaderSize + 5], 0);
  // A frame length of 0 marks a transfer error.
  Encoder e;
  e.u16(67).u32(1).str("/dev1/vec").u64(5).u16(0);
  const Filled error(e.bytes());
  // Only the error bit is set: such a frame has no header words, so nothing is known of its
  // block's place.
  EXPECT_EQ(error.event->data[36], 2);
  EXPECT_EQ(at<uint32_t>(*error.event, 32), 0u);

  auto event = std::make_unique<OXEvent>();
  const auto unknownType = vectorPayload(1, 0, 9, 8, 0, 0, std::vector<uint8_t>(8, 0));
  EXPECT_THROW(fillEvent(unknownType.data(), unknownType.size(), *event), ApiLengthException);
  // The offset of 10 words is byte 40, past the end of an 8-byte vector. Unlike a block that
  // merely overlaps the end, this one has nothing left to keep and is refused.
  const auto beyondEnd = vectorPayload(1, 0, 5, 8, 0, 10, std::vector<uint8_t>(8, 0));
  EXPECT_THROW(fillEvent(beyondEnd.data(), beyondEnd.size(), *event), OXException);
  // The frame length still announces all 16 element bytes after the payload loses its last one.
  auto truncated = vectorPayload(1, 0, 5, 16, 0, 0, std::vector<uint8_t>(16, 0));
  truncated.resize(truncated.size() - 1);
  EXPECT_THROW(fillEvent(truncated.data(), truncated.size(), *event), OXException);
  // A frame is one block: an event that kept a count of two would have its
  // readers take whatever lies behind the block in the value area as the
  // second, so it counts the one it holds.
  const auto twoDeclared = vectorPayload(2, 0, 5, 16, 0, 0, std::vector<uint8_t>(8, 3), 2);
  ASSERT_NO_THROW(fillEvent(twoDeclared.data(), twoDeclared.size(), *event));
  EXPECT_EQ(event->count, 1u);
  EXPECT_EQ(at<uint32_t>(*event, 32), 1u);
  EXPECT_EQ(event->data[kVectorBlockHeaderSize + 7], 3);
  // A declared count of zero stays zero even though a frame follows; the count is limited to one,
  // not forced to it.
  const auto none = vectorPayload(1, 0, 5, 8, 0, 0, std::vector<uint8_t>(8, 0), 0);
  EXPECT_NO_THROW(fillEvent(none.data(), none.size(), *event));
  EXPECT_EQ(event->count, 0u);
}

}  // namespace
}  // namespace orvex::binmsg
