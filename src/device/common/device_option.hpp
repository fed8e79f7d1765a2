#pragma once
// Installed device options: their codes, their names, and the option set of
// one device.

#include "device/common/device_family.hpp"

#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvex {

using DeviceOption = std::uint32_t;

constexpr DeviceOption optionNp = 0;  // "NPK" on KT2 devices
constexpr DeviceOption optionMd = 1;
constexpr DeviceOption optionFf = 2;
constexpr DeviceOption optionPll = 3;
constexpr DeviceOption optionPid = 4;
constexpr DeviceOption optionMod = 5;
constexpr DeviceOption optionRt = 6;  // "RTK" on KT2 devices
constexpr DeviceOption optionUhs = 7;
constexpr DeviceOption optionAwg = 8;
constexpr DeviceOption optionDig = 9;
constexpr DeviceOption option10G = 10;
constexpr DeviceOption optionQe = 11;
constexpr DeviceOption optionF5m = 12;
constexpr DeviceOption optionRub = 13;
constexpr DeviceOption optionBox = 14;
constexpr DeviceOption optionIa = 15;
constexpr DeviceOption optionWeb = 16;
constexpr DeviceOption optionCnt = 17;
constexpr DeviceOption optionNoui = 18;
constexpr DeviceOption optionMe = 19;
constexpr DeviceOption optionPc = 20;
constexpr DeviceOption optionQa = 21;
constexpr DeviceOption optionSkw = 22;
constexpr DeviceOption option16W = 23;
constexpr DeviceOption optionQc2ch = 24;
constexpr DeviceOption optionQc4ch = 25;
constexpr DeviceOption optionQc6ch = 26;

// The code of an option name, matched exactly (case-sensitive, no trimming);
// both "NP" and "NPK", "RT" and "RTK" are accepted. Throws OXException
// "Empty device option string." or "Unknown device option '<name>'.".
DeviceOption toDeviceOption(std::string_view name);

// The canonical name of a code for a family: "NPK" and "RTK" for familyKt2
// exactly, "NP" and "RT" otherwise; the empty text for codes above 26.
std::string deviceOptionToString(DeviceOption option, DeviceFamily family);

// The option names of an options text as the data server reports it, one per
// line: the whole text is trimmed, then split at every "\n". Empty lines in
// the middle stay as empty items; a "\r" stays part of its item. A blank text
// gives no names.
std::vector<std::string> splitOptionLines(std::string_view text);

// The options installed on one device, named for the device's family.
// Iteration yields the codes in byte-wise order of their canonical names.
class DeviceOptions {
  using NameMap = std::map<std::string, DeviceOption>;

 public:
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = DeviceOption;
    using difference_type = std::ptrdiff_t;
    using pointer = const DeviceOption*;
    using reference = const DeviceOption&;

    const_iterator() = default;
    const DeviceOption& operator*() const { return it_->second; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(it_++); }
    const_iterator& operator--() {
      --it_;
      return *this;
    }
    const_iterator operator--(int) { return const_iterator(it_--); }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.it_ == b.it_; }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) { return !(a == b); }

   private:
    friend class DeviceOptions;
    explicit const_iterator(NameMap::const_iterator it) : it_(it) {}
    NameMap::const_iterator it_;
  };
  using iterator = const_iterator;

  explicit DeviceOptions(DeviceFamily family = familyNone) : family_(family) {}
  // The options of a list of names; names that are no option are left out
  // without a report, duplicates and the two names of one option count once.
  DeviceOptions(const std::vector<std::string>& names, DeviceFamily family);

  void add(DeviceOption option);
  bool contains(DeviceOption option) const { return codes_.count(option) != 0; }
  std::size_t size() const noexcept { return codes_.size(); }
  bool empty() const noexcept { return codes_.empty(); }
  DeviceFamily family() const noexcept { return family_; }

  const_iterator begin() const { return const_iterator(names_.begin()); }
  const_iterator end() const { return const_iterator(names_.end()); }

 private:
  std::unordered_set<DeviceOption> codes_;
  NameMap names_;
  DeviceFamily family_;
};

// The canonical names of the options for `family`, in iteration order,
// joined by `separator`; the empty text for an empty set.
std::string deviceOptionsToString(const DeviceOptions& options, DeviceFamily family,
                                  std::string_view separator);

}  // namespace orvex
