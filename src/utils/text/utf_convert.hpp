#pragma once
// Conversions between the interface's wide texts (one code point per wchar_t)
// and UTF-8. Invalid input (surrogates, values beyond U+10FFFF, broken or
// overlong sequences) is dropped, never passed on.

#include <string>

namespace orvex {

std::string wideToUtf8(const std::wstring& text);
// Reads up to the first zero unit; a null pointer gives the empty text.
std::string wideToUtf8(const wchar_t* text);
std::wstring utf8ToWide(const std::string& text);

}  // namespace orvex
