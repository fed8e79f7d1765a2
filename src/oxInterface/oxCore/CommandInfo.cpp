/*
 * Turns command records into text for the command log. A record that prints first asks the log
 * whether its code passes, then has pending lines written, so that they come before its own, and
 * only then builds its text with the log's formatter. The flag given to writeLine is true for a
 * complete line and false for the pieces of a transaction. A transaction starts with a record that
 * sets the first-item mark, which the following list items read and clear.
 */
#include "oxInterface/oxCore/CommandInfo.hpp"

#include "utils/vector/vector_element_type.hpp"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace orvex {
namespace {

// The format must take an int precision through its asterisk and then a double.
std::string printed(const char* format, int precision, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, precision, value);
  return text;
}

// A 14-character field for a log value, as the value formatting of the poll
// helpers writes it without unit and SI prefix (nine digits): fixed notation in
// the usual range, exponential notation beyond it with the exponent trimmed so
// that the field keeps its width.
std::string formatLogNumber(double value) {
  constexpr int precision = 9;
  if (std::isnan(value)) return std::string(11, ' ') + "NaN";
  const double a = std::fabs(value);
  std::string text;
  // Searches from the exponent on, so the sign of the number itself is never touched. Infinity
  // prints without an 'e' and passes unchanged.
  auto removeAfterExponent = [&text](char marker, bool removeFollowing) {
    const auto e = text.find('e');
    if (e == std::string::npos) return;
    const auto m = text.find(marker, e);
    if (m == std::string::npos) return;
    text.erase(removeFollowing ? m + 1 : m, 1);
  };
  // The width of 14 is a minimum: 12345.5 takes 16 characters with its nine decimals.
  if (a == 0.0 || (a >= 1e-8 && a < 1e11)) {
    text = printed("% 14.*f", precision, value);
  } else if (a >= 1e11 && a < 1e100) {
    text = printed("% 14.*e", 8, value);
    removeAfterExponent('+', false);
  } else if (a >= 1e100) {
    text = printed("% 14.*e", 7, value);
    removeAfterExponent('+', false);
  } else if (a >= 1e-9) {
    text = printed("% 14.*e", 8, value);
    removeAfterExponent('-', true);
  } else if (a >= 1e-99) {
    text = printed("% 14.*e", 7, value);
  } else {
    text = printed("% 14.*e", 6, value);
  }
  if (text.size() > 27) text.resize(27);
  return text;
}

std::string elementTypeName(OXVectorElementType_enum type) {
  // The size test comes first so that only types with a known size reach elementTypeToString.
  return elementSize(type) == 0 ? std::string("unknown") : elementTypeToString(type);
}

}  // namespace

std::string makeVectorDummyVar(const VectorParams& params) {
  return "vector_" + elementTypeName(params.elementType) + "_" +
         std::to_string(params.count);
}

std::string commandValueText(LogFormatter& formatter, const std::string& value) {
  return formatter.pathText(value);
}
std::string commandValueText(LogFormatter&, uint32_t value) { return std::to_string(value); }
std::string commandValueText(LogFormatter&, int64_t value) { return std::to_string(value); }
std::string commandValueText(LogFormatter&, double value) {
  char text[64];
  // Unlike formatLogNumber this pads nothing: 0.1 stays 0.1, and 1234567890 becomes
  // 1.23456789e+09.
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}
std::string commandValueText(LogFormatter& formatter, const std::complex<double>& value) {
  return formatter.complexText(value.real(), value.imag());
}
std::string commandValueText(LogFormatter&, const VectorParams& value) {
  return makeVectorDummyVar(value);
}

namespace detail {

// Does not ask whether the code passes; GenericApiCommandInfo does so before calling.
void writeGenericCommand(ApiCommandLog& log, uint32_t code, const std::string& path,
                         const std::string& valueText) {
  log.writePendingCommandLogLines();
  LogFormatter& f = log.formatter();
  std::ostringstream line;
  line << f.commandName(code) << f.argumentSeparator() << f.pathText(path) << f.valueSeparator()
       << valueText << f.lineEnd();
  log.writeLine(line.str(), true);
}

void writeListItem(ApiCommandLog& log, const std::string& path, const std::string& valueText) {
  log.writePendingCommandLogLines();
  LogFormatter& f = log.formatter();
  std::ostringstream line;
  // The separator goes before each item but the first, because an item cannot know whether another
  // will follow.
  if (!log.firstListItem()) line << f.valueSeparator() << '\n' << f.listIndent();
  line << f.listBegin() << f.pathText(path) << f.valueSeparator() << valueText << f.listEnd();
  log.writeLine(line.str(), false);
  log.setFirstListItem(false);
}

}  // namespace detail

void BasicApiCommandInfo::writeTo(ApiCommandLog& log) const {
  if (!log.passes(code_)) return;
  log.writePendingCommandLogLines();
  LogFormatter& f = log.formatter();
  std::ostringstream line;
  line << f.commandName(code_);
  switch (form_) {
    case Form::codeOnly:
      break;
    case Form::text:
      line << f.argumentSeparator() << f.pathText(text_);
      break;
    case Form::valueAndInteger:
      line << f.argumentSeparator() << formatLogNumber(value_) << f.valueSeparator() << integer_;
      break;
  }
  line << f.lineEnd();
  log.writeLine(line.str(), true);
}

void BeginTransactionInfo::writeTo(ApiCommandLog& log) const {
  if (!log.passes(code_)) return;
  // Must happen before the first item is written, or that item would open with a separator. A
  // begin record that is filtered out leaves the mark as it was.
  log.setFirstListItem(true);
  log.writePendingCommandLogLines();
  log.writeLine(log.formatter().commandName(code_), false);
}

void ConnectServerInfo::writeTo(ApiCommandLog& log) const {
  log.setConnectInfo(host_, port_, apiLevel_);
}

}  // namespace orvex
