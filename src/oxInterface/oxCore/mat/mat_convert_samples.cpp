// Chunks of texts, integers and the fixed-size sample records: one array per
// record field, shaped by the sample matrix.

#include "oxInterface/oxCore/mat/mat_convert.hpp"

#include "oxInterface/oxCore/signals/CoreTriggerSample.hpp"

namespace orvex::mat {

namespace {

MATElement bytesOf(const std::string& text) {
  return makeRow(std::vector<unsigned char>(text.begin(), text.end()));
}

using U64 = unsigned long long;

}  // namespace

MATElement chunkToElement(const oxDataChunk<CoreString>& chunk, bool /*timestamped*/) {
  const std::size_t n = chunk.data.size();
  auto stamps = std::make_shared<MATCell>("", 1, n);
  auto values = std::make_shared<MATCell>("", 1, n);
  for (std::size_t i = 0; i < n; ++i) {
    setCellElement(*values, i, bytesOf(chunk.data[i].value));
    setCellElement(*stamps, i, makeUInt64Scalar(chunk.data[i].timestamp));
  }
  static const char* const kFields[] = {"timestamp", "value"};
  auto s = makeStruct("", 1, 1, kFields);
  s->setField(0, 0, 0, stamps);
  s->setField(0, 0, 1, values);
  return s;
}

MATElement chunkToElement(const oxDataChunk<std::string>& chunk, bool /*timestamped*/) {
  auto cell = std::make_shared<MATCell>("", 1, chunk.data.size());
  for (std::size_t i = 0; i < chunk.data.size(); ++i) setCellElement(*cell, i, bytesOf(chunk.data[i]));
  return cell;
}

MATElement chunkToElement(const oxDataChunk<CoreInteger>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  static const char* const kFields[] = {"header", "timestamp", "value"};
  auto s = sampleStruct(chunk, m, kFields);
  s->setField(0, 0, 2,
              makeArray(m.rows, m.cols, gather<long long>(chunk.data, m, [](auto& r) { return r.value; })));
  return s;
}

MATElement chunkToElement(const oxDataChunk<std::uint64_t>& chunk, bool /*timestamped*/) {
  return makeRow(std::vector<U64>(chunk.data.begin(), chunk.data.end()));
}

MATElement chunkToElement(const oxDataChunk<CoreDemodSample>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  const auto& d = chunk.data;
  static const char* const kFields[] = {"header", "timestamp", "x",      "y",      "frequency",
                                        "phase",  "bits",      "auxin0", "auxin1", "time"};
  auto s = sampleStruct(chunk, m, kFields);
  s->setField(0, 0, 2, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.x; })));
  s->setField(0, 0, 3, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.y; })));
  s->setField(0, 0, 4, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.frequency; })));
  s->setField(0, 0, 5, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.phase; })));
  s->setField(0, 0, 6, makeArray(m.rows, m.cols, gather<unsigned int>(d, m, [](auto& r) { return r.dio; })));
  s->setField(0, 0, 7, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.auxIn0; })));
  s->setField(0, 0, 8, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.auxIn1; })));
  s->setField(0, 0, 9, makeTimeElement(chunk.timing));
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreAuxInSample>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  const auto& d = chunk.data;
  static const char* const kFields[] = {"header", "timestamp", "ch0", "ch1", "time"};
  auto s = sampleStruct(chunk, m, kFields);
  s->setField(0, 0, 2, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.ch0; })));
  s->setField(0, 0, 3, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.ch1; })));
  s->setField(0, 0, 4, makeTimeElement(chunk.timing));
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreDioSample>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  const auto& d = chunk.data;
  static const char* const kFields[] = {"header", "timestamp", "bits", "time"};
  auto s = sampleStruct(chunk, m, kFields);
  s->setField(0, 0, 2, makeArray(m.rows, m.cols, gather<unsigned int>(d, m, [](auto& r) { return r.bits; })));
  s->setField(0, 0, 3, makeTimeElement(chunk.timing));
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreDouble>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  const auto& d = chunk.data;
  static const char* const kFields[] = {"header", "timestamp", "value"};
  auto s = sampleStruct(chunk, m, kFields);
  s->setField(0, 0, 2, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.value; })));
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreComplex>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  const auto& d = chunk.data;
  static const char* const kFields[] = {"header", "timestamp", "value"};
  auto s = sampleStruct(chunk, m, kFields);
  s->setField(0, 0, 2,
              makeComplexArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.real; }),
                               gather<double>(d, m, [](auto& r) { return r.imag; })));
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreImpedanceSample>& chunk, bool /*timestamped*/) {
  const SampleMatrix m = sampleMatrix(chunk.data.size(), chunk.header.get());
  const auto& d = chunk.data;
  static const char* const kFields[] = {"header", "timestamp", "z",     "frequency", "phase", "flags",
                                        "param0", "param1",    "drive", "bias",      "time"};
  auto s = sampleStruct(chunk, m, kFields);
  s->setField(0, 0, 2,
              makeComplexArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.realZ; }),
                               gather<double>(d, m, [](auto& r) { return r.imagZ; })));
  s->setField(0, 0, 3, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.frequency; })));
  s->setField(0, 0, 4, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.phase; })));
  s->setField(0, 0, 5,
              makeArray(m.rows, m.cols, gather<unsigned int>(d, m, [](auto& r) { return r.flags; })));
  s->setField(0, 0, 6, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.param0; })));
  s->setField(0, 0, 7, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.param1; })));
  s->setField(0, 0, 8, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.drive; })));
  s->setField(0, 0, 9, makeArray(m.rows, m.cols, gather<double>(d, m, [](auto& r) { return r.bias; })));
  s->setField(0, 0, 10, makeTimeElement(chunk.timing));
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreCounterSample>& chunk, bool /*timestamped*/) {
  const auto& d = chunk.data;
  const SampleMatrix row{1, d.size()};
  static const char* const kFields[] = {"header", "timestamp", "counter", "trigger"};
  auto s = sampleStruct(chunk, row, kFields);
  s->setField(0, 0, 2, makeRow(gather<int>(d, row, [](auto& r) { return r.counter; })));
  s->setField(0, 0, 3, makeRow(gather<unsigned int>(d, row, [](auto& r) { return r.trigger; })));
  return s;
}

MATElement chunkToElement(const oxDataChunk<CoreTriggerSample>& chunk, bool /*timestamped*/) {
  const auto& d = chunk.data;
  const SampleMatrix row{1, d.size()};
  static const char* const kFields[] = {"header",        "timestamp",  "sampletick", "trigger",
                                        "missedtrigger", "awgtrigger", "dio",        "sequenceindex"};
  auto s = sampleStruct(chunk, row, kFields);
  s->setField(0, 0, 2, makeRow(gather<U64>(d, row, [](auto& r) { return r.sampleTick; })));
  s->setField(0, 0, 3, makeRow(gather<unsigned int>(d, row, [](auto& r) { return r.trigger; })));
  s->setField(0, 0, 4, makeRow(gather<unsigned int>(d, row, [](auto& r) { return r.missedTriggers; })));
  s->setField(0, 0, 5, makeRow(gather<unsigned int>(d, row, [](auto& r) { return r.awgTrigger; })));
  s->setField(0, 0, 6, makeRow(gather<unsigned int>(d, row, [](auto& r) { return r.dio; })));
  s->setField(0, 0, 7, makeRow(gather<unsigned int>(d, row, [](auto& r) { return r.sequenceIndex; })));
  return s;
}

}  // namespace orvex::mat
