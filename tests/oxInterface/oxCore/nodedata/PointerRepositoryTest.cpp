/*
 * Checks an allocator that remembers the blocks it hands out. Memory can be resized or freed only
 * through the repository that allocated it, and other addresses are refused with an exception.
 * Blocks still held when a repository is destroyed are freed and reported in the log with their
 * number.
 */
#include "oxInterface/oxCore/nodedata/PointerRepository.hpp"

#include "support/captured_log.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace orvex {
namespace {

void expectUntracked(PointerRepository& repository, void* address) {
  EXPECT_THAT(testing::thrownBy<OXException>([&] { repository.deallocate(address); }),
              testing::Threw<OXException>("Attempt to free untracked memory."));
}

TEST(PointerRepository, recordsAndRefuses) {
  PointerRepository repository;
  PointerRepository other;
  void* block = repository.allocate(1024);
  // Writing the whole block, here and after the resize, shows that the full size asked for is
  // usable.
  std::memset(block, 0xAB, 1024);
  EXPECT_TRUE(repository.contains(block));
  EXPECT_FALSE(other.contains(block));

  void* foreign = other.allocate(16);
  expectUntracked(repository, foreign);
  // Null is refused as well, unlike with free(), where it does nothing.
  expectUntracked(repository, nullptr);
  EXPECT_TRUE(other.contains(foreign));
  // A refused call must leave the block with its owner, so it can still be freed there at the end
  // of the test.
  EXPECT_THROW(repository.reallocate(foreign, 32), OXException);
  EXPECT_TRUE(other.contains(foreign));

  // The old address must not be used after this, since the block may have moved.
  void* larger = repository.reallocate(block, 4096);
  EXPECT_TRUE(repository.contains(larger));
  std::memset(larger, 0xCD, 4096);
  repository.deallocate(larger);
  EXPECT_FALSE(repository.contains(larger));
  expectUntracked(repository, larger);
  other.deallocate(foreign);
}

TEST(PointerRepository, endLogsLeakAndFreesEverything) {
  testing::CapturedLog capture;
  {
    // The inner scope destroys the repository before the log is read; the message is written at
    // that point.
    PointerRepository repository;
    for (int i = 0; i < 3; ++i) repository.allocate(100);
  }
  EXPECT_THAT(
      capture.messages(),
      ::testing::Contains("Memory leak detected: 3 pointers are still in repository on lifecycle end. "
                          "They will be forcibly freed."));
  capture.clear();
  {
    PointerRepository repository;
    repository.deallocate(repository.allocate(8));
  }
  EXPECT_TRUE(capture.messages().empty());
}

}  // namespace
}  // namespace orvex
