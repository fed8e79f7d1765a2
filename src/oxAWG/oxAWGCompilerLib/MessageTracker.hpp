#pragma once
// State shared by the scanner, the parser and the compiler during one parse:
// the current source line, the comment state of the scanner and whether an
// error was reported. Parse-time messages reach the compiler through it.

#include <cstdint>
#include <functional>
#include <string>

namespace orvex::awg {

class MessageTracker {
 public:
  using Reporter = std::function<void(int32_t line, const std::string& message)>;

  // Line 1 and all flags clear; the reporter stays.
  void reset();
  void setReporter(Reporter reporter);
  // Hands the message with the current line to the reporter; without one it
  // only leaves a warning in the log.
  void report(const std::string& message);

  bool inComment() const { return inComment_; }
  void beginLineComment();
  void endLineComment();
  void beginBlockComment();
  void endBlockComment();

  int32_t line() const { return line_; }
  void nextLine() { ++line_; }

  bool hasError() const { return hasError_; }
  void setError() { hasError_ = true; }

 private:
  bool inComment_ = false;
  bool inLineComment_ = false;
  bool inBlockComment_ = false;
  bool hasError_ = false;
  int32_t line_ = 1;
  Reporter reporter_;
};

}  // namespace orvex::awg
