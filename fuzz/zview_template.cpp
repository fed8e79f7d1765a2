// The user's ZView template: "savefile_template.txt" in the per-user folder
// is any text the user left there. A save reads it as header and row
// templates and fills them for an impedance node and a sweeper node; it
// ends with the data files written or an exception of the library's
// family, and the bytes the saver counts are the bytes of its files.

#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"
#include "oxInterface/oxCore/signals/CoreSamples.hpp"
#include "oxInterface/oxCore/signals/CoreSweeperWave.hpp"
#include "oxInterface/oxCore/textsave/zview_writer.hpp"

#include "fuzz_support.hpp"

#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace {

namespace fs = boost::filesystem;
using orvex::oxData;

// This process's own home (for the template) and data folder.
const fs::path& scratchFolder() {
  static const fs::path* folder = [] {
    auto* path = new fs::path(orvex::fuzz::scratchFolder("zview"));
    fs::create_directories(*path / "home");
    ::setenv("HOME", (*path / "home").c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return path;
  }();
  return *folder;
}

template <class T>
std::shared_ptr<oxData<T>> nodeOf(const std::vector<T>& records, double timebase) {
  auto node = std::make_shared<oxData<T>>(true);
  node->growBy(1);
  auto header = std::make_shared<orvex::ChunkHeader>();
  header->systemTime = 1709647629;
  node->setLastChunkHeader(header);
  for (const T& r : records) node->lastChunk().data.push_back(r);
  node->setTimebase(timebase);
  return node;
}

orvex::CoreImpedanceSample impedance(uint64_t timestamp, double frequency) {
  orvex::CoreImpedanceSample s;
  s.timestamp = timestamp;
  s.frequency = frequency;
  s.realZ = 50;
  s.imagZ = -3.5;
  s.drive = 0.1;
  return s;
}

orvex::CoreSweeperWave sweep() {
  const std::vector<double> frequency{1000, 2000, 3000};
  orvex::CoreSweeperWave wave(0, frequency.size(), 0, 0, 0);
  wave.doubleSignals.clear();
  wave.uint64Signals.clear();
  wave.doubleSignals["frequency"] = frequency;
  for (const char* name :
       {"drive", "bias", "realz", "imagz", "phase", "absz", "phasez", "param0", "param1"}) {
    wave.doubleSignals[name].assign(frequency.size(), 0.5);
  }
  wave.uint64Signals["flags"].assign(frequency.size(), 3);
  wave.uint64Signals["nexttimestamp"] = {7000, 8000, 9000};
  return wave;
}

const orvex::CoreNodeTree& nodes() {
  static const orvex::CoreNodeTree* tree = [] {
    auto* t = new orvex::CoreNodeTree;
    t->insert("/dev1/imps/0/sample",
              nodeOf<orvex::CoreImpedanceSample>({impedance(5000, 1000), impedance(5000 + 210000000, 2000)},
                                                 1.0 / 210e6));
    t->insert("/dev1/sweep/wave", nodeOf<orvex::CoreSweeperWave>({sweep()}, 1e-3));
    return t;
  }();
  return *tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const fs::path dataFolder = scratchFolder() / "data";
  fs::remove_all(dataFolder);
  const fs::path templateFile = orvex::zviewTemplatePath();
  fs::create_directories(templateFile.parent_path());
  orvex::fuzz::writeFileBytes(templateFile.string(), data, size);
  orvex::ZViewInterface saver(dataFolder.string(), "run", 0, true);
  if (!orvex::fuzz::refusedOrDone([&] { OX_FUZZ_CHECK(saver.save(nodes()) == 1); })) return 0;
  uint64_t written = 0;
  for (fs::recursive_directory_iterator it(dataFolder), end; it != end; ++it) {
    if (fs::is_regular_file(it->path())) written += fs::file_size(it->path());
  }
  OX_FUZZ_CHECK(saver.totalBytes() == written);
  return 0;
}
