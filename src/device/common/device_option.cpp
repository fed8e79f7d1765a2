/*
 * Maps option names to codes and back, and keeps the option set of one device. Parsing uses a hash
 * table built once from the canonical names plus two aliases, while printing indexes the name
 * array directly and swaps in the KT2 spellings. A DeviceOptions built from names passes each
 * through toDeviceOption and then add, which fills the code set and the name map together.
 */
#include "device/common/device_option.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <array>
#include <unordered_map>

namespace orvex {

namespace {

constexpr DeviceOption lastOption = optionQc6ch;

// Indexed by code.
constexpr std::array<std::string_view, lastOption + 1> canonicalNames{
    "NP",  "MD", "FF",  "PLL", "PID",  "MOD", "RT", "UHS", "AWG", "DIG", "10G",   "QE",    "F5M",  "RUB",
    "BOX", "IA", "WEB", "CNT", "NOUI", "ME",  "PC", "QA",  "SKW", "16W", "QC2CH", "QC4CH", "QC6CH"};

// Never destroyed: a compile may read it on another thread while the
// process exits.
const std::unordered_map<std::string_view, DeviceOption>& optionsByName() {
  // The keys are views of string literals, so they stay valid as long as the table does.
  static const auto* table = new const std::unordered_map<std::string_view, DeviceOption>([] {
    std::unordered_map<std::string_view, DeviceOption> byName;
    for (DeviceOption code = 0; code <= lastOption; ++code) {
      byName.emplace(canonicalNames[code], code);
    }
    byName.emplace("NPK", optionNp);
    byName.emplace("RTK", optionRt);
    return byName;
  }());
  return *table;
}

}  // namespace

DeviceOption toDeviceOption(std::string_view name) {
  if (name.empty()) {
    OX_THROW(OXException("Empty device option string."));
  }
  const auto& table = optionsByName();
  const auto found = table.find(name);
  if (found == table.end()) {
    OX_THROW(OXException("Unknown device option '" + std::string(name) + "'."));
  }
  return found->second;
}

std::string deviceOptionToString(DeviceOption option, DeviceFamily family) {
  // Guards the array index below.
  if (option > lastOption) {
    return std::string();
  }
  if (family == familyKt2) {
    if (option == optionNp) {
      return "NPK";
    }
    if (option == optionRt) {
      return "RTK";
    }
  }
  return std::string(canonicalNames[option]);
}

std::vector<std::string> splitOptionLines(std::string_view text) {
  std::vector<std::string> names;
  const std::string trimmed = boost::algorithm::trim_copy(std::string(text));
  if (trimmed.empty()) {
    // Splitting an empty text would yield one empty name instead of none.
    return names;
  }
  boost::algorithm::split(names, trimmed, boost::algorithm::is_any_of("\n"),
                          boost::algorithm::token_compress_off);
  return names;
}

DeviceOptions::DeviceOptions(const std::vector<std::string>& names, DeviceFamily family) : family_(family) {
  for (const std::string& name : names) {
    // Each name has its own try block, so a rejected one, including an empty item from
    // splitOptionLines, does not stop those after it.
    try {
      add(toDeviceOption(name));
    } catch (const OXException&) {
      // Newer devices report options that this library does not know yet;
      // the device is still usable without them.
    }
  }
}

void DeviceOptions::add(DeviceOption option) {
  codes_.insert(option);
  // The map key sets the iteration order, so "10G" comes before "AWG" although its code is higher.
  // A repeated option leaves both containers unchanged.
  names_.emplace(deviceOptionToString(option, family_), option);
}

std::string deviceOptionsToString(const DeviceOptions& options, DeviceFamily family,
                                  std::string_view separator) {
  std::string text;
  // A flag rather than a test for empty text, because a code above lastOption has an empty name.
  bool first = true;
  for (const DeviceOption option : options) {
    if (!first) {
      text += separator;
    }
    first = false;
    // The argument only picks the spelling; the order comes from the family the set was built
    // with.
    text += deviceOptionToString(option, family);
  }
  return text;
}

}  // namespace orvex
