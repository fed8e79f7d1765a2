// Neither the compiler nor the linker notices when a folder starts to depend
// on a folder above it: a header needs no link, and the layer libraries of
// src/ (src/CMakeLists.txt) all end up in one shared library. This program
// reads every include of src/ and holds the folders to one order, and reads
// CMake's description of the layer libraries and the test helpers of
// testing/ and holds their links to the same order and to what their sources
// include.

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

// One include of one file; both files named relative to the checkout.
struct FileInclude {
  std::string from;
  std::string to;
  std::string where;  // "file:line -> included"
};

// Every include of every source below the folder `scanned` of the checkout
// that names a file of the checkout, looked up as the compiler does: quoted
// names beside the including file first, then on the include path
// (`searched`, folders of the checkout, in order).
std::vector<FileInclude> readIncludes(const fs::path& root, const std::string& scanned,
                                      const std::vector<std::string>& searched, std::size_t& filesRead) {
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<FileInclude> includes;
  filesRead = 0;
  const fs::path base = fs::weakly_canonical(root);
  for (const auto& entry : fs::recursive_directory_iterator(root / scanned)) {
    if (!entry.is_regular_file() || !isSource(entry.path())) continue;
    ++filesRead;
    const std::string from = fs::relative(entry.path(), root).generic_string();
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      std::optional<fs::path> target;
      if (m[1] == "\"" && fs::is_regular_file(entry.path().parent_path() / m[2].str())) {
        target = entry.path().parent_path() / m[2].str();
      }
      for (auto folder = searched.begin(); !target && folder != searched.end(); ++folder) {
        if (fs::is_regular_file(root / *folder / m[2].str())) target = root / *folder / m[2].str();
      }
      if (!target) continue;  // generated files, libraries
      const std::string to = fs::relative(fs::weakly_canonical(*target), base).generic_string();
      includes.push_back({from, to, from + ":" + std::to_string(number) + " -> " + m[2].str()});
    }
  }
  return includes;
}

std::string withoutPrefix(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

// The includes of src/ between units: a folder below src/, or a leaf unit.
std::vector<Edge> unitEdges(const std::vector<FileInclude>& includes) {
  std::vector<Edge> edges;
  for (const FileInclude& i : includes) {
    const std::string fromUnit = unitOf(withoutPrefix(i.from, "src/"));
    const std::string toUnit = unitOf(withoutPrefix(i.to, "src/"));
    if (fromUnit == toUnit) continue;
    edges.push_back({fromUnit, toUnit, withoutPrefix(i.where, "src/")});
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

// Every group of nodes that reach each other through the edges, with the
// edges inside the group.
std::vector<std::string> cyclesOf(const std::vector<Edge>& edges, const std::string& what) {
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
    text << what;
    for (const std::string& unit : group) text << ' ' << unit;
    text << ':';
    for (const Edge& e : edges) {
      if (group.count(e.from) && group.count(e.to)) text << "\n    " << e.where;
    }
    found.push_back(text.str());
  }
  return found;
}

std::vector<std::string> includeCycles(const std::vector<Edge>& edges) {
  return cyclesOf(edges, "include cycle between");
}

// A library as CMake describes it: a layer library of src/, with the folders
// and leaf units whose sources it takes, or a helper library of testing/.
struct Library {
  std::string name;
  bool layer = false;
  std::vector<std::string> folders;  // below src/
  std::vector<std::string> units;    // leaf units
  std::vector<std::string> sources;  // relative to the checkout; generated ones left out
  std::vector<std::string> links;    // direct links, other libraries and packages alike
};

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> found;
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

// Reads the description that tests/CMakeLists.txt has CMake write: blocks of
// "layer NAME" or "helper NAME", then "dir", "folders", "units", "sources"
// and "links" lines.
std::vector<Library> readLibraries(const fs::path& file, const fs::path& root) {
  std::vector<Library> libraries;
  std::ifstream in(file);
  fs::path dir;
  const fs::path base = fs::weakly_canonical(root);
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::vector<std::string> values = words(space == std::string::npos ? "" : line.substr(space));
    if (key == "layer" || key == "helper") {
      libraries.push_back({});
      libraries.back().name = values.empty() ? "" : values.front();
      libraries.back().layer = key == "layer";
      continue;
    }
    if (libraries.empty()) continue;
    Library& library = libraries.back();
    if (key == "dir" && !values.empty()) dir = values.front();
    if (key == "folders") library.folders = values;
    if (key == "units") library.units = values;
    if (key == "links") library.links = values;
    if (key != "sources") continue;
    for (const std::string& source : values) {
      const fs::path absolute = fs::weakly_canonical(dir / source);
      const std::string relative = fs::relative(absolute, base).generic_string();
      if (relative.compare(0, 3, "src") == 0 || relative.compare(0, 7, "testing") == 0) {
        library.sources.push_back(relative);
      }
    }
  }
  return libraries;
}

const Library* libraryNamed(const std::vector<Library>& libraries, const std::string& name) {
  for (const Library& library : libraries) {
    if (library.name == name) return &library;
  }
  return nullptr;
}

std::string stemOf(const std::string& file) {
  const fs::path path(file);
  return (path.parent_path() / path.stem()).generic_string();
}

// The library whose sources a file of the checkout is, or lies beside: below
// src/, the library naming its leaf unit or else its nearest folder; below
// testing/, the helper that lists it or a source of the same stem.
const Library* ownerOf(const std::string& file, const std::vector<Library>& libraries) {
  const Library* owner = nullptr;
  if (file.compare(0, 4, "src/") == 0) {
    const std::string relative = file.substr(4);
    const std::string folder = fs::path(relative).parent_path().generic_string();
    std::size_t matched = 0;
    for (const Library& library : libraries) {
      if (!library.layer) continue;
      const auto& units = library.units;
      if (std::find(units.begin(), units.end(), stemOf(relative)) != units.end()) return &library;
      for (const std::string& prefix : library.folders) {
        if (hasPrefixFolder(folder, prefix) && prefix.size() >= matched) {
          owner = &library;
          matched = prefix.size();
        }
      }
    }
    return owner;
  }
  for (const Library& library : libraries) {
    if (library.layer) continue;
    for (const std::string& source : library.sources) {
      if (source == file || stemOf(source) == stemOf(file)) return &library;
    }
  }
  return nullptr;
}

// The libraries of the description that `name` links, directly or through
// their links.
std::set<std::string> linkedFrom(const std::string& name, const std::vector<Library>& libraries) {
  std::set<std::string> reached;
  std::vector<std::string> open = {name};
  while (!open.empty()) {
    const Library* library = libraryNamed(libraries, open.back());
    open.pop_back();
    if (library == nullptr) continue;
    for (const std::string& link : library->links) {
      if (libraryNamed(libraries, link) != nullptr && reached.insert(link).second) open.push_back(link);
    }
  }
  return reached;
}

// The one layer of a layer library's folders (a library of leaf units alone
// is the foundation's); what keeps it from having one goes to `found`.
std::optional<Layer> libraryLayer(const Library& library, std::vector<std::string>* found) {
  std::set<Layer> layers;
  for (const std::string& folder : library.folders) {
    const std::optional<Layer> layer = layerOf(folder);
    if (layer) {
      layers.insert(*layer);
    } else if (found) {
      found->push_back("folder " + folder + " of " + library.name + " has no layer: add it to kLayerTable");
    }
  }
  for (const std::string& unit : library.units) {
    if (!kLeafUnits.count(unit) && found) {
      found->push_back(library.name + " names " + unit + ", which is no leaf unit");
    }
  }
  if (!library.units.empty()) layers.insert(Layer::foundation);
  if (layers.size() > 1 && found) {
    std::string text = library.name + " spans the layers";
    for (Layer layer : layers) text += std::string(" '") + layerName(layer) + "'";
    found->push_back(text + ": one library takes the folders of one layer");
  }
  if (layers.size() != 1) return std::nullopt;
  return *layers.begin();
}

// Libraries that span layers, link a library of a higher layer (or a layer
// library that links a test helper), list a source that the folder rule
// gives to another library, and files that include a file of a library that
// their own does not link.
std::vector<std::string> linkViolations(const std::vector<Library>& libraries,
                                        const std::vector<FileInclude>& includes) {
  std::vector<std::string> found;
  for (const Library& library : libraries) {
    if (!library.layer) continue;
    const std::optional<Layer> layer = libraryLayer(library, &found);
    for (const std::string& link : library.links) {
      const Library* linked = libraryNamed(libraries, link);
      if (linked == nullptr) continue;  // a package
      if (!linked->layer) {
        found.push_back(library.name + " links the test helper " + link);
        continue;
      }
      const std::optional<Layer> linkedLayer = libraryLayer(*linked, nullptr);
      if (layer && linkedLayer && *linkedLayer > *layer) {
        found.push_back(library.name + " (" + layerName(*layer) + ") links " + link + " (" +
                        layerName(*linkedLayer) + ")");
      }
    }
    for (const std::string& source : library.sources) {
      const Library* owner = ownerOf(source, libraries);
      if (owner != &library) {
        found.push_back(source + " is built into " + library.name + ", but its folder belongs to " +
                        (owner ? owner->name : std::string("no library")));
      }
    }
  }
  std::map<std::string, std::set<std::string>> reach;
  std::set<std::string> unowned;
  for (const FileInclude& i : includes) {
    const Library* from = ownerOf(i.from, libraries);
    const Library* to = ownerOf(i.to, libraries);
    if (from == nullptr && i.from.compare(0, 4, "src/") == 0 && unowned.insert(i.from).second) {
      found.push_back(i.from + " lies in no folder of a layer library: name it in src/CMakeLists.txt");
    }
    if (from == nullptr || to == nullptr || from == to) continue;
    if (!reach.count(from->name)) reach[from->name] = linkedFrom(from->name, libraries);
    if (!reach[from->name].count(to->name)) {
      found.push_back(i.where + ": " + from->name + " does not link " + to->name +
                      " (directly or through its links)");
    }
  }
  return found;
}

std::vector<std::string> linkCycles(const std::vector<Library>& libraries) {
  std::vector<Edge> edges;
  for (const Library& library : libraries) {
    for (const std::string& link : library.links) {
      if (libraryNamed(libraries, link) != nullptr)
        edges.push_back({library.name, link, library.name + " links " + link});
    }
  }
  return cyclesOf(edges, "link cycle between");
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(Layering, SourcesIncludeOnlyTheirOwnAndLowerLayersWithoutCycles) {
  const fs::path src = fs::path(OX_TEST_SOURCE_DIR) / "src";
  std::size_t filesRead = 0;
  const std::vector<Edge> edges = unitEdges(readIncludes(OX_TEST_SOURCE_DIR, "src", {"src"}, filesRead));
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

TEST(Layering, LibrariesLinkDownwardWithoutCyclesAndLinkWhatTheirSourcesInclude) {
  const fs::path root = OX_TEST_SOURCE_DIR;
  const std::vector<Library> libraries = readLibraries(OX_LIBRARY_DESCRIPTION, root);
  std::size_t srcFiles = 0;
  std::size_t testingFiles = 0;
  std::vector<FileInclude> includes = readIncludes(root, "src", {"src"}, srcFiles);
  const std::vector<FileInclude> helpers = readIncludes(root, "testing", {"testing", "src"}, testingFiles);
  includes.insert(includes.end(), helpers.begin(), helpers.end());
  // Guards against a wrong path or an unread description, which would make
  // the checks pass on nothing.
  ASSERT_GT(srcFiles, 0u) << root;
  ASSERT_GT(testingFiles, 0u) << root;
  const auto isLayer = [](const Library& l) { return l.layer && !l.sources.empty() && !l.folders.empty(); };
  ASSERT_GT(std::count_if(libraries.begin(), libraries.end(), isLayer), 1) << OX_LIBRARY_DESCRIPTION;
  ASSERT_TRUE(std::any_of(libraries.begin(), libraries.end(), [](const Library& l) { return !l.layer; }))
      << OX_LIBRARY_DESCRIPTION;

  const std::vector<std::string> violations = linkViolations(libraries, includes);
  EXPECT_TRUE(violations.empty()) << joined(violations);
  const std::vector<std::string> cycles = linkCycles(libraries);
  EXPECT_TRUE(cycles.empty()) << joined(cycles);
}

// The link checks on a made-up description: a foundation with a leaf unit,
// device rules, a protocol, two client-session libraries and a test helper.
TEST(Layering, LinkChecksFindSpannedLayersUpwardLinksMissingLinksAndCycles) {
  const auto layer = [](std::string name, std::vector<std::string> folders, std::vector<std::string> links,
                        std::vector<std::string> sources) {
    Library library;
    library.name = std::move(name);
    library.layer = true;
    library.folders = std::move(folders);
    library.links = std::move(links);
    library.sources = std::move(sources);
    return library;
  };
  std::vector<Library> base = {
      layer("base", {"utils", "logging"}, {"Boost::log"}, {"src/utils/text/t.cpp"}),
      layer("rules", {"device", "nodes"}, {"base"}, {"src/nodes/common/n.cpp"}),
      layer("proto", {"io/protocol"}, {"rules"}, {"src/io/protocol/x.cpp"}),
      layer("signals", {"oxInterface/oxCore/signals"}, {"base"}, {}),
      layer("nodedata", {"oxInterface/oxCore/nodedata"}, {"signals"}, {}),
  };
  base[0].units = {"api/common/node_path"};
  Library helper;
  helper.name = "helper";
  helper.sources = {"testing/support/a.cpp"};
  helper.links = {"proto"};
  base.push_back(helper);
  const std::vector<FileInclude> clean = {
      {"src/io/protocol/x.cpp", "src/utils/text/t.hpp", "through two links"},
      {"src/nodes/common/n.hpp", "src/api/common/node_path.hpp", "a leaf unit of the foundation"},
      {"src/oxInterface/oxCore/nodedata/d.cpp", "src/oxInterface/oxCore/signals/s.hpp", "within a layer"},
      {"testing/support/a.hpp", "src/io/protocol/x.hpp", "a helper's header beside its source"},
      {"testing/support/a.cpp", "testing/support/a.hpp", "within a helper"},
  };

  struct Case {
    const char* what;
    std::function<void(std::vector<Library>&, std::vector<FileInclude>&)> change;
    std::size_t violations;
    std::size_t cycles;
  };
  const std::vector<Case> cases = {
      {"the clean graph", [](auto&, auto&) {}, 0, 0},
      {"a library spanning two layers", [](auto& l, auto&) { l[1].folders.push_back("io/session"); }, 1, 0},
      {"a folder without a layer", [](auto& l, auto&) { l[1].folders.push_back("plugins"); }, 1, 0},
      {"leaf units outside the foundation", [](auto& l, auto&) { l[1].units = {"api/common/event_record"}; },
       1, 0},
      {"a name that is no leaf unit", [](auto& l, auto&) { l[0].units.push_back("utils/text/t"); }, 1, 0},
      {"the foundation linking the device rules", [](auto& l, auto&) { l[0].links.push_back("rules"); }, 1,
       1},
      {"a cycle within a layer", [](auto& l, auto&) { l[3].links.push_back("nodedata"); }, 0, 1},
      {"a layer library linking a test helper", [](auto& l, auto&) { l[2].links.push_back("helper"); }, 1, 1},
      {"an include of a library not linked",
       [](auto&, auto& i) {
         i.push_back({"src/oxInterface/oxCore/signals/s.cpp", "src/oxInterface/oxCore/nodedata/d.hpp", "x"});
       },
       1, 0},
      {"a helper including a layer it does not link",
       [](auto& l, auto& i) {
         l[5].links = {"base"};
         i.push_back({"testing/support/a.cpp", "src/nodes/common/n.hpp", "x"});
       },
       2, 0},
      {"a file that no library takes",
       [](auto&, auto& i) {
         i.push_back({"src/extra/y.cpp", "src/utils/text/t.hpp", "x"});
       },
       1, 0},
      {"a source built into a library its folder does not belong to",
       [](auto& l, auto&) { l[1].sources.push_back("src/utils/text/z.cpp"); }, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Library> libraries = base;
    std::vector<FileInclude> includes = clean;
    c.change(libraries, includes);
    EXPECT_EQ(linkViolations(libraries, includes).size(), c.violations)
        << joined(linkViolations(libraries, includes));
    EXPECT_EQ(linkCycles(libraries).size(), c.cycles) << joined(linkCycles(libraries));
  }
}

}  // namespace
}  // namespace orvex
