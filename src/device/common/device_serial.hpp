#pragma once
// Device serials and the path-level tokenizer.
//
// A serial is identified by its number alone; its canonical text "DEV" +
// number is derived, never taken from the parsed input, so 'dev008047' and
// 'DEV8047' are the same device.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace orvex {

// Parses a serial text: decimal digits, optionally preceded by "DEV" in any
// letter case. Throws OXException "Empty device serial supplied." or
// "Invalid device serial supplied ('<text>')." for a malformed text; a value
// above 4294967295 throws boost::bad_lexical_cast from the conversion.
std::uint32_t extractFromDevPlusNumbers(std::string_view text);

// Converts a text of decimal digits only (leading zeros allowed). Throws the
// same OXException messages as extractFromDevPlusNumbers, quoting `text`.
std::uint32_t checkNumbersOnlySerial(std::string_view text);

// A device serial number. A value type; copies are independent. The canonical
// text is cached on first use without a lock: share a serial between threads
// only by copy, or after calling toString() once.
class DeviceSerial {
 public:
  // Throws as extractFromDevPlusNumbers.
  explicit DeviceSerial(std::string_view text);

  // The serial of the first level of a node path ('/dev8047/demods/0' gives
  // 8047; leading and doubled "/" are skipped). A path without any level
  // throws OXException "Can't extract device serial from path <path>"; a first
  // level that is no serial throws as extractFromDevPlusNumbers.
  static DeviceSerial fromPath(std::string_view path);

  std::uint32_t number() const noexcept { return number_; }
  // "DEV" + decimal number, e.g. 'DEV8047'.
  std::string toString() const;
  // toString() in lower case, the form node paths use: 'dev8047'.
  std::string toLower() const;

  friend bool operator==(const DeviceSerial& a, const DeviceSerial& b) noexcept {
    return a.number_ == b.number_;
  }
  friend bool operator!=(const DeviceSerial& a, const DeviceSerial& b) noexcept { return !(a == b); }
  friend bool operator<(const DeviceSerial& a, const DeviceSerial& b) noexcept {
    return a.number_ < b.number_;
  }

 private:
  std::uint32_t number_;
  mutable std::string text_;
};

// The levels of a node path: the maximal runs of characters other than "/",
// in order, as views into the tokenized text. The text must outlive the
// range and its iterators.
class PathTokens {
 public:
  // Scans by hand rather than by the pattern [^/]+: the path index looks
  // paths up level by level and a lookup must cost no more than a few
  // comparisons. The levels are the same.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const {
      return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_));
    }
    const_iterator& operator++() {
      seek(end_);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.begin_ == b.begin_; }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) { return !(a == b); }

   private:
    friend class PathTokens;
    const_iterator(const char* from, const char* last) : last_(last) { seek(from); }
    // The next level at or after `from`; the end iterator (all null) when none.
    void seek(const char* from) {
      while (from != last_ && *from == '/') ++from;
      if (from == last_) {
        begin_ = end_ = last_ = nullptr;
        return;
      }
      begin_ = from;
      end_ = from;
      while (end_ != last_ && *end_ != '/') ++end_;
    }
    const char* begin_ = nullptr;
    const char* end_ = nullptr;
    const char* last_ = nullptr;
  };
  using iterator = const_iterator;

  explicit PathTokens(std::string_view path) : path_(path) {}
  const_iterator begin() const { return const_iterator(path_.data(), path_.data() + path_.size()); }
  const_iterator end() const { return const_iterator(); }
  bool empty() const { return begin() == end(); }

 private:
  std::string_view path_;
};

// Splits a node path into its levels: '/a//b/' gives "a", "b"; "" and "/"
// give nothing.
inline PathTokens tokenizePath(std::string_view path) { return PathTokens(path); }
inline PathTokens tokenizePath(const char* path) { return PathTokens(path); }
// A temporary string would leave the views dangling.
PathTokens tokenizePath(std::string&&) = delete;

}  // namespace orvex
