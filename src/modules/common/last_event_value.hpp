#pragma once
// The last value that a settings event carries, for modules that follow a
// device setting (a demodulator's order or time constant) through its
// subscribed node.

#include "oxAPI.h"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"

#include <optional>

namespace orvex {

// Read through a node of the value's kind (CoreDouble, CoreInteger), so
// that the event is decoded as that node decodes it; nullopt when the event
// holds no value.
template <class Record>
std::optional<decltype(Record::value)> lastEventValue(const OXEvent& event) {
  oxData<Record> node(true);
  node.setChunkCount(1);
  node.appendData(event);
  const auto& data = node.lastChunk().data;
  if (data.empty()) return std::nullopt;
  return data.back().value;
}

}  // namespace orvex
