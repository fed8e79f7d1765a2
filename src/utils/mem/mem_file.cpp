#include "utils/mem/mem_file.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace orvex::utils {

namespace {

constexpr std::size_t kMaxDigits = 4095;
constexpr std::size_t kBlockSize = 4096;

// Per byte: its hexadecimal value, or one of the classes below.
constexpr int8_t kSpace = -1;
constexpr int8_t kOther = -2;

struct CharClasses {
  int8_t of[256];
  constexpr CharClasses() : of() {
    for (int c = 0; c < 256; ++c) of[c] = kOther;
    for (int c = '0'; c <= '9'; ++c) of[c] = static_cast<int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) of[c] = static_cast<int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) of[c] = static_cast<int8_t>(c - 'A' + 10);
    of[static_cast<int>('\t')] = of[static_cast<int>('\n')] = of[static_cast<int>('\r')] =
        of[static_cast<int>(' ')] = kSpace;
  }
};
constexpr CharClasses kClasses;

bool isSpace(unsigned char c) { return kClasses.of[c] == kSpace; }
int hexValue(unsigned char c) { return kClasses.of[c] >= 0 ? kClasses.of[c] : -1; }

// The grammar as a byte-at-a-time state machine, so that the file can be fed
// in blocks with words and comments running across block boundaries.
class MemParser {
 public:
  MemParser(uint8_t* buffer, uint32_t size) : buffer_(buffer), size_(size) {}

  // False on a syntax error.
  bool feed(const unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!step(data[i])) return false;
    }
    return true;
  }

  // Files often lack a final line feed: the last word must not be lost.
  void finish() {
    if (state_ == State::word) endWord();
    if (state_ == State::mark) endMark();
  }

  uint64_t end() const { return end_; }

 private:
  enum class State { between, commentStart, lineComment, blockComment, mark, word };

  bool step(unsigned char c) {
    const unsigned char prev = prev_;
    prev_ = c;
    switch (state_) {
      case State::between:
        if (isSpace(c)) return true;
        if (c == '/') {
          state_ = State::commentStart;
          return true;
        }
        if (c == '@') {
          state_ = State::mark;
          address_ = 0;
          digitCount_ = 0;
          return true;
        }
        if (int d = hexValue(c); d >= 0) {
          state_ = State::word;
          digitCount_ = 0;
          collect(d);
          return true;
        }
        return false;
      case State::commentStart:
        if (c == '/')
          state_ = State::lineComment;
        else if (c == '*')
          state_ = State::blockComment;
        else
          return false;
        return true;
      case State::lineComment:
        if (c == '\n') state_ = State::between;
        return true;
      case State::blockComment:
        if (c == '/' && prev == '*') state_ = State::between;
        return true;
      case State::mark:
      case State::word:
        if (int d = hexValue(c); d >= 0) {
          collect(d);
          return true;
        }
        if (!isSpace(c) && c != '/') return false;
        if (state_ == State::word)
          endWord();
        else
          endMark();
        state_ = c == '/' ? State::commentStart : State::between;
        return true;
    }
    return false;
  }

  // One digit beyond the limit is still collected: an over-long word is
  // refused when it ends, so a bad character right after it is still
  // reported as the syntax error it is.
  void collect(int digit) {
    if (digitCount_ > kMaxDigits) OX_THROW(OXOutOfRangeException());
    if (state_ == State::word) {
      digits_[digitCount_] = static_cast<uint8_t>(digit);
    } else if (address_ > (std::numeric_limits<uint64_t>::max() - digit) / 16) {
      address_ = std::numeric_limits<uint64_t>::max();
    } else {
      address_ = address_ * 16 + static_cast<uint64_t>(digit);
    }
    ++digitCount_;
  }

  void endMark() {
    if (digitCount_ > kMaxDigits) OX_THROW(OXOutOfRangeException());
    position_ = static_cast<uint32_t>(address_);
    state_ = State::between;
  }

  void endWord() {
    if (digitCount_ > kMaxDigits) OX_THROW(OXOutOfRangeException());
    std::size_t i = 0;
    if (digitCount_ % 2 == 1) put(digits_[i++]);
    for (; i < digitCount_; i += 2) put(static_cast<uint8_t>(digits_[i] << 4 | digits_[i + 1]));
    state_ = State::between;
  }

  void put(uint8_t byte) {
    if (position_ >= size_) OX_THROW(OXOutOfRangeException());
    buffer_[position_++] = byte;
    end_ = std::max(end_, position_);
  }

  uint8_t* buffer_;
  uint64_t size_;
  State state_ = State::between;
  unsigned char prev_ = 0;
  uint8_t digits_[kMaxDigits + 1];
  std::size_t digitCount_ = 0;
  uint64_t address_ = 0;
  uint64_t position_ = 0;
  uint64_t end_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Hands the end offset to the caller on every way out, the out-of-range
// exception included, so that the count always matches the buffer.
class CountPublisher {
 public:
  CountPublisher(const MemParser& parser, int32_t* count) : parser_(parser), count_(count) {}
  ~CountPublisher() {
    if (count_ != nullptr) {
      const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
      *count_ = static_cast<int32_t>(std::min(parser_.end(), limit));
    }
  }
  CountPublisher(const CountPublisher&) = delete;
  CountPublisher& operator=(const CountPublisher&) = delete;

 private:
  const MemParser& parser_;
  int32_t* count_;
};

}  // namespace

OXResult_enum writeBuffer(const char* path, uint8_t* buffer, uint32_t size, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (size > 0) std::memset(buffer, 0, size);

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return OX_ERROR_FILE;

  MemParser parser(buffer, size);
  CountPublisher publisher(parser, count);
  unsigned char block[kBlockSize];
  for (;;) {
    const std::size_t n = std::fread(block, 1, sizeof block, file.get());
    if (!parser.feed(block, n)) return OX_ERROR_COMMAND;
    if (n < sizeof block) {
      // A read error ends the reading instead of retrying forever.
      if (std::ferror(file.get())) return OX_ERROR_FILE;
      break;
    }
  }
  parser.finish();
  return 0;
}

}  // namespace orvex::utils
