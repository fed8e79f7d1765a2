// What the HDF5 library does with damaged files: each file named is copied
// to a scratch file and opened there, in a process of its own, with the
// calls a save that appended to it once made (open for writing, link
// lookups, a dataset's write, a group's and a dataset's creation, the file
// attribute lookup, the close), and ends as a program does, so that the
// library shuts down after them. One line per file says
// whether that process survived, crashed or hung, followed by what the
// library printed. A probe of the dependency, run by hand
// (dependency-probe/README.md); the library never hands such files to HDF5.

#include <hdf5.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

constexpr int kSecondsPerFile = 20;

// The child's work; its exit status 0 when every call returned.
int probe(const std::string& path) {
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  if (file < 0) return 1;
  // A streamed node's datasets: looked up, and made or extended.
  H5Lexists(file, "/000", H5P_DEFAULT);
  H5Lexists(file, "/000/dev8/demods/0/sample/x", H5P_DEFAULT);
  const double values[4] = {1, 2, 3, 4};
  const hsize_t n = 4;
  const hid_t memory = H5Screate_simple(1, &n, nullptr);
  const hid_t dataset = H5Dopen2(file, "/000/dev8/demods/0/sample/x", H5P_DEFAULT);
  if (dataset >= 0) {
    H5Dwrite(dataset, H5T_NATIVE_DOUBLE, memory, H5S_ALL, H5P_DEFAULT, values);
    H5Dclose(dataset);
  }
  // A module node's chunk group with a dataset, then the file attributes.
  const hid_t links = H5Pcreate(H5P_LINK_CREATE);
  H5Pset_create_intermediate_group(links, 1);
  const hid_t group = H5Gcreate2(file, "/001/dev8/demods/1/sample", links, H5P_DEFAULT, H5P_DEFAULT);
  if (group >= 0) {
    const hid_t made =
        H5Dcreate2(group, "x", H5T_NATIVE_DOUBLE, memory, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (made >= 0) {
      H5Dwrite(made, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
      H5Dclose(made);
    }
    H5Gclose(group);
  }
  H5Pclose(links);
  H5Sclose(memory);
  const hid_t root = H5Gopen2(file, "/", H5P_DEFAULT);
  if (root >= 0) {
    H5Aexists(root, "Kelvane HDF5 Version");
    H5Gclose(root);
  }
  return H5Fclose(file) < 0 ? 2 : 0;
}

std::string copyToScratch(const char* source, int index) {
  const std::string scratch =
      "/tmp/ox_probe_hdf5_" + std::to_string(::getpid()) + "_" + std::to_string(index);
  std::ifstream in(source, std::ios::binary);
  std::ofstream(scratch, std::ios::binary) << in.rdbuf();
  return scratch;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string scratch = copyToScratch(argv[i], i);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return 3;
    // exit, not _exit: the library shuts down as at the end of a program.
    if (child == 0) std::exit(probe(scratch));
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSecondsPerFile);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      ended = ::waitpid(child, &status, WNOHANG) == child;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      std::printf("%s: hung, killed after %d s\n", argv[i], kSecondsPerFile);
    } else if (WIFSIGNALED(status)) {
      std::printf("%s: crashed (%s)\n", argv[i], strsignal(WTERMSIG(status)));
    } else {
      // 1 and 2: the open or the close failed (a sanitizer's report ends
      // the process with 1 too: it is printed above).
      std::printf("%s: survived, %s (status %d)\n", argv[i],
                  WEXITSTATUS(status) == 0 ? "every call returned" : "a call failed", WEXITSTATUS(status));
    }
    std::fflush(stdout);
    std::remove(scratch.c_str());
  }
  return 0;
}
