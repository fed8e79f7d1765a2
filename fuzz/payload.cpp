// Message payloads and the poll event filled from them: the node-value
// payload a data server sends becomes an event (value type, count, path,
// value area, vector block); error replies and the node-value header are
// read with bounded reads. The first byte picks the reader, the rest is the
// payload. Reads past the payload are ASan's to see; the event's counts must
// fit what arrived and what the event holds.

#include "io/protocol/session/binmsg/framing/payload.hpp"
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "io/protocol/session/binmsg/client/event_filling.hpp"
#include "io/protocol/session/binmsg/framing/session_raw_sequence.hpp"
#include "utils/vector/vector_element_type.hpp"

#include "fuzz_support.hpp"

#include <cstring>
#include <memory>
#include <string>

namespace {

using orvex::binmsg::PayloadCursor;
using orvex::fuzz::refusedOrDone;

OXEvent& event() {
  static OXEvent* shared = new OXEvent;  // 4 MiB: made once for all inputs
  return *shared;
}

void fill(const uint8_t* payload, std::size_t size) {
  OXEvent& e = event();
  if (!refusedOrDone([&] { orvex::binmsg::fillEvent(payload, size, e); })) return;
  OX_FUZZ_CHECK(e.value == e.data);
  OX_FUZZ_CHECK(std::memchr(e.path, 0, OX_EVENT_PATH_SIZE) != nullptr);
  if (orvex::binmsg::isVectorValueType(e.valueType)) {
    // One block is all a frame brings: a larger count would walk its readers
    // past it.
    OX_FUZZ_CHECK(e.count <= 1);
    const orvex::VectorBlockHeader block = orvex::readVectorBlockHeader(e.data);
    if ((block.flags & orvex::kVectorBlockFailed) != 0 && block.blockElements == 0) return;
    const uint32_t elementBytes =
        orvex::elementSize(static_cast<OXVectorElementType_enum>(block.elementType));
    OX_FUZZ_CHECK(elementBytes != 0);
    OX_FUZZ_CHECK(uint64_t{block.blockElements} * elementBytes <=
                  std::min(size, orvex::kVectorBlockElementBytes));
    OX_FUZZ_CHECK(block.blockOffset + block.blockElements <= block.totalElements);
  } else {
    // Everything behind the header and path was copied: nothing more than
    // arrived, nothing more than the event holds.
    const std::size_t header = 8 + std::strlen(reinterpret_cast<const char*>(e.path));
    OX_FUZZ_CHECK(size >= header && size - header <= OX_EVENT_DATA_SIZE);
  }
}

void errorReply(const uint8_t* payload, std::size_t size) {
  const orvex::session_protocol::SessionRawSequence message(16, static_cast<uint32_t>(size), 0,
                                                            size == 0 ? nullptr : payload, "", 0, 0, 0);
  refusedOrDone([&] {
    const orvex::binmsg::ErrorReply reply = orvex::binmsg::parseErrorReply(message);
    OX_FUZZ_CHECK(reply.code == orvex::binmsg::errorCode(message));
    if (reply.text) OX_FUZZ_CHECK(!reply.text->empty() && reply.text->size() <= size - 6);
  });
}

// The copying and the in-place reader of the node-value header agree.
void nodeValueHeader(const uint8_t* payload, std::size_t size) {
  PayloadCursor copying(payload, size);
  PayloadCursor inPlace(payload, size);
  orvex::binmsg::NodeValueHeader header;
  orvex::binmsg::NodeValueHeaderView view;
  const bool copied = refusedOrDone([&] { header = orvex::binmsg::readNodeValueHeader(copying); });
  const bool viewed = refusedOrDone([&] { view = orvex::binmsg::readNodeValueHeaderView(inPlace); });
  OX_FUZZ_CHECK(copied == viewed);
  if (!copied) return;
  OX_FUZZ_CHECK(header.valueType == view.valueType && header.count == view.count && header.path == view.path);
  OX_FUZZ_CHECK(copying.remaining() == inPlace.remaining());
}

// A script of field reads: each step's kind comes from the payload itself,
// so the cursor meets every field at every offset.
void cursorScript(const uint8_t* payload, std::size_t size) {
  PayloadCursor cursor(payload, size);
  refusedOrDone([&] {
    while (cursor.remaining() > 0) {
      const std::size_t before = cursor.remaining();
      switch (cursor.u8() % 7) {
        case 0:
          cursor.u16();
          break;
        case 1:
          cursor.u32();
          break;
        case 2:
          cursor.u64();
          break;
        case 3:
          cursor.f64();
          break;
        case 4: {
          const std::string text = cursor.string();
          OX_FUZZ_CHECK(text.size() + 3 <= before);
          break;
        }
        case 5: {
          const std::string_view text = cursor.stringView();
          OX_FUZZ_CHECK(text.empty() ||
                        (text.data() >= reinterpret_cast<const char*>(payload) &&
                         text.data() + text.size() <= reinterpret_cast<const char*>(payload) + size));
          break;
        }
        default:
          cursor.take(cursor.u8());
          break;
      }
      OX_FUZZ_CHECK(cursor.remaining() < before);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t* payload = data + 1;
  const std::size_t length = size - 1;
  switch (data[0] % 4) {
    case 0:
      fill(payload, length);
      break;
    case 1:
      errorReply(payload, length);
      break;
    case 2:
      nodeValueHeader(payload, length);
      break;
    default:
      cursorScript(payload, length);
      break;
  }
  return 0;
}
