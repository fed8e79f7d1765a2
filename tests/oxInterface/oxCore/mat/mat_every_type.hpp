/*
 * Fills a caller's node map with records of small fixed values that are easy to recognise after a
 * round trip. addEveryType hands its records to put, which builds the node, gives each chunk the
 * shared grid header and inserts it under the device's name; addRareCases inserts its nodes
 * directly. Both only add to the map and use different paths, so they can be called for the same
 * device, while a second call of the same function needs another device name.
 */
#pragma once
// Node maps that hold a node of every record type, for the tests that save
// them and read the files back.

#include "mat_node_support.hpp"

#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace orvex::mat::test {

// The 2x3 grid fits exactly six samples. Nodes with six records can take that shape; those with
// one record can't, so they show what happens when the grid doesn't fit.
inline ChunkHeader gridHeader() {
  ChunkHeader h;
  h.systemTime = 1700000000;
  h.name = "run";
  h.gridRows = 2;
  h.gridCols = 3;
  h.gridMode = -1;
  return h;
}

// `device` and `path` are given without a leading slash, because the slashes are added on
// insertion. The records are copied into each chunk, so a module node's two chunks are equal but
// independent.
template <class T>
void put(CoreNodeTree& map, const std::string& device, const std::string& path, std::vector<T> records,
         bool module, bool timestamped = true) {
  // A module's node gets two chunks of the same records.
  std::vector<std::vector<T>> chunks(module ? 2 : 1, records);
  auto node = nodeOf<T>(chunks, module ? NodeSource::module : NodeSource::device,
                        timestamped ? NodeStamps::timestamped : NodeStamps::untimestamped);
  // The assignment goes through the pointer, so each chunk keeps its own header object and only
  // the contents are copied.
  for (const auto& chunk : node->chunks()) *chunk->header = gridHeader();
  map.insert("/" + device + "/" + path, node);
}

inline void addEveryType(CoreNodeTree& map, const std::string& device, bool module) {
  // Six samples match the 2x3 grid of gridHeader, so this node is written as a matrix. x counts up
  // and shows the order of the samples.
  std::vector<CoreDemodSample> demods(6);
  for (std::size_t i = 0; i < demods.size(); ++i) {
    demods[i].timestamp = 10 + i;
    demods[i].x = static_cast<double>(i);
    demods[i].y = 1;
    demods[i].frequency = 1e6;
    demods[i].phase = 0.5;
    demods[i].dio = 3;
    demods[i].auxIn0 = 0;
    demods[i].auxIn1 = 0;
  }
  put(map, device, "demods/0/sample", demods, module);
  CoreString text;
  text.timestamp = 7;
  text.value = "ab";
  put(map, device, "string", std::vector<CoreString>{text}, module);
  // The empty second string checks that an entry without text keeps its place in the list.
  put(map, device, "plain", std::vector<std::string>{"hi", ""}, module);
  CoreInteger integer(-5);
  integer.timestamp = 4;
  put(map, device, "integer", std::vector<CoreInteger>{integer}, module);
  CoreAuxInSample aux;
  aux.ch0 = 1.5;
  aux.ch1 = -1.5;
  put(map, device, "auxins/0/sample", std::vector<CoreAuxInSample>{aux}, module);
  CoreDioSample dio;
  // All 32 bits are set, so a signed reading would give -1.
  dio.bits = 0xFFFFFFFF;
  put(map, device, "dios/0/input", std::vector<CoreDioSample>{dio}, module);
  put(map, device, "double", std::vector<CoreDouble>{CoreDouble(9, 2.5)}, module);
  CoreComplex z;
  z.real = 1;
  z.imag = -2;
  put(map, device, "complex", std::vector<CoreComplex>{z}, module);
  CorePwaWave pwa;
  pwa.oscSelect = 1;
  pwa.bins.push_back(PwaBin{0.25, 1, 2, 3});
  pwa.bins.push_back(PwaBin{0.5, 4, 5, 6});
  put(map, device, "pwa", std::vector<CorePwaWave>{pwa}, module);
  CoreScopeWave scope;
  scope.enabledChannelCount = 2;
  scope.sampleCount = 3;
  scope.dt = 1e-9;
  scope.channelScaling = {1, 2, 3, 4};
  // Two channels of three samples need six values: the first channel's are positive and the
  // second's negative, so a mix-up of the layout shows.
  scope.samplesInt16 = {1, 2, 3, -1, -2, -3};
  put(map, device, "scopes/0/wave", std::vector<CoreScopeWave>{scope}, module);
  // The same wave again without timestamps, which is converted by the older, shorter field list.
  put(map, device, "scopes/1/wave", std::vector<CoreScopeWave>{scope}, module, false);
  CoreTreeChange change;
  change.action = 1;
  change.name = "/dev1/x";
  put(map, device, "treechange", std::vector<CoreTreeChange>{change}, module);
  CoreSweeperWave sweep;
  sweep.header.samplecount = 2;
  sweep.doubleSignals["frequency"] = {1, 2};
  sweep.uint64Signals["count"] = {3, 4};
  put(map, device, "sweep", std::vector<CoreSweeperWave>{sweep}, module);
  CoreSpectrumWave spectrum;
  spectrum.signals()["x"] = {0.5};
  put(map, device, "spectrum", std::vector<CoreSpectrumWave>{spectrum}, module);
  put(map, device, "advisor", std::vector<CoreAdvisorWave>{CoreAdvisorWave(0, 0, {1}, {2}, {3})}, module);
  CoreAsyncReply reply;
  reply.command = 65535;
  put(map, device, "asyncreply", std::vector<CoreAsyncReply>{reply}, module);
  CoreVectorData vector(std::vector<std::uint32_t>{5, 6});
  vector.setTimestamp(2);
  put(map, device, "vector", std::vector<CoreVectorData>{vector}, module);
  CoreImpedanceSample impedance;
  impedance.realZ = 50;
  impedance.imagZ = -1;
  put(map, device, "imps/0/sample", std::vector<CoreImpedanceSample>{impedance}, module);
  CoreCounterSample counter;
  counter.counter = -1;
  put(map, device, "cnts/0/sample", std::vector<CoreCounterSample>{counter}, module);
  CoreTriggerSample trigger;
  trigger.sequenceIndex = 8;
  put(map, device, "triggers/0/sample", std::vector<CoreTriggerSample>{trigger}, module);
  put(map, device, "trq", std::vector<TrqDemodulatorVectorData>{TrqDemodulatorVectorData{}}, module);
}

// Nodes that take the rarer roads of the conversions: the last value of a
// setting, entries of a field that stay empty, all-zero and signed-zero
// doubles, NaN, scope waves of every sample format and layout (one that does
// not fill its shape), vectors of every element type, an empty vector and
// grid-shaped sample chunks.
inline void addRareCases(CoreNodeTree& map, const std::string& device) {
  const std::string base = "/" + device + "/";
  map.insert(base + "setting/double", nodeWithLastValue(CoreDouble(3, 0.75)));
  CoreString last;
  last.timestamp = 4;
  last.value = "kept";
  map.insert(base + "setting/text", nodeWithLastValue(last));
  // This node has a chunk, but one without samples, which is a different case from a node without
  // chunks.
  map.insert(base + "empty/chunk", nodeOf<CoreDouble>({{}}));
  // Only indices 1 and 3 get a node, so 0 and 2 remain as gaps.
  map.insert(base + "sparse/1/value", nodeOf<CoreDouble>({{CoreDouble(1, 1)}}));
  map.insert(base + "sparse/3/value", nodeOf<CoreDouble>({{CoreDouble(2, 2)}}));
  // -0.0 compares equal to 0.0, so a plain comparison takes both for zero and would lose the sign
  // if they were shortened to bytes.
  map.insert(base + "zeros", nodeOf<CoreDouble>({{CoreDouble(1, 0.0), CoreDouble(2, -0.0)}}));
  map.insert(base + "nan", nodeOf<CoreDouble>({{CoreDouble(1, std::nan("")), CoreDouble(2, 0.0)}}));
  CoreComplex zero;
  map.insert(base + "complexzero", nodeOf<CoreComplex>({{zero, zero}}));
  std::vector<CoreScopeWave> waves;
  // Formats 3 and 7 are left out because the conversion throws for them, and the whole map could
  // then not be saved.
  for (const uint8_t format : {0, 1, 2, 4, 5, 6}) {
    CoreScopeWave w;
    w.sampleFormat = format;
    w.enabledChannelCount = 2;
    w.sampleCount = 2;
    w.totalSamples = 2;
    w.samplesInt16 = {1, -2, 3, -4};
    // 1 << 20 is 1048576, too large for 16 bits, so it shows whether the int32 samples keep their
    // width.
    w.samplesInt32 = {1 << 20, -5, 6, -7};
    // These fractions are exact in binary, so widening them to double changes nothing and they can
    // be compared for equality.
    w.samplesFloat = {0.5f, -0.25f, 2.0f, 0.0f};
    waves.push_back(w);
  }
  CoreScopeWave unfinished;
  unfinished.enabledChannelCount = 2;
  // Two channels of three samples would need six values, but three are stored, so the wave is
  // written as one row.
  unfinished.sampleCount = 3;
  unfinished.samplesInt16 = {1, 2, 3};
  waves.push_back(unfinished);
  map.insert(base + "scopes/2/wave", nodeOf<CoreScopeWave>({waves}));
  std::vector<CoreVectorData> vectors = {
      CoreVectorData(std::vector<uint8_t>{1, 2, 3}),
      CoreVectorData(std::vector<uint16_t>{4, 5}),
      CoreVectorData(std::vector<uint64_t>{6}),
      CoreVectorData(std::vector<float>{0.5f, 0.0f}),
      CoreVectorData(std::vector<double>{0.0, 0.0}),
      CoreVectorData(std::vector<std::complex<float>>{{1.0f, -1.0f}}),
      CoreVectorData(std::vector<std::complex<double>>{{0.0, 2.0}, {3.0, 0.0}}),
      CoreVectorData(std::vector<double>{}),
  };
  // Eight vectors get the timestamps 10 to 17, which identify them after reading even though their
  // element types differ.
  for (std::size_t i = 0; i < vectors.size(); ++i) vectors[i].setTimestamp(10 + i);
  map.insert(base + "vectors", nodeOf<CoreVectorData>({vectors}, NodeSource::module));
  std::vector<CoreImpedanceSample> impedances(6);
  for (std::size_t i = 0; i < impedances.size(); ++i) {
    impedances[i].timestamp = 20 + i;
    impedances[i].realZ = static_cast<double>(i);
    // For i = 0 the negation gives -0.0, so the imaginary parts include a signed zero too.
    impedances[i].imagZ = -static_cast<double>(i);
  }
  auto grid = nodeOf<CoreImpedanceSample>({impedances}, NodeSource::module);
  *grid->chunks().back()->header = gridHeader();
  map.insert(base + "imps/1/sample", grid);
}

}  // namespace orvex::mat::test
