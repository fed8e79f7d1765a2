// Replays the committed corpus through the fuzz entry point, together with
// every truncation of each input and each byte replaced by 0x00 and 0xff, so
// that the sanitizers of the test build see the reader on broken input.

#include "mat_test_support.hpp"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace orvex::mat {
namespace {

int feed(const std::string& bytes) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(ReadElementFuzz, CorpusAndItsMutationsAreReadOrRefused) {
  std::vector<std::string> inputs;
  for (const auto& entry : boost::filesystem::directory_iterator(test::corpusFolder())) {
    std::ifstream file(entry.path().string(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  ASSERT_GE(inputs.size(), 10u);
  for (const std::string& input : inputs) {
    EXPECT_EQ(feed(input), 0);
    for (std::size_t cut = 0; cut < input.size(); ++cut) feed(input.substr(0, cut));
    for (std::size_t at = 0; at < input.size(); ++at) {
      for (const char replacement : {'\x00', '\xff'}) {
        std::string mutated = input;
        mutated[at] = replacement;
        feed(mutated);
      }
    }
  }
}

}  // namespace
}  // namespace orvex::mat
