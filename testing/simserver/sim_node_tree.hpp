#pragma once
// The simulated device nodes: double, integer and byte-array (string) values
// under lower-case paths. Shared by every connection of a server, so every
// operation locks.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvex::simserver {

struct SimValue {
  enum class Kind { Double, Integer, Bytes };
  Kind kind = Kind::Double;
  double d = 0;
  int64_t i = 0;
  std::vector<uint8_t> bytes;
  uint64_t timestamp = 0;
};

class SimNodeTree {
 public:
  SimNodeTree() = default;
  SimNodeTree(const SimNodeTree& other);
  SimNodeTree& operator=(const SimNodeTree& other);

  // A small instrument "dev8000" with a node of each kind.
  static SimNodeTree demo();

  void setDouble(const std::string& path, double v);
  void setInteger(const std::string& path, int64_t v);
  void setBytes(const std::string& path, std::vector<uint8_t> v);
  void setString(const std::string& path, const std::string& v);

  std::optional<SimValue> get(const std::string& path) const;
  // Writes into an existing node, converting numbers to the node's kind.
  // Returns the stored value; nullopt for an unknown path.
  std::optional<SimValue> assignNumber(const std::string& path, double d, int64_t i, bool isInteger);
  std::optional<SimValue> assignBytes(const std::string& path, std::vector<uint8_t> v);

  // Paths matching an expression: "" or "/" for all, a trailing "*" for a
  // prefix, otherwise the node itself and everything below it.
  std::vector<std::string> list(const std::string& expression) const;

 private:
  void put(const std::string& path, SimValue value);
  uint64_t nextTimestamp() { return ++clock_; }

  mutable std::mutex mutex_;
  std::map<std::string, SimValue> nodes_;
  uint64_t clock_ = 0;
};

std::string lowerCopy(std::string text);

}  // namespace orvex::simserver
