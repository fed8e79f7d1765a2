#include "api/c/text_results.hpp"

#include "utils/exceptions/exceptions.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/text/utf_convert.hpp"

#include <algorithm>
#include <cstring>

namespace orvex {
namespace {

// `needed` counts the terminator where the copy writes one.
[[noreturn]] void throwTooSmall(const std::string& what, uint64_t needed, uint32_t bufferSize,
                                const char* unit, bool terminated) {
  OX_THROW(ApiLengthException("The buffer of " + std::to_string(bufferSize) + " " + unit +
                              " is too small for " + what + ", which needs " + std::to_string(needed) +
                              (terminated ? " with its terminator." : ".")));
}

template <class Char>
void copyTerminated(const std::basic_string<Char>& text, Char* buffer, uint32_t bufferSize,
                    uint32_t* neededLength, const std::string& what) {
  const uint64_t needed = uint64_t{text.size()} + 1;
  *neededLength = static_cast<uint32_t>(std::min<uint64_t>(needed, UINT32_MAX));
  if (needed > bufferSize) throwTooSmall(what, needed, bufferSize, "characters", true);
  std::memcpy(buffer, text.c_str(), needed * sizeof(Char));
}

}  // namespace

void copyStringOut(const std::string& text, char* buffer, uint32_t bufferSize, uint32_t* neededLength,
                   const std::string& what) {
  copyTerminated(text, buffer, bufferSize, neededLength, what);
}

void copyWideStringOut(const std::wstring& text, wchar_t* buffer, uint32_t bufferSize, uint32_t* neededLength,
                       const std::string& what) {
  copyTerminated(text, buffer, bufferSize, neededLength, what);
}

void copyTextToBuffer(const std::string& text, char* buffer, uint32_t bufferSize, const std::string& what) {
  if (text.size() >= bufferSize) throwTooSmall(what, uint64_t{text.size()} + 1, bufferSize, "bytes", true);
  fillBuffer(text, buffer, bufferSize);
}

void copyBytesOut(const std::vector<uint8_t>& bytes, void* buffer, uint32_t bufferSize, uint32_t* length,
                  const std::string& what) {
  *length = static_cast<uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  if (bytes.size() > bufferSize) throwTooSmall(what, bytes.size(), bufferSize, "bytes", false);
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
}

void fillBuffer(const std::string& text, char* buffer, uint32_t bufferSize) noexcept {
  std::memcpy(buffer, text.data(), text.size());
  std::memset(buffer + text.size(), 0, bufferSize - text.size());
}

std::size_t boundedLength(const char* bytes) noexcept { return strnlen(bytes, kMaxTextBytes); }

std::string boundedText(const char* text) { return std::string(text, boundedLength(text)); }

namespace {

std::string wholeModuleText(std::string text, const char* path) {
  if (text.size() <= kMaxTextBytes) return text;
  // A cut program would compile as another one, and report success.
  OX_THROW(
      OXAPIException("The text for module parameter '" + std::string(path) + "' is longer than " +
                         std::to_string(kMaxTextBytes) +
                         " bytes, the most a text parameter takes. A longer sequencer program goes into a "
                         "file named in compiler/sourcefile, or is set with oxAPIModSetByteArray().",
                     OX_ERROR_INVALID_ARGUMENT));
}

}  // namespace

std::string moduleParameterText(const char* text, const char* path) {
  // One byte past the limit shows a text that is too long.
  return wholeModuleText(std::string(text, strnlen(text, kMaxTextBytes + 1)), path);
}

std::string moduleParameterText(const wchar_t* text, const char* path) {
  return wholeModuleText(wideToUtf8(text), path);
}

std::string boundedWideText(const wchar_t* text) {
  std::string utf8 = wideToUtf8(text);
  truncateUtf8(utf8, kMaxTextBytes);
  return utf8;
}

}  // namespace orvex
