#include "api/common/command_log.hpp"

#include "oxInterface/oxCore/CommandInfo.hpp"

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
    out_ << formatter_->connectLine(connectInfo_->host, connectInfo_->port, connectInfo_->apiLevel)
         << '\n';
    out_.flush();
  }
  headerPending_ = false;
}

void ApiCommandLog::setConnectInfo(const std::string& host, uint16_t port, uint32_t apiLevel) {
  connectInfo_ = ConnectInfo{host, port, apiLevel};
}

ApiCommandLogFileStream::ApiCommandLogFileStream() : log_(stream_, 0) {}

void ApiCommandLogFileStream::process(const ApiCommandInfo& record) { record.writeTo(log_); }

}  // namespace orvex
