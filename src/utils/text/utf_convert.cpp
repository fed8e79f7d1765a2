#include "utils/text/utf_convert.hpp"

#include <boost/locale/encoding_utf.hpp>

namespace orvex {

static_assert(sizeof(wchar_t) == 4, "wide texts are one 32-bit code point per character");

std::string wideToUtf8(const std::wstring& text) {
  return boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
}

std::string wideToUtf8(const wchar_t* text) {
  return text == nullptr ? std::string()
                         : boost::locale::conv::utf_to_utf<char>(text, boost::locale::conv::skip);
}

std::wstring utf8ToWide(const std::string& text) {
  return boost::locale::conv::utf_to_utf<wchar_t>(text, boost::locale::conv::skip);
}

}  // namespace orvex
