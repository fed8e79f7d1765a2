#include "api/common/command_log_formatter.hpp"

#include "utils/time/time_text.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <sstream>

namespace orvex {
namespace {

// Local wall-clock time in whole seconds; second_clock throws
// std::runtime_error("could not convert calendar time to local time") when the
// system cannot convert, which is meant to reach the recording command.
std::string localNowText() { return formatTimestamp(boost::posix_time::second_clock::local_time(), false); }

}  // namespace

std::string LogFormatterTelnet::header() { return "# Log sequence recorded on " + localNowText(); }

std::string LogFormatterTelnet::moduleHeader(const std::string& moduleName) {
  std::string text = "# Starting module " + moduleName + " on " + localNowText();
  moduleFlag_ = moduleName != "awgModule" && moduleName != "multiDeviceSyncModule";
  return text;
}

std::string LogFormatterTelnet::connectLine(const std::string&, uint16_t, uint32_t) { return {}; }
std::string LogFormatterTelnet::closingText() { return {}; }
std::string LogFormatterTelnet::valueSeparator() { return " "; }
std::string LogFormatterTelnet::pathText(const std::string& text) { return text; }
std::string LogFormatterTelnet::argumentSeparator() { return " "; }
std::string LogFormatterTelnet::listBegin() { return "["; }
std::string LogFormatterTelnet::listEnd() { return "]"; }
std::string LogFormatterTelnet::listIndent() { return std::string(9, ' '); }
std::string LogFormatterTelnet::secondSeparator() { return " "; }
std::string LogFormatterTelnet::lineEnd() { return {}; }
std::string LogFormatterTelnet::secondLineEnd() { return {}; }

std::string LogFormatterTelnet::commandName(uint32_t code) {
  switch (code) {
    case 0x1:
    case 0x2:
    case 0x4:
    case 0x8:
    case 0x10000000:
    case 0x20000000:
      return "set";
    case 0x10:
    case 0x20:
    case 0x40:
    case 0x80:
      return "syncSet";
    case 0x100:
    case 0x200:
    case 0x400:
    case 0x800:
    case 0x1000:
    case 0x2000:
    case 0x4000:
    case 0x8000:
    case 0x8000000:
      return "?";
    case 0x10000:
      return "ls";
    case 0x20000:
      return "subs";
    case 0x40000:
      return "unsubs";
    case 0x80000:
      return "# getAsEvent";
    case 0x100000:
      return "update";
    case 0x200000:
      return "# pollEvent";
    case 0x400000:
      return "# poll";
    case 0x800000:
      return "# connectDevice";
    case 0x1000000:
      return "# disconnectDevice";
    case 0x2000000:
      return "# sync";
    case 0x4000000:
      return "# echoDevice";
    default:
      return "# unknown";
  }
}

std::string LogFormatterTelnet::moduleCommandName(uint32_t code) {
  switch (code) {
    case 0x1:
    case 0x2:
    case 0x4:
    case 0x8:
    case 0x10000000:
      return "# module set";
    case 0x10:
    case 0x20:
    case 0x40:
    case 0x80:
      return "# module get";
    case 0x100:
      return "# module subscribe";
    case 0x200:
      return "# module unsubscribe";
    case 0x1000:
      return "# module execute";
    case 0x2000:
      return "# module start";
    case 0x4000:
      return "# module finish";
    case 0x8000:
      return "# module stop";
    case 0x10000:
      return "# module trigger";
    case 0x20000:
      return "# module save";
    case 0x40000:
      return "# module read";
    case 0x100000:
      return "# module finished";
    case 0x200000:
      return "# module stopped";
    case 0x400000:
      return "# module progress";
    default:
      return "# module unknown";
  }
}

std::string LogFormatterTelnet::complexText(double real, double imaginary) {
  std::ostringstream text;
  text << real << " + " << imaginary << "i";
  return text.str();
}

}  // namespace orvex
