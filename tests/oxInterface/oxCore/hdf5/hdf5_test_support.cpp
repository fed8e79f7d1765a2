/*
 * Runs a Python script over a saved file, parses the JSON it prints and looks things up in the
 * result, so that what was written is judged by another reader. A test calls describe once per
 * file and hands the object to the lookups; numbers goes through dataset, so a missing path is
 * reported in one place. The builders at the end make records whose fields follow from their
 * index.
 */
#include "hdf5_test_support.hpp"

#include "support/outside_reader.hpp"

#include <gtest/gtest.h>

namespace orvex::hdf5::test {

boost::json::object describe(const std::string& path) {
  const std::string text =
      orvex::testing::readWith({orvex::testing::kPython, OX_TEST_DATA_DIR "/hdf5/describe_h5.py", path});
  // With an error_code, malformed text is reported through ec instead of thrown, so the failure
  // message can show what the script printed.
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec || !value.is_object()) {
    ADD_FAILURE() << "unreadable description of " << path << ": " << text;
    return {};
  }
  return value.as_object();
}

const boost::json::object& dataset(const boost::json::object& file, const std::string& path) {
  // The return type is a reference, so the failure path needs an object that outlives the call. A
  // found dataset is a reference into `file`, which the caller must keep alive.
  static const boost::json::object none;
  const auto& datasets = file.at("datasets").as_object();
  const auto found = datasets.find(path);
  if (found == datasets.end()) {
    ADD_FAILURE() << "no dataset " << path;
    return none;
  }
  return found->value().as_object();
}

bool hasDataset(const boost::json::object& file, const std::string& path) {
  return file.at("datasets").as_object().contains(path);
}

std::vector<double> numbers(const boost::json::object& file, const std::string& path) {
  std::vector<double> out;
  const auto& d = dataset(file, path);
  if (!d.contains("values")) return out;
  for (const auto& v : d.at("values").as_array()) {
    // JSON has no literal for NaN, so a string entry is read as NaN whatever its text.
    if (v.is_string()) {
      out.push_back(std::numeric_limits<double>::quiet_NaN());
    } else {
      out.push_back(boost::json::value_to<double>(v));
    }
  }
  return out;
}

std::vector<std::string> names(const boost::json::object& file, const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& entry : file.at(kind).as_object()) out.emplace_back(entry.key());
  return out;
}

std::vector<CoreDouble> doubles(uint64_t first, std::size_t count) {
  std::vector<CoreDouble> out;
  // The value is half the timestamp: doubles(10, 3) gives 5, 5.5 and 6 at 10, 11 and 12.
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(first + i, 0.5 * static_cast<double>(first + i));
  return out;
}

std::vector<CoreDemodSample> demodSamples(uint64_t first, std::size_t count) {
  std::vector<CoreDemodSample> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& s = out[i];
    s.timestamp = first + i;
    s.x = 1.0 * static_cast<double>(i);
    s.y = -1.0 * static_cast<double>(i);
    s.frequency = 1e6 + static_cast<double>(i);
    s.phase = 0.25;
    s.dio = 0xFFFFFFFFu;
    s.trigger = static_cast<uint32_t>(i);
    s.auxIn0 = 2.0;
    s.auxIn1 = 3.0;
  }
  return out;
}

}  // namespace orvex::hdf5::test
