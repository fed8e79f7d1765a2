// Whole sequencer programs through the compiler facade, for every device
// type: any text must end in a compiled program whose image can be written,
// or in OXAWGCompilerException (or the interruption of the cancel callback),
// never in a crash, a leak, a hang or another exception.
//
// A compile that passes writes an image, or refuses an empty program, and
// compiling the text again gives the same image.
//
// The first byte chooses the device type (its low three bits, modulo the six
// types) and two options (bit 3 source-line comments, bit 4 the timing
// analysis); the rest is the program, cut at kMaxProgram bytes. The work of
// one input is bounded: loops unroll at most kUnrollLimit times, and a
// cancel callback stops the compile after kCancelQueries queries (the
// evaluator asks it once per node it evaluates), so that exponential
// programs of nested loops and recursive calls end in an interruption.
// The memory of one compile is bounded too: a short text can ask for a
// waveform of billions of samples, which the compiler may only answer with
// the allocation failure it passes on; the budget below makes every such
// request fail that way instead of taking the machine's memory.

#include "oxAWG/oxAWGCompilerLib/AWGCompiler.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"

#include "../tests/oxAWG/oxAWGCompilerLib/AWGConfigFixture.hpp"
#include "fuzz_support.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <string>

namespace {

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

void* allocateBlock(std::size_t size) {
  const bool counted = budgetOn;
  if (counted && (size > kCompileBudget || budgetUsed > kCompileBudget - size)) throw std::bad_alloc();
  void* raw = std::malloc(size + kHeader);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<BlockHeader*>(raw) = BlockHeader{size, counted};
  if (counted) budgetUsed += size;
  return static_cast<char*>(raw) + kHeader;
}

void freeBlock(void* block) noexcept {
  if (block == nullptr) return;
  void* raw = static_cast<char*>(block) - kHeader;
  const BlockHeader header = *static_cast<BlockHeader*>(raw);
  if (header.counted) budgetUsed -= header.size < budgetUsed ? header.size : budgetUsed;
  std::free(raw);
}

// The budget of one input; blocks still alive afterwards (thread-local
// caches) are simply no longer counted.
class CompileBudget {
 public:
  CompileBudget() {
    budgetOn = true;
    budgetUsed = 0;
  }
  ~CompileBudget() { budgetOn = false; }
  CompileBudget(const CompileBudget&) = delete;
  CompileBudget& operator=(const CompileBudget&) = delete;
};

}  // namespace

void* operator new(std::size_t size) { return allocateBlock(size); }
void* operator new[](std::size_t size) { return allocateBlock(size); }
void operator delete(void* block) noexcept { freeBlock(block); }
void operator delete[](void* block) noexcept { freeBlock(block); }
void operator delete(void* block, std::size_t) noexcept { freeBlock(block); }
void operator delete[](void* block, std::size_t) noexcept { freeBlock(block); }
// The sanitizer runtime brings its own of these; all forms of one block must
// come from the same place.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocateBlock(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocateBlock(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* block, const std::nothrow_t&) noexcept { freeBlock(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { freeBlock(block); }

namespace {

using namespace orvex::awg;

constexpr std::size_t kMaxProgram = 4096;
constexpr uint64_t kUnrollLimit = 8;
constexpr uint64_t kCancelQueries = 20000;

constexpr std::array<uint32_t, 6> kTypes = {eVRXLI, ePXAWG, eVRXQA, eTRQQA, eTRQSG, eTRQQC_SG};

AWGCompilerConfig configFor(uint32_t type, uint8_t options) {
  AWGCompilerConfig config = orvex::awg::testing::configFor(type);
  config.unrollLimit = kUnrollLimit;
  config.sourceLineComments = (options & 0x08) != 0;
  config.timingAnalysis = (options & 0x10) != 0;
  return config;
}

class QueryBudget : public orvex::CancelCallback {
 public:
  bool operator()() override { return ++queries_ > kCancelQueries; }

 private:
  uint64_t queries_ = 0;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

namespace {

int compileInput(const uint8_t* data, size_t size) {
  orvex::fuzz::FuzzInput input(data, size);
  const uint8_t choice = input.u8();
  const std::string program = input.take(kMaxProgram);
  const AWGCompilerConfig config = configFor(kTypes[(choice & 0x07) % kTypes.size()], choice);

  AWGCompiler compiler(config);
  const auto budget = std::make_shared<QueryBudget>();
  compiler.setCancelCallback(budget);
  try {
    compiler.compileString(program);
  } catch (const orvex::OXAWGCompilerException& e) {
    // These three end a compile because an error was recorded: it must be
    // among the messages the caller reads.
    const std::string reason = e.what();
    if (contains(reason, "Compiler error while"))
      OX_FUZZ_CHECK(contains(compiler.getMessages(), "Compiler Error"));
    return 0;
  } catch (const orvex::OXInterruptException&) {
    (void)compiler.getMessages();
    return 0;
  }
  (void)compiler.getMessages();
  std::ostringstream image;
  try {
    compiler.writeElf(image, "fuzz.elf");
  } catch (const orvex::OXAWGCompilerException& e) {
    // The one refusal after a compile that passed: a program without
    // instructions (a text of declarations or comments only).
    OX_FUZZ_CHECK(std::string(e.what()) == "nothing to write, empty input");
    OX_FUZZ_CHECK(image.str().empty());
    return 0;
  }
  static const char kElfMagic[] = {0x7f, 'E', 'L', 'F'};
  OX_FUZZ_CHECK(image.str().compare(0, sizeof kElfMagic, kElfMagic, sizeof kElfMagic) == 0);

  // The same text compiles to the same image again on this thread: the
  // numbering restarts with each compile. (The timing section names
  // flow-graph elements, whose numbers run on, so it is left out.)
  if (!config.timingAnalysis) {
    AWGCompiler again(config);
    again.setCancelCallback(std::make_shared<QueryBudget>());
    again.compileString(program);
    std::ostringstream second;
    again.writeElf(second, "fuzz.elf");
    OX_FUZZ_CHECK(second.str() == image.str());
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const CompileBudget memory;
  try {
    return compileInput(data, size);
  } catch (const std::bad_alloc&) {
    // Running out of memory (here: of the budget) outside evaluation reaches
    // the caller as it is.
    return 0;
  }
}
