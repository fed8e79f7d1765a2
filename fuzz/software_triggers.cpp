// Software triggers: poll events as a data server's values fill them, fed to
// the trigger a module selects for their value type and trigger type. Every
// element count and every scope wave's declared length is checked against
// the value area: ASan sees a read past the event (one heap block ending with
// the value area). The triggers refuse only with the library's exceptions
// (a source the sample type lacks) and never queue more events than their
// kind's use of the limit admits.
//
// Input: value type (index into the types the triggers read), trigger type,
// flags (bit 0 endless, bit 1 find a level, bit 2 place the values at the
// end of the value area), source, queue limit, bandwidth (u16, Hz), element
// count (u32), then the bytes of the value area.

#include "oxInterface/oxCore/nodedata/TriggerSelection.hpp"

#include "fuzz_support.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>

namespace {

constexpr uint32_t kValueTypes[] = {1, 2, 3, 4, 5, 6, 8, 32, 33, 34, 35, 36, 46, 47, 68};

OXEvent& event() {
  static OXEvent* shared = new OXEvent;  // 4 MiB: made once for all inputs
  return *shared;
}

// The most events one event may append to an empty queue under `limit`. A
// level trigger appends while the queue holds no more than the limit, a bit
// or value trigger until it reaches it. A scope wave appends before it looks
// at the limit and then skips only the rest of its wave, so past the first
// wave each one can add one more; a wave takes at least its 24-byte header.
uint64_t mostEvents(uint32_t valueType, uint64_t type, uint32_t count, uint64_t limit) {
  if (valueType == 4 || valueType == 35 || valueType == 36) {
    const uint64_t waves = std::min<uint64_t>(count, OX_EVENT_DATA_SIZE / 24);
    return waves == 0 ? 0 : limit + waves - 1;
  }
  const bool bitKind = valueType == 47 || type == 2 || type == 5 || type == 6 || type == 8;
  return bitKind ? limit : limit + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  orvex::TriggerSettings settings(0);
  const uint32_t valueType = kValueTypes[input.u8() % std::size(kValueTypes)];
  settings.type = input.u8() % 9;
  const uint8_t flags = input.u8();
  settings.auxFlag = (flags & 1) != 0;
  settings.findLevel = (flags & 2) != 0;
  settings.source = input.u8() % 10;
  const uint64_t limit = input.u8() % 8 + 1;
  settings.bandwidth = input.u16();
  settings.holdoffTime = 0;
  settings.delay = 0;
  settings.edge = 3;
  settings.eventCountMode = 2;
  OXEvent& e = event();
  e.valueType = valueType;
  e.count = input.u32();
  const std::string values = input.rest();
  const std::size_t length = std::min(values.size(), std::size_t{OX_EVENT_DATA_SIZE});
  std::memset(e.data, 0, OX_EVENT_DATA_SIZE);
  uint8_t* at = (flags & 4) != 0 ? e.data + OX_EVENT_DATA_SIZE - length : e.data;
  if (length != 0) std::memcpy(at, values.data(), length);
  e.value = e.data;
  orvex::fuzz::refusedOrDone([&] {
    const auto trigger =
        orvex::makeTrigger(valueType, orvex::TriggerHost::dataAcquisition, settings, 1.0 / 60e6);
    std::deque<orvex::TriggerEvent> queue;
    trigger->process(e, queue, limit, 1000);
    if (!settings.auxFlag)
      OX_FUZZ_CHECK(queue.size() <= mostEvents(valueType, settings.type, e.count, limit));
    orvex::oxDataChunk<orvex::CoreDouble> points;
    trigger->drainEvents(points);
  });
  return 0;
}
