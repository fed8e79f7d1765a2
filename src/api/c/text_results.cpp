#include "api/c/text_results.hpp"

#include "utils/exceptions/exceptions.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/text/utf_convert.hpp"

#include <algorithm>
#include <cstring>

namespace orvex {
namespace {

template <class Char>
OXResult_enum copyTerminated(OXResult_enum code, const std::basic_string<Char>& text, Char* buffer,
                             uint32_t bufferSize, uint32_t* neededLength) noexcept {
  if (code != 0) return code;
  if (buffer == nullptr || neededLength == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  const uint64_t needed = uint64_t{text.size()} + 1;
  *neededLength = static_cast<uint32_t>(std::min<uint64_t>(needed, UINT32_MAX));
  if (needed > bufferSize) return OX_ERROR_LENGTH;
  std::memcpy(buffer, text.c_str(), needed * sizeof(Char));
  return OX_SUCCESS;
}

}  // namespace

OXResult_enum copyStringResult(OXResult_enum code, const std::string& text, char* buffer, uint32_t bufferSize,
                               uint32_t* neededLength) noexcept {
  return copyTerminated(code, text, buffer, bufferSize, neededLength);
}

OXResult_enum copyWideStringResult(OXResult_enum code, const std::wstring& text, wchar_t* buffer,
                                   uint32_t bufferSize, uint32_t* neededLength) noexcept {
  return copyTerminated(code, text, buffer, bufferSize, neededLength);
}

OXResult_enum copyStringToBuffer(OXResult_enum code, const std::string& text, char* buffer,
                                 uint32_t bufferSize) noexcept {
  if (code != 0) return code;
  if (buffer == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  if (text.size() >= bufferSize) return OX_ERROR_LENGTH;
  fillBuffer(text, buffer, bufferSize);
  return OX_SUCCESS;
}

OXResult_enum copyBytesResult(OXResult_enum code, const std::vector<uint8_t>& bytes, void* buffer,
                              uint32_t bufferSize, uint32_t* length) noexcept {
  if (code != 0) return code;
  if (buffer == nullptr || length == nullptr) return OX_ERROR_INVALID_ARGUMENT;
  *length = static_cast<uint32_t>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
  if (bytes.size() > bufferSize) return OX_ERROR_LENGTH;
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  return OX_SUCCESS;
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
