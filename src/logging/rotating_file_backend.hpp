#pragma once
// A sink backend that writes records to size-rotated files
// <folder>/<prefix>_YYYYMMDD_NNNNN.log and hands finished files to a Boost.Log
// file collector, which deletes the oldest ones beyond its limits.
//
// Files are opened without following symbolic links, so a link planted under
// a log file's name cannot redirect (and truncate) another file.

#include <boost/filesystem/path.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace orvex::logging {

class RotatingFileBackend
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
 public:
  // A record that would make the current file reach `rotationSize` bytes or
  // more goes to the next file (a record alone in a file is never split).
  RotatingFileBackend(boost::filesystem::path folder, std::string prefix, std::uintmax_t rotationSize,
                      boost::shared_ptr<boost::log::sinks::file::collector> collector);
  // Closes the current file and hands it to the collector.
  ~RotatingFileBackend();
  RotatingFileBackend(const RotatingFileBackend&) = delete;
  RotatingFileBackend& operator=(const RotatingFileBackend&) = delete;

  // Registers the existing files of the name pattern with the collector and
  // continues the file counter after the highest one found.
  void scanForFiles();

  // Writes one formatted record (a line break is added when it has none).
  // A record that cannot be written is dropped.
  void consume(const boost::log::record_view& record, const string_type& message);
  // Every record is written straight to the file: nothing to flush.
  void flush() {}

  // The file being written, empty before the first record.
  boost::filesystem::path currentFile() const { return current_; }

 private:
  bool openNextFile();
  void closeFile() noexcept;

  boost::filesystem::path folder_;
  std::string prefix_;
  std::uintmax_t rotationSize_;
  boost::shared_ptr<boost::log::sinks::file::collector> collector_;
  unsigned counter_ = 0;
  int fd_ = -1;
  boost::filesystem::path current_;
  std::uintmax_t written_ = 0;
};

}  // namespace orvex::logging
