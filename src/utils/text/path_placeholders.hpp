#pragma once
// Node path templates such as "/$device$/demods/$demod$/rate": fixed text with
// placeholders, each a name between two dollar signs. A PathPlaceholders
// record holds the values for one use; expandPlaceholders substitutes them.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvex {

class PathPlaceholders {
 public:
  PathPlaceholders(const std::string& name, const std::string& value);
  // The value is the number in decimal.
  PathPlaceholders(const std::string& name, int32_t value);

  // Replaces the value of an existing placeholder in place, otherwise appends
  // it; names are case-sensitive.
  void set(const std::string& name, const std::string& value);

  // (key, value) pairs in first-set order; keys are written "$name$".
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// The template with every placeholder that has a value replaced by it. A
// placeholder without a value stays as it is, dollar signs included; values
// are inserted verbatim and never scanned again. Safe on many threads at once.
std::string expandPlaceholders(const PathPlaceholders& placeholders, const std::string& pathTemplate);

}  // namespace orvex
