/*
 * Runs every entry of one directory, read as raw bytes, through the fuzz entry point as an
 * ordinary test, with no fuzzing engine needed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The fuzz target's seeds, replayed under the sanitizers of the test build.
TEST(ParseFuzzTarget, ReplaysTheSeedCorpus) {
  const std::filesystem::path corpus = std::filesystem::path(OX_TEST_DATA_DIR) / "oxAWG/oxAWGCompilerLib/fuzz_corpus";
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0)
        << entry.path();
    ++seeds;
  }
  // An empty directory would skip the loop and pass unnoticed, so at least one input must have
  // been replayed.
  EXPECT_GT(seeds, 0u);
}

}  // namespace
