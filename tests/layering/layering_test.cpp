// All of src/ is built into one archive, so neither the compiler nor the
// linker notices when a folder starts to depend on a folder above it. This
// program reads every include of src/ and holds the folders to one order.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvex {
namespace {

namespace fs = std::filesystem;

// The layers from the bottom up; a folder may include its own layer and the
// layers below it, never one above. Within a layer only cycles are refused.
enum class Layer {
  foundation,
  standaloneLibraries,
  deviceRules,
  transport,
  protocol,
  clientSession,
  modules,
  apiSession,
  cInterface,
};

const char* layerName(Layer layer) {
  switch (layer) {
    case Layer::foundation:
      return "foundation";
    case Layer::standaloneLibraries:
      return "stand-alone libraries";
    case Layer::deviceRules:
      return "device and node rules";
    case Layer::transport:
      return "transport";
    case Layer::protocol:
      return "protocol";
    case Layer::clientSession:
      return "client session";
    case Layer::modules:
      return "modules";
    case Layer::apiSession:
      return "API session";
    case Layer::cInterface:
      return "C interface";
  }
  return "?";
}

// Folders below src/ and their layer; the longest matching entry decides, so
// that a new folder below a known one (utils/..., io/protocol/...) is placed
// without an entry of its own, and a new top-level folder must be given one.
const std::vector<std::pair<std::string, Layer>> kLayerTable = {
    // Result codes, exceptions, the barrier, logging, threads and helpers:
    // they know nothing of instruments or connections, and everything else
    // reports, logs and runs threads through them.
    {"utils", Layer::foundation},
    {"logging", Layer::foundation},
    {"threading", Layer::foundation},
    // Libraries of their own that build on the foundation alone: the
    // control-system mathematics of the advisors (transfer functions, root
    // finding, state space) and the sequencer compiler (front end, code
    // generation, device constants). They know nothing of instruments'
    // connections; the foundation must not depend on them.
    {"oxControlSystems", Layer::standaloneLibraries},
    {"oxAWG", Layer::standaloneLibraries},
    // What instruments are (families, options, serials, node properties):
    // rules that need no connection, which transport and protocol name.
    {"device", Layer::deviceRules},
    {"nodes", Layer::deviceRules},
    // Bytes on sockets, discovery datagrams, frames and their payload codec:
    // no request semantics. The framing lives under io/protocol beside the
    // binary-message client and server, but the raw session cuts frames, so
    // it is transport.
    {"io", Layer::transport},
    {"io/protocol/session/binmsg/framing", Layer::transport},
    // The connection interface and its implementations: node operations
    // turned into messages, and the factory that picks an implementation.
    {"io/protocol", Layer::protocol},
    // The session that owns a connection, records commands and polls, with
    // what it is built on: the signal records (oxCore/signals), the node data
    // model (nodedata), the session and its poll road (session), settings
    // files (settings), the save files (save, csv, hdf5, mat, textsave) and
    // the sequencer compile front door (seqc). Each sub-folder is a folder of
    // its own to the cycle check.
    {"oxInterface", Layer::clientSession},
    // Long-running work on a session of its own (and the device objects it
    // uses); the API session owns the modules.
    {"modules", Layer::modules},
    // The session behind a handle of the C interface, with its command log.
    {"api", Layer::apiSession},
    // The exported functions.
    {"api/c", Layer::cInterface},
};

// Files (without extension) that every layer may include: node paths, the
// event record and the numbering of value kinds are
// plain values that the C interface defines and every layer passes along.
// They may include only the foundation and each other.
const std::set<std::string> kLeafUnits = {
    "api/common/node_path",
    "api/common/event_record",
    "api/common/node_value_type",
};

bool hasPrefixFolder(const std::string& folder, const std::string& prefix) {
  return folder == prefix || (folder.size() > prefix.size() &&
                              folder.compare(0, prefix.size(), prefix) == 0 && folder[prefix.size()] == '/');
}

std::optional<Layer> layerOf(const std::string& folder) {
  std::optional<Layer> layer;
  std::size_t matched = 0;
  for (const auto& [prefix, entry] : kLayerTable) {
    if (hasPrefixFolder(folder, prefix) && prefix.size() >= matched) {
      layer = entry;
      matched = prefix.size();
    }
  }
  return layer;
}

// One include between two units: a folder below src/, or a leaf unit.
struct Edge {
  std::string from;
  std::string to;
  std::string where;  // "file:line -> included"
};

std::string unitOf(const std::string& relativeFile) {
  const fs::path path(relativeFile);
  const std::string stem = (path.parent_path() / path.stem()).generic_string();
  if (kLeafUnits.count(stem)) return stem;
  return path.parent_path().generic_string();
}

bool isSource(const fs::path& path) {
  static const std::set<std::string> extensions = {".h", ".hpp", ".c", ".cpp", ".inl", ".ipp"};
  return extensions.count(path.extension().string()) != 0;
}

// Every include of every source below `src` that names a file below `src`,
// looked up as the compiler does: quoted names beside the including file
// first, then on the include path (src itself).
std::vector<Edge> readIncludeEdges(const fs::path& src, std::size_t& filesRead) {
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<Edge> edges;
  filesRead = 0;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || !isSource(entry.path())) continue;
    ++filesRead;
    const std::string from = fs::relative(entry.path(), src).generic_string();
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      std::optional<fs::path> target;
      if (m[1] == "\"" && fs::is_regular_file(entry.path().parent_path() / m[2].str())) {
        target = entry.path().parent_path() / m[2].str();
      } else if (fs::is_regular_file(src / m[2].str())) {
        target = src / m[2].str();
      }
      if (!target) continue;  // the public header, generated files, libraries
      const std::string to =
          fs::relative(fs::weakly_canonical(*target), fs::weakly_canonical(src)).generic_string();
      const std::string fromUnit = unitOf(from);
      const std::string toUnit = unitOf(to);
      if (fromUnit == toUnit) continue;
      edges.push_back({fromUnit, toUnit, from + ":" + std::to_string(number) + " -> " + m[2].str()});
    }
  }
  return edges;
}

// Edges that leave a unit's layer upwards, or leave a leaf for anything but
// the foundation and other leaves, and units the layer table does not place.
std::vector<std::string> layerViolations(const std::vector<Edge>& edges) {
  std::vector<std::string> found;
  std::set<std::string> unplaced;
  for (const Edge& e : edges) {
    for (const std::string& unit : {e.from, e.to}) {
      if (!kLeafUnits.count(unit) && !layerOf(unit) && unplaced.insert(unit).second) {
        found.push_back(unit + " has no layer: add it to kLayerTable");
      }
    }
    if (kLeafUnits.count(e.to)) continue;
    const std::optional<Layer> to = layerOf(e.to);
    if (kLeafUnits.count(e.from)) {
      if (to && *to != Layer::foundation) {
        found.push_back(e.where + ": the leaf " + e.from + " may include only the foundation, not " +
                        layerName(*to));
      }
      continue;
    }
    const std::optional<Layer> from = layerOf(e.from);
    if (from && to && *to > *from) {
      found.push_back(e.where + ": " + e.from + " (" + layerName(*from) + ") includes " + e.to + " (" +
                      layerName(*to) + ")");
    }
  }
  return found;
}

// Every group of units that reach each other through includes, with the
// edges inside the group.
std::vector<std::string> includeCycles(const std::vector<Edge>& edges) {
  std::map<std::string, std::set<std::string>> next;
  for (const Edge& e : edges) {
    next[e.from].insert(e.to);
    next[e.to];
  }
  // Tarjan's strongly connected components.
  std::map<std::string, int> index;
  std::map<std::string, int> low;
  std::vector<std::string> stack;
  std::set<std::string> onStack;
  std::vector<std::set<std::string>> groups;
  int counter = 0;
  std::function<void(const std::string&)> visit = [&](const std::string& v) {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    onStack.insert(v);
    for (const std::string& w : next[v]) {
      if (!index.count(w)) {
        visit(w);
        low[v] = std::min(low[v], low[w]);
      } else if (onStack.count(w)) {
        low[v] = std::min(low[v], index[w]);
      }
    }
    if (low[v] != index[v]) return;
    std::set<std::string> group;
    std::string w;
    do {
      w = stack.back();
      stack.pop_back();
      onStack.erase(w);
      group.insert(w);
    } while (w != v);
    if (group.size() > 1) groups.push_back(group);
  };
  for (const auto& [unit, targets] : next) {
    if (!index.count(unit)) visit(unit);
  }

  std::vector<std::string> found;
  for (const auto& group : groups) {
    std::ostringstream text;
    text << "include cycle between";
    for (const std::string& unit : group) text << ' ' << unit;
    text << ':';
    for (const Edge& e : edges) {
      if (group.count(e.from) && group.count(e.to)) text << "\n    " << e.where;
    }
    found.push_back(text.str());
  }
  return found;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Layering, SourcesIncludeOnlyTheirOwnAndLowerLayersWithoutCycles) {
  const fs::path src = fs::path(OX_TEST_SOURCE_DIR) / "src";
  std::size_t filesRead = 0;
  const std::vector<Edge> edges = readIncludeEdges(src, filesRead);
  // Guards against a wrong root, which would make both checks pass on nothing.
  ASSERT_GT(filesRead, 0u) << src;
  ASSERT_FALSE(edges.empty()) << src;

  const std::vector<std::string> violations = layerViolations(edges);
  EXPECT_TRUE(violations.empty()) << joined(violations);
  const std::vector<std::string> cycles = includeCycles(edges);
  EXPECT_TRUE(cycles.empty()) << joined(cycles);
}

// The checks themselves, on made-up graphs: a broken check would let the test
// above pass whatever the sources do.
TEST(Layering, ChecksFindUpwardEdgesLeafEscapesUnplacedFoldersAndCycles) {
  struct Case {
    const char* what;
    std::vector<Edge> edges;
    std::size_t violations;
    std::size_t cycles;
  };
  const std::vector<Case> cases = {
      {"downward and leaf edges",
       {{"api/c", "api/common", "a"},
        {"io/session", "io/protocol/session/binmsg/framing", "b"},
        {"io/protocol/session/binmsg/client", "api/common/event_record", "c"},
        {"api/common/node_path", "utils/text", "d"}},
       0,
       0},
      {"transport reaching the protocol", {{"io/session", "io/protocol/session/binmsg/client", "a"}}, 1, 0},
      {"foundation reaching the client session", {{"utils/text", "oxInterface/oxCore", "a"}}, 1, 0},
      {"leaf reaching above the foundation", {{"api/common/event_record", "device/common", "a"}}, 1, 0},
      {"folder without a layer", {{"plugins/common", "utils/text", "a"}}, 1, 0},
      {"a module reaching the API session", {{"modules/awg/src", "api/common", "a"}}, 1, 0},
      {"the compile front door reaching a module",
       {{"oxInterface/oxCore/seqc", "modules/awg/src", "a"}},
       1,
       0},
      {"stand-alone libraries on the foundation, used from above",
       {{"oxAWG/oxAWGCompilerLib", "utils/text", "a"},
        {"oxControlSystems", "logging", "b"},
        {"modules/awg/src", "oxAWG/oxAWGCompilerLib", "c"},
        {"oxInterface/oxCore/seqc", "oxAWG/oxAWGUtils", "d"},
        {"modules/common", "oxControlSystems", "e"}},
       0,
       0},
      {"foundation reaching the compiler", {{"utils/text", "oxAWG/oxAWGCompilerLib", "a"}}, 1, 0},
      {"foundation reaching the control mathematics", {{"threading", "oxControlSystems", "a"}}, 1, 0},
      {"the compiler reaching the device rules", {{"oxAWG/oxAWGCompilerLib", "device/types", "a"}}, 1, 0},
      {"cycle inside the foundation",
       {{"utils/exceptions", "logging", "a"},
        {"logging", "utils/filesystem", "b"},
        {"utils/filesystem", "utils/exceptions", "c"}},
       0,
       1},
      {"cycle between two sub-folders of the client session",
       {{"oxInterface/oxCore/signals", "oxInterface/oxCore/nodedata", "a"},
        {"oxInterface/oxCore/nodedata", "oxInterface/oxCore/signals", "b"}},
       0,
       1},
      {"sub-folders of the client session depending one way",
       {{"oxInterface/oxCore/session", "oxInterface/oxCore/nodedata", "a"},
        {"oxInterface/oxCore/nodedata", "oxInterface/oxCore/signals", "b"},
        {"oxInterface/oxCore/csv", "oxInterface/oxCore/save", "c"}},
       0,
       0},
      {"cycle across layers",
       {{"oxInterface/oxCore", "io/protocol/session/common", "a"},
        {"io/protocol/session/common", "oxInterface/oxCore", "b"}},
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(layerViolations(c.edges).size(), c.violations) << joined(layerViolations(c.edges));
    EXPECT_EQ(includeCycles(c.edges).size(), c.cycles) << joined(includeCycles(c.edges));
  }
}

}  // namespace
}  // namespace orvex
