// Replays inputs through a fuzz target without libFuzzer, for the test build:
// every file named, and every file of every folder named, in name order.
// With --mutations each input is also fed cut short at every length and with
// each byte overwritten by 0x00 and by 0xff, so that the sanitizers of the
// test build see the reader on broken input near the seeds.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int feed(const std::string& bytes) {
  // A copy of exactly the input's size, so that a read past its end is seen.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  return LLVMFuzzerTestOneInput(copy.data(), copy.size());
}

}  // namespace

int main(int argc, char** argv) {
  bool mutations = false;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mutations") == 0) {
      mutations = true;
    } else if (std::filesystem::is_directory(argv[i])) {
      std::vector<std::filesystem::path> found;
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
        if (entry.is_regular_file()) found.push_back(entry.path());
      }
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  for (const auto& path : files) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
    const std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (feed(input) != 0) return 1;
    if (!mutations) continue;
    for (std::size_t cut = 0; cut < input.size(); ++cut) feed(input.substr(0, cut));
    for (std::size_t at = 0; at < input.size(); ++at) {
      for (const char replacement : {'\x00', '\xff'}) {
        std::string mutated = input;
        mutated[at] = replacement;
        feed(mutated);
      }
    }
  }
  std::printf("replayed %zu inputs%s\n", files.size(), mutations ? " with their mutations" : "");
  return 0;
}
