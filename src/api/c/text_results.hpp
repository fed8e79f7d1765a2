#pragma once
// Copying texts and bytes out into caller buffers, and reading the caller's
// texts in.

#include "oxAPI.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

// Texts written to nodes are cut to this many bytes.
inline constexpr std::size_t kMaxTextBytes = 65536;

// The copies below run inside the call's barrier, after the work that
// produced the value, so that a failed call never writes into the caller's
// buffer and a buffer that is too small fails with ApiLengthException
// (0x8010) and a last error naming `what` and both sizes.

// Reports length + 1 through neededLength, then copies the text with its
// terminator when it fits (buffer untouched otherwise).
void copyStringOut(const std::string& text, char* buffer, uint32_t bufferSize, uint32_t* neededLength,
                   const std::string& what);
void copyWideStringOut(const std::wstring& text, wchar_t* buffer, uint32_t bufferSize, uint32_t* neededLength,
                       const std::string& what);
// Fails when the text is not shorter than the buffer; else the text,
// zero-padded to the end of the buffer. No needed length is reported.
void copyTextToBuffer(const std::string& text, char* buffer, uint32_t bufferSize, const std::string& what);
// Reports the byte count through length, then copies the bytes when they fit.
void copyBytesOut(const std::vector<uint8_t>& bytes, void* buffer, uint32_t bufferSize, uint32_t* length,
                  const std::string& what);

// The text (length < bufferSize) zero-padded into the whole buffer.
void fillBuffer(const std::string& text, char* buffer, uint32_t bufferSize) noexcept;

// Bytes before the first zero, looking at no more than kMaxTextBytes.
std::size_t boundedLength(const char* bytes) noexcept;
// The caller's text cut as a node value: at most kMaxTextBytes bytes.
std::string boundedText(const char* text);
// The caller's wide text as UTF-8, invalid code points dropped, cut to
// kMaxTextBytes bytes without splitting a character.
std::string boundedWideText(const wchar_t* text);

// The caller's text for the module parameter at `path`, whole: a text longer
// than kMaxTextBytes bytes (as UTF-8 for the wide form) is refused with
// OX_ERROR_INVALID_ARGUMENT and a message that names the limit and the ways
// for longer sequencer programs, never cut.
std::string moduleParameterText(const char* text, const char* path);
std::string moduleParameterText(const wchar_t* text, const char* path);

}  // namespace orvex
