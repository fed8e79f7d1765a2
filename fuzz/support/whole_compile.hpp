#pragma once
// What the fuzz targets of whole compiles share: the ends a compile may
// come to, the image of one that passed, and the bounds of one compile.
//
// A short text can ask for
// a waveform of billions of samples, which the compiler may only answer with
// the allocation failure it passes on: the memory budget makes every such
// request fail that way instead of taking the machine's memory. Exponential
// programs of nested loops and recursive calls end in the interruption of a
// cancel callback that stops the compile after a number of queries (the
// evaluator asks it once per node it evaluates), or once the compile has
// thrown a number of exceptions: a call that fails in the body of a loop
// leaves the body without instructions, so each enclosing repeat unrolls it
// and the failure comes again in every iteration, and each failure costs an
// unwinding that under the sanitizers takes as long as thousands of nodes.
//
// This header replaces the global allocation functions: include it from the
// one file of a target program, never from two.

#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "threading/cancel_callback.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/exceptions/thrown_count.hpp"

#include "../../tests/oxAWG/oxAWGCompilerLib/AWGConfigFixture.hpp"
#include "fuzz_support.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <sstream>
#include <string>

namespace orvex::fuzz {
namespace budget_detail {

// Every block carries a header with its size and whether it counts against
// the budget, which only allocations made during a compile do (libFuzzer's
// own bookkeeping is left alone).
constexpr std::size_t kHeader = 2 * sizeof(std::max_align_t);
constexpr std::size_t kCompileBudget = std::size_t{512} << 20;
thread_local bool budgetOn = false;
thread_local std::size_t budgetUsed = 0;

struct BlockHeader {
  std::size_t size;
  bool counted;
};

inline void* allocateBlock(std::size_t size) {
  const bool counted = budgetOn;
  if (counted && (size > kCompileBudget || budgetUsed > kCompileBudget - size)) throw std::bad_alloc();
  void* raw = std::malloc(size + kHeader);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<BlockHeader*>(raw) = BlockHeader{size, counted};
  if (counted) budgetUsed += size;
  return static_cast<char*>(raw) + kHeader;
}

inline void freeBlock(void* block) noexcept {
  if (block == nullptr) return;
  void* raw = static_cast<char*>(block) - kHeader;
  const BlockHeader header = *static_cast<BlockHeader*>(raw);
  if (header.counted) budgetUsed -= header.size < budgetUsed ? header.size : budgetUsed;
  std::free(raw);
}

}  // namespace budget_detail

// The bounds of one input: the bytes of its program, the unrolling of loops
// and the queries of the cancel callback, and the exceptions thrown.
constexpr std::size_t kMaxProgram = 4096;
constexpr uint64_t kUnrollLimit = 8;
constexpr uint64_t kCancelQueries = 20000;
constexpr uint64_t kCancelThrows = 64;

// The configuration of the device type that the low three bits of `choice`
// pick, modulo the six types, with unrolling bounded.
inline awg::AWGCompilerConfig boundedConfig(uint8_t choice) {
  static constexpr std::array<uint32_t, 6> kTypes = {awg::eVRXLI, awg::ePXAWG, awg::eVRXQA,
                                                     awg::eTRQQA, awg::eTRQSG, awg::eTRQQC_SG};
  awg::AWGCompilerConfig config = awg::testing::configFor(kTypes[(choice & 0x07) % kTypes.size()]);
  config.unrollLimit = kUnrollLimit;
  return config;
}

// The memory budget of one input; blocks still alive afterwards
// (thread-local caches) are simply no longer counted.
class CompileBudget {
 public:
  CompileBudget() {
    budget_detail::budgetOn = true;
    budget_detail::budgetUsed = 0;
  }
  ~CompileBudget() { budget_detail::budgetOn = false; }
  CompileBudget(const CompileBudget&) = delete;
  CompileBudget& operator=(const CompileBudget&) = delete;
};

// Interrupts the compile once it has been asked more than `limit` times, or
// once more than kCancelThrows exceptions were thrown on its thread since
// the budget was made.
class QueryBudget : public CancelCallback {
 public:
  explicit QueryBudget(uint64_t limit) : limit_(limit), thrownBefore_(detail::thrownOnThisThread()) {}
  bool operator()() override {
    return ++queries_ > limit_ || detail::thrownOnThisThread() - thrownBefore_ > kCancelThrows;
  }

 private:
  uint64_t limit_;
  uint64_t queries_ = 0;
  uint64_t thrownBefore_;
};

// Runs `work` (loading files, compiling) on the compiler: true when it
// passed, false when it ended as a compile may end, in
// OXAWGCompilerException or the cancel callback's interruption. A compile
// that ended because an error was recorded has that error among the
// messages the caller reads.
template <class Work>
bool compiled(awg::AWGCompiler& compiler, Work&& work) {
  try {
    work();
  } catch (const OXAWGCompilerException& e) {
    if (std::string(e.what()).find("Compiler error while") != std::string::npos) {
      OX_FUZZ_CHECK(compiler.getMessages().find("Compiler Error") != std::string::npos);
    }
    return false;
  } catch (const OXInterruptException&) {
    (void)compiler.getMessages();
    return false;
  }
  (void)compiler.getMessages();
  return true;
}

// The image of a compile that passed: an ELF image, or nothing for the one
// refusal after a compile that passed, a program without instructions (a
// text of declarations or comments only).
inline std::optional<std::string> writtenImage(awg::AWGCompiler& compiler) {
  std::ostringstream image;
  try {
    compiler.writeElf(image, "fuzz.elf");
  } catch (const OXAWGCompilerException& e) {
    OX_FUZZ_CHECK(std::string(e.what()) == "nothing to write, empty input");
    OX_FUZZ_CHECK(image.str().empty());
    return std::nullopt;
  }
  static const char kElfMagic[] = {0x7f, 'E', 'L', 'F'};
  OX_FUZZ_CHECK(image.str().compare(0, sizeof kElfMagic, kElfMagic, sizeof kElfMagic) == 0);
  return image.str();
}

}  // namespace orvex::fuzz

void* operator new(std::size_t size) { return orvex::fuzz::budget_detail::allocateBlock(size); }
void* operator new[](std::size_t size) { return orvex::fuzz::budget_detail::allocateBlock(size); }
void operator delete(void* block) noexcept { orvex::fuzz::budget_detail::freeBlock(block); }
void operator delete[](void* block) noexcept { orvex::fuzz::budget_detail::freeBlock(block); }
void operator delete(void* block, std::size_t) noexcept { orvex::fuzz::budget_detail::freeBlock(block); }
void operator delete[](void* block, std::size_t) noexcept { orvex::fuzz::budget_detail::freeBlock(block); }
// The sanitizer runtime brings its own of these; all forms of one block must
// come from the same place.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return orvex::fuzz::budget_detail::allocateBlock(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return orvex::fuzz::budget_detail::allocateBlock(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
  orvex::fuzz::budget_detail::freeBlock(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  orvex::fuzz::budget_detail::freeBlock(block);
}
