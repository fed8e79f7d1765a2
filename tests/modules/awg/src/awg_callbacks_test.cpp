// The AWG module's cancellation and progress callbacks and its checksum.
#include "modules/awg/src/awg_callbacks.hpp"

#include "modules/common/module_param.hpp"
#include "support/captured_log.hpp"
#include "support/outside_reader.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace orvex {
namespace {

using namespace awgmodule;

// The extra 20 ms put the wait clearly beyond the interval, not right on its edge.
void sleepPast(std::chrono::milliseconds interval) {
  std::this_thread::sleep_for(interval + std::chrono::milliseconds(20));
}

TEST(AwgCancelCallbacks, GoOnUntilTheInterruptAndThenThrowItsMessage) {
  std::atomic<bool> interrupt{false};
  // Both callbacks get the address of the flag, so setting it later reaches them without building
  // them anew. It must outlive them.
  ElfUploadCancelCallback upload(&interrupt);
  CompilerCancelCallback compiler(&interrupt);
  // False means that the work goes on. An interrupt is reported by the exception and not by a
  // return value of true.
  EXPECT_FALSE(upload());
  EXPECT_FALSE(compiler());
  interrupt = true;
  testing::CapturedLog log;
  const auto uploadThrown = testing::thrownBy([&] { upload(); });
  EXPECT_EQ(uploadThrown.what, "File upload interrupted.");
  EXPECT_TRUE(uploadThrown.is<OXInterruptException>());
  const auto compilerThrown = testing::thrownBy([&] { compiler(); });
  EXPECT_EQ(compilerThrown.what, "Compiler interrupted.");
  EXPECT_TRUE(log.contains("Compiler interrupted"));

  // Raised before the first call: the first call throws.
  ElfUploadCancelCallback fresh(&interrupt);
  EXPECT_TRUE(testing::thrownBy([&] { fresh(); }).is<OXInterruptException>());
}

TEST(AwgCancelCallbacks, LogALongGapOnce) {
  std::atomic<bool> interrupt{false};
  CompilerCancelCallback callback(&interrupt);
  testing::CapturedLog log;
  // No call has been made yet, so the gap runs from the construction of the callback. The second
  // call follows the first at once and must not log again.
  sleepPast(CompilerCancelCallback::kGapToLog);
  callback();
  callback();
  EXPECT_EQ(log.count("CompilerCancelCallback was not called for "), 1u);
}

TEST(AwgProgressCallback, MapsTheTransferOntoTheCoresShareAndDropsEarlyReports) {
  std::mutex mutex;
  struct Case {
    uint64_t count;
    uint64_t number;
    double expected;
  };
  // The expected values fit (number + 0.2) / count for a finished transfer: 3.2 / 4 is 0.8. For 41
  // and 40 the quotient is about 0.9805 and the result stays at 0.98, and a count of 0 gives the
  // same as a count of 1.
  const Case cases[] = {{3, 2, 2.2 / 3}, {4, 3, 0.8}, {41, 40, 0.98}, {0, 0, 0.2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.number) + " of " + std::to_string(c.count));
    // The limits span the whole range of double, so the parameter itself does not clamp what the
    // callback writes.
    auto progress = std::make_shared<ModuleParamDouble>(
        &mutex, "progress", 0.0, nullptr, nullptr,
        ModuleParamLimits<double>{-std::numeric_limits<double>::max(), std::numeric_limits<double>::max()},
        0);
    ElfUploadProgressCallback callback(progress, c.count, c.number);
    callback(1.0);  // within the first 100 ms: dropped
    EXPECT_EQ(progress->value(), 0.0);
    // A dropped report is not delivered later, so after the wait the same progress has to be
    // reported again.
    sleepPast(ElfUploadProgressCallback::kMinInterval);
    callback(1.0);
    EXPECT_DOUBLE_EQ(progress->value(), c.expected);
  }
}

TEST(AwgChecksum, IsTheCcittFalseCrcOfPython) {
  const std::string check = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(check.data());
  // 0x29B1 is the well-known check value of this checksum for the digits 1 to 9.
  EXPECT_EQ(crc16(0xFFFF, bytes, check.size()), 0x29B1);
  // Without data the start value comes back unchanged, and a null pointer is allowed with a length
  // of 0.
  EXPECT_EQ(crc16(0xFFFF, nullptr, 0), 0xFFFF);

  // Every length around the eight-byte slices, against the byte-wise
  // table and against python3.
  std::mt19937 random(7);
  // 67 bytes are eight slices of eight and three more, so the lengths tried below end both on and
  // between slice borders.
  std::vector<uint8_t> data(67);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  std::string hex;
  for (uint8_t b : data) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  // Python gets the data as hex and prints one checksum for each length from 0 to 67, separated by
  // spaces.
  const std::string script =
      "import binascii,sys\nd=bytes.fromhex(sys.argv[1])\nprint(' '.join(str(binascii.crc_hqx(d[:n],0xFFFF)) "
      "for n "
      "in range(len(d)+1)))";
  const std::string python = testing::readWith({testing::kPython, "-c", script, hex});
  std::string ours;
  for (std::size_t n = 0; n <= data.size(); ++n) {
    EXPECT_EQ(crc16(0xFFFF, data.data(), n), crc16Bytewise(0xFFFF, data.data(), n)) << n;
    // Builds the same list in the same layout, so one comparison covers all 68 lengths. The line
    // break added below is the one print writes.
    ours += (n == 0 ? "" : " ") + std::to_string(crc16(0xFFFF, data.data(), n));
  }
  EXPECT_EQ(ours + "\n", python);
  // The script uses only the start value 0xFFFF, so another one is checked against the byte-wise
  // table alone.
  EXPECT_EQ(crc16(0x1D0F, data.data(), 20), crc16Bytewise(0x1D0F, data.data(), 20));
}

// Every form the machine runs, against the byte-wise table: lengths around
// the 8- and 16-byte steps and the switch between forms, data at every
// offset of 16, several start values, and one long buffer.
TEST(AwgChecksum, EveryFormGivesTheByteWiseCrc) {
  std::mt19937 random(11);
  // The 37 bytes beyond 1 MiB leave room for the offsets and keep the long run from ending on a
  // 16-byte step: from offset 3 it covers 1,048,610 bytes, which is 2 more than a multiple of 16.
  std::vector<uint8_t> data((std::size_t{1} << 20) + 37);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  using Crc = uint16_t (*)(uint16_t, const uint8_t*, std::size_t) noexcept;
  std::vector<std::pair<const char*, Crc>> forms = {{"crc16", crc16}, {"sliced", crc16Sliced}};
  // This form joins only where the machine supports it; elsewhere the other two are still checked.
  if (crc16CarrylessSupported()) forms.emplace_back("carry-less", crc16Carryless);
  for (const auto& [name, crc] : forms) {
    for (const uint16_t initial : {0xFFFF, 0x0000, 0x1D0F, 0x8000}) {
      for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t n = 0; n <= 200; ++n) {
          // Stops at the first mismatch, since one broken form could otherwise report up to 4 * 16
          // * 201 = 12,864 failures.
          ASSERT_EQ(crc(initial, data.data() + offset, n), crc16Bytewise(initial, data.data() + offset, n))
              << name << ", start " << initial << ", offset " << offset << ", " << n << " bytes";
        }
      }
      EXPECT_EQ(crc(initial, data.data() + 3, data.size() - 3),
                crc16Bytewise(initial, data.data() + 3, data.size() - 3))
          << name << ", start " << initial;
    }
  }
}

}  // namespace
}  // namespace orvex
