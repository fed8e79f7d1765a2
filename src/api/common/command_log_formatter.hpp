#pragma once
// The dialect of the command log: every piece of text the log writes comes
// from a LogFormatter, so a different dialect needs only another formatter.

#include <cstdint>
#include <string>

namespace orvex {

class LogFormatter {
 public:
  virtual ~LogFormatter() = default;
  virtual std::string header() = 0;
  virtual std::string moduleHeader(const std::string& moduleName) = 0;
  virtual std::string connectLine(const std::string& host, uint16_t port, uint32_t apiLevel) = 0;
  virtual std::string closingText() = 0;
  virtual std::string valueSeparator() = 0;
  virtual std::string pathText(const std::string& text) = 0;
  virtual std::string commandName(uint32_t code) = 0;
  virtual std::string moduleCommandName(uint32_t code) = 0;
  virtual std::string argumentSeparator() = 0;
  virtual std::string listBegin() = 0;
  virtual std::string listEnd() = 0;
  virtual std::string listIndent() = 0;
  virtual std::string secondSeparator() = 0;
  virtual std::string lineEnd() = 0;
  virtual std::string secondLineEnd() = 0;
  virtual std::string complexText(double real, double imaginary) = 0;
};

// One short text line per command: name, path, value.
class LogFormatterTelnet : public LogFormatter {
 public:
  // "# Log sequence recorded on YYYY/MM/DD HH:MM:SS" (local time). Throws
  // std::runtime_error when the current time has no local-time form.
  std::string header() override;
  // Also decides whether the module's commands are worth logging: the AWG and
  // multi-device-sync modules are not.
  std::string moduleHeader(const std::string& moduleName) override;
  std::string connectLine(const std::string& host, uint16_t port, uint32_t apiLevel) override;
  std::string closingText() override;
  std::string valueSeparator() override;
  std::string pathText(const std::string& text) override;
  std::string commandName(uint32_t code) override;
  std::string moduleCommandName(uint32_t code) override;
  std::string argumentSeparator() override;
  std::string listBegin() override;
  std::string listEnd() override;
  std::string listIndent() override;
  std::string secondSeparator() override;
  std::string lineEnd() override;
  std::string secondLineEnd() override;
  // Default stream form of both parts: 1.5 + -2i.
  std::string complexText(double real, double imaginary) override;

  bool moduleFlag() const noexcept { return moduleFlag_; }

 private:
  bool moduleFlag_ = true;
};

}  // namespace orvex
