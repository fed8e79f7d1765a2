// The HDF5 saver against the bare HDF5 C interface writing the same groups,
// datasets and attributes, measured in the same run. Both write the chunk
// header record through conversion buffers of its own size, not the
// library's default of 1 MiB each (zeroed on every write):
//   ModuleChunks/N  N module-node chunks (300 and 1000) of 1000 demodulator
//                   samples, one pass and chunk group per chunk: contiguous
//                   datasets, the chunk header record and the group and file
//                   attributes;
//   StreamAppends   100 saves of a streamed demodulator node of 10^4 samples
//                   each into one file: extendible datasets created by the
//                   first save and extended by the others.
// Counters: saver_MBps and c_MBps (sample bytes per second),
// saver_vs_c = C seconds / saver seconds. The saver writes its file under a
// part name that it renames when the save ends, opens it for every chunk
// group and closes it after it, and never flushes it otherwise.
// ModuleChunks times three forms of the same C calls: opening and closing
// the file for every chunk group and flushing it after every dataset, as
// the file layout's first writer did ("c_s", "saver_vs_c"); the bare form,
// the same without the flushes ("c_unflushed_s", "saver_vs_c_unflushed";
// goal for 300 chunks: at least 0.9 at the median); and one file opened once
// for all chunk groups and flushed when it closes ("c_one_open_s",
// "saver_vs_c_one_open"), which is slower than the bare form: the library's
// metadata cache grows with every group a file holds open.

#include "oxInterface/oxCore/hdf5/hdf5_interface.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <hdf5.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace orvex {
namespace {

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr const char* kNodePath = "/dev8/demods/0/sample";
constexpr std::size_t kSampleBytes = 6 * 8 + 3 * 8;

std::vector<CoreDemodSample> samples(uint64_t first, std::size_t count) {
  std::vector<CoreDemodSample> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i].timestamp = first + i;
    out[i].x = static_cast<double>(i);
    out[i].y = -static_cast<double>(i);
    out[i].frequency = 1e6;
    out[i].phase = 0.5;
    out[i].auxIn0 = out[i].auxIn1 = 0;
  }
  return out;
}

class Folder {
 public:
  Folder() : path_(fs::temp_directory_path() / fs::unique_path("ox_hdf5_bench_%%%%%%")) {
    fs::create_directories(path_);
  }
  ~Folder() {
    boost::system::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// The bare C interface ----------------------------------------------------

struct Columns {
  std::array<std::vector<double>, 6> doubles;
  std::array<std::vector<uint64_t>, 3> integers;
};
constexpr std::array<const char*, 6> kDoubleNames = {"auxin0", "auxin1", "frequency", "phase", "x", "y"};
constexpr std::array<const char*, 3> kIntegerNames = {"dio", "timestamp", "trigger"};

Columns columns(const std::vector<CoreDemodSample>& s) {
  Columns c;
  for (auto& v : c.doubles) v.reserve(s.size());
  for (auto& v : c.integers) v.reserve(s.size());
  for (const auto& r : s) {
    c.doubles[0].push_back(r.auxIn0);
    c.doubles[1].push_back(r.auxIn1);
    c.doubles[2].push_back(r.frequency);
    c.doubles[3].push_back(r.phase);
    c.doubles[4].push_back(r.x);
    c.doubles[5].push_back(r.y);
    c.integers[0].push_back(r.dio);
    c.integers[1].push_back(r.timestamp);
    c.integers[2].push_back(r.trigger);
  }
  return c;
}

hid_t openOrCreate(const std::string& path) {
  if (fs::exists(path)) return H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  return H5Fcreate(path.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, H5P_DEFAULT);
}

hid_t vlString(H5T_cset_t cset) {
  const hid_t t = H5Tcopy(H5T_C_S1);
  H5Tset_size(t, H5T_VARIABLE);
  H5Tset_cset(t, cset);
  return t;
}

void stringAttribute(hid_t object, const char* name, const char* text) {
  if (H5Aexists(object, name) > 0) return;
  const hid_t type = vlString(H5T_CSET_UTF8);
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t attr = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(attr, type, &text);
  H5Aclose(attr);
  H5Sclose(space);
  H5Tclose(type);
}

void groupAttributes(hid_t file, const std::string& group) {
  const hid_t g = H5Gopen2(file, group.c_str(), H5P_DEFAULT);
  if (H5Aexists(g, "nodetype") <= 0) {
    stringAttribute(g, "nodetype", "CoreDemodSample");
    const double timebase = 1.0 / 60e6;
    const hid_t space = H5Screate(H5S_SCALAR);
    const hid_t attr = H5Acreate2(g, "timebase", H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT);
    H5Awrite(attr, H5T_NATIVE_DOUBLE, &timebase);
    H5Aclose(attr);
    H5Sclose(space);
  }
  H5Gclose(g);
  const hid_t root = H5Gopen2(file, "/", H5P_DEFAULT);
  for (const char* name : {"Kelvane HDF5 Version", "Kelvane Release", "Kelvane Version", "author",
                           "devicetype", "file creation date", "module"}) {
    stringAttribute(root, name, "text");
  }
  H5Gclose(root);
}

void createGroups(hid_t file, const std::string& group) {
  const hid_t lcpl = H5Pcreate(H5P_LINK_CREATE);
  H5Pset_create_intermediate_group(lcpl, 1);
  H5Gclose(H5Gcreate2(file, group.c_str(), lcpl, H5P_DEFAULT, H5P_DEFAULT));
  H5Pclose(lcpl);
}

void chunkHeader(hid_t file, const std::string& group) {
  const hid_t type = H5Tcreate(H5T_COMPOUND, 200);
  const hid_t name = vlString(H5T_CSET_ASCII);
  const hid_t u8 = H5T_NATIVE_UINT8, u32 = H5T_NATIVE_UINT32, u64 = H5T_NATIVE_UINT64,
              f64 = H5T_NATIVE_DOUBLE;
  const std::array<std::tuple<const char*, std::size_t, hid_t>, 28> numeric = {
      {{"activerow", 0, u32},         {"bandwidth", 8, f64},       {"center", 24, f64},
       {"changedtimestamp", 32, u64}, {"chunksizebytes", 40, u64}, {"color", 48, u32},
       {"createdtimestamp", 56, u64}, {"dataloss", 64, u8},        {"flags", 68, u32},
       {"gridcoldelta", 72, f64},     {"gridcoloffset", 80, f64},  {"gridcols", 88, u32},
       {"griddirection", 92, u32},    {"gridmode", 96, u32},       {"gridoperation", 100, u32},
       {"gridrepetitions", 104, u32}, {"gridrowdelta", 112, f64},  {"gridrowoffset", 120, f64},
       {"gridrows", 128, u32},        {"groupindex", 132, u32},    {"mindelta", 136, u64},
       {"moduleflags", 144, u32},     {"nenbw", 160, f64},         {"ratechange", 168, u8},
       {"status", 172, u32},          {"systemtime", 176, u64},    {"trigger", 184, u64},
       {"triggernumber", 192, u64}}};
  for (const auto& [member, offset, t] : numeric) H5Tinsert(type, member, offset, t);
  H5Tinsert(type, "name", 152, name);
  std::array<uint8_t, 200> record{};
  const char* text = "";
  std::memcpy(record.data() + 152, &text, sizeof text);
  const hsize_t one = 1;
  const hid_t space = H5Screate_simple(1, &one, nullptr);
  const hid_t d =
      H5Dcreate2(file, (group + "/chunkheader").c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  // Conversion buffers of the record's size: the library's default of 1 MiB
  // each is allocated and zeroed on every write.
  const hid_t transfer = H5Pcreate(H5P_DATASET_XFER);
  H5Pset_buffer(transfer, 16384, nullptr, nullptr);
  H5Dwrite(d, type, H5S_ALL, H5S_ALL, transfer, record.data());
  H5Pclose(transfer);
  H5Dclose(d);
  H5Sclose(space);
  H5Tclose(name);
  H5Tclose(type);
}

template <class V>
void fixedDataset(hid_t file, const std::string& path, hid_t type, const V& values, bool flush) {
  const hsize_t n = values.size();
  const hid_t space = H5Screate_simple(1, &n, nullptr);
  const hid_t d = H5Dcreate2(file, path.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Dclose(d);
  H5Sclose(space);
  if (flush) H5Fflush(file, H5F_SCOPE_LOCAL);
}

template <class V>
void appendDataset(hid_t file, const std::string& path, hid_t type, const V& values) {
  const hsize_t n = values.size();
  if (H5Lexists(file, path.c_str(), H5P_DEFAULT) <= 0) {
    const hsize_t maxSize = H5S_UNLIMITED;
    const hsize_t chunk = std::max<hsize_t>(100, std::min<hsize_t>(n, 100000));
    const hid_t space = H5Screate_simple(1, &n, &maxSize);
    const hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 1, &chunk);
    const hid_t d = H5Dcreate2(file, path.c_str(), type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
    H5Dclose(d);
    H5Pclose(dcpl);
    H5Sclose(space);
    return;
  }
  const hid_t d = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
  hid_t fileSpace = H5Dget_space(d);
  hsize_t m = 0;
  H5Sget_simple_extent_dims(fileSpace, &m, nullptr);
  H5Sclose(fileSpace);
  const hsize_t total = m + n;
  H5Dset_extent(d, &total);
  fileSpace = H5Dget_space(d);
  H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, &m, nullptr, &n, nullptr);
  const hid_t memSpace = H5Screate_simple(1, &n, nullptr);
  H5Dwrite(d, type, memSpace, fileSpace, H5P_DEFAULT, values.data());
  H5Sclose(memSpace);
  H5Sclose(fileSpace);
  H5Dclose(d);
}

// The node's chunk group, in a file open already.
void cGroup(hid_t file, const std::string& group, const std::vector<CoreDemodSample>& data, bool streamed,
            bool newGroup, bool flushEach) {
  if (newGroup) createGroups(file, group);
  const Columns c = columns(data);
  for (std::size_t i = 0; i < c.doubles.size(); ++i) {
    const std::string path = group + "/" + kDoubleNames[i];
    streamed ? appendDataset(file, path, H5T_NATIVE_DOUBLE, c.doubles[i])
             : fixedDataset(file, path, H5T_NATIVE_DOUBLE, c.doubles[i], flushEach);
  }
  for (std::size_t i = 0; i < c.integers.size(); ++i) {
    const std::string path = group + "/" + kIntegerNames[i];
    streamed ? appendDataset(file, path, H5T_NATIVE_ULLONG, c.integers[i])
             : fixedDataset(file, path, H5T_NATIVE_ULLONG, c.integers[i], flushEach);
  }
  if (!streamed) chunkHeader(file, group);
  groupAttributes(file, group);
}

// One pass of the C baseline: open, the node's chunk group, close.
void cPass(const std::string& filePath, const std::string& group, const std::vector<CoreDemodSample>& data,
           bool streamed, bool newGroup, bool flushEach = true) {
  const hid_t file = openOrCreate(filePath);
  cGroup(file, group, data, streamed, newGroup, flushEach);
  H5Fclose(file);
}

std::string groupName(uint64_t pass) {
  char number[32];
  std::snprintf(number, sizeof number, "/%03llu", static_cast<unsigned long long>(pass));
  return number + std::string(kNodePath);
}

void report(benchmark::State& state, double saverSeconds, double cSeconds, double bytes) {
  state.counters["saver_s"] = saverSeconds / static_cast<double>(state.iterations());
  state.counters["c_s"] = cSeconds / static_cast<double>(state.iterations());
  state.counters["saver_MBps"] = bytes * static_cast<double>(state.iterations()) / saverSeconds / 1e6;
  state.counters["c_MBps"] = bytes * static_cast<double>(state.iterations()) / cSeconds / 1e6;
  state.counters["saver_vs_c"] = cSeconds / saverSeconds;
}

void BM_ModuleChunks(benchmark::State& state) {
  const auto chunks = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t perChunk = 1000;
  auto node = std::make_shared<oxData<CoreDemodSample>>(true);
  node->setModuleNodeFlag(true);
  for (std::size_t c = 0; c < chunks; ++c) {
    node->growBy(1);
    node->chunks().back()->header->createdTimestamp = c + 1;
    node->chunks().back()->data = samples(c * perChunk, perChunk);
  }
  CoreNodeTree tree;
  tree.insert(kNodePath, node);
  double saverSeconds = 0, cSeconds = 0, unflushedSeconds = 0, oneOpenSeconds = 0;
  for (auto _ : state) {
    {
      Folder folder;
      HDF5Interface saver(folder.str(), "dev8", 0, "bench", DeviceType(), 0, false, 0);
      const auto start = Clock::now();
      benchmark::DoNotOptimize(saver.save(tree));
      saverSeconds += secondsSince(start);
    }
    for (const bool flushEach : {true, false}) {
      Folder folder;
      const std::string path = folder.str() + "/dev8_00000.h5";
      const auto start = Clock::now();
      for (std::size_t c = 0; c < chunks; ++c)
        cPass(path, groupName(c), node->chunks()[c]->data, false, true, flushEach);
      (flushEach ? cSeconds : unflushedSeconds) += secondsSince(start);
    }
    {
      Folder folder;
      const auto start = Clock::now();
      const hid_t file = openOrCreate(folder.str() + "/dev8_00000.h5");
      for (std::size_t c = 0; c < chunks; ++c)
        cGroup(file, groupName(c), node->chunks()[c]->data, false, true, false);
      H5Fclose(file);
      oneOpenSeconds += secondsSince(start);
    }
  }
  report(state, saverSeconds, cSeconds, static_cast<double>(chunks * perChunk * kSampleBytes));
  state.counters["c_unflushed_s"] = unflushedSeconds / static_cast<double>(state.iterations());
  state.counters["saver_vs_c_unflushed"] = unflushedSeconds / saverSeconds;
  state.counters["c_one_open_s"] = oneOpenSeconds / static_cast<double>(state.iterations());
  state.counters["saver_vs_c_one_open"] = oneOpenSeconds / saverSeconds;
}

void BM_StreamAppends(benchmark::State& state) {
  constexpr std::size_t saves = 100, perSave = 10000;
  std::vector<std::vector<CoreDemodSample>> blocks;
  for (std::size_t s = 0; s < saves; ++s) blocks.push_back(samples(s * perSave, perSave));
  double saverSeconds = 0, cSeconds = 0;
  for (auto _ : state) {
    {
      Folder folder;
      HDF5Interface saver(folder.str(), "dev8", 0, "bench", DeviceType(), 0, false, 0);
      auto node = std::make_shared<oxData<CoreDemodSample>>(true);
      node->growBy(1);
      CoreNodeTree tree;
      tree.insert(kNodePath, node);
      for (const auto& block : blocks) {
        node->chunks().back()->data = block;
        const auto start = Clock::now();
        benchmark::DoNotOptimize(saver.save(tree));
        saverSeconds += secondsSince(start);
      }
    }
    {
      Folder folder;
      const std::string path = folder.str() + "/dev8_00000.h5";
      bool first = true;
      for (const auto& block : blocks) {
        const auto start = Clock::now();
        cPass(path, groupName(0), block, true, first);
        first = false;
        cSeconds += secondsSince(start);
      }
    }
  }
  report(state, saverSeconds, cSeconds, static_cast<double>(saves * perSave * kSampleBytes));
}

BENCHMARK(BM_ModuleChunks)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StreamAppends)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orvex
