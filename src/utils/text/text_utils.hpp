#pragma once
// Text helpers shared by the interface, the save-file code and the modules.

#include <boost/regex_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>
#include <string_view>

namespace orvex {

// The HTML character references that unit texts use (thin space, superscripts,
// micro, Ohm, ...) replaced by plain text; other references stay.
std::string unitHtmlToText(std::string unit);

// Shortens `text` in place to at most `maxBytes` bytes without ending inside a
// multi-byte UTF-8 character.
void truncateUtf8(std::string& text, std::size_t maxBytes);

// `text` as valid UTF-8 without control characters but line feed and tab,
// for messages that reach a caller: well-formed characters, line feeds and
// tabs stay, carriage return becomes "\r", other control characters (C0,
// DEL, C1) and bytes that start no well-formed character become "\xHH" (C1
// as "\u00HH").
std::string printableUtf8(std::string_view text);

// Removes NUL bytes, folder separators and parent steps from a file-name
// part, in place, so that joined to a folder it names something inside that
// folder. A name that is or reduces to "." or ".." becomes empty.
void stripParentReferences(std::string& name);

// A null pointer gives the empty text.
std::string cStringToString(const char* text);

// Per-character lower-case mapping of `locale`.
std::string toLowerCopy(const std::string& text, const std::locale& locale = std::locale());

// Without leading and trailing white space (classic-locale classification).
std::string trimCopy(const std::string& text);

// True only when `expression` matches all of `text`.
bool regexFullMatch(const std::string& text, const boost::regex& expression);

// A whole decimal text with an optional sign into `value`; false, `value`
// untouched, for anything else, a number beyond 64 bits or below zero ("-0"
// is zero).
bool tryLexicalCastUInt64(std::string_view text, uint64_t& value);

}  // namespace orvex
