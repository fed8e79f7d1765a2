// The image file an upload sends: its bytes as they lie in the file, read
// into one buffer from load to load (a large one in parts by several
// threads), a file cut short after it was measured, a file cut short or
// rewritten in place after it was read, a file replaced while it is open,
// and the checksum taken beside the transfer.
#include "modules/awg/src/awg_image_file.hpp"

#include "modules/awg/src/awg_callbacks.hpp"

#include "support/child_process.hpp"
#include "support/file_contents.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awgmodule {
namespace {

namespace fs = boost::filesystem;
using testing::Threw;
using testing::thrownBy;

std::vector<uint8_t> pattern(std::size_t bytes, uint8_t seed) {
  std::vector<uint8_t> data(bytes);
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>((i * 2654435761u >> 13) + seed);
  return data;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& data) {
  std::ofstream(path.string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<uint8_t> loaded(ImageFile& file, std::size_t size, ImageBuffer& buffer) {
  file.load(size, buffer);
  return std::vector<uint8_t>(file.data(), file.data() + size);
}

// One buffer serves image after image, as in a module that uploads again
// and again: smaller, larger (the buffer grows), read by one thread or in
// two and four parts whose last one is shorter, and after its pages were
// handed back to the kernel. Each load holds its own file's bytes.
TEST(AwgImageFile, HoldsTheBytesOfTheFileInABufferKeptFromLoadToLoad) {
  testing::TempDir dir;
  ImageBuffer buffer;
  uint8_t seed = 1;
  for (const std::size_t bytes :
       {std::size_t{0}, std::size_t{8}, std::size_t{3} << 20, std::size_t{100}, (std::size_t{17} << 20) + 12,
        (std::size_t{5} << 20) + 12, (std::size_t{40} << 20) + 4, std::size_t{1} << 20}) {
    SCOPED_TRACE(bytes);
    const fs::path path = dir.path() / "image.elf";
    writeFile(path, pattern(bytes, ++seed));
    ImageFile file(path.string());
    ASSERT_EQ(file.size(), bytes);
    EXPECT_EQ(loaded(file, bytes, buffer), pattern(bytes, seed));
    EXPECT_NE(file.data(), nullptr);
    if (bytes % 2 == 0) buffer.release();
  }
}

// A file that became shorter than it was measured fails its load, whether
// the part that comes short is the calling thread's or another's.
TEST(AwgImageFile, AMissingFileOrOneCutShortAfterItWasMeasuredIsRefused) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "image.elf";
  EXPECT_THAT(thrownBy<OXAPIException>([&] { ImageFile file(path.string()); }),
              Threw<OXAPIException>("Cannot open ELF file '" + path.string() + "'."));
  struct Cut {
    std::size_t bytes;
    std::size_t cutTo;
  };
  for (const Cut cut : {Cut{4096, 1024}, Cut{std::size_t{40} << 20, std::size_t{36} << 20},
                        Cut{std::size_t{40} << 20, std::size_t{1} << 20}, Cut{std::size_t{24} << 20, 0}}) {
    SCOPED_TRACE(cut.bytes);
    SCOPED_TRACE(cut.cutTo);
    writeFile(path, pattern(cut.bytes, 2));
    ImageFile file(path.string());
    const uint64_t size = file.size();
    fs::resize_file(path, cut.cutTo);
    ImageBuffer buffer;
    EXPECT_THAT(thrownBy<OXException>([&] { file.load(size, buffer); }),
                Threw<OXException>("Failed to read ELF file."));
  }
}

// The bytes an upload sends are its own once read: another program that
// cuts the file short or rewrites it in place meanwhile changes none of
// them, and cannot end the process (run in a child, which would die).
TEST(AwgImageFile, AFileCutShortOrRewrittenInPlaceAfterTheReadKeepsTheBytesRead) {
  testing::TempDir dir;
  for (const std::size_t bytes : {std::size_t{64} << 10, std::size_t{3} << 20}) {
    SCOPED_TRACE(bytes);
    const fs::path path = dir.path() / "image.elf";
    writeFile(path, pattern(bytes, 5));
    const testing::ChildResult child = testing::runInChild([&] {
      ImageFile file(path.string());
      ImageBuffer buffer;
      file.load(bytes, buffer);
      const std::vector<uint8_t> expected = pattern(bytes, 5);
      const auto unchanged = [&] { return std::equal(expected.begin(), expected.end(), file.data()); };
      fs::resize_file(path, 0);
      if (!unchanged()) return 1;
      writeFile(path, pattern(bytes, 6));
      return unchanged() ? 0 : 2;
    });
    EXPECT_EQ(child.exitCode, 0) << child.output;
  }
}

// A compile replaces an image by renaming a new file over it: an upload
// that opened the old one sends the old bytes whole.
TEST(AwgImageFile, AFileReplacedWhileItIsOpenKeepsItsOwnBytes) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "image.elf";
  writeFile(path, pattern(64 << 10, 3));
  ImageFile file(path.string());
  const fs::path replacement = dir.path() / "new.elf";
  writeFile(replacement, pattern(1 << 10, 4));
  fs::rename(replacement, path);
  ASSERT_EQ(file.size(), 64u << 10);
  ImageBuffer buffer;
  EXPECT_EQ(loaded(file, 64 << 10, buffer), pattern(64 << 10, 3));
  EXPECT_EQ(testing::fileBytes(path), pattern(1 << 10, 4));
}

// The checksum is that of the bytes whether it is taken at once (small
// images) or on a thread of its own, also when nobody reads it (a send that
// failed): the bytes are left alone once it is destroyed.
TEST(AwgImageFile, TheChecksumBesideTheTransferIsThatOfTheBytes) {
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{5}, (std::size_t{1} << 20) - 1,
                                  std::size_t{1} << 20, (std::size_t{17} << 20) + 3}) {
    SCOPED_TRACE(bytes);
    const std::vector<uint8_t> data = pattern(bytes, 7);
    ImageChecksum checksum(data.data(), bytes);
    EXPECT_EQ(checksum.value(), crc16(0xFFFF, data.data(), bytes));
    EXPECT_EQ(checksum.value(), crc16(0xFFFF, data.data(), bytes));
    auto unread = std::make_unique<std::vector<uint8_t>>(pattern(bytes, 8));
    { ImageChecksum dropped(unread->data(), bytes); }
    unread.reset();
  }
}

}  // namespace
}  // namespace orvex::awgmodule
