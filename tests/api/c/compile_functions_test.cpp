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

namespace {

// While armed, the largest single request of operator new is kept, and one
// above the cap fails as it would where that much memory is not left; so a
// compile that sizes a waveform's samples from its program shows, and
// cannot take the machine's memory, whatever the build's sanitizers.
std::atomic<bool> allocationCapArmed{false};
std::atomic<std::size_t> largestAllocation{0};
constexpr std::size_t kAllocationCap = std::size_t{256} << 20;
std::atomic<std::size_t> allocationCap{kAllocationCap};

}  // namespace

// A replacement pair of operator new and delete over malloc and free is what
// the language allows; GCC, inlining them into a new-expression, takes the
// free for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (allocationCapArmed.load()) {
    std::size_t seen = largestAllocation.load();
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size)) {
    }
    if (size > allocationCap.load()) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The library's own refusals take the non-throwing forms: they are replaced
// beside the others, so that every block is freed by the allocator that
// made it (a sanitizer's operator new freed by this free is a mismatch).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

void* operator new[](std::size_t size) {
  std::size_t armed = size;
  if (size != 0 && failingArraySize.compare_exchange_strong(armed, 0)) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

struct RecordDeleter {
  void operator()(OXCompileResult* r) const { oxAPIDeallocateCompileResult(r); }
};
using Record = std::unique_ptr<OXCompileResult, RecordDeleter>;

const char* const kProgram = "var n = 0;\nwhile (n < 3) {\n  n += 1;\n  wait(4);\n}\n";

std::string isolated(const orvex::testing::TempDir& waves) {
  return "{\"wavepath\": \"" + waves.str() + "\"}";
}

// The PXAWG instruments also need their sample rate.
std::string isolatedFor(const char* type, const orvex::testing::TempDir& waves) {
  if (std::strncmp(type, "PXAWG", 5) != 0) return isolated(waves);
  return "{\"samplerate\": 2.4e9, \"wavepath\": \"" + waves.str() + "\"}";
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

// A waveform longer than any memory could play is refused before its
// samples are sized, by every waveform function and by those that make one
// waveform of others: on the VRX and PXAWG types with the placement's text,
// on the TRQ types beyond the VRX's wave memory with the load plan's, which
// itself holds the played waveforms to the cache. A placeholder makes no
// samples and meets the placement itself. Memory that runs out anyway while
// the program is evaluated is a compile failure too; after the evaluation
// it is OX_ERROR_MALLOC, and the text says so either way.
TEST(CompileFunctions, AWaveformBeyondWaveMemoryFailsBeforeItsSamplesAreSized) {
  const orvex::testing::TempDir waves("capiwaves");
  Record r(oxAPIAllocateCompileResult());
  ASSERT_NE(r, nullptr);
  const char* const kTrqCache = "waveforms are not fitting into wave memory";
  // Ten waveforms of 8 MB of samples each (unlike each other, so that none
  // is shared), every one within a cap of 16 MiB a block, and an image of
  // 20 MB: it is the image that cannot be had.
  const std::string tenWaves = [] {
    std::string program;
    for (int i = 0; i < 10; ++i) {
      const std::string name = "w" + std::to_string(i);
      program +=
          "wave " + name + " = rect(1000000, 0." + std::to_string(i + 1) + ");\nplayWave(" + name + ");\n";
    }
    return program;
  }();
  const struct {
    std::string program;
    const char* type;
    const char* message;
    OXResult_enum code = OX_ERROR_GENERAL;
    std::size_t cap = kAllocationCap;
  } cases[] = {
      {"wave w = placeholder(1073741824);\nplayWave(w);\n", "PXAWG8",
       "Waveform allocation error: Waveforms requiring fixed allocation exceed cache memory size"},
      {"wave a = placeholder(600000000);\nwave w = join(a, a);\nplayWave(w);\n", "PXAWG8",
       "Waveform allocation error: Waveforms requiring fixed allocation exceed cache memory size"},
      {"wave w = zeros(1073741824);\nplayWave(w);\n", "PXAWG8", "Waveform allocation error: Out of memory"},
      // The cache holds 196,608 samples of one channel there.
      {"wave w = zeros(196609);\nplayWave(w);\n", "TRQSG4", kTrqCache},
      // Within the VRX's wave memory the samples are made, here beyond what
      // the test lets the compiler have.
      {"wave w = zeros(100000000);\nplayWave(w);\n", "TRQSG4", "std::bad_alloc"},
      {"wave w = zeros(1000000000);\nplayWave(w);\n", "TRQSG4", kTrqCache},
      {"wave w = zeros(402653184);\n", "TRQSG4", kTrqCache},
      {"wave w = zeros(2000000000);\nplayWave(w);\n", "TRQSG8", kTrqCache},
      {"wave a = ones(100000);\nwave w = join(a, a);\nplayWave(w);\n", "TRQSG4", kTrqCache},
      {"wave w = sine(1000000000, 1, 0, 4);\n", "TRQQA2", kTrqCache},
      {"wave w = zeros(2000000000);\n", "TRQQA4", kTrqCache},
      {tenWaves, "VRXLI", "std::bad_alloc", OX_ERROR_MALLOC, std::size_t{16} << 20},
      {"wave w = zeros(1000000000);\nplayWave(w);\n", "VRXQA", "Waveform allocation error: Out of memory"},
      {"wave w = placeholder(1000000000);\nplayWave(w);\n", "VRXQA",
       "Waveform allocation error: Out of memory"},
      {"wave w = sine(1000000000, 1, 0, 4);\nplayWave(w);\n", "VRXQA",
       "Waveform allocation error: Out of memory"},
      {"wave w = randomUniform(4000000000);\nplayWave(w);\n", "VRXLI",
       "Waveform allocation error: Out of memory"},
      // Each part fits, together they do not; the short one makes join
      // size the samples of them all.
      {"wave a = placeholder(300000000);\nwave b = join(a, a, ones(16));\nplayWave(b);\n", "VRXQA",
       "Waveform allocation error: Out of memory"},
      // Wave memory holds it, the compiler's memory does not.
      {"wave w = zeros(200000000);\nplayWave(w);\n", "VRXQA", "std::bad_alloc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + ": " + c.program);
    largestAllocation = 0;
    allocationCap = c.cap;
    allocationCapArmed = true;
    const OXResult_enum result =
        oxAPICompileSeqC(c.program.c_str(), c.type, nullptr, 0, isolatedFor(c.type, waves).c_str(), r.get());
    allocationCapArmed = false;
    allocationCap = kAllocationCap;
    EXPECT_EQ(result, c.code);
    EXPECT_EQ(r->elf, nullptr);
    ASSERT_NE(r->messages, nullptr);
    if (c.code == OX_ERROR_GENERAL) {
      EXPECT_NE(std::strstr(r->messages, "Compilation failed: "), nullptr) << r->messages;
    }
    EXPECT_NE(std::strstr(r->messages, c.message), nullptr) << r->messages;
    if (std::strcmp(c.message, "std::bad_alloc") != 0) {
      EXPECT_LT(largestAllocation.load(), std::size_t{64} << 20);
    }
  }
  // What the cache holds whole still compiles there.
  EXPECT_EQ(oxAPICompileSeqC("wave w = zeros(196608);\nplayWave(w);\n", "TRQSG4", nullptr, 0,
                             isolated(waves).c_str(), r.get()),
            OX_SUCCESS)
      << r->messages;
}

// On the TRQ types only the played waveforms are held to the cache: a longer
// one that is cut or joined into a short played one compiles.
TEST(CompileFunctions, AnUnplayedWaveformBeyondTheTrqCacheMakesAPlayedOne) {
  const orvex::testing::TempDir waves("capiwaves");
  Record r(oxAPIAllocateCompileResult());
  ASSERT_NE(r, nullptr);
  for (const char* program : {
           "wave a = zeros(300000);\nwave b = cut(a, 0, 1023);\nplayWave(1, 2, b);\n",
           "wave a = zeros(150000);\nwave c = join(a, a);\nwave b = cut(c, 0, 1022);\nplayWave(1, 2, b);\n",
       }) {
    SCOPED_TRACE(program);
    ASSERT_EQ(oxAPICompileSeqC(program, "TRQSG4", nullptr, 0, isolated(waves).c_str(), r.get()), OX_SUCCESS)
        << r->messages;
    EXPECT_NE(r->elf, nullptr);
  }
  // Played, such a waveform is still refused by the load plan.
  EXPECT_EQ(oxAPICompileSeqC("wave a = zeros(300000);\nplayWave(1, 2, a);\n", "TRQSG4", nullptr, 0,
                             isolated(waves).c_str(), r.get()),
            OX_ERROR_GENERAL);
  ASSERT_NE(r->messages, nullptr);
  EXPECT_NE(std::strstr(r->messages, "waveforms are not fitting into wave memory"), nullptr) << r->messages;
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
