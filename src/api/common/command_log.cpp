#include "api/common/command_log.hpp"

#include "oxInterface/oxCore/signals/ValueFormat.hpp"

#include <cstdio>
#include <sstream>

namespace orvex {

ApiCommandLog::ApiCommandLog(std::ostream& out, uint32_t kindMask)
    : out_(out), kindMask_(kindMask), formatter_(std::make_unique<LogFormatterTelnet>()) {}

bool ApiCommandLog::passes(uint32_t code) const {
  if (out_.bad()) return false;
  if (code == 0) return true;
  uint32_t highest = 0x80000000u;
  while ((code & highest) == 0) highest >>= 1;
  return (kindMask_ & highest) != 0;
}

void ApiCommandLog::writeLine(const std::string& text, bool endLine) {
  lineSignal_(text);
  out_ << text;
  if (endLine) {
    out_ << out_.widen('\n');
    out_.flush();
  }
}

void ApiCommandLog::writePendingCommandLogLines() {
  if (kindMask_ == 0 || !headerPending_) return;
  out_ << formatter_->header() << '\n';
  out_.flush();
  if (connectInfo_) {
    out_ << formatter_->connectLine(connectInfo_->host, connectInfo_->port, connectInfo_->apiLevel) << '\n';
    out_.flush();
  }
  headerPending_ = false;
}

void ApiCommandLog::setConnectInfo(const std::string& host, uint16_t port, uint32_t apiLevel) {
  connectInfo_ = ConnectInfo{host, port, apiLevel};
}

std::string ApiCommandLog::valueText(const CommandValue& value) {
  struct Text {
    LogFormatter& f;
    std::string operator()(std::string_view text) const { return f.pathText(std::string(text)); }
    std::string operator()(uint32_t v) const { return std::to_string(v); }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
      char text[64];
      std::snprintf(text, sizeof text, "%.9g", v);
      return text;
    }
    std::string operator()(const std::complex<double>& v) const { return f.complexText(v.real(), v.imag()); }
    std::string operator()(const VectorParams& v) const { return makeVectorDummyVar(v); }
  };
  return std::visit(Text{*formatter_}, value);
}

void ApiCommandLog::writeCommand(uint32_t code) {
  if (!passes(code)) return;
  writePendingCommandLogLines();
  writeLine(formatter_->commandName(code) + formatter_->lineEnd(), true);
}

void ApiCommandLog::writeTextCommand(uint32_t code, const std::string& text) {
  if (!passes(code)) return;
  writePendingCommandLogLines();
  LogFormatter& f = *formatter_;
  writeLine(f.commandName(code) + f.argumentSeparator() + f.pathText(text) + f.lineEnd(), true);
}

void ApiCommandLog::writePollCommand(uint32_t code, double value, int64_t integer) {
  if (!passes(code)) return;
  writePendingCommandLogLines();
  LogFormatter& f = *formatter_;
  std::ostringstream line;
  line << f.commandName(code) << f.argumentSeparator()
       << formatLogValue(false, std::string(), 9, value).number << f.valueSeparator() << integer
       << f.lineEnd();
  writeLine(line.str(), true);
}

void ApiCommandLog::writeGenericCommand(uint32_t code, const std::string& path, const CommandValue& value) {
  if (!passes(code)) return;
  const std::string text = valueText(value);
  writePendingCommandLogLines();
  LogFormatter& f = *formatter_;
  std::ostringstream line;
  line << f.commandName(code) << f.argumentSeparator() << f.pathText(path) << f.valueSeparator() << text
       << f.lineEnd();
  writeLine(line.str(), true);
}

void ApiCommandLog::beginTransaction(uint32_t code) {
  if (!passes(code)) return;
  firstListItem_ = true;
  writePendingCommandLogLines();
  writeLine(formatter_->commandName(code), false);
}

void ApiCommandLog::writeListItem(uint32_t code, const std::string& path, const CommandValue& value) {
  if (!passes(code)) return;
  const std::string text = valueText(value);
  writePendingCommandLogLines();
  LogFormatter& f = *formatter_;
  std::ostringstream line;
  if (!firstListItem_) line << f.valueSeparator() << '\n' << f.listIndent();
  line << f.listBegin() << f.pathText(path) << f.valueSeparator() << text << f.listEnd();
  writeLine(line.str(), false);
  firstListItem_ = false;
}

ApiCommandLogFileStream::ApiCommandLogFileStream() : log_(stream_, 0) {}

void ApiCommandLogFileStream::process(const ApiCommandInfo& record) { record.writeTo(log_); }

}  // namespace orvex
