// Reader throughput on a large MEM file laid out as memory dumps usually are:
// an address mark, then lines of sixteen two-digit words.
#include "support/temp_dir.hpp"
#include "utils/mem/mem_file.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBytes = 32u << 20;

const std::string& memFile(std::size_t& fileSize) {
  static orvex::testing::TempDir dir("membench");
  static std::string path;
  static std::size_t size = 0;
  if (path.empty()) {
    path = (dir.path() / "large.mem").string();
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random(1);
    static const char digits[] = "0123456789ABCDEF";
    std::string line;
    out << "// generated\n@00000000\n";
    for (uint32_t i = 0; i < kBytes; i += 16) {
      line.clear();
      for (int j = 0; j < 16; ++j) {
        const unsigned b = random() & 0xFF;
        line += digits[b >> 4];
        line += digits[b & 15];
        line += j == 15 ? '\n' : ' ';
      }
      out << line;
    }
    out.close();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    size = static_cast<std::size_t>(std::ftell(f));
    std::fclose(f);
  }
  fileSize = size;
  return path;
}

void BM_ReadMemFile(benchmark::State& state) {
  std::size_t fileSize = 0;
  const std::string& path = memFile(fileSize);
  std::vector<uint8_t> buffer(kBytes);
  int32_t count = 0;
  for (auto _ : state) {
    if (orvex::utils::writeBuffer(path.c_str(), buffer.data(), kBytes, &count) != 0) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fileSize));
  state.counters["count"] = count;
}
BENCHMARK(BM_ReadMemFile)->Unit(benchmark::kMillisecond);

}  // namespace
