#pragma once
// The containers of records that carry no measured value: changes of the
// node tree (an action and a node name, with or without a device timestamp)
// and the replies to asynchronous requests. They arrive as events happen,
// so neither node detects sample loss; on a resampling grid both are placed
// whole. An untimed tree-change event has no time to stamp its chunk with:
// the chunk's newest timestamp counts those events instead.

#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxRecordGrid.hpp"

namespace orvex {

constexpr std::size_t treeChangeUntimedElementSize = 36;
constexpr std::size_t treeChangeElementSize = 48;
constexpr std::size_t asyncReplyElementSize = 24;

template <>
struct OxDataTraits<CoreTreeChange> {
  static constexpr bool alwaysEquisampled = false;
  static CoreTreeChange defaultValue() { return CoreTreeChange(); }
  static CoreTreeChange holeSample(uint64_t timestamp) {
    CoreTreeChange r;
    r.timestamp = timestamp;
    return r;
  }
  static uint64_t timestamp(const CoreTreeChange& r) { return r.timestamp; }
  static void setTimestamp(CoreTreeChange& r, uint64_t timestamp) { r.timestamp = timestamp; }
  static double lastDouble(const CoreTreeChange&) { return sample_detail::nan; }

  static bool isUntimed(uint32_t valueType) { return valueType == toWord(NodeValueType::TreeChangeUntimed); }
  static std::size_t elementSize(uint32_t valueType) {
    return isUntimed(valueType) ? treeChangeUntimedElementSize : treeChangeElementSize;
  }
  static CoreTreeChange fromUntimedEvent(const OXEvent& event, std::size_t index) {
    return CoreTreeChange::fromEventOld(event.data + index * treeChangeUntimedElementSize);
  }
  static CoreTreeChange fromEvent(const OXEvent& event, std::size_t index) {
    return CoreTreeChange::fromEvent(event.data + index * treeChangeElementSize);
  }
};

template <>
struct OxDataTraits<CoreAsyncReply> {
  static constexpr bool alwaysEquisampled = false;
  static CoreAsyncReply defaultValue() { return CoreAsyncReply(); }
  static CoreAsyncReply holeSample(uint64_t timestamp) {
    CoreAsyncReply r;
    r.timestamp = timestamp;
    return r;
  }
  static uint64_t timestamp(const CoreAsyncReply& r) { return r.timestamp; }
  static void setTimestamp(CoreAsyncReply& r, uint64_t timestamp) { r.timestamp = timestamp; }
  static double lastDouble(const CoreAsyncReply&) { return sample_detail::nan; }

  static bool isUntimed(uint32_t) { return false; }
  static std::size_t elementSize(uint32_t) { return asyncReplyElementSize; }
  static CoreAsyncReply fromUntimedEvent(const OXEvent& event, std::size_t index) {
    return fromEvent(event, index);
  }
  static CoreAsyncReply fromEvent(const OXEvent& event, std::size_t index) {
    return CoreAsyncReply::fromEvent(event.data + index * asyncReplyElementSize);
  }
};

template <>
void oxData<CoreTreeChange>::appendData(const OXEvent& event);
template <>
void oxData<CoreTreeChange>::appendDataEquisampled(const OXEvent& event);
OX_DECLARE_RECORD_GRID_RESAMPLING(CoreTreeChange);

template <>
void oxData<CoreAsyncReply>::appendData(const OXEvent& event);
template <>
void oxData<CoreAsyncReply>::appendDataEquisampled(const OXEvent& event);
OX_DECLARE_RECORD_GRID_RESAMPLING(CoreAsyncReply);

extern template class oxData<CoreTreeChange>;
extern template class oxData<CoreAsyncReply>;

}  // namespace orvex
