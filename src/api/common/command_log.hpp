#pragma once
// The command log: a text record of every command a client session sends,
// written to a file and offered line by line to in-process receivers. Its kind
// mask selects the commands; a log with an empty mask writes nothing.

#include "api/common/command_log_formatter.hpp"
#include "oxInterface/oxCore/session/CommandInfo.hpp"

#include <boost/filesystem/fstream.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace orvex {

class ApiCommandLog : public ApiCommandInfoWriter {
 public:
  using LineSignal = boost::signals2::signal<void(const std::string&)>;

  // `out` must outlive the log.
  ApiCommandLog(std::ostream& out, uint32_t kindMask);
  ApiCommandLog(const ApiCommandLog&) = delete;
  ApiCommandLog& operator=(const ApiCommandLog&) = delete;

  // Whether a record of this command code is to be written: the stream is
  // usable and the code is 0 or its highest set bit is in the mask.
  bool passes(uint32_t code) const;

  // Emits `text` to the receivers, then writes it; `endLine` adds a line feed
  // and flushes.
  void writeLine(const std::string& text, bool endLine);
  // The header (and the connection line, when known) once per log, before the
  // first written record. Receivers never see them.
  void writePendingCommandLogLines();

  LogFormatter& formatter() noexcept { return *formatter_; }
  LineSignal& lineSignal() noexcept { return lineSignal_; }
  uint32_t kindMask() const noexcept { return kindMask_; }
  void setKindMask(uint32_t mask) noexcept { kindMask_ = mask; }
  bool firstListItem() const noexcept { return firstListItem_; }
  void setFirstListItem(bool first) noexcept { firstListItem_ = first; }

  // The records' lines in this log's dialect.
  void writeCommand(uint32_t code) override;
  void writeTextCommand(uint32_t code, const std::string& text) override;
  void writePollCommand(uint32_t code, double value, int64_t integer) override;
  void writeGenericCommand(uint32_t code, const std::string& path, const CommandValue& value) override;
  void beginTransaction(uint32_t code) override;
  void writeListItem(uint32_t code, const std::string& path, const CommandValue& value) override;
  void setConnectInfo(const std::string& host, uint16_t port, uint32_t apiLevel) override;

 private:
  struct ConnectInfo {
    std::string host;
    uint16_t port;
    uint32_t apiLevel;
  };

  // Value texts: strings unchanged, numbers with at most nine significant
  // digits, complex values in the formatter's form.
  std::string valueText(const CommandValue& value);

  std::ostream& out_;
  LineSignal lineSignal_;
  uint32_t kindMask_;
  std::unique_ptr<LogFormatter> formatter_;
  bool headerPending_ = true;
  bool firstListItem_ = true;
  std::optional<ConnectInfo> connectInfo_;
};

// The sink a connection state owns: a command log bound to a file stream that
// stays closed (and the mask empty) until someone opens it.
class ApiCommandLogFileStream : public ApiCommandInfoSink {
 public:
  ApiCommandLogFileStream();
  ApiCommandLogFileStream(const ApiCommandLogFileStream&) = delete;
  ApiCommandLogFileStream& operator=(const ApiCommandLogFileStream&) = delete;
  ~ApiCommandLogFileStream() = default;

  void process(const ApiCommandInfo& record) override;
  bool accepts(uint32_t code) const override { return log_.passes(code); }

  boost::filesystem::ofstream& stream() noexcept { return stream_; }
  ApiCommandLog& log() noexcept { return log_; }

 private:
  boost::filesystem::ofstream stream_;
  ApiCommandLog log_;
};

}  // namespace orvex
