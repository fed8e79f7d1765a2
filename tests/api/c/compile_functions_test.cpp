// The exported compile functions: the record they fill and free, what a
// failure leaves in it, a failed allocation of its new buffers, and the
// data line a bad value of a waveform file is reported on.

#include "oxAPI.h"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>

namespace {

// The record's buffers come from new[]: the next one of exactly this many
// bytes fails, once. 0: none fails.
std::atomic<std::size_t> failingArraySize{0};

}  // namespace

void* operator new[](std::size_t size) {
  std::size_t armed = size;
  if (size != 0 && failingArraySize.compare_exchange_strong(armed, 0)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct RecordDeleter {
  void operator()(OXCompileResult* r) const { oxAPIDeallocateCompileResult(r); }
};
using Record = std::unique_ptr<OXCompileResult, RecordDeleter>;

const char* const kProgram = "var n = 0;\nwhile (n < 3) {\n  n += 1;\n  wait(4);\n}\n";

std::string isolated(const orvex::testing::TempDir& waves) {
  return "{\"wavepath\": \"" + waves.str() + "\"}";
}

TEST(CompileFunctions, FailureLeavesNoImageAndTheErrorAsJson) {
  const orvex::testing::TempDir waves("capiwaves");
  Record r(oxAPIAllocateCompileResult());
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(oxAPICompileSeqC(kProgram, "VRXQA", nullptr, 0, isolated(waves).c_str(), r.get()), OX_SUCCESS);
  ASSERT_NE(r->elf, nullptr);

  EXPECT_EQ(oxAPICompileSeqC(kProgram, "VRXQA", nullptr, 0, "{\"filename\": 7}", r.get()),
            OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(r->elf, nullptr);
  EXPECT_EQ(r->elfSize, 0u);
  ASSERT_NE(r->messages, nullptr);
  EXPECT_STREQ(r->messages, R"({"messages":"Error: 'filename' must be a valid string."})");

  EXPECT_EQ(oxAPICompileSeqC(kProgram, "TRQQC", "", 0, nullptr, r.get()), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_STREQ(r->messages,
               R"({"messages":"Error: Unsupported device or sequencer type (TRQQC, sequencer: auto)."})");
}

// The line of a waveform file's bad value counts its data lines alone:
// from 0 in plain numbers, from 1 in a time series; a bad time of a trace
// names the line of the file.
TEST(CompileFunctions, AWaveformFilesBadValueNamesItsDataLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"% pulse\n0.5\n\nx\n", "wrong value in CSV file '%s' (line 1), only numerical values are allowed"},
      {"0.5 0.25\n% two channels\n0.5 1e999\n", "value in CSV file '%s' (line 1) out of range"},
      {"% Time (s), a\n% note\n0, 0.5\n1, x\n",
       "wrong value in CSV file '%s' (line 2), only numerical values are allowed"},
      {"% Time (s), a\n% note\n0, 0.5\nt, 1\n",
       "wrong value in CSV file '%s' (line 4), only numerical values are allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const orvex::testing::TempDir waves("capiwaves");
    const std::string file = (waves.path() / "w.csv").string();
    std::ofstream(file, std::ios::binary) << c.text;
    Record r(oxAPIAllocateCompileResult());
    ASSERT_NE(r, nullptr);
    EXPECT_NE(oxAPICompileSeqC("playWave(\"w\");\n", "VRXQA", nullptr, 0, isolated(waves).c_str(), r.get()),
              OX_SUCCESS);
    ASSERT_NE(r->messages, nullptr);
    std::string expected = c.message;
    expected.replace(expected.find("%s"), 2, file);
    EXPECT_NE(std::string(r->messages).find(expected), std::string::npos) << r->messages;
  }
}

TEST(CompileFunctions, NullPointersLeaveTheRecordAlone) {
  const orvex::testing::TempDir waves("capiwaves");
  Record r(oxAPIAllocateCompileResult());
  ASSERT_EQ(oxAPICompileSeqC(kProgram, "VRXQA", nullptr, 0, isolated(waves).c_str(), r.get()), OX_SUCCESS);
  const OXCompileResult before = *r;
  EXPECT_EQ(oxAPICompileSeqC(nullptr, "VRXQA", nullptr, 0, nullptr, r.get()), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(oxAPICompileSeqC(kProgram, nullptr, nullptr, 0, nullptr, r.get()), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(oxAPICompileSeqC(kProgram, "VRXQA", nullptr, 0, nullptr, nullptr), OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(r->elf, before.elf);
  EXPECT_EQ(r->elfSize, before.elfSize);
  EXPECT_EQ(r->messages, before.messages);
}

// A new buffer that cannot be allocated must not leave the record pointing at
// an old one that was freed already (the sanitizer reports a double free or a
// use after free, and the leak checker an old buffer kept).
TEST(CompileFunctions, FailedAllocationOfANewBufferKeepsTheRecordSound) {
  const orvex::testing::TempDir waves("capiwaves");
  const std::string arguments = isolated(waves);
  Record r(oxAPIAllocateCompileResult());
  ASSERT_EQ(oxAPICompileSeqC(kProgram, "VRXQA", nullptr, 0, arguments.c_str(), r.get()), OX_SUCCESS);
  const uint32_t imageSize = r->elfSize;

  // The same program again gives an image of the same size: its copy fails.
  failingArraySize = imageSize;
  EXPECT_EQ(oxAPICompileSeqC(kProgram, "VRXQA", nullptr, 0, arguments.c_str(), r.get()), OX_ERROR_MALLOC);
  EXPECT_EQ(failingArraySize, 0u) << "the image copy was not allocated with new[]";
  EXPECT_EQ(r->elf, nullptr);
  EXPECT_EQ(r->elfSize, 0u);
  ASSERT_NE(r->messages, nullptr);
  EXPECT_EQ(std::string(r->messages).rfind(R"({"messages":"Error: )", 0), 0u) << r->messages;

  // The error text itself cannot be allocated: no messages rather than old ones.
  ASSERT_EQ(oxAPICompileSeqC(kProgram, "VRXQA", nullptr, 0, arguments.c_str(), r.get()), OX_SUCCESS);
  const std::string errorJson = R"({"messages":"Error: 'filename' must be a valid string."})";
  failingArraySize = errorJson.size() + 1;
  EXPECT_EQ(oxAPICompileSeqC(kProgram, "VRXQA", nullptr, 0, "{\"filename\": 7}", r.get()),
            OX_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(failingArraySize, 0u);
  EXPECT_EQ(r->elf, nullptr);
  EXPECT_EQ(r->messages, nullptr);

  // The record works on.
  EXPECT_EQ(oxAPICompileSeqC(kProgram, "VRXQA", nullptr, 0, arguments.c_str(), r.get()), OX_SUCCESS);
  EXPECT_EQ(r->elfSize, imageSize);
}

}  // namespace
