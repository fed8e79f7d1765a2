// HDF5 saves of fuzzed results, appended to and reopened: the input is a
// program of saves through a module's file-writing state (ordinary saves,
// automatic series whose later saves append to the file of the first, with
// and without a file per pass) under a fuzzed name, of nodes of fuzzed
// paths, types, chunks and values, with the saved files changed between
// saves and other files put at the names the saves are about to take.
//
// The promises: a save ends with its files written or an exception of the
// library's family; no part file stays behind either way; a file this
// process did not write, or one of its own that was changed since, is never
// touched (its bytes stay as the input left them) and the save goes on
// beside it; and every file of the library's own reads back whole through
// the HDF5 library. Only files the library wrote itself are ever parsed:
// damaged files are the dependency's to survive (fuzz/dependency-probe).

#include "modules/common/save_interface.hpp"
#include "oxInterface/oxCore/hdf5/hdf5_file.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"

#include "fuzz_support.hpp"

#include <boost/filesystem.hpp>

#include <hdf5.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using orvex::fuzz::FuzzInput;

// This process's own save folder (the same name in every run, and reused by
// the next run rather than left behind).
const fs::path& folder() {
  static const fs::path* path = new fs::path(orvex::fuzz::scratchFolder("hdf5"));
  return *path;
}

std::string fileBytes(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::FILE* file = std::fopen(path.c_str(), "rb");
  OX_FUZZ_CHECK(file != nullptr);
  OX_FUZZ_CHECK(std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size());
  std::fclose(file);
  return bytes;
}

std::vector<fs::path> filesBelow(const fs::path& root) {
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    if (fs::is_regular_file(it->symlink_status())) files.push_back(it->path());
  }
  return files;
}

// The node paths a save may hold: device nodes, module-local ones (which a
// save leaves out) and a fuzzed tail that lands in group names.
std::string nodePath(FuzzInput& in) {
  static const char* const kHeads[] = {"/dev8/demods/0/sample", "/dev8/oscs/0/freq",
                                       "/dev8/sigins/0/range",  "/dev8/",
                                       "/dev8/a b/.",           "/dev8/x/x/x/x/x/x"};
  std::string path = kHeads[in.u8() % std::size(kHeads)];
  if (in.flag()) path += "/" + in.take(in.u8() % 8);
  return path;
}

template <class T, class Make>
orvex::OxNodePtr makeNode(FuzzInput& in, Make make) {
  auto node = std::make_shared<orvex::oxData<T>>(true);
  node->setModuleNodeFlag(in.flag());
  node->setTimebase(1.0 / 60e6);
  const unsigned chunks = in.u8() % 4;
  for (unsigned c = 0; c < chunks; ++c) {
    node->growBy(1);
    auto& chunk = *node->chunks().back();
    chunk.header = std::make_shared<orvex::ChunkHeader>();
    chunk.header->createdTimestamp = in.u8();
    chunk.header->gridRows = in.u8() % 4;
    chunk.header->name = in.take(in.u8() % 4);
    const unsigned samples = in.u8() % 16;
    for (unsigned s = 0; s < samples; ++s) chunk.data.push_back(make(in));
  }
  return node;
}

orvex::CoreNodeTree nodes(FuzzInput& in) {
  orvex::CoreNodeTree tree;
  const unsigned count = 1 + in.u8() % 3;
  for (unsigned n = 0; n < count; ++n) {
    const std::string path = nodePath(in);
    switch (in.u8() % 4) {
      case 0:
        tree.insert(path, makeNode<orvex::CoreDemodSample>(in, [](FuzzInput& i) {
                      orvex::CoreDemodSample s;
                      s.timestamp = i.u32();
                      s.x = static_cast<double>(static_cast<int32_t>(i.u32()));
                      s.dio = i.u32();
                      return s;
                    }));
        break;
      case 1:
        tree.insert(path, makeNode<orvex::CoreDouble>(in, [](FuzzInput& i) {
                      orvex::CoreDouble s;
                      s.timestamp = i.u32();
                      s.value = static_cast<double>(i.u16()) / 7.0;
                      return s;
                    }));
        break;
      case 2:
        tree.insert(path, makeNode<orvex::CoreInteger>(in, [](FuzzInput& i) {
                      orvex::CoreInteger s;
                      s.timestamp = i.u32();
                      s.value = static_cast<int64_t>(i.u64());
                      return s;
                    }));
        break;
      default:
        tree.insert(path, makeNode<orvex::CoreString>(in, [](FuzzInput& i) {
                      orvex::CoreString s;
                      s.timestamp = i.u32();
                      s.value = i.take(i.u8() % 8);
                      return s;
                    }));
        break;
    }
  }
  return tree;
}

// Reads every dataset of a file the library wrote, with the library's own
// default driver: it must open and read whole.
herr_t readObject(hid_t root, const char* name, const H5O_info_t* info, void*) {
  if (info->type != H5O_TYPE_DATASET) return 0;
  const hid_t dataset = H5Dopen2(root, name, H5P_DEFAULT);
  OX_FUZZ_CHECK(dataset >= 0);
  const hid_t type = H5Dget_type(dataset);
  const hid_t space = H5Dget_space(dataset);
  const hssize_t points = H5Sget_simple_extent_npoints(space);
  OX_FUZZ_CHECK(points >= 0);
  std::vector<unsigned char> buffer(static_cast<std::size_t>(points) * H5Tget_size(type) + 1);
  OX_FUZZ_CHECK(H5Dread(dataset, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data()) >= 0);
  // Frees the strings of the read; nothing for types without them.
  OX_FUZZ_CHECK(H5Dvlen_reclaim(type, space, H5P_DEFAULT, buffer.data()) >= 0);
  H5Sclose(space);
  H5Tclose(type);
  H5Dclose(dataset);
  return 0;
}

void readWhole(const fs::path& file) {
  orvex::hdf5::LibraryLock lock;
  const hid_t handle = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  OX_FUZZ_CHECK(handle >= 0);
  OX_FUZZ_CHECK(H5Ovisit(handle, H5_INDEX_NAME, H5_ITER_NATIVE, readObject, nullptr) >= 0);
  OX_FUZZ_CHECK(H5Fclose(handle) >= 0);
}

bool writtenByThisProcess(const fs::path& file) {
  orvex::hdf5::LibraryLock lock;
  return orvex::hdf5::writtenAndUnchanged(file.string());
}

// The kinds of save a step makes.
constexpr orvex::SaveKind kKinds[] = {orvex::SaveKind::Full, orvex::SaveKind::AutosaveFull,
                                      orvex::SaveKind::AutosaveIncremental};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fs::remove_all(folder());
  fs::create_directories(folder());
  FuzzInput in(data, size);
  const std::string name = in.take(in.u8() % 12);
  orvex::SaveInterface saver("");
  orvex::SaveSettings settings;
  settings.fileFormat = orvex::saveFormatHdf5;
  // Files that are not the library's to write: their bytes as the input left
  // them, which no save may change.
  std::map<fs::path, std::string> foreign;
  fs::path lastSaved;
  for (int step = 0; step < 8 && in.remaining() > 0; ++step) {
    const unsigned op = in.u8() % 6;
    if (op == 3) {
      // The file of the last save changes: it is no longer the library's.
      if (lastSaved.empty() || !fs::exists(lastSaved)) continue;
      std::string bytes = fileBytes(lastSaved);
      if (in.flag()) {
        bytes.resize(bytes.size() / 2);
      } else {
        bytes += in.take(1 + in.u8() % 16);
      }
      orvex::fuzz::writeFileBytes(lastSaved.string(), bytes.data(), bytes.size());
      foreign[lastSaved] = bytes;
      continue;
    }
    if (op == 4) {
      // Another file at a name a later save of the series takes.
      if (lastSaved.empty()) continue;
      const std::string stem = lastSaved.stem().string();
      const std::string number = stem.substr(stem.size() - 5);
      const fs::path next =
          lastSaved.parent_path() / (stem.substr(0, stem.size() - 5) +
                                     std::to_string(100000 + std::stoul(number) + 1).substr(1) + ".h5");
      if (fs::exists(next)) continue;
      const std::string bytes = in.take(in.u16() % 4096);
      orvex::fuzz::writeFileBytes(next.string(), bytes.data(), bytes.size());
      foreign[next] = bytes;
      continue;
    }
    if (op == 5) {
      settings.seriesFlag ^= 1;
      continue;
    }
    settings.kind = static_cast<uint32_t>(kKinds[op]);
    orvex::CoreNodeTree tree = nodes(in);
    const std::vector<fs::path> before = filesBelow(folder());
    const bool saved = orvex::fuzz::refusedOrDone(
        [&] { saver.save(tree, folder().string(), name, settings, "daq", orvex::DeviceType()); });
    for (const fs::path& file : filesBelow(folder())) {
      OX_FUZZ_CHECK(file.string().find(".h5.part") == std::string::npos);
      if (std::find(before.begin(), before.end(), file) != before.end()) continue;
      lastSaved = file;
      // A save that ended well left every file it made known as its own.
      if (saved) OX_FUZZ_CHECK(writtenByThisProcess(file));
    }
    for (const auto& [file, bytes] : foreign) OX_FUZZ_CHECK(fileBytes(file) == bytes);
  }
  // Every file the library wrote reads whole, also one whose later save
  // failed.
  for (const fs::path& file : filesBelow(folder())) {
    if (foreign.count(file) == 0) readWhole(file);
  }
  return 0;
}
