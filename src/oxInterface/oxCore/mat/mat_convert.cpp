/*
 * Emits the parts that chunk conversions share: the header struct, the struct of loss indicators
 * and the shape of per-sample arrays. Both structs first hand over their field names and then emit
 * one value per name; no name travels with a value, so the two orders must agree. The functions
 * that return an element run the same emit code against a tree builder.
 */
#include "oxInterface/oxCore/mat/mat_convert.hpp"

#include "logging/logging.hpp"
#include "utils/text/xml_escape.hpp"

#include <iterator>
#include <string_view>

namespace orvex::mat {

using logging::Severity;

// The values follow kNames in three steps: 6 scalars, the name, then 18 scalars, which makes the
// 25 fields. A field added to the table needs its value at the same place in these runs, or every
// later value lands under the wrong name.
void emitHeader(MATEmitter& e, const ChunkHeader& header) {
  static constexpr std::string_view kNames[] = {"systemtime",    "createdtimestamp", "changedtimestamp",
                                                "flags",         "moduleFlags",      "chunksizebytes",
                                                "name",          "status",           "groupindex",
                                                "color",         "activerow",        "triggernumber",
                                                "gridrows",      "gridcols",         "gridmode",
                                                "gridoperation", "griddirection",    "gridrepetitions",
                                                "gridcoldelta",  "gridcoloffset",    "gridrowdelta",
                                                "gridrowoffset", "bandwidth",        "center",
                                                "nenbw"};
  static constexpr FieldBlock<std::size(kNames), fieldBlockLength(kNames)> kFields(kNames);
  // Nearly every name holds no reference, and is not copied to be searched
  // again.
  std::string unescaped;
  // Only "&#" triggers the unescaping, so a name without it is written exactly as stored, even if
  // it holds another "&".
  const bool references = header.name.find("&#") != std::string::npos;
  if (references) {
    unescaped = header.name;
    xmlUnescapeEntities(unescaped);
  }
  const std::string& name = references ? unescaped : header.name;
  e.beginStruct(1, 1, kFields);
  emitScalars(e, {uint64Scalar(header.systemTime), uint64Scalar(header.createdTimestamp),
                  uint64Scalar(header.changedTimestamp), uint32Scalar(header.flags),
                  uint32Scalar(header.moduleFlags), uint64Scalar(header.chunkSizeBytes)});
  e.text(name);
  emitScalars(
      e,
      {uint32Scalar(header.status), uint32Scalar(header.groupIndex), uint32Scalar(header.color),
       uint32Scalar(header.activeRow), uint64Scalar(header.triggerNumber), uint32Scalar(header.gridRows),
       uint32Scalar(header.gridCols), uint32Scalar(static_cast<std::uint32_t>(header.gridMode)),
       uint32Scalar(static_cast<std::uint32_t>(header.gridOperation)),
       uint32Scalar(static_cast<std::uint32_t>(header.gridDirection)), uint32Scalar(header.gridRepetitions),
       doubleScalar(header.gridColDelta), doubleScalar(header.gridColOffset),
       doubleScalar(header.gridRowDelta), doubleScalar(header.gridRowOffset),
       doubleScalar(header.gridBandwidth), doubleScalar(header.gridCenter), doubleScalar(header.gridNenbw)});
  e.end();
}

void emitHeader(MATEmitter& e, const std::shared_ptr<ChunkHeader>& header) {
  if (header) {
    emitHeader(e, *header);
  } else {
    // The struct keeps its header field even without a header, so the fields behind it stay in
    // place.
    emitHeader(e, ChunkHeader{});
  }
}

void emitTime(MATEmitter& e, const ContinuousTime& timing) {
  static constexpr std::string_view kFields[] = {"trigger",    "dataloss",         "blockloss",
                                                 "ratechange", "invalidtimestamp", "mindelta"};
  e.beginStruct(1, 1, kFields);
  emitUInt64Scalar(e, timing.trigger);
  e.logicalScalar(timing.dataLoss);
  e.logicalScalar(timing.blockLoss);
  e.logicalScalar(timing.rateChange);
  e.logicalScalar(timing.invalidDelta);
  emitUInt64Scalar(e, timing.minDelta);
  e.end();
  // The struct is complete by now; an emitter that does not report gets the same data without the
  // log lines. Block loss and rate changes are written but not logged.
  if (!e.reports()) return;
  if (timing.dataLoss) OX_LOG(Severity::warning) << "Data loss detected. Check data loss indicators.";
  if (timing.invalidDelta)
    OX_LOG(Severity::warning) << "Timestamp delta detected. Timestamp data may be invalid.";
}

SampleMatrix sampleMatrix(std::size_t count, const ChunkHeader* header) {
  // No samples give 0 x 0, any other count 1 x count, unless the grid below replaces it.
  SampleMatrix shape{count != 0 ? 1u : 0u, count};
  if (header != nullptr && (header->gridRows != 0 || header->gridCols != 0)) {
    // Taken in 64 bits: a product that wraps in 32 must not pass for the count.
    const std::uint64_t product = std::uint64_t{header->gridRows} * header->gridCols;
    // A 3 x 4 grid shapes 12 samples as 3 x 4; with 10 samples, as in an unfinished grid, they
    // stay 1 x 10. Sizes of 65536 x 65536 would wrap to 0 in 32 bits and match an empty chunk.
    if (product == count) shape = SampleMatrix{header->gridRows, header->gridCols};
  }
  return shape;
}

MATElement makeUInt32Scalar(std::uint32_t value) {
  return buildElement([&](MATEmitter& e) { emitUInt32Scalar(e, value); });
}

MATElement makeUInt8Scalar(std::uint8_t value) {
  return buildElement([&](MATEmitter& e) { emitUInt8Scalar(e, value); });
}

MATElement makeHeaderElement(const ChunkHeader& header) {
  return buildElement([&](MATEmitter& e) { emitHeader(e, header); });
}

MATElement vectorValueToElement(std::uint32_t elementType, const std::vector<std::uint8_t>& bytes) {
  return buildElement([&](MATEmitter& e) { emitVectorValue(e, elementType, bytes); });
}

}  // namespace orvex::mat
