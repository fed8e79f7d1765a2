// The image file an upload sends: its bytes as they lie in the file, read
// into one buffer from load to load (a large one in parts by several
// threads), paths that name no regular file, a file cut short after it was
// measured, a file written while it is read, a file cut short or rewritten
// in place after it was read, a file replaced while it is open, and the
// checksum taken beside the transfer.
#include "modules/awg/src/awg_image_file.hpp"

#include "modules/awg/src/awg_callbacks.hpp"
#include "oxAWG/oxAWGCompilerLib/ElfWriter.hpp"

#include "support/child_process.hpp"
#include "support/file_contents.hpp"
#include "support/temp_dir.hpp"
#include "support/thrown.hpp"
#include "support/wait_for.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace orvex::awgmodule {
namespace {

namespace fs = boost::filesystem;
using testing::Threw;
using testing::thrownBy;

std::string noImage(const fs::path& path) {
  return "ELF Exception: '" + path.string() + "' is not a valid ELF file";
}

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
// two and (where the machine has the processors) five parts whose last one
// is shorter, and after its pages were handed back to the kernel. Each load
// holds its own file's bytes.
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
  EXPECT_THAT(thrownBy<awg::ElfException>([&] { ImageFile file(path.string()); }),
              Threw<awg::ElfException>(noImage(path)));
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

// A path that names no regular file is refused at the open, without a
// read and without waiting: a FIFO nobody writes (whose open waits for a
// writer), one whose writer never writes (whose reads wait for data), a
// folder and a device. An open that waits all the same is let go by a
// writer once the test gave up on it, so that the test fails, not hangs.
TEST(AwgImageFile, APathOfNoRegularFileIsRefusedAtOnceAsNoImage) {
  testing::TempDir dir;
  const fs::path fifo = dir.path() / "fifo.elf";
  const fs::path written = dir.path() / "written.elf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(written.c_str(), 0600), 0);
  // Read and write: an open that never waits, and a writer that stays.
  const int writer = ::open(written.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  fs::create_directory(dir.path() / "folder.elf");
  for (const fs::path& path : {fifo, written, dir.path() / "folder.elf", fs::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    auto refusal = std::async(std::launch::async, [&] {
      return thrownBy<awg::ElfException>([&] { ImageFile file(path.string()); });
    });
    const bool ended = testing::waitFor(
        [&] { return refusal.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        std::chrono::seconds(60));
    EXPECT_TRUE(ended) << "the open waited";
    if (!ended) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_THAT(refusal.get(), Threw<awg::ElfException>(noImage(path)));
  }
  ::close(writer);
}

// A file written while it is read fails the load as a read cut short
// fails, whether the write comes between the open and the read or in the
// middle of the read (the calling thread's part read, the other threads'
// parts of a large image perhaps not yet), and whatever it writes: another
// image in place (also one whose writer sets the modification time back
// after it), a few bytes, a longer file. The file's times are set back
// first, so that a write shows in them also where the file system's clock
// is coarse.
TEST(AwgImageFile, AFileWrittenWhileItIsReadFailsTheRead) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "image.elf";
  static const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
  const struct {
    const char* what;
    std::function<void(int, std::size_t)> write;
  } writes[] = {
      {"another image in place",
       [](int fd, std::size_t bytes) {
         const std::vector<uint8_t> other = pattern(bytes, 9);
         ASSERT_EQ(::pwrite(fd, other.data(), bytes, 0), static_cast<ssize_t>(bytes));
       }},
      {"another image, its time set back",
       [](int fd, std::size_t bytes) {
         const std::vector<uint8_t> other = pattern(bytes, 10);
         ASSERT_EQ(::pwrite(fd, other.data(), bytes, 0), static_cast<ssize_t>(bytes));
         ASSERT_EQ(::futimens(fd, past), 0);
       }},
      {"a few bytes",
       [](int fd, std::size_t bytes) {
         ASSERT_EQ(::pwrite(fd, "abcd", 4, static_cast<off_t>(bytes / 2)), 4);
       }},
      {"a longer file",
       [](int fd, std::size_t bytes) { ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(bytes + 4096)), 0); }},
  };
  for (const std::size_t bytes : {std::size_t{64} << 10, std::size_t{40} << 20}) {
    for (const auto& w : writes) {
      for (const bool duringTheRead : {false, true}) {
        SCOPED_TRACE(std::to_string(bytes) + " bytes, " + w.what + (duringTheRead ? " during" : " before"));
        writeFile(path, pattern(bytes, 8));
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
        ImageFile file(path.string());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto write = [&] { w.write(fd, bytes); };
        if (!duringTheRead) write();
        ImageBuffer buffer;
        EXPECT_THAT(thrownBy<OXException>([&] {
                      file.load(bytes, buffer, duringTheRead ? std::function<void()>(write) : nullptr);
                    }),
                    Threw<OXException>("Failed to read ELF file."));
        ::close(fd);
      }
    }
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
// that opened the old one checks the old image's revision record and sends
// its bytes whole.
TEST(AwgImageFile, AFileReplacedWhileItIsOpenKeepsItsOwnBytes) {
  testing::TempDir dir;
  const auto image = [&](const fs::path& at, uint32_t revision, std::size_t bytes) {
    awg::ElfWriter writer(0x00F3);
    writer.writeProgram({0x10000000u, 0x20000000u});
    const uint32_t record[4] = {1, 2, revision, 0};
    writer.writeSection(reinterpret_cast<const uint8_t*>(record), sizeof record, ".version_bin");
    EXPECT_TRUE(writer.save(at.string()));
    fs::resize_file(at, bytes);
    return testing::fileBytes(at);
  };
  const fs::path path = dir.path() / "image.elf";
  const std::vector<uint8_t> old = image(path, 65000, 64 << 10);
  ImageFile file(path.string());
  const fs::path replacement = dir.path() / "new.elf";
  const std::vector<uint8_t> fresh = image(replacement, 65001, 1 << 10);
  fs::rename(replacement, path);
  awg::ElfReader reader(file.elf(), path.string());
  EXPECT_EQ(reader.getSection(".version_bin").data,
            std::vector<uint8_t>({1, 0, 0, 0, 2, 0, 0, 0, 0xE8, 0xFD, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(file.size(), 64u << 10);
  ImageBuffer buffer;
  EXPECT_EQ(loaded(file, 64 << 10, buffer), old);
  EXPECT_EQ(testing::fileBytes(path), fresh);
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
