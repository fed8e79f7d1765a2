#pragma once
// The numbered message texts of the sequencer compiler and the formatter
// that fills their placeholders (%1%, %2%, ...). Every compiler stage takes
// its texts from here by code.

#include <boost/format/exceptions.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::awg {

// Codes 0 to 247 without gaps. Never destroyed: a compile may run on another
// thread while the process exits.
extern const std::map<int32_t, std::string>& messageCatalogue;

// The text of a code; std::out_of_range for a code that has none.
const std::string& catalogueText(int32_t code);

namespace detail {

// What a default-formatted output stream writes for the value, which is what
// the formatter writes for a placeholder without flags.
template <class T>
std::string asText(const T& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}
inline std::string asText(const std::string& value) { return value; }

// Fills the text of `code` with the texts in order (MessageCatalogue.cpp):
// the formatter is compiled there once rather than in every compiler stage.
std::string formatCatalogued(int32_t code, const std::vector<std::string>& texts);

}  // namespace detail

// Fills the text of `code` with the arguments in order, each written as a
// default-formatted output stream writes it. The count must match the
// highest placeholder number: one too many throws boost::io::too_many_args,
// too few boost::io::too_few_args.
template <class... Args>
std::string formatMessage(int32_t code, const Args&... args) {
  return detail::formatCatalogued(code, {detail::asText(args)...});
}

// The argument lists the compiler's callers use (S string, C NUL-terminated
// text, I int, D double, U unsigned, Z size).
inline std::string formatMessageS(int32_t code, const std::string& a) { return formatMessage(code, a); }
inline std::string formatMessageC(int32_t code, const char* a) { return formatMessage(code, a); }
inline std::string formatMessageI(int32_t code, int a) { return formatMessage(code, a); }
inline std::string formatMessageSS(int32_t code, const std::string& a, const std::string& b) {
  return formatMessage(code, a, b);
}
inline std::string formatMessageSC(int32_t code, const std::string& a, const char* b) {
  return formatMessage(code, a, b);
}
inline std::string formatMessageCC(int32_t code, const char* a, const char* b) {
  return formatMessage(code, a, b);
}
inline std::string formatMessageCUUZ(int32_t code, const char* a, uint32_t b, uint32_t c, std::size_t d) {
  return formatMessage(code, a, b, c, d);
}
inline std::string formatMessageCS(int32_t code, const char* a, const std::string& b) {
  return formatMessage(code, a, b);
}
inline std::string formatMessageDI(int32_t code, double a, int b) { return formatMessage(code, a, b); }
inline std::string formatMessageSSS(int32_t code, const std::string& a, const std::string& b,
                                    const std::string& c) {
  return formatMessage(code, a, b, c);
}
inline std::string formatMessageSZZ(int32_t code, const std::string& a, std::size_t b, std::size_t c) {
  return formatMessage(code, a, b, c);
}
inline std::string formatMessageCUZ(int32_t code, const char* a, uint32_t b, std::size_t c) {
  return formatMessage(code, a, b, c);
}
inline std::string formatMessageSSSS(int32_t code, const std::string& a, const std::string& b,
                                     const std::string& c, const std::string& d) {
  return formatMessage(code, a, b, c, d);
}

// The built-ins' lists (H a 16-bit unsigned, printed as a number).
inline std::string formatMessageU(int32_t code, uint32_t a) { return formatMessage(code, a); }
inline std::string formatMessageUU(int32_t code, uint32_t a, uint32_t b) { return formatMessage(code, a, b); }
inline std::string formatMessageUUU(int32_t code, uint32_t a, uint32_t b, uint32_t c) {
  return formatMessage(code, a, b, c);
}
inline std::string formatMessageUC(int32_t code, uint32_t a, const char* b) {
  return formatMessage(code, a, b);
}
inline std::string formatMessageIC(int32_t code, int32_t a, const char* b) {
  return formatMessage(code, a, b);
}
inline std::string formatMessageUH(int32_t code, uint32_t a, uint16_t b) { return formatMessage(code, a, b); }
inline std::string formatMessageIH(int32_t code, int32_t a, uint16_t b) { return formatMessage(code, a, b); }
inline std::string formatMessageSUS(int32_t code, const std::string& a, uint32_t b, const std::string& c) {
  return formatMessage(code, a, b, c);
}
inline std::string formatMessageSUZU(int32_t code, const std::string& a, uint32_t b, std::size_t c,
                                     uint32_t d) {
  return formatMessage(code, a, b, c, d);
}
inline std::string formatMessageCIIZ(int32_t code, const char* a, int32_t b, int32_t c, std::size_t d) {
  return formatMessage(code, a, b, c, d);
}
inline std::string formatMessageSIZ(int32_t code, const std::string& a, int32_t b, std::size_t c) {
  return formatMessage(code, a, b, c);
}
inline std::string formatMessageSIU(int32_t code, const std::string& a, int32_t b, uint32_t c) {
  return formatMessage(code, a, b, c);
}
inline std::string formatMessageSIH(int32_t code, const std::string& a, int32_t b, uint16_t c) {
  return formatMessage(code, a, b, c);
}
inline std::string formatMessageSHH(int32_t code, const std::string& a, uint16_t b, uint16_t c) {
  return formatMessage(code, a, b, c);
}
inline std::string formatMessageSHU(int32_t code, const std::string& a, uint16_t b, uint32_t c) {
  return formatMessage(code, a, b, c);
}
inline std::string formatMessageSSIS(int32_t code, const std::string& a, const std::string& b, int32_t c,
                                     const std::string& d) {
  return formatMessage(code, a, b, c, d);
}
inline std::string formatMessageSSZS(int32_t code, const std::string& a, const std::string& b, std::size_t c,
                                     const std::string& d) {
  return formatMessage(code, a, b, c, d);
}

}  // namespace orvex::awg
