// The datasets of every node type, read back by h5py.

#include "hdf5_test_support.hpp"
#include "oxInterface/oxCore/hdf5/hdf5_interface.hpp"
#include "support/record_kinds.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <map>

namespace orvex::hdf5::test {
namespace {

using json = boost::json::object;
using orvex::testing::distinctiveRecord;

// NaN is unequal to itself, so expected values that hold it need the isnan comparison used below
// and cannot be compared as whole vectors.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Dataset name -> element type and value count.
using Layout = std::map<std::string, std::pair<std::string, std::size_t>>;

// Collects the datasets below one group under their names relative to it. The value count is the
// product of the dimensions, so a shape of [4,2] counts 8, and a dataset without dimensions counts
// 1.
Layout layoutOf(const json& file, const std::string& group) {
  Layout out;
  // The closing slash keeps a group from matching another whose name merely begins the same way,
  // as "/t/x" would match "/t/xy".
  const std::string prefix = group + "/";
  for (const auto& n : names(file, "datasets")) {
    if (n.compare(0, prefix.size(), prefix) != 0) continue;
    const auto& d = dataset(file, n);
    std::size_t count = 1;
    for (const auto& dim : d.at("shape").as_array()) count *= static_cast<std::size_t>(dim.as_int64());
    out[n.substr(prefix.size())] = {std::string(d.at("dtype").as_string()), count};
  }
  return out;
}

// Inserts a module node with one chunk holding all the samples. The chunk time is always 1, so
// nodes added this way to one tree fall into the same numbered group of the file; a node with
// another chunk time moves them apart.
template <class T>
void addModuleNode(CoreNodeTree& tree, const std::string& path, std::vector<T> samples) {
  auto node = makeNode<T>(true);
  addChunk(*node, 1, std::move(samples));
  tree.insert(path, node);
}

// Saves one node of each listed type in a single file, then checks in two passes: first names,
// element types and counts of the datasets, then the values. The first pass catches a missing or
// surplus dataset, the second a field written under the wrong name.
TEST(NodeTypesTest, EveryTypeStoresItsFields) {
  CoreNodeTree tree;
  // The blank second record shows what a default value looks like in the file: timestamp 0 and an
  // empty string.
  addModuleNode<CoreString>(tree, "/t/corestring", {distinctiveRecord<CoreString>(), {}});
  addModuleNode<std::string>(tree, "/t/bytes", {"abc", "de"});
  addModuleNode<CoreAuxInSample>(tree, "/t/auxin", {{}, {}, distinctiveRecord<CoreAuxInSample>()});
  addModuleNode<CoreDioSample>(tree, "/t/dio", {distinctiveRecord<CoreDioSample>()});
  addModuleNode<CoreComplex>(tree, "/t/complex", {distinctiveRecord<CoreComplex>(), {}});
  CorePwaWave pwa;
  pwa.bins.resize(3);
  // Two waves of three bins go in, but the layout below expects three values and one timestamp: of
  // several waves in a chunk, the first is stored.
  addModuleNode<CorePwaWave>(tree, "/t/pwa", {pwa, pwa});
  addModuleNode<CoreTreeChange>(tree, "/t/treechange", {distinctiveRecord<CoreTreeChange>()});
  CoreSpectrumWave spectrum(1, 5);
  addModuleNode<CoreSpectrumWave>(tree, "/t/spectrum", {spectrum});
  addModuleNode<CoreAdvisorWave>(tree, "/t/advisor", {CoreAdvisorWave(0, 0, {1, 2}, {3, 4}, {5, 6})});
  addModuleNode<CoreAsyncReply>(tree, "/t/asyncreply", {distinctiveRecord<CoreAsyncReply>()});
  // The two complex numbers become four doubles, real and imaginary parts in turn, while "size"
  // counts complex elements and is 2. The blank second record adds nothing, so "size" and
  // "timestamp" hold one value each.
  addModuleNode<CoreVectorData>(
      tree, "/t/vector",
      {CoreVectorData(std::vector<std::complex<double>>{{1.5, -2}, {3, 4}}), CoreVectorData()});
  addModuleNode<CoreCounterSample>(tree, "/t/counter", {{}, distinctiveRecord<CoreCounterSample>()});
  addModuleNode<CoreTriggerSample>(tree, "/t/trigger", {distinctiveRecord<CoreTriggerSample>()});
  // Three blank records come before the distinctive one, so the values below show both the
  // defaults, NaN for the measured fields and 0 for the integers, and that the order of the
  // samples is kept.
  std::vector<CoreImpedanceSample> impedance(4);
  impedance[3] = distinctiveRecord<CoreImpedanceSample>();
  addModuleNode<CoreImpedanceSample>(tree, "/t/impedance", impedance);

  orvex::testing::TempDir dir("ox_hdf5");
  // The saver is a temporary and is destroyed at the end of this statement, before the file is
  // read back.
  HDF5Interface(dir.str(), "dev8", 0, "m", DeviceType(), 0, false, 0).save(tree);
  const json f = describe(dir.str() + "/dev8_000/dev8_00000.h5");
  // h5py reports strings of variable length with the element type "object", hence the name used
  // for text.
  const std::string u64 = "uint64", f64 = "float64", u32 = "uint32", str = "object";
  const std::map<std::string, Layout> expected = {
      {"corestring", {{"timestamp", {u64, 2}}, {"value", {str, 2}}}},
      {"bytes", {{"value", {str, 2}}}},
      {"auxin", {{"ch0", {f64, 3}}, {"ch1", {f64, 3}}, {"timestamp", {u64, 3}}}},
      {"dio", {{"bits", {u32, 1}}, {"timestamp", {u64, 1}}}},
      {"complex", {{"imag", {f64, 2}}, {"real", {f64, 2}}, {"timestamp", {u64, 2}}}},
      {"pwa",
       {{"binphase", {f64, 3}},
        {"x", {f64, 3}},
        {"y", {f64, 3}},
        {"countbin", {u32, 3}},
        {"frequency", {f64, 1}},
        {"harmonic", {u32, 1}},
        {"inputselect", {u32, 1}},
        {"oscselect", {u32, 1}},
        {"commensurable", {"uint8", 1}},
        {"mode", {"uint8", 1}},
        {"overflow", {"uint8", 1}},
        {"type", {"uint8", 1}},
        {"samplecount", {u64, 1}},
        {"timestamp", {u64, 1}}}},
      {"treechange", {{"action", {u32, 1}}, {"name", {str, 1}}, {"timestamp", {u64, 1}}}},
      {"spectrum",
       {{"filter", {f64, 5}},
        {"grid", {f64, 5}},
        {"r", {f64, 5}},
        {"x", {f64, 5}},
        {"y", {f64, 5}},
        {"timestamp", {u64, 1}}}},
      {"advisor", {{"grid", {f64, 2}}, {"x", {f64, 2}}, {"y", {f64, 2}}, {"timestamp", {u64, 1}}}},
      {"asyncreply",
       {{"command", {"uint16", 1}},
        {"resultcode", {"int32", 1}},
        {"sampletimestamp", {u64, 1}},
        {"tag", {u32, 1}},
        {"timestamp", {u64, 1}}}},
      {"vector", {{"size", {u64, 1}}, {"timestamp", {u64, 1}}, {"vector", {f64, 4}}}},
      {"counter", {{"counter", {"int32", 2}}, {"trigger", {u32, 2}}, {"timestamp", {u64, 2}}}},
      {"trigger",
       {{"awgTrigger", {u32, 1}},
        {"dio", {u32, 1}},
        {"missedTriggers", {u32, 1}},
        {"sequenceIndex", {u32, 1}},
        {"trigger", {u32, 1}},
        {"sampleTick", {u64, 1}},
        {"timestamp", {u64, 1}}}},
      {"impedance",
       {{"bias", {f64, 4}},
        {"drive", {f64, 4}},
        {"frequency", {f64, 4}},
        {"imagz", {f64, 4}},
        {"param0", {f64, 4}},
        {"param1", {f64, 4}},
        {"phase", {f64, 4}},
        {"realz", {f64, 4}},
        {"flags", {u32, 4}},
        {"trigger", {u32, 4}},
        {"timestamp", {u64, 4}}}},
  };
  // The pair is taken by value because the layout is extended with the chunk header that each
  // group must have.
  for (auto [name, layout] : expected) {
    layout["chunkheader"] = {"", 1};
    Layout found = layoutOf(f, "/000/t/" + name);
    // The header's element type is blanked on the found side, so just its presence and its count
    // of 1 are compared. The guard keeps operator[] from inserting a header that the file lacks,
    // which would blur the printed difference.
    if (found.count("chunkheader")) found["chunkheader"].first.clear();
    EXPECT_EQ(found, layout) << name;
  }
  EXPECT_EQ(boost::json::serialize(dataset(f, "/000/t/bytes/value").at("values")), R"(["abc","de"])");
  // Every field of the distinctive records lands in its own dataset.
  const std::map<std::string, std::vector<double>> values = {
      {"corestring/timestamp", {11, 0}},
      {"auxin/timestamp", {0, 0, 9}},
      {"auxin/ch0", {kNan, kNan, 0.5}},
      {"dio/timestamp", {10}},
      {"dio/bits", {4294967295.0}},
      {"complex/timestamp", {6, 0}},
      {"complex/real", {1.5, kNan}},
      {"complex/imag", {-0.25, 0}},
      {"treechange/timestamp", {8}},
      {"treechange/action", {1}},
      {"asyncreply/timestamp", {3}},
      {"asyncreply/sampletimestamp", {4}},
      {"asyncreply/command", {65535}},
      {"asyncreply/resultcode", {-1}},
      {"asyncreply/tag", {9}},
      {"counter/timestamp", {0, 5}},
      {"counter/counter", {0, -1}},
      {"counter/trigger", {0, 1}},
      {"trigger/timestamp", {12}},
      {"trigger/sampleTick", {13}},
      {"trigger/trigger", {14}},
      {"trigger/missedTriggers", {15}},
      {"trigger/awgTrigger", {16}},
      {"trigger/dio", {17}},
      {"trigger/sequenceIndex", {18}},
      {"impedance/timestamp", {0, 0, 0, 2}},
      {"impedance/realz", {kNan, kNan, kNan, 1}},
      {"impedance/imagz", {kNan, kNan, kNan, -1}},
      {"impedance/frequency", {kNan, kNan, kNan, 1000.123456789}},
      {"impedance/phase", {kNan, kNan, kNan, 0.5}},
      {"impedance/flags", {0, 0, 0, 3}},
      {"impedance/trigger", {0, 0, 0, 4}},
      {"impedance/param0", {kNan, kNan, kNan, 5}},
      {"impedance/param1", {kNan, kNan, kNan, 6}},
      {"impedance/drive", {kNan, kNan, kNan, 7}},
      {"impedance/bias", {kNan, kNan, kNan, 8}},
  };
  for (const auto& [name, expected] : values) {
    const std::vector<double> found = numbers(f, "/000/t/" + name);
    // Has to stop the test on a mismatch, because the loop indexes both vectors with the same i.
    ASSERT_EQ(found.size(), expected.size()) << name;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_TRUE(found[i] == expected[i] || (std::isnan(found[i]) && std::isnan(expected[i])))
          << name << "[" << i << "]: " << found[i];
    }
  }
  EXPECT_EQ(numbers(f, "/000/t/vector/vector"), (std::vector<double>{1.5, -2, 3, 4}));
  EXPECT_EQ(numbers(f, "/000/t/vector/size")[0], 2);
  EXPECT_EQ(boost::json::serialize(dataset(f, "/000/t/treechange/name").at("values")), R"(["/dev8/new"])");
  EXPECT_EQ(boost::json::serialize(dataset(f, "/000/t/corestring/value").at("values")), R"(["text",""])");
  const auto& groups = f.at("groups").as_object();
  EXPECT_EQ(groups.at("/000/t/pwa").at("attrs").at("nodetype").at("value").as_string(), "oxPwaWave");
  EXPECT_EQ(groups.at("/000/t/impedance").at("attrs").at("nodetype").at("value").as_string(),
            "CoreImpedanceSample");
  // Not every type is labelled: the spectrum group carries no attributes, whereas the two groups
  // above have a "nodetype".
  EXPECT_TRUE(groups.at("/000/t/spectrum").at("attrs").as_object().empty());
}

// The later waves in the chunk differ in timestamp and samples, so any value taken from them would
// show up, for example 99 in place of 11.
TEST(NodeTypesTest, ScopeWavesStoreTheFirstWaveOfAChunk) {
  CoreScopeWave first;
  first.timestamp = 11;
  first.startTimestamp = 12;
  first.channelEnable = {1, 0, 1, 0};
  first.channelScaling = {0.5f, 1, 2, 4};
  // Two of the four channels are enabled, and three samples for each make the six values in the
  // wave.
  first.sampleCount = 3;
  first.sampleFormat = 6;
  first.samplesFloat.assign({1.f, 2.f, 3.f, 4.f, 5.f, 6.f});
  CoreScopeWave other = first;
  other.timestamp = 99;
  other.samplesFloat.assign({9.f});
  // Samples sit in the 16-bit vector here and the other fields keep their defaults. The group must
  // still have the full set of 26 datasets, so their number does not depend on what a record has
  // filled in.
  CoreScopeWave integers;
  integers.samplesInt16.assign({1, 2});
  CoreNodeTree tree;
  addModuleNode<CoreScopeWave>(tree, "/s/a", {first, other, other});
  addModuleNode<CoreScopeWave>(tree, "/s/b", {integers});
  orvex::testing::TempDir dir("ox_hdf5");
  HDF5Interface(dir.str(), "dev8", 0, "m", DeviceType(), 0, false, 0).save(tree);
  const json f = describe(dir.str() + "/dev8_000/dev8_00000.h5");
  EXPECT_EQ(numbers(f, "/000/s/a/wave"), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(dataset(f, "/000/s/a/wave").at("dtype").as_string(), "float32");
  EXPECT_EQ(numbers(f, "/000/s/a/timestamp"), std::vector<double>{11});
  EXPECT_EQ(numbers(f, "/000/s/a/firstsampletimestamp"), std::vector<double>{12});
  EXPECT_EQ(numbers(f, "/000/s/a/channelscaling"), (std::vector<double>{0.5, 1, 2, 4}));
  EXPECT_EQ(numbers(f, "/000/s/a/channelenable"), (std::vector<double>{1, 0, 1, 0}));
  EXPECT_EQ(numbers(f, "/000/s/a/sampleformat"), std::vector<double>{6});
  EXPECT_EQ(numbers(f, "/000/s/a/samplecount"), std::vector<double>{3});
  EXPECT_EQ(layoutOf(f, "/000/s/a").size(), 26u);  // 25 fields and the chunk header
  EXPECT_EQ(numbers(f, "/000/s/b/wave"), (std::vector<double>{1, 2}));
  EXPECT_EQ(layoutOf(f, "/000/s/b").size(), 26u);
  EXPECT_EQ(f.at("groups").at("/000/s/a").at("attrs").at("nodetype").at("value").as_string(), "oxScopeWave");
}

// Pass-through scope records keep the samples' own format; "wave" holds them
// as float, the type of every record, so that a streamed node whose records
// change format still grows one dataset.
TEST(NodeTypesTest, IntegerScopeSamplesReachTheWaveAsFloats) {
  CoreScopeWave int16;
  int16.sampleFormat = 4;  // 16 bit, interleaved
  // Covers both ends of the 16-bit range. A float holds each of these integers exactly, so the
  // comparison needs no tolerance.
  int16.samplesInt16.assign({1, -2, 32767, -32768});
  CoreScopeWave int32;
  int32.sampleFormat = 1;
  // The lowest 32-bit value is written as a difference because 2147483648 does not fit an int
  // literal. Like 16777216, which is 2 to the power of 24, it is a power of two in size and
  // survives the conversion to float unchanged.
  int32.samplesInt32.assign({-2147483647 - 1, 16777216, 7});
  CoreScopeWave floats;
  floats.sampleFormat = 2;
  floats.samplesFloat.assign({0.25f});

  orvex::testing::TempDir dir("ox_hdf5");
  CoreNodeTree tree;
  addModuleNode<CoreScopeWave>(tree, "/s/i16", {int16});
  addModuleNode<CoreScopeWave>(tree, "/s/i32", {int32});
  HDF5Interface(dir.str(), "dev8", 0, "m", DeviceType(), 0, false, 0).save(tree);
  json f = describe(dir.str() + "/dev8_000/dev8_00000.h5");
  EXPECT_EQ(numbers(f, "/000/s/i16/wave"), (std::vector<double>{1, -2, 32767, -32768}));
  EXPECT_EQ(numbers(f, "/000/s/i32/wave"), (std::vector<double>{-2147483648.0, 16777216, 7}));
  EXPECT_EQ(dataset(f, "/000/s/i16/wave").at("dtype").as_string(), "float32");
  EXPECT_EQ(dataset(f, "/000/s/i32/wave").at("dtype").as_string(), "float32");

  // Each pass builds a new saver for the same folder, and all three saves land in one file. The
  // wave must then hold 1 + 4 + 3 = 8 values in the order of this list.
  for (const CoreScopeWave& record : {floats, int16, int32}) {
    // The node has to be a streamed one: its datasets grow from save to save, and this is what a
    // change of element type between records would break.
    auto streamed = makeNode<CoreScopeWave>(false);
    addChunk(*streamed, 0, {record});
    CoreNodeTree one;
    one.insert("/dev8/scopes/0/wave", streamed);
    // The number 1 leads to the folder dev8_001, apart from the file that the first part of the
    // test wrote to dev8_000.
    HDF5Interface(dir.str(), "dev8", 1, "m", DeviceType(), 0, false, 0).save(one);
  }
  f = describe(dir.str() + "/dev8_001/dev8_00000.h5");
  EXPECT_EQ(numbers(f, "/000/dev8/scopes/0/wave/wave"),
            (std::vector<double>{0.25, 1, -2, 32767, -32768, -2147483648.0, 16777216, 7}));
  EXPECT_EQ(dataset(f, "/000/dev8/scopes/0/wave/wave").at("dtype").as_string(), "float32");
  // The formats are recorded as they came, one per record, although the samples themselves were
  // converted.
  EXPECT_EQ(numbers(f, "/000/dev8/scopes/0/wave/sampleformat"), (std::vector<double>{2, 4, 1}));
}

// Covers a wave whose datasets are named by its own signal maps, once as a streamed node that
// grows over two saves and once as a module node without signals.
TEST(NodeTypesTest, SweeperWavesAndTheirHeader) {
  CoreSweeperWave wave;
  wave.setTimestamp(500);
  wave.header.samplecount = 2;
  wave.header.flags = 1;
  wave.header.sampleformat = 2;
  wave.header.sweepmode = 3;
  wave.header.bandwidthmode = 4;
  wave.doubleSignals["grid"] = {1, 2};
  wave.uint64Signals["count"] = {5, 6};
  // A signal with the same name as the wave's own timestamp. The dataset must hold 500 and 600,
  // the times of the two waves, and not 7 and 8.
  wave.uint64Signals["timestamp"] = {7, 8};
  CoreSweeperWave bare;
  bare.setTimestamp(9);

  auto streamed = makeNode<CoreSweeperWave>(false);
  // Chunk time 0 comes before the module node's 1, so this node is found under /000 and the bare
  // one under /001.
  addChunk(*streamed, 0, std::vector<CoreSweeperWave>{wave});
  CoreNodeTree tree;
  addModuleNode<CoreSweeperWave>(tree, "/w/bare", {bare});
  tree.insert("/w/streamed", streamed);
  orvex::testing::TempDir dir("ox_hdf5");
  HDF5Interface saver(dir.str(), "dev8", 0, "m", DeviceType(), 0, false, 0);
  saver.save(tree);
  // A copy, so the "count" signal stays at 5 and 6 and appears twice in the file, while "grid"
  // grows by three values to five.
  CoreSweeperWave later = wave;
  later.header.samplecount = 3;
  later.doubleSignals["grid"] = {3, 4, 5};
  later.setTimestamp(600);
  // Replaces the samples of the existing chunk instead of adding a chunk, so the second save sees
  // the new wave alone. With the first wave still in place, its values would be written again.
  streamed->chunks().back()->data = {later};
  // Takes the module node out before the second save, which leaves its group as the first save
  // wrote it.
  tree.erase(tree.find("/w/bare"));
  saver.save(tree);

  const json f = describe(dir.str() + "/dev8_000/dev8_00000.h5");
  // The module node's chunk is the second distinct time of the save.
  std::vector<std::string> bareNames;
  // The layout is a sorted map, so the names come out in alphabetical order and can be compared
  // with a fixed list.
  for (const auto& entry : layoutOf(f, "/001/w/bare")) bareNames.push_back(entry.first);
  EXPECT_EQ(bareNames, (std::vector<std::string>{"chunkheader", "sweeperheader", "timestamp"}));
  EXPECT_EQ(numbers(f, "/001/w/bare/timestamp"), std::vector<double>{9});
  EXPECT_EQ(numbers(f, "/000/w/streamed/grid"), (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(numbers(f, "/000/w/streamed/count"), (std::vector<double>{5, 6, 5, 6}));
  EXPECT_EQ(numbers(f, "/000/w/streamed/timestamp"), (std::vector<double>{500, 600}));
  const auto& header = dataset(f, "/000/w/streamed/sweeperheader");
  EXPECT_EQ(header.at("itemsize").as_int64(), 16);
  // The first record belongs to the first save: its sample count is 2, although the later wave had
  // 3. The five fields were given different values, apart from samplecount and sampleformat which
  // are both 2, so most mix-ups between them would show.
  const auto& record = header.at("values").as_array()[0].as_object();
  EXPECT_EQ(record.at("samplecount").as_int64(), 2);
  EXPECT_EQ(record.at("flags").as_int64(), 1);
  EXPECT_EQ(record.at("sampleformat").as_int64(), 2);
  EXPECT_EQ(record.at("sweepmode").as_int64(), 3);
  EXPECT_EQ(record.at("bandwidthmode").as_int64(), 4);
  EXPECT_EQ(f.at("groups").at("/000/w/streamed").at("attrs").at("nodetype").at("value").as_string(),
            "CoreSweeperWave");
}

}  // namespace
}  // namespace orvex::hdf5::test
