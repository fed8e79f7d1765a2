/*
 * Writes formatted records to a file descriptor of its own and moves on to the next numbered file
 * when a record would reach the size limit. consume drives this: it retires a full file through
 * closeFile and opens the next through openNextFile, so no file is made before the first record. A
 * negative fd_ means that no file is open. scanForFiles has to run before the first record,
 * because numbering otherwise starts at 0 and opening truncates an existing file of the same name.
 */
#include "logging/rotating_file_backend.hpp"

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace orvex::logging {

namespace fs = boost::filesystem;

namespace {
// Bounds the open calls that one record can cost.
constexpr int kMaxSkippedNames = 64;
}  // namespace

RotatingFileBackend::RotatingFileBackend(fs::path folder, std::string prefix, std::uintmax_t rotationSize,
                                         boost::shared_ptr<boost::log::sinks::file::collector> collector)
    : folder_(std::move(folder)),
      prefix_(std::move(prefix)),
      rotationSize_(rotationSize),
      collector_(std::move(collector)) {}

RotatingFileBackend::~RotatingFileBackend() { closeFile(); }

void RotatingFileBackend::scanForFiles() {
  const auto result = collector_->scan_for_files(boost::log::sinks::file::scan_matching,
                                                 folder_ / (prefix_ + "_%Y%m%d_%5N.log"));
  // If the highest number found is 7, the next file gets 8; when none is found the counter stays.
  if (result.last_file_counter) counter_ = *result.last_file_counter + 1;
}

bool RotatingFileBackend::openNextFile() {
  const auto today = boost::gregorian::day_clock::local_day();
  // A name taken by a symbolic link is skipped rather than followed; without
  // the skip one planted link would stop file logging for good.
  for (int attempt = 0; attempt < kMaxSkippedNames; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "_%04d%02d%02d_%05u.log", static_cast<int>(today.year()),
                  static_cast<int>(today.month()), static_cast<int>(today.day()), counter_);
    fs::path file = folder_ / (prefix_ + name);
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    // O_NOFOLLOW reports a link as ELOOP. Other errors leave the counter alone, so the next record
    // tries the same number again.
    if (fd < 0 && errno != ELOOP) return false;
    ++counter_;
    if (fd < 0) continue;
    fd_ = fd;
    current_ = std::move(file);
    written_ = 0;
    return true;
  }
  return false;
}

void RotatingFileBackend::closeFile() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);
  // Cleared before the collector runs, so that a throw there cannot leave a closed descriptor in
  // use.
  fd_ = -1;
  try {
    collector_->store_file(current_);
  } catch (...) {
    // A file that cannot be collected stays where it is; logging goes on.
  }
}

void RotatingFileBackend::consume(const boost::log::record_view&, const string_type& message) {
  const bool addLineBreak = message.empty() || message.back() != '\n';
  const std::uintmax_t size = message.size() + (addLineBreak ? 1 : 0);
  // With a limit of 100 and 90 bytes written, a 10-byte line rotates and a 9-byte line does not.
  if (fd_ >= 0 && written_ > 0 && written_ + size >= rotationSize_) closeFile();
  if (fd_ < 0 && !openNextFile()) return;

  char lineBreak = '\n';
  iovec parts[2] = {{const_cast<char*>(message.data()), message.size()},
                    {&lineBreak, addLineBreak ? 1u : 0u}};
  int count = 2;
  iovec* next = parts;
  while (count > 0) {
    const ssize_t n = ::writev(fd_, next, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the rest of the record is lost; the file stays open for the next one
    }
    written_ += static_cast<std::uintmax_t>(n);
    auto left = static_cast<std::size_t>(n);
    // After a short write of 3 bytes of a 5-byte text, the remaining 2 are sent next. The >= also
    // steps over an empty part, which lets the loop end when no line break is added.
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
}

}  // namespace orvex::logging
