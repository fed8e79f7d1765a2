// The saver's streamed road: files byte for byte what the element tree of the
// same map gives after its size pass, the size pass's refusals, and what the
// conversions report, once per save.

#include "mat_every_type.hpp"
#include "mat_node_support.hpp"
#include "mat_test_support.hpp"

#include "oxInterface/oxCore/mat/mat_interface.hpp"
#include "oxInterface/oxCore/mat/mat_node_map.hpp"
#include "oxInterface/oxCore/mat/mat_stream.hpp"
#include "oxInterface/oxCore/mat/mat_tree.hpp"
#include "support/captured_log.hpp"
#include "support/file_contents.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include <linux/magic.h>
#include <sys/vfs.h>

namespace orvex::mat {
namespace {

using namespace test;
using orvex::testing::fileText;
using orvex::testing::Threw;
using orvex::testing::thrownBy;
using ::testing::HasSubstr;

// What the saver wrote before it streamed: the tree of the whole map, sized,
// behind the file head.
std::string treeFile(const CoreNodeTree& map) {
  const MATElement root = nodeMapToStruct(map);
  prepareForWriting(*root);
  std::ostringstream out;
  std::string head(124, ' ');
  head.replace(0, MATInterface::headerText.size(), MATInterface::headerText);
  out << head << std::string("\x00\x01IM", 4);
  root->serializeTop(out);
  return out.str();
}

// The file a save of `map` writes, in a folder below $TMPDIR or below
// `root`.
std::string savedFile(const CoreNodeTree& map, const char* root = nullptr) {
  std::unique_ptr<testing::ScopedEnv> tmp;
  if (root != nullptr) tmp = std::make_unique<testing::ScopedEnv>("TMPDIR", root);
  testing::TempDir dir;
  MATInterface saver(dir.str(), "s", 0, 0);
  saver.save(map);
  const std::string bytes = fileText(saver.folderPath() + "/s_00000.mat");
  EXPECT_EQ(saver.bytesWritten(), bytes.size());
  return bytes;
}

bool onTmpfs(const char* folder) {
  struct statfs fileSystem {};
  return ::statfs(folder, &fileSystem) == 0 && fileSystem.f_type == TMPFS_MAGIC;
}

// Larger than the writer's buffer, so that values cross its edge and whole
// buffers go out directly: a grid of demodulator samples, their all-zero
// fields, and many short texts.
void addLargeNodes(CoreNodeTree& map) {
  std::vector<CoreDemodSample> demods(30000);
  for (std::size_t i = 0; i < demods.size(); ++i) {
    demods[i].timestamp = i;
    demods[i].x = 0.5 * static_cast<double>(i);
    demods[i].y = -demods[i].x;
    demods[i].dio = static_cast<std::uint32_t>(i);
  }
  auto grid = nodeOf<CoreDemodSample>({demods, demods}, NodeSource::module);
  grid->chunks().back()->header->gridRows = 3;
  grid->chunks().back()->header->gridCols = 10000;
  map.insert("/dev4/demods/0/sample", grid);
  std::vector<CoreString> texts(5000);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts[i].timestamp = i;
    texts[i].value = std::string(i % 13, static_cast<char>('a' + i % 26));
  }
  map.insert("/dev4/status/text", nodeOf<CoreString>({texts}));
}

// A module's history of many short scope records, one chunk each, as a save
// of a long scope history holds them: most of the file is small elements,
// the scalars of the headers and records among them, whose values take
// every form (zeros of either sign, NaN, the widest). Some chunk names
// hold a character reference; names of variables and fields are longer
// than an element's head can gather.
void addShortRecords(CoreNodeTree& map) {
  const double doubles[] = {0.0,
                            -0.0,
                            1.25,
                            -3e300,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            5e-324};
  const std::uint64_t wides[] = {0, 1, 0xFFFFFFFFull, 0x100000000ull, ~0ull};
  const std::uint32_t smalls[] = {0, 1, 0xFFu, 0xFFFFu, 0xFFFFFFFFu};
  std::vector<std::vector<CoreScopeWave>> chunks;
  for (int i = 0; i < 300; ++i) {
    CoreScopeWave w;
    w.timestamp = 1000 + static_cast<uint64_t>(i);
    w.triggerTimestamp = wides[i % 5];
    w.totalSamples = wides[(i + 2) % 5];
    w.sequenceNumber = smalls[i % 5];
    w.blockNumber = smalls[(i + 3) % 5];
    w.triggerInput = static_cast<std::uint8_t>(smalls[(i + 1) % 5]);
    w.flags = static_cast<std::uint8_t>(i & 0xF7);  // not the flag that reads totalSamples
    w.dt = i % 3 == 0 ? doubles[i % 7] : 1e-9 * i;
    w.sampleFormat = i % 2 == 0 ? 0 : 4;
    w.enabledChannelCount = 2;
    w.sampleCount = 64 + static_cast<uint64_t>(i % 3);
    w.samplesInt16.resize(2 * w.sampleCount);
    for (std::size_t k = 0; k < w.samplesInt16.size(); ++k)
      w.samplesInt16[k] = static_cast<int16_t>(i * 7 - k);
    chunks.push_back({w});
  }
  auto node = nodeOf<CoreScopeWave>(chunks, NodeSource::module);
  for (std::size_t i = 0; i < node->chunks().size(); ++i) {
    ChunkHeader& header = *node->chunks()[i]->header;
    header.name = i % 5 == 0 ? "take &#65;" + std::to_string(i) : "take";
    header.systemTime = wides[i % 5];
    header.chunkSizeBytes = wides[(i + 1) % 5];
    header.flags = smalls[i % 5];
    header.activeRow = smalls[(i + 4) % 5];
    header.triggerNumber = wides[(i + 3) % 5];
    header.gridColDelta = doubles[i % 7];
    header.gridRowOffset = doubles[(i + 3) % 7];
    header.gridNenbw = doubles[(i + 5) % 7];
  }
  map.insert("/dev8/scopes/0/wave", node);
  map.insert("/" + std::string(700, 'v') + "/value", nodeOf<CoreDouble>({{CoreDouble(1, 2.5)}}));
  map.insert("/dev8/" + std::string(300, 'a'), nodeOf<CoreDouble>({{CoreDouble(1, 1.5)}}));
  map.insert("/dev8/" + std::string(300, 'b'), nodeOf<CoreDouble>({{CoreDouble(1, 0.0)}}));
}

// Long scope records, whose samples cross the writer's buffer edge at every
// offset in a word between records of small elements, one and two
// channels, int16 and int32 samples.
void addLongRecords(CoreNodeTree& map) {
  std::vector<std::vector<CoreScopeWave>> chunks;
  for (int i = 0; i < 40; ++i) {
    CoreScopeWave w;
    w.timestamp = 7 + static_cast<uint64_t>(i);
    w.enabledChannelCount = i % 3 == 0 ? 1 : 2;
    w.sampleCount = 9000 + static_cast<uint64_t>(i) * 331;
    const std::size_t n = w.enabledChannelCount * w.sampleCount;
    if (i % 4 == 3) {
      w.sampleFormat = 1;
      w.samplesInt32.resize(n);
      for (std::size_t k = 0; k < n; ++k) w.samplesInt32[k] = static_cast<int32_t>(k * 5 - i);
    } else {
      w.samplesInt16.resize(n);
      for (std::size_t k = 0; k < n; ++k) w.samplesInt16[k] = static_cast<int16_t>(k * 3 + i);
    }
    chunks.push_back({w});
  }
  map.insert("/dev9/scopes/1/wave", nodeOf<CoreScopeWave>(chunks, NodeSource::module));
}

// Chunks of many records that share the chunk's header, as a module's
// history of short scope records and a sweeper's waves hold them: the
// headers differ from chunk to chunk (one without a name, one whose name
// holds a character reference), and the records cross the writer's buffer
// edge, a header among them.
void addSharedHeaders(CoreNodeTree& map) {
  std::vector<std::vector<CoreScopeWave>> chunks(3);
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    for (int i = 0; i < 250; ++i) {
      CoreScopeWave w;
      w.timestamp = 100 * c + static_cast<uint64_t>(i);
      w.dt = i % 4 == 0 ? -0.0 : 1e-9 * i;
      w.enabledChannelCount = 1;
      w.sampleCount = 32 + static_cast<uint64_t>(i % 5);
      w.samplesInt16.resize(w.sampleCount);
      for (std::size_t k = 0; k < w.samplesInt16.size(); ++k) w.samplesInt16[k] = static_cast<int16_t>(i - k);
      chunks[c].push_back(w);
    }
  }
  auto scope = nodeOf<CoreScopeWave>(chunks, NodeSource::module);
  const char* names[] = {"", "take &#65;", "second"};
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    ChunkHeader& header = *scope->chunks()[c]->header;
    header.name = names[c];
    header.systemTime = 7 * c;
    header.gridColDelta = c == 0 ? -0.0 : 0.25 * static_cast<double>(c);
  }
  map.insert("/dev6/scopes/0/wave", scope);
  std::vector<CoreSweeperWave> waves(40);
  for (std::size_t i = 0; i < waves.size(); ++i) {
    waves[i].header.samplecount = 2;
    waves[i].doubleSignals["frequency"] = {1.0 * static_cast<double>(i), 2};
    if (i % 3 == 0) waves[i].uint64Signals["count"] = {i, 4};
  }
  auto sweep = nodeOf<CoreSweeperWave>({waves, waves}, NodeSource::module);
  sweep->chunks().back()->header->name = "sweep";
  map.insert("/dev6/sweeps/0/sample", sweep);
}

TEST(MatStream, FilesAreTheElementTreesBytes) {
  struct Case {
    const char* what;
    std::function<void(CoreNodeTree&)> fill;
  };
  const std::vector<Case> cases = {
      {"every record type, plain and as a module's node",
       [](CoreNodeTree& map) {
         addEveryType(map, "dev1", false);
         addEveryType(map, "dev2", true);
       }},
      {"the rarer roads", [](CoreNodeTree& map) { addRareCases(map, "dev3"); }},
      {"larger than the write buffer", addLargeNodes},
      {"many short records, long names", addShortRecords},
      {"long records written from where they lie", addLongRecords},
      {"records that share their chunk's header", addSharedHeaders},
      {"long and short records",
       [](CoreNodeTree& map) {
         addShortRecords(map);
         addLongRecords(map);
       }},
      {"numbered paths: a root of several entries",
       [](CoreNodeTree& map) {
         map.insert("/2/dev", nodeOf<CoreDouble>({{CoreDouble(1, 4.5)}}));
         map.insert("/0/x", nodeOf<CoreDouble>({{CoreDouble(1, 1.5)}}));
       }},
      {"scalars of zero of either sign and of every width",
       [](CoreNodeTree& map) {
         map.insert("/dev5/a", nodeOf<CoreDouble>({{CoreDouble(1, -0.0), CoreDouble(2, 0.0)}}));
         map.insert("/dev5/b", nodeOf<CoreDouble>({{CoreDouble(0, -0.0)}}));
         map.insert("/dev5/c", nodeOf<CoreInteger>({{CoreInteger(-1), CoreInteger(0)}}));
       }},
      {"a node without chunks", [](CoreNodeTree& map) { map.insert("/x", nodeOf<CoreDouble>({})); }},
      {"an empty map", [](CoreNodeTree&) {}},
  };
  for (const Case& c : cases) {
    CoreNodeTree map;
    c.fill(map);
    const std::string streamed = savedFile(map);
    const std::string tree = treeFile(map);
    ASSERT_EQ(streamed.size(), tree.size()) << c.what;
    // The save reserves the file's blocks by what the size pass counts.
    MATSizePass sizes;
    emitNodeMap(sizes, map);
    EXPECT_EQ(128 + sizes.streamedBytes(), streamed.size()) << c.what;
    EXPECT_TRUE(streamed == tree) << c.what << ": first difference at byte "
                                  << std::mismatch(streamed.begin(), streamed.end(), tree.begin()).first -
                                         streamed.begin();
  }
}

// A save to tmpfs reserves no blocks ahead, and writes the same bytes.
TEST(MatStream, ASaveToTmpfsWritesTheSameBytes) {
  if (!onTmpfs("/dev/shm")) GTEST_SKIP() << "/dev/shm is not a tmpfs here";
  for (const auto fill : {addLargeNodes, addShortRecords, addLongRecords, addSharedHeaders}) {
    CoreNodeTree map;
    fill(map);
    const std::string onDisk = savedFile(map);
    EXPECT_FALSE(onDisk.empty());
    EXPECT_TRUE(savedFile(map, "/dev/shm") == onDisk);
  }
}

// As many values as it claims; the size pass reads none of a class other
// than double.
class ClaimedValues final : public ValueSource {
 public:
  explicit ClaimedValues(std::uint64_t count) : ValueSource(count) {}
  void fill(std::uint64_t, std::uint64_t, void*) const override { ADD_FAILURE() << "values read"; }
};

TEST(MatStream, SizePassRefusesWhatTheFileCannotHold) {
  const std::uint64_t gib = std::uint64_t{1} << 30;
  struct Case {
    const char* what;
    std::function<void(MATSizePass&)> emit;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"more columns than the signed 32-bit field holds",
       [](MATSizePass& s) {
         s.matrix(mxUINT8_CLASS, 1, 0x80000000ull, ClaimedValues(0x80000000ull), nullptr);
       },
       "exceed the file's limit of 2147483647"},
      {"a data part of 4 GiB",
       [&](MATSizePass& s) { s.matrix(mxUINT64_CLASS, 1, gib / 2, ClaimedValues(gib / 2), nullptr); },
       "matrix data part of 4294967296 bytes exceeds the file's limit of 4294967295 bytes"},
      {"two parts that fit, their struct does not",
       [&](MATSizePass& s) {
         static const char* const kFields[] = {"a", "b"};
         s.beginStruct(1, 1, kFields);
         s.matrix(mxUINT64_CLASS, 1, 3 * gib / 8, ClaimedValues(3 * gib / 8), nullptr);
         s.matrix(mxUINT64_CLASS, 1, 3 * gib / 8, ClaimedValues(3 * gib / 8), nullptr);
         s.end();
       },
       "element of"},
      // A cell of one entry takes 96 bytes besides the entry's values.
      {"one value more than a cell holds",
       [](MATSizePass& s) {
         s.beginCell(1, 1);
         s.matrix(mxUINT64_CLASS, 1, 536870900, ClaimedValues(536870900), nullptr);
         s.end();
       },
       "element of 4294967296 bytes"},
      {"values that do not fill the shape",
       [](MATSizePass& s) { s.matrix(mxUINT8_CLASS, 2, 2, ClaimedValues(3), nullptr); },
       "Matrix of 2 x 2 needs 4 values; 3 real and 0 imaginary values given."},
  };
  for (const Case& c : cases) {
    MATSizePass sizes;
    EXPECT_THAT(thrownBy<OXException>([&] { c.emit(sizes); }), Threw<OXException>(HasSubstr(c.message)))
        << c.what;
  }
  MATSizePass fits;
  fits.beginCell(1, 1);
  fits.matrix(mxUINT64_CLASS, 1, 536870899, ClaimedValues(536870899), nullptr);
  EXPECT_NO_THROW(fits.end());
}

TEST(MatStream, ConversionsReportOncePerSave) {
  std::vector<CoreDemodSample> samples(2);
  auto node = nodeOf<CoreDemodSample>({samples});
  node->chunks().back()->timing.dataLoss = true;
  node->chunks().back()->timing.invalidDelta = true;
  CoreNodeTree map;
  map.insert("/dev1/demods/0/sample", node);
  testing::CapturedLog log;
  testing::TempDir dir;
  MATInterface(dir.str(), "s", 0, 0).save(map);
  EXPECT_EQ(log.count("Data loss detected. Check data loss indicators."), 1u) << log.digest();
  EXPECT_EQ(log.count("Timestamp delta detected. Timestamp data may be invalid."), 1u) << log.digest();
}

}  // namespace
}  // namespace orvex::mat
