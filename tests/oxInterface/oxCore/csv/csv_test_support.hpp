/*
 * Prepares input for the saver and turns its output into vectors that a test can compare in one
 * step. Plain text goes from readText through splitOn to lines, while pythonRows has a separate
 * process parse the file and splits that process's output twice, into rows and then fields. Both
 * ways depend on splitOn keeping empty parts, so that an empty last field is not lost.
 */
#pragma once
// Nodes of given records, files read back as text and through Python's csv
// module, for the CSV saver's tests.

#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "../NodeOfRecords.hpp"
#include "oxInterface/oxCore/nodedata/OxData.hpp"
#include "oxInterface/oxCore/nodedata/OxDataAuxDio.hpp"
#include "oxInterface/oxCore/nodedata/OxDataByteArray.hpp"
#include "oxInterface/oxCore/nodedata/OxDataCounterTrigger.hpp"
#include "oxInterface/oxCore/nodedata/OxDataImpedance.hpp"
#include "oxInterface/oxCore/nodedata/OxDataScalars.hpp"
#include "oxInterface/oxCore/nodedata/OxDataTreeChange.hpp"
#include "oxInterface/oxCore/nodedata/OxDataWaves.hpp"
#include "oxInterface/oxCore/nodedata/VectorDataNodes.hpp"
#include "oxInterface/oxCore/nodedata/WaveNodes.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::csv::test {

using orvex::testing::nodeOf;
using orvex::testing::NodeSource;
using orvex::testing::NodeStamps;

// A node of `chunks` empty chunks whose last appended value is `last`.
template <class T>
std::shared_ptr<oxData<T>> emptyChunksWithLastValue(const T& last, std::size_t chunks) {
  // The sample goes into a first chunk, and the empty chunks are added behind it. Cutting the node
  // back to the requested count must remove the chunk with the sample, which is why the order of
  // these calls matters.
  auto node = std::make_shared<oxData<T>>(true);
  node->growBy(1);
  std::vector<T> one{last};
  node->appendSamples(one);
  node->growBy(chunks);
  node->setChunkCount(chunks);
  return node;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Empty parts are kept, also at the end: "a;b;" split at ';' gives "a", "b" and "". Empty text
// gives no part at all.
inline std::vector<std::string> splitOn(const std::string& text, char mark) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, mark)) parts.push_back(part);
  // getline reports no part after a final mark, so it is added here.
  if (!text.empty() && text.back() == mark) parts.emplace_back();
  return parts;
}

inline std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out = splitOn(readText(path), '\n');
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The output of a shell command; the exit status goes to `status`.
inline std::string runCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char block[4096];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) output.append(block, n);
  // pclose returns a wait status, not the bare exit code: on Linux a command that exits with 1
  // gives 256. Zero still means success.
  const int rc = ::pclose(pipe);
  if (status != nullptr) *status = rc;
  return output;
}

// The rows of a CSV file as Python's csv module reads them.
inline std::vector<std::vector<std::string>> pythonRows(const std::string& path,
                                                        const std::string& separator) {
  // A tab is passed as a backslash and a t, which the single quotes of the shell command leave
  // unchanged.
  const std::string sep = separator == "\t" ? "\\t" : separator;
  const std::string output =
      runCommand("/usr/bin/python3 '" OX_TEST_DATA_DIR "/csv/read_csv.py' '" + path + "' '" + sep + "'");
  std::vector<std::vector<std::string>> rows;
  if (output.empty()) return rows;
  // The script's output is split at control characters instead of newlines and commas, so fields
  // that contain those come through whole.
  for (const std::string& row : splitOn(output, '\x1e')) rows.push_back(splitOn(row, '\x1f'));
  return rows;
}

}  // namespace orvex::csv::test
