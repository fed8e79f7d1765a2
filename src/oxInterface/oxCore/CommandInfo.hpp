#pragma once
// Command records: the description of one command that the client session
// hands to its command-info sink before sending it. A record writes itself
// into a command log with the log's formatter.
//
// Records live on the stack of the recording operation and are passed by
// reference; the log keeps nothing of them except a ConnectServerInfo.

#include "api/common/command_log.hpp"
#include "oxAPI.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace orvex {

// A vector write as the log names it; the data themselves are not kept.
struct VectorParams {
  OXVectorElementType_enum elementType;
  uint64_t count;
};

// "vector_" + element type name ("unknown" for invalid types) + "_" + count,
// e.g. vector_double_1024.
std::string makeVectorDummyVar(const VectorParams& params);

// Value texts of the records: strings unchanged, numbers with at most nine
// significant digits, complex values in the formatter's form.
std::string commandValueText(LogFormatter& formatter, const std::string& value);
std::string commandValueText(LogFormatter& formatter, uint32_t value);
std::string commandValueText(LogFormatter& formatter, int64_t value);
std::string commandValueText(LogFormatter& formatter, double value);
std::string commandValueText(LogFormatter& formatter, const std::complex<double>& value);
std::string commandValueText(LogFormatter& formatter, const VectorParams& value);

class ApiCommandInfo {
 public:
  virtual ~ApiCommandInfo() = default;
  virtual void writeTo(ApiCommandLog& log) const = 0;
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

  void writeTo(ApiCommandLog& log) const override;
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
// Writes "name sep path vsep value end" as one complete line.
void writeGenericCommand(ApiCommandLog& log, uint32_t code, const std::string& path,
                         const std::string& valueText);
// Writes one item of an open transaction line.
void writeListItem(ApiCommandLog& log, const std::string& path, const std::string& valueText);
}  // namespace detail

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
  std::string valueText(ApiCommandLog& log) const { return commandValueText(log.formatter(), value_); }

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

  void writeTo(ApiCommandLog& log) const override {
    if (!log.passes(this->code_)) return;
    detail::writeGenericCommand(log, this->code_, this->path_, this->valueText(log));
  }
};

// One write inside a transaction.
template <class T>
class NodeValListItem : public detail::PathValueRecord<T> {
 public:
  NodeValListItem(uint32_t code, std::string path, T value)
      : detail::PathValueRecord<T>(code, std::move(path), std::move(value)) {}

  void writeTo(ApiCommandLog& log) const override {
    if (!log.passes(this->code_)) return;
    detail::writeListItem(log, this->path_, this->valueText(log));
  }
  std::unique_ptr<ApiCommandInfo> toCommandInfo() const override {
    return std::make_unique<GenericApiCommandInfo<T>>(detail::plainSetCode(this->value_), this->path_,
                                                      this->value_);
  }
};

class BeginTransactionInfo : public ApiCommandInfo {
 public:
  explicit BeginTransactionInfo(uint32_t code) : code_(code) {}
  void writeTo(ApiCommandLog& log) const override;
  uint32_t code() const noexcept { return code_; }

 private:
  uint32_t code_;
};

// Writes nothing: the log keeps the server's address for its header.
class ConnectServerInfo : public ApiCommandInfo {
 public:
  ConnectServerInfo(std::string host, uint16_t port, uint32_t apiLevel)
      : host_(std::move(host)), port_(port), apiLevel_(apiLevel) {}
  void writeTo(ApiCommandLog& log) const override;
  const std::string& host() const noexcept { return host_; }
  uint16_t port() const noexcept { return port_; }
  uint32_t apiLevel() const noexcept { return apiLevel_; }

 private:
  std::string host_;
  uint16_t port_;
  uint32_t apiLevel_;
};

}  // namespace orvex
