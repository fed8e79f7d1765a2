// HDF5 files reopened for appending: the file a save finds under its name
// may hold anything (another program's file, a damaged one). The saver
// opens it, appends a streamed node and writes a module node's chunk;
// the save ends with the data written or an exception of the library's
// family, and never replaces a file it could not open.

#include "oxInterface/oxCore/hdf5/hdf5_interface.hpp"

#include "fuzz_support.hpp"
#include "hdf5_nodes.hpp"

#include <boost/filesystem.hpp>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

namespace fs = boost::filesystem;

// This process's own save folder.
const fs::path& folder() {
  static const fs::path* path = new fs::path("/tmp/ox_fuzz_hdf5_" + std::to_string(::getpid()));
  return *path;
}

const orvex::CoreNodeTree& nodes() {
  static const auto* tree = new orvex::CoreNodeTree(orvex::fuzz::hdf5Nodes());
  return *tree;
}

std::string fileBytes(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  std::FILE* file = std::fopen(path.c_str(), "rb");
  OX_FUZZ_CHECK(file != nullptr);
  OX_FUZZ_CHECK(std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size());
  std::fclose(file);
  return bytes;
}

}  // namespace

// The HDF5 library leaks small blocks of its own when it gives up on some
// damaged files, and asks for allocations of absurd sizes that sizes in a
// damaged file make, which it survives when they fail; neither is this
// library's to mend. (Both read by the sanitizer runtime at start.)
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libhdf5_serial.so\n";
}
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const fs::path file = folder() / "dev8_000" / "dev8_00000.h5";
  fs::remove_all(folder());
  fs::create_directories(file.parent_path());
  orvex::fuzz::writeFileBytes(file.string(), data, size);

  orvex::HDF5Interface saver(folder().string(), "dev8", 0, "daq", orvex::DeviceType(), 0, false, 0);
  try {
    OX_FUZZ_CHECK(saver.save(nodes()) != 0);
  } catch (const orvex::OXException& e) {
    // A file that could not be opened is not replaced. (The HDF5 library
    // itself may rewrite a few superblock bytes of a file it opened for
    // writing and then gave up on.)
    if (std::string(e.what()).find("Cannot open HDF5 file") == std::string::npos) return 0;
    OX_FUZZ_CHECK(fileBytes(file).size() == size);
  }
  return 0;
}
