#pragma once
// Escaping for XML character data. Escaping keeps references that are already
// there, so escaping twice gives the text of escaping once.

#include <string>

namespace orvex {

// "&" not starting a known reference becomes "&amp;", "<" "&lt;", ">" "&gt;".
// Quotation marks and apostrophes are left alone.
void xmlEscape(std::string& text);

// Decodes numeric character references ("&#956;", "&#x3bc;") to UTF-8 in place.
// References to control characters, surrogates or values beyond U+10FFFF are
// not decoded: their "&" becomes "&amp;" so that they stay visible as text.
// Named references are left alone.
void xmlUnescapeEntities(std::string& text);

}  // namespace orvex
