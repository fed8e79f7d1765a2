#include "oxInterface/oxCore/mat/mat_convert.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/mat/mat_string.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/text/xml_escape.hpp"

namespace orvex::mat {

using logging::Severity;

MATElement makeUInt64Scalar(std::uint64_t value) { return makeArray<unsigned long long>(1, 1, {value}); }

MATElement makeUInt32Scalar(std::uint32_t value) {
  return std::make_shared<MATArray<unsigned int>>("", value);
}

MATElement makeUInt8Scalar(std::uint8_t value) {
  return std::make_shared<MATArray<unsigned char>>("", value);
}

MATElement makeDoubleScalar(double value) { return makeArray<double>(1, 1, {value}); }

MATElement makeLogicalScalar(bool value) { return std::make_shared<MATLogicArray<bool>>("", value); }

MATElement makeText(const std::string& text) { return std::make_shared<MATString>("", text); }

std::shared_ptr<MATStruct> makeStruct(const std::string& name, std::uint64_t rows, std::uint64_t cols,
                                      std::size_t count, const char* const* names) {
  return std::make_shared<MATStruct>(name, rows, cols, std::vector<std::string>(names, names + count));
}

MATElement makeHeaderElement(const ChunkHeader& header) {
  static const char* const kFields[] = {"systemtime",    "createdtimestamp", "changedtimestamp",
                                        "flags",         "moduleFlags",      "chunksizebytes",
                                        "name",          "status",           "groupindex",
                                        "color",         "activerow",        "triggernumber",
                                        "gridrows",      "gridcols",         "gridmode",
                                        "gridoperation", "griddirection",    "gridrepetitions",
                                        "gridcoldelta",  "gridcoloffset",    "gridrowdelta",
                                        "gridrowoffset", "bandwidth",        "center",
                                        "nenbw"};
  auto s = makeStruct("", 1, 1, kFields);
  std::string name = header.name;
  xmlUnescapeEntities(name);
  const MATElement values[] = {makeUInt64Scalar(header.systemTime),
                               makeUInt64Scalar(header.createdTimestamp),
                               makeUInt64Scalar(header.changedTimestamp),
                               makeUInt32Scalar(header.flags),
                               makeUInt32Scalar(header.moduleFlags),
                               makeUInt64Scalar(header.chunkSizeBytes),
                               makeText(name),
                               makeUInt32Scalar(header.status),
                               makeUInt32Scalar(header.groupIndex),
                               makeUInt32Scalar(header.color),
                               makeUInt32Scalar(header.activeRow),
                               makeUInt64Scalar(header.triggerNumber),
                               makeUInt32Scalar(header.gridRows),
                               makeUInt32Scalar(header.gridCols),
                               makeUInt32Scalar(static_cast<std::uint32_t>(header.gridMode)),
                               makeUInt32Scalar(static_cast<std::uint32_t>(header.gridOperation)),
                               makeUInt32Scalar(static_cast<std::uint32_t>(header.gridDirection)),
                               makeUInt32Scalar(header.gridRepetitions),
                               makeDoubleScalar(header.gridColDelta),
                               makeDoubleScalar(header.gridColOffset),
                               makeDoubleScalar(header.gridRowDelta),
                               makeDoubleScalar(header.gridRowOffset),
                               makeDoubleScalar(header.gridBandwidth),
                               makeDoubleScalar(header.gridCenter),
                               makeDoubleScalar(header.gridNenbw)};
  for (std::size_t k = 0; k < std::size(values); ++k) s->setField(0, 0, k, values[k]);
  return s;
}

MATElement makeHeaderElement(const std::shared_ptr<ChunkHeader>& header) {
  return header ? makeHeaderElement(*header) : makeHeaderElement(ChunkHeader{});
}

MATElement makeTimeElement(const ContinuousTime& timing) {
  static const char* const kFields[] = {"trigger",    "dataloss",         "blockloss",
                                        "ratechange", "invalidtimestamp", "mindelta"};
  auto s = makeStruct("", 1, 1, kFields);
  s->setField(0, 0, 0, makeUInt64Scalar(timing.trigger));
  s->setField(0, 0, 1, makeLogicalScalar(timing.dataLoss));
  s->setField(0, 0, 2, makeLogicalScalar(timing.blockLoss));
  s->setField(0, 0, 3, makeLogicalScalar(timing.rateChange));
  s->setField(0, 0, 4, makeLogicalScalar(timing.invalidDelta));
  s->setField(0, 0, 5, makeUInt64Scalar(timing.minDelta));
  if (timing.dataLoss) OX_LOG(Severity::warning) << "Data loss detected. Check data loss indicators.";
  if (timing.invalidDelta)
    OX_LOG(Severity::warning) << "Timestamp delta detected. Timestamp data may be invalid.";
  return s;
}

SampleMatrix sampleMatrix(std::size_t count, const ChunkHeader* header) {
  SampleMatrix shape{count != 0 ? 1u : 0u, count};
  if (header != nullptr && (header->gridRows != 0 || header->gridCols != 0)) {
    // Taken in 64 bits: a product that wraps in 32 must not pass for the count.
    const std::uint64_t product = std::uint64_t{header->gridRows} * header->gridCols;
    if (product == count) shape = SampleMatrix{header->gridRows, header->gridCols};
  }
  return shape;
}

void setCellElement(MATCell& cell, std::uint64_t index, MATElement element) {
  cell.children().at(cell.cellOffset() + index) = std::move(element);
}

}  // namespace orvex::mat
