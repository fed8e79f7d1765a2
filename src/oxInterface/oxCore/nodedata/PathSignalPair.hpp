#pragma once
// A node path that carries more than a path: /dev1/demods/0/sample.r.avg is
// the node path, the signal r of its samples and the operation avg that a
// module applies to it. The text is split once, here.

#include <cstdint>
#include <deque>
#include <string>

namespace orvex {

struct PathSignalPair {
  // Splits "path.signal.operation..." into its parts.
  explicit PathSignalPair(const std::string& text);
  // Keeps `path` and splits "signal.operation..." only.
  PathSignalPair(std::string path, const std::string& signalText);

  void parse(const std::string& text, bool splitPath);

  std::string path;
  std::string signal;
  // The signal and the operations joined by ".".
  std::string signalText;
  // Left to the modules that hold pairs.
  std::string moduleText0;
  std::string moduleText1;
  std::deque<std::string> operations;
  uint64_t moduleNumber = 1;
  bool moduleFlags[9] = {};
};

// path + "." + signalText, or the path alone without a signal text.
std::string joinPathSignal(const PathSignalPair& pair);

// The number at `level` of a node path (empty levels skipped); a missing
// level or one that is not all digits throws OXAPIException, a number beyond
// 64 bits boost::bad_lexical_cast.
uint64_t extractIndexFromPathLevel(const std::string& path, unsigned level);

// The first level of the path that names a device ("dev" in any case and a
// digit as fourth character), lower-cased; empty when none does.
std::string extractDeviceId(const std::string& path);

}  // namespace orvex
