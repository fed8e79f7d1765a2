/*
 * Turns golden text files into in-memory data for the tests. Element and signal files share one
 * parser; their tables are read on first use, kept in function-local statics and handed out by
 * reference. An unreadable or empty file throws, and so does an unknown name, so a broken data
 * setup cannot pass as an empty result.
 */
#pragma once
// Readers of the golden files of tests/data/oxCore and tests/data/signals
// (see make_golden.py there).

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvex::golden {

struct GoldenElement {
  uint32_t valueType = 0;
  std::vector<uint8_t> bytes;
};

inline std::string goldenPath(const std::string& name) {
  return std::string(OX_TEST_DATA_DIR) + "/oxCore/" + name;
}

// Lines of "name value-type hex-bytes" in a file below tests/data.
inline std::map<std::string, GoldenElement> readGoldenElements(const std::string& path) {
  std::map<std::string, GoldenElement> read;
  std::ifstream in(path);
  std::string name;
  std::string hex;
  uint32_t valueType = 0;
  while (in >> name >> valueType >> hex) {
    // A name that appears twice appends its bytes to the first entry and replaces the value type.
    GoldenElement& e = read[name];
    e.valueType = valueType;
    // Two digits make one byte, so "0aff" gives 0x0a and 0xff; an odd last digit is ignored.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      e.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
  }
  if (read.empty()) throw std::runtime_error("no golden elements in " + path);
  return read;
}

inline const std::map<std::string, GoldenElement>& sampleElements() {
  // If reading throws, the static stays uninitialised and the next call tries again.
  static const std::map<std::string, GoldenElement> table =
      readGoldenElements(goldenPath("sample_elements.txt"));
  return table;
}

inline const GoldenElement& sampleElement(const std::string& name) {
  const auto found = sampleElements().find(name);
  if (found == sampleElements().end()) throw std::runtime_error("no golden element " + name);
  return found->second;
}

// The streamed signal records of tests/data/signals.
inline const GoldenElement& signalRecord(const std::string& name) {
  static const std::map<std::string, GoldenElement> table =
      readGoldenElements(std::string(OX_TEST_DATA_DIR) + "/signals/signal_records.txt");
  const auto found = table.find(name);
  if (found == table.end()) throw std::runtime_error("no golden record " + name);
  return found->second;
}

struct LinearResampling {
  uint64_t sourceStart = 0;
  uint64_t sourceStep = 0;
  uint64_t gridStart = 0;
  uint64_t gridDelta = 0;
  std::vector<double> sourceValues;
  std::vector<double> expected;
};

inline LinearResampling linearResampling() {
  LinearResampling r;
  std::ifstream in(goldenPath("resample_linear.txt"));
  std::string key;
  std::size_t count = 0;
  // Uses the count read last by the loop below. Going through strtod also accepts "nan" and "inf".
  const auto readValues = [&](std::vector<double>& into) {
    std::string text;
    for (std::size_t i = 0; i < count && in >> text; ++i) into.push_back(std::strtod(text.c_str(), nullptr));
  };
  // The number after a key is the value itself for starts and steps, but the length of the list
  // that follows for "source" and "expected".
  while (in >> key >> count) {
    if (key == "source_start") r.sourceStart = count;
    if (key == "source_step") r.sourceStep = count;
    if (key == "grid_start") r.gridStart = count;
    if (key == "grid_delta") r.gridDelta = count;
    if (key == "source") readValues(r.sourceValues);
    if (key == "expected") readValues(r.expected);
  }
  if (r.expected.empty())
    throw std::runtime_error("no golden resampling in " + goldenPath("resample_linear.txt"));
  return r;
}

}  // namespace orvex::golden
