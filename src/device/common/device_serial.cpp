/*
 * Parses device serials into their number and derives the canonical text from it. The constructor
 * and fromPath both end in extractFromDevPlusNumbers, which strips an optional prefix and leaves
 * the digits to checkNumbersOnlySerial.
 */
#include "device/common/device_serial.hpp"

#include "utils/exceptions/exceptions.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/lexical_cast.hpp>

#include <locale>

namespace orvex {

namespace {

std::string invalidSerialMessage(std::string_view text) {
  return "Invalid device serial supplied ('" + std::string(text) + "').";
}

bool startsWithDevPrefix(std::string_view text) {
  static constexpr std::string_view prefix = "DEV";
  if (text.size() < prefix.size()) {
    return false;
  }
  const std::locale locale;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(text[i], locale) != prefix[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::uint32_t checkNumbersOnlySerial(std::string_view text) {
  if (text.empty()) {
    OX_THROW(OXException("Empty device serial supplied."));
  }
  const std::locale locale;
  for (const char c : text) {
    // Bytes of multi-byte characters must never pass as digits, whatever the
    // locale's classification of them.
    if ((static_cast<unsigned char>(c) & 0x80U) != 0 || !std::isdigit(c, locale)) {
      OX_THROW(OXException(invalidSerialMessage(text)));
    }
  }
  // Only digits arrive here, so the conversion can fail only on range; leading zeros drop out, and
  // "008047" gives 8047.
  return boost::lexical_cast<std::uint32_t>(text.data(), text.size());
}

std::uint32_t extractFromDevPlusNumbers(std::string_view text) {
  if (!startsWithDevPrefix(text)) {
    return checkNumbersOnlySerial(text);
  }
  try {
    // Only one prefix is removed, so "DEVDEV1" is rejected. A bare "DEV" leaves an empty rest,
    // whose message is replaced below by the invalid-serial one quoting "DEV".
    return checkNumbersOnlySerial(text.substr(3));
  } catch (const OXException&) {
    // The caller knows the whole text, not the part after the prefix.
    OX_THROW(OXException(invalidSerialMessage(text)));
  }
}

DeviceSerial::DeviceSerial(std::string_view text) : number_(extractFromDevPlusNumbers(text)) {}

DeviceSerial DeviceSerial::fromPath(std::string_view path) {
  // The levels are views into the caller's path, which outlives this call.
  const PathTokens levels = tokenizePath(path);
  const auto first = levels.begin();
  if (first == levels.end()) {
    OX_THROW(OXException("Can't extract device serial from path " + std::string(path)));
  }
  return DeviceSerial(*first);
}

std::string DeviceSerial::toString() const {
  // The text starts with "DEV" once built, so empty reliably means not built yet.
  if (text_.empty()) {
    text_ = "DEV" + std::to_string(number_);
  }
  return text_;
}

std::string DeviceSerial::toLower() const { return boost::algorithm::to_lower_copy(toString()); }

}  // namespace orvex
