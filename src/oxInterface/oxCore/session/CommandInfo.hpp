#pragma once
// Command records: the description of one command that the client session
// hands to its command-info sink before sending it. A record says which kind
// of line it stands for to a writer; the command log implements the writer in
// its own dialect, so the session needs to know nothing of the log.
//
// Records live on the stack of the recording operation and are passed by
// reference; the log keeps nothing of them except a ConnectServerInfo.

#include "oxAPI.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orvex {

// A vector write as the log names it; the data themselves are not kept.
struct VectorParams {
  OXVectorElementType_enum elementType;
  uint64_t count;
};

// "vector_" + element type name ("unknown" for invalid types) + "_" + count,
// e.g. vector_double_1024.
std::string makeVectorDummyVar(const VectorParams& params);

// The value of a recorded command; texts are viewed, not copied, for the
// length of one writer call.
using CommandValue =
    std::variant<std::string_view, uint32_t, int64_t, double, std::complex<double>, VectorParams>;

class ApiCommandInfo;

// Receives the record of each command before it goes to the server. The
// session holds its sink without owning it, hence no virtual destructor.
class ApiCommandInfoSink {
 public:
  virtual void process(const ApiCommandInfo& record) = 0;
  // False when records of this command code would be dropped unseen, so the
  // caller need not build them at all (records cost a path copy each, on
  // every node call). Connection records carry no code and are always given.
  virtual bool accepts(uint32_t code) const { return (void)code, true; }

 protected:
  ~ApiCommandInfoSink() = default;
};

// What records write themselves into. Every call that carries a command code
// writes nothing when the writer does not select that code.
class ApiCommandInfoWriter {
 public:
  // A command with nothing but its name.
  virtual void writeCommand(uint32_t code) = 0;
  // A command with one text argument (a path, a serial).
  virtual void writeTextCommand(uint32_t code, const std::string& text) = 0;
  // The poll-and-append form: its target value and its time-out.
  virtual void writePollCommand(uint32_t code, double value, int64_t integer) = 0;
  // A command on a path with a value, as one complete line.
  virtual void writeGenericCommand(uint32_t code, const std::string& path, const CommandValue& value) = 0;
  // Opens a transaction line that the following items continue.
  virtual void beginTransaction(uint32_t code) = 0;
  virtual void writeListItem(uint32_t code, const std::string& path, const CommandValue& value) = 0;
  // The server the session talks to; written with the log's header.
  virtual void setConnectInfo(const std::string& host, uint16_t port, uint32_t apiLevel) = 0;

 protected:
  ~ApiCommandInfoWriter() = default;
};

class ApiCommandInfo {
 public:
  virtual ~ApiCommandInfo() = default;
  virtual void writeTo(ApiCommandInfoWriter& writer) const = 0;
  // The record of the plain command that a transactional item stands for.
  virtual std::unique_ptr<ApiCommandInfo> toCommandInfo() const { return nullptr; }
};

class BasicApiCommandInfo : public ApiCommandInfo {
 public:
  explicit BasicApiCommandInfo(uint32_t code) : code_(code), form_(Form::codeOnly) {}
  BasicApiCommandInfo(uint32_t code, std::string text)
      : code_(code), form_(Form::text), text_(std::move(text)) {}
  // The poll-and-append form: its target value and its time-out.
  BasicApiCommandInfo(uint32_t code, double value, int64_t integer)
      : code_(code), form_(Form::valueAndInteger), value_(value), integer_(integer) {}

  void writeTo(ApiCommandInfoWriter& writer) const override;
  uint32_t code() const noexcept { return code_; }

 private:
  enum class Form { codeOnly, text, valueAndInteger };
  uint32_t code_;
  Form form_;
  std::string text_;
  double value_ = 0.0;
  int64_t integer_ = 0;
};

namespace detail {
// The fields of a write: command code, node path and value.
template <class T>
class PathValueRecord : public ApiCommandInfo {
 public:
  uint32_t code() const noexcept { return code_; }
  const std::string& path() const noexcept { return path_; }
  const T& value() const noexcept { return value_; }

 protected:
  PathValueRecord(uint32_t code, std::string path, T value)
      : code_(code), path_(std::move(path)), value_(std::move(value)) {}

  uint32_t code_;
  std::string path_;
  T value_;
};

constexpr uint32_t plainSetCode(double) { return 0x1; }
constexpr uint32_t plainSetCode(int64_t) { return 0x2; }
constexpr uint32_t plainSetCode(const std::complex<double>&) { return 0x10000000; }
constexpr uint32_t plainSetCode(const VectorParams&) { return 0x20000000; }
// Byte writes are recorded with their bytes as text.
inline uint32_t plainSetCode(const std::string&) { return 0x4; }
}  // namespace detail

template <class T>
class GenericApiCommandInfo : public detail::PathValueRecord<T> {
 public:
  GenericApiCommandInfo(uint32_t code, std::string path, T value)
      : detail::PathValueRecord<T>(code, std::move(path), std::move(value)) {}

  void writeTo(ApiCommandInfoWriter& writer) const override {
    writer.writeGenericCommand(this->code_, this->path_, CommandValue(this->value_));
  }
};

// One write inside a transaction.
template <class T>
class NodeValListItem : public detail::PathValueRecord<T> {
 public:
  NodeValListItem(uint32_t code, std::string path, T value)
      : detail::PathValueRecord<T>(code, std::move(path), std::move(value)) {}

  void writeTo(ApiCommandInfoWriter& writer) const override {
    writer.writeListItem(this->code_, this->path_, CommandValue(this->value_));
  }
  std::unique_ptr<ApiCommandInfo> toCommandInfo() const override {
    return std::make_unique<GenericApiCommandInfo<T>>(detail::plainSetCode(this->value_), this->path_,
                                                      this->value_);
  }
};

class BeginTransactionInfo : public ApiCommandInfo {
 public:
  explicit BeginTransactionInfo(uint32_t code) : code_(code) {}
  void writeTo(ApiCommandInfoWriter& writer) const override;
  uint32_t code() const noexcept { return code_; }

 private:
  uint32_t code_;
};

// Writes nothing: the log keeps the server's address for its header.
class ConnectServerInfo : public ApiCommandInfo {
 public:
  ConnectServerInfo(std::string host, uint16_t port, uint32_t apiLevel)
      : host_(std::move(host)), port_(port), apiLevel_(apiLevel) {}
  void writeTo(ApiCommandInfoWriter& writer) const override;
  const std::string& host() const noexcept { return host_; }
  uint16_t port() const noexcept { return port_; }
  uint32_t apiLevel() const noexcept { return apiLevel_; }

 private:
  std::string host_;
  uint16_t port_;
  uint32_t apiLevel_;
};

}  // namespace orvex
