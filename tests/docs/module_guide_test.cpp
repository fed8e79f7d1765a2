// The guide to the modules (docs/modules.md and the pages of docs/modules/)
// lists every parameter of every module and lays out the records that module
// events carry, in tables of a fixed form that this test reads, so that the
// guide cannot drift from the library. The failures and signals that the
// README and the pages quote as examples are run on the README's simulated
// instrument, and must give the codes and texts quoted.
//
// A parameter table follows a line "<!-- parameters: NAME... -->", the names
// (as oxAPIModCreate takes them) of the modules it describes, or
// "<!-- shared parameters: NAME -->", and has the header
//   | Parameter | Type | Unit | Default | Range or keywords | Access | What it does |
// Each row names one parameter as `path` without the leading "/"; a row
// `save/*` stands for the rows of the shared table "save", which rows of the
// module's own table override. Type is integer, enumerated, double, string,
// advisor wave or vector; Unit is the listing's unit, "—" for none; Access
// is read-write or read-only. A Default that is a number, NaN, `text` (a
// leading "~" is the home folder) or "empty" (the empty text) is the value a
// new module reports; any other Default is prose. The Range or keywords of an
// enumerated parameter names each keyword of its options as `"keyword"`.
//
// A record table follows "<!-- layout: NAME, N bytes -->" and has the header
//   | Offset | Field | Type | Meaning |
// Its rows follow each other without gaps up to N bytes. Type is a C type
// (uint8 ... uint64, int32, int64, float, double, pointer), "K × TYPE",
// "char[K]" or "K bytes"; Field is `name`, or "—" for bytes without a
// meaning. A NAME that is a struct of oxAPI.h is held to its offsetof and
// sizeof; the layouts of the sweeper and advisor waves decode waves that
// modules made.

#include "oxAPI.h"

#include "header_records.hpp"
#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_server.hpp"
#include "simserver/sim_trq_lockin.hpp"
#include "support/file_contents.hpp"
#include "support/module_client.hpp"
#include "support/outside_reader.hpp"
#include "support/saved_file_reader.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace orvex {
namespace {

// --- The guide's tables ---

constexpr const char* kParameterHeader =
    "| Parameter | Type | Unit | Default | Range or keywords | Access | What it does |";
constexpr const char* kLayoutHeader = "| Offset | Field | Type | Meaning |";

struct ParameterRow {
  std::string where;  // file:line
  std::string path, type, unit, defaultValue, range, access;
};

struct LayoutRow {
  std::string where;
  uint64_t offset = 0;
  std::string field, type;
};

struct Layout {
  std::string where;
  uint64_t size = 0;
  std::vector<LayoutRow> rows;
};

struct Guide {
  // Rows by module name and path; the shared tables by their name.
  std::map<std::string, std::map<std::string, ParameterRow>> modules;
  std::map<std::string, std::map<std::string, ParameterRow>> shared;
  std::map<std::string, Layout> layouts;
  std::vector<std::string> faults;
};

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The cells of a table row "| a | b |", with "\|" inside a cell.
std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::string cell;
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '\\' && i + 1 < row.size() && row[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (row[i] == '|') {
      out.push_back(trimmed(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return out;
}

// "`text`" without its back quotes; empty for any other cell.
std::string quoted(const std::string& cell) {
  if (cell.size() < 3 || cell.front() != '`' || cell.back() != '`') return {};
  return cell.substr(1, cell.size() - 2);
}

// The names of a marker line "<!-- KEY NAMES -->"; false for another line.
bool marker(const std::string& line, const std::string& key, std::string& names) {
  const std::string open = "<!-- " + key;
  if (line.rfind(open, 0) != 0 || line.size() < open.size() + 4 ||
      line.compare(line.size() - 4, 4, " -->") != 0)
    return false;
  names = trimmed(line.substr(open.size(), line.size() - 4 - open.size()));
  return true;
}

void readGuideText(const std::string& file, const std::string& text, Guide& guide) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = trimmed(lines[i]);
    const std::string where = file + ":" + std::to_string(i + 1);
    std::string names;
    enum { none, parameters, sharedParameters, layout } kind = none;
    if (marker(line, "parameters:", names)) kind = parameters;
    if (marker(line, "shared parameters:", names)) kind = sharedParameters;
    if (marker(line, "layout:", names)) kind = layout;
    if (kind == none) continue;
    // The table starts on the next line that is not empty.
    std::size_t t = i + 1;
    while (t < lines.size() && trimmed(lines[t]).empty()) ++t;
    const std::string header = kind == layout ? kLayoutHeader : kParameterHeader;
    if (t + 1 >= lines.size() || trimmed(lines[t]) != header || trimmed(lines[t + 1]).rfind("|---", 0) != 0) {
      guide.faults.push_back(where + ": the marker is not followed by a table with the header " + header);
      continue;
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> rows;
    for (std::size_t r = t + 2; r < lines.size() && trimmed(lines[r]).rfind('|', 0) == 0; ++r) {
      rows.emplace_back(file + ":" + std::to_string(r + 1), cells(trimmed(lines[r])));
    }
    if (kind == layout) {
      const auto comma = names.find(", ");
      const auto bytes = names.rfind(" bytes");
      Layout table;
      table.where = where;
      if (comma == std::string::npos || bytes == std::string::npos || bytes < comma) {
        guide.faults.push_back(where + ": a layout marker reads \"layout: NAME, N bytes\"");
        continue;
      }
      table.size = std::strtoull(names.substr(comma + 2, bytes - comma - 2).c_str(), nullptr, 10);
      for (const auto& [rowWhere, row] : rows) {
        if (row.size() != 4) {
          guide.faults.push_back(rowWhere + ": a layout row has 4 cells");
          continue;
        }
        LayoutRow entry{rowWhere, std::strtoull(row[0].c_str(), nullptr, 10),
                        row[1] == "—" ? "" : quoted(row[1]), row[2]};
        if (entry.field.empty() && row[1] != "—")
          guide.faults.push_back(rowWhere + ": a field is `name` or —");
        table.rows.push_back(entry);
      }
      guide.layouts[names.substr(0, comma)] = table;
      continue;
    }
    std::map<std::string, ParameterRow> table;
    for (const auto& [rowWhere, row] : rows) {
      if (row.size() != 7 || quoted(row[0]).empty()) {
        guide.faults.push_back(rowWhere + ": a parameter row has 7 cells and starts with `path`");
        continue;
      }
      ParameterRow entry{rowWhere, quoted(row[0]), row[1], row[2], row[3], row[4], row[5]};
      if (!table.emplace(entry.path, entry).second) guide.faults.push_back(rowWhere + ": named twice");
    }
    std::istringstream words(names);
    for (std::string name; words >> name;) {
      auto& into = kind == sharedParameters ? guide.shared[name] : guide.modules[name];
      if (!into.empty()) guide.faults.push_back(where + ": a second table for " + name);
      into = table;
    }
  }
}

// Every row of a module's table, the shared tables' rows put in for `save/*`.
std::map<std::string, ParameterRow> moduleRows(const Guide& guide, const std::string& module) {
  std::map<std::string, ParameterRow> rows;
  const auto found = guide.modules.find(module);
  if (found == guide.modules.end()) return rows;
  for (const auto& [path, row] : found->second) {
    if (path.size() < 2 || path.compare(path.size() - 2, 2, "/*") != 0) continue;
    const auto shared = guide.shared.find(path.substr(0, path.size() - 2));
    if (shared == guide.shared.end()) continue;
    for (const auto& [sharedPath, sharedRow] : shared->second) rows[sharedPath] = sharedRow;
  }
  for (const auto& [path, row] : found->second) {
    if (path.size() < 2 || path.compare(path.size() - 2, 2, "/*") != 0) rows[path] = row;
  }
  return rows;
}

Guide readGuide() {
  namespace fs = boost::filesystem;
  Guide guide;
  const fs::path docs = fs::path(OX_TEST_SOURCE_DIR) / "docs";
  std::vector<fs::path> files{docs / "modules.md"};
  for (fs::directory_iterator it(docs / "modules"), end; it != end; ++it) {
    if (it->path().extension() == ".md") files.push_back(it->path());
  }
  for (const fs::path& file : files) {
    readGuideText(fs::relative(file, fs::path(OX_TEST_SOURCE_DIR)).string(), testing::fileText(file), guide);
  }
  return guide;
}

TEST(ModuleGuide, ReadsTheMarkedTables) {
  Guide guide;
  readGuideText("g.md",
                "<!-- shared parameters: save -->\n"
                "| Parameter | Type | Unit | Default | Range or keywords | Access | What it does |\n"
                "|---|---|---|---|---|---|---|\n"
                "| `save/a` | integer | — | 0 | 0 or 1 | read-write | A. |\n"
                "| `save/b` | string | — | `x` |  | read-write | B. |\n"
                "\n"
                "<!-- parameters: one two -->\n"
                "\n"
                "| Parameter | Type | Unit | Default | Range or keywords | Access | What it does |\n"
                "|---|---|---|---|---|---|---|\n"
                "| `rate` | double | Hz | 1.5 | any | read-write | Rate \\| speed. |\n"
                "| `save/*` | | | | | | See saving. |\n"
                "| `save/b` | string | — | `y` |  | read-write | Own B. |\n"
                "| rate | double | Hz | 1.5 | any | read-write | Not quoted. |\n"
                "<!-- layout: rec, 12 bytes -->\n"
                "| Offset | Field | Type | Meaning |\n"
                "|---|---|---|---|\n"
                "| 0 | `stamp` | uint64 | A time. |\n"
                "| 8 | — | 4 bytes | Unused. |\n"
                "<!-- parameters: three -->\n"
                "no table\n",
                guide);
  ASSERT_EQ(guide.faults.size(), 2u);
  EXPECT_EQ(guide.faults[0], "g.md:14: a parameter row has 7 cells and starts with `path`");
  EXPECT_EQ(guide.faults[1].rfind("g.md:20: the marker is not followed by a table", 0), 0u)
      << guide.faults[1];
  const auto rows = moduleRows(guide, "two");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at("rate").unit, "Hz");
  EXPECT_EQ(rows.at("save/a").where, "g.md:4");
  EXPECT_EQ(rows.at("save/b").defaultValue, "`y`");
  EXPECT_EQ(guide.layouts.at("rec").size, 12u);
  ASSERT_EQ(guide.layouts.at("rec").rows.size(), 2u);
  EXPECT_EQ(guide.layouts.at("rec").rows[1].offset, 8u);
  EXPECT_EQ(guide.layouts.at("rec").rows[1].field, "");
}

// --- The modules as a client lists them ---

constexpr const char* kDevice = "dev8047";
constexpr const char* kTrqDevice = "dev9100";

struct Listed {
  std::string type, unit, access;
  std::vector<std::string> keywords;
  // What a get of the parameter reports, as text; empty when not read.
  std::string value;
  bool isNumber = false;
  double number = 0;
};

std::string typeWord(const std::string& listed) {
  if (listed == "Integer (64 bit)") return "integer";
  if (listed == "Integer (enumerated)") return "enumerated";
  if (listed == "Double") return "double";
  if (listed == "String") return "string";
  if (listed == "OXAdvisorWave") return "advisor wave";
  if (listed == "OXVectorData") return "vector";
  return "unknown type " + listed;
}

class ModuleGuideAgainstModules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    simserver::SimServerOptions options = simserver::exampleServerOptions({kDevice});
    simserver::addTrqLockIn(options.tree, kTrqDevice);
    server_ = new simserver::SimServer(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(oxAPIInit(&handle_), OX_SUCCESS);
    ASSERT_EQ(oxAPIConnectEx(handle_, "127.0.0.1", server_->port(), OX_API_LEVEL_6, nullptr), OX_SUCCESS)
        << lastError();
  }
  void TearDown() override { oxAPIDestroy(handle_); }

  std::string lastError() const {
    char text[4096] = {};
    oxAPIGetLastError(handle_, text, sizeof text);
    return text;
  }

  // The parameters of a new module `name` (for the sweeper, once `device`
  // names `device`), with the value each reports.
  std::map<std::string, Listed> listParameters(const std::string& name, const std::string& device) {
    std::map<std::string, Listed> out;
    uint64_t module = 0;
    EXPECT_EQ(oxAPIModCreate(handle_, &module, name.c_str()), OX_SUCCESS) << name << ": " << lastError();
    if (module == 0) return out;
    if (!device.empty()) {
      EXPECT_EQ(oxAPIModSetString(handle_, module, "device", device.c_str()), OX_SUCCESS) << lastError();
    }
    std::vector<char> text(1 << 20);
    EXPECT_EQ(oxAPIModListNodesJSON(handle_, module, "*", text.data(), static_cast<uint32_t>(text.size()), 1),
              OX_SUCCESS)
        << lastError();
    const boost::json::object listing = boost::json::parse(text.data()).as_object();
    for (const auto& [key, value] : listing) {
      const boost::json::object& node = value.as_object();
      Listed entry;
      entry.type = typeWord(std::string(node.at("Type").as_string()));
      const std::string unit(node.at("Unit").as_string());
      entry.unit = unit == "None" ? "—" : unit;
      entry.access = std::string(node.at("Properties").as_string()) == "Read" ? "read-only" : "read-write";
      if (const auto* options = node.if_contains("Options")) {
        for (const auto& [number, description] : options->as_object()) {
          const std::string textOf(description.as_string());
          if (textOf.size() > 1 && textOf[0] == '"')
            entry.keywords.push_back(textOf.substr(1, textOf.find('"', 1) - 1));
        }
      }
      const std::string path(key);
      if (entry.type == "integer" || entry.type == "enumerated") {
        int64_t v = 0;
        if (oxAPIModGetInteger(handle_, module, path.c_str(), &v) == OX_SUCCESS) {
          entry.isNumber = true;
          entry.number = static_cast<double>(v);
          entry.value = std::to_string(v);
        }
      } else if (entry.type == "double") {
        double v = 0;
        if (oxAPIModGetDouble(handle_, module, path.c_str(), &v) == OX_SUCCESS) {
          entry.isNumber = true;
          entry.number = v;
          entry.value = "read";
        }
      } else if (entry.type == "string") {
        std::vector<char> buffer(1 << 16);
        uint32_t needed = 0;
        if (oxAPIModGetString(handle_, module, path.c_str(), buffer.data(), &needed,
                              static_cast<uint32_t>(buffer.size())) == OX_SUCCESS) {
          entry.value = std::string("`") + buffer.data() + "`";
        }
      }
      out[path.substr(1)] = entry;
    }
    EXPECT_EQ(oxAPIModClear(handle_, module), OX_SUCCESS) << lastError();
    return out;
  }

  static simserver::SimServer* server_;
  OXConnectionHandle handle_ = nullptr;
};

simserver::SimServer* ModuleGuideAgainstModules::server_ = nullptr;

// What a Default cell says the module reports: "" when the cell is prose.
bool defaultOf(const std::string& cell, const std::string& type, std::string& text, double& number) {
  if (type == "string") {
    if (cell == "empty") {
      text = "``";
      return true;
    }
    std::string value = quoted(cell);
    if (value.empty()) return false;
    const char* home = std::getenv("HOME");
    if (value[0] == '~' && home != nullptr) value = home + value.substr(1);
    text = "`" + value + "`";
    return true;
  }
  if (type != "integer" && type != "enumerated" && type != "double") return false;
  if (cell == "NaN") {
    number = std::nan("");
    return true;
  }
  char* end = nullptr;
  number = std::strtod(cell.c_str(), &end);
  return !cell.empty() && *end == '\0';
}

void expectModuleAsGuided(const std::string& module, const std::map<std::string, Listed>& listed,
                          const std::map<std::string, ParameterRow>& rows, bool checkDefaults,
                          const std::set<std::string>& setByTheTest) {
  SCOPED_TRACE(module);
  EXPECT_FALSE(listed.empty()) << "the module lists no parameters";
  for (const auto& [path, entry] : listed) {
    const auto row = rows.find(path);
    if (row == rows.end()) {
      ADD_FAILURE() << "the guide lacks the parameter " << path << " of " << module;
      continue;
    }
    const ParameterRow& r = row->second;
    EXPECT_EQ(r.type, entry.type) << r.where << ": type of " << path;
    EXPECT_EQ(r.unit, entry.unit) << r.where << ": unit of " << path;
    EXPECT_EQ(r.access, entry.access) << r.where << ": access of " << path;
    for (const std::string& keyword : entry.keywords) {
      EXPECT_NE(r.range.find("`\"" + keyword + "\"`"), std::string::npos)
          << r.where << ": keyword \"" << keyword << "\" of " << path;
    }
    std::string text;
    double number = 0;
    if (!checkDefaults || setByTheTest.count(path) || !defaultOf(r.defaultValue, entry.type, text, number))
      continue;
    if (entry.type == "string") {
      EXPECT_EQ(text, entry.value) << r.where << ": default of " << path;
    } else if (std::isnan(number)) {
      EXPECT_TRUE(entry.isNumber && std::isnan(entry.number)) << r.where << ": default of " << path;
    } else {
      EXPECT_TRUE(entry.isNumber && entry.number == number)
          << r.where << ": default of " << path << " is " << entry.number << ", the guide says " << number;
    }
  }
  for (const auto& [path, row] : rows) {
    if (!listed.count(path)) ADD_FAILURE() << row.where << ": " << module << " has no parameter " << path;
  }
}

TEST_F(ModuleGuideAgainstModules, EveryParameterOfEveryModuleIsInTheGuideAndNoOther) {
  const Guide guide = readGuide();
  for (const std::string& fault : guide.faults) ADD_FAILURE() << fault;
  // Every name oxAPIModCreate takes; the sweeper with the engine of each
  // instrument family it serves.
  const struct {
    const char* module;
    const char* device;
    bool defaults;
  } modules[] = {
      {"sweep", kDevice, true},
      {"sweep", kTrqDevice, false},
      {"zoomFFT", "", true},
      {"trigger", "", true},
      {"record", "", true},
      {"pllAdvisor", "", true},
      {"pidAdvisor", "", true},
      {"deviceSettings", "", true},
      {"precompensationAdvisor", "", true},
      {"saveEngine", "", true},
      {"awgModule", "", true},
      {"impedanceModule", "", true},
      {"multiDeviceSyncModule", "", true},
      {"scopeModule", "", true},
      {"dataAcquisitionModule", "", true},
      {"quantumAnalyzerModule", "", true},
  };
  std::set<std::string> described;
  for (const auto& m : modules) {
    described.insert(m.module);
    const std::map<std::string, Listed> listed = listParameters(m.module, m.device);
    const std::set<std::string> set = *m.device ? std::set<std::string>{"device"} : std::set<std::string>{};
    expectModuleAsGuided(std::string(m.module) + (*m.device ? std::string(" with ") + m.device : ""), listed,
                         moduleRows(guide, m.module), m.defaults, set);
  }
  for (const auto& [name, table] : guide.modules) {
    EXPECT_TRUE(described.count(name)) << table.begin()->second.where << ": no module is named " << name;
  }
}

// A NaN set on a double parameter reads back as NaN, but for the parameters
// that docs/modules.md names as holding a bound of their own: those read
// back their bound (an index of a path is written N there).
TEST_F(ModuleGuideAgainstModules, ANaNIsStoredAsItIsButWhereTheGuideNamesABound) {
  const std::string guide =
      testing::fileText(boost::filesystem::path(OX_TEST_SOURCE_DIR) / "docs" / "modules.md");
  const std::map<std::pair<std::string, std::string>, double> bounded = {
      {{"record", "0/duration"}, 1e-6},
      {{"record", "buffersize"}, 0.1},
      {{"trigger", "0/duration"}, 1e-6},
      {{"trigger", "buffersize"}, 0.1},
      {{"dataAcquisitionModule", "duration"}, 0.0},
      {{"precompensationAdvisor", "exponentials/N/amplitude"}, 0.0},
      {{"precompensationAdvisor", "bounces/N/delay"}, 0.0},
      {{"precompensationAdvisor", "highpass/N/timeconstant"}, 2.083e-10},
  };
  for (const auto& [key, value] : bounded) {
    EXPECT_NE(guide.find("`" + key.second + "`"), std::string::npos) << "the guide names " << key.second;
  }
  std::set<std::pair<std::string, std::string>> seen;
  for (const char* name :
       {"sweep", "zoomFFT", "trigger", "record", "pllAdvisor", "pidAdvisor", "deviceSettings",
        "precompensationAdvisor", "saveEngine", "awgModule", "impedanceModule", "multiDeviceSyncModule",
        "scopeModule", "dataAcquisitionModule", "quantumAnalyzerModule"}) {
    const std::string device = std::string(name) == "sweep" ? kDevice : "";
    const std::map<std::string, Listed> listed = listParameters(name, device);
    uint64_t module = 0;
    ASSERT_EQ(oxAPIModCreate(handle_, &module, name), OX_SUCCESS) << lastError();
    if (!device.empty()) {
      ASSERT_EQ(oxAPIModSetString(handle_, module, "device", device.c_str()), OX_SUCCESS) << lastError();
    }
    for (const auto& [path, entry] : listed) {
      if (entry.type != "double" || entry.access != "read-write" || path == "device") continue;
      SCOPED_TRACE(std::string(name) + " " + path);
      double read = 0;
      ASSERT_EQ(oxAPIModSetDoubleData(handle_, module, path.c_str(), std::nan("")), OX_SUCCESS)
          << lastError();
      ASSERT_EQ(oxAPIModGetDouble(handle_, module, path.c_str(), &read), OX_SUCCESS) << lastError();
      const auto key =
          std::make_pair(std::string(name), std::regex_replace(path, std::regex("/[0-9]+/"), "/N/"));
      const auto bound = bounded.find(key);
      if (bound == bounded.end()) {
        EXPECT_TRUE(std::isnan(read)) << read;
        continue;
      }
      seen.insert(key);
      EXPECT_NEAR(read, bound->second, 1e-3 * bound->second);
    }
    EXPECT_EQ(oxAPIModClear(handle_, module), OX_SUCCESS) << lastError();
  }
  EXPECT_EQ(seen.size(), bounded.size()) << "every bound the test names is a parameter";
}

// --- The examples of failures and signals that the pages quote ---

// A page's text with its line breaks and runs of spaces as single spaces, as
// a reader takes a quoted text that the page wraps.
std::string pageText(const std::string& page) {
  const std::string text = testing::fileText(boost::filesystem::path(OX_TEST_SOURCE_DIR) / page);
  return std::regex_replace(text, std::regex(R"(\s+)"), " ");
}

// Every "not found" that results-and-errors.md quotes: a node path is got
// from the server, a module parameter's from a module; each get returns
// 0x4003 with the quoted text. A set of the misspelt parameter fails
// otherwise, with 0x8000 and the text the page gives for it.
TEST_F(ModuleGuideAgainstModules, TheNotFoundTextsOfResultsAndErrorsAreWhatTheCallsSay) {
  const std::string page = pageText("docs/results-and-errors.md");
  uint64_t module = 0;
  ASSERT_EQ(oxAPIModCreate(handle_, &module, "dataAcquisitionModule"), OX_SUCCESS) << lastError();
  const std::regex quoted(
      R"re("(OXAPINotFoundException with status code: 16387 - Value or node not found\. Extended information: Path '([^']+)'\.)")re");
  int examples = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), quoted), end; it != end; ++it, ++examples) {
    const std::string text = (*it)[1];
    const std::string path = (*it)[2];
    SCOPED_TRACE(path);
    double value = 0;
    const OXResult_enum rc = path[0] == '/' ? oxAPIGetValueD(handle_, path.c_str(), &value)
                                            : oxAPIModGetDouble(handle_, module, path.c_str(), &value);
    EXPECT_EQ(rc, OX_WARNING_NOTFOUND);
    EXPECT_EQ(lastError(), text);
    if (path[0] == '/') continue;
    const std::string setText = "Path " + path + " not found.";
    EXPECT_NE(page.find('"' + setText + '"'), std::string::npos) << "the page gives the set's text";
    EXPECT_EQ(oxAPIModSetIntegerData(handle_, module, path.c_str(), 10), OX_ERROR_GENERAL);
    EXPECT_EQ(lastError(), setText);
  }
  EXPECT_EQ(examples, 2) << "a node of the device and a module parameter";
  EXPECT_EQ(oxAPIModClear(handle_, module), OX_SUCCESS) << lastError();
}

// The example of modules.md: a save folder that cannot be made fails the
// save with 0x8011, the folder and the file-system library's own account.
TEST_F(ModuleGuideAgainstModules, ASaveFolderThatCannotBeMadeFailsWithTheGuidesText) {
  const std::string expected =
      "Could not create directory '\"/proc/mydata\"'. boost::filesystem::create_directories: No such file or "
      "directory [system:2]: \"/proc/mydata\", \"/proc/mydata\"";
  ASSERT_NE(pageText("docs/modules.md").find('"' + expected + '"'), std::string::npos);
  uint64_t module = 0;
  ASSERT_EQ(oxAPIModCreate(handle_, &module, "dataAcquisitionModule"), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModSetString(handle_, module, "device", kDevice), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModSetString(handle_, module, "save/directory", "/proc/mydata"), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModSetIntegerData(handle_, module, "type", 0), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModSetIntegerData(handle_, module, "grid/cols", 10), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModSubscribe(handle_, module, "/dev8047/demods/0/sample.x"), OX_SUCCESS) << lastError();
  ASSERT_EQ(oxAPIModExecute(handle_, module), OX_SUCCESS) << lastError();
  ASSERT_TRUE(testing::waitFor(
      [&] {
        int64_t finished = 0;
        return oxAPIModFinished(handle_, module, &finished) == OX_SUCCESS && finished != 0;
      },
      std::chrono::seconds(60)))
      << lastError();
  ASSERT_EQ(oxAPIModSetIntegerData(handle_, module, "save/save", 1), OX_SUCCESS) << lastError();
  // The save thread's failure is reported by a later call.
  OXResult_enum rc = OX_SUCCESS;
  ASSERT_TRUE(testing::waitFor(
      [&] {
        int64_t saving = 0;
        rc = oxAPIModGetInteger(handle_, module, "save/save", &saving);
        return rc != OX_SUCCESS || saving == 0;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(rc, OX_ERROR_FILE);
  EXPECT_EQ(lastError(), expected);
  EXPECT_EQ(oxAPIModClear(handle_, module), OX_SUCCESS) << lastError();
}

// The README's signal to trigger on is channel 0 of the auxiliary input's
// stream, a sine between -1 and 1; the auxiliary inputs of the demodulator
// samples are constants.
TEST_F(ModuleGuideAgainstModules, TheReadmesSineToTriggerOnIsTheAuxiliaryInputsStream) {
  const std::string readme = pageText("README.md");
  EXPECT_NE(readme.find("`/dev8047/auxins/0/sample.auxin0`"), std::string::npos);
  EXPECT_NE(readme.find("constants, 0.25 and -0.25 V"), std::string::npos);
  OXDemodSample demod{};
  ASSERT_EQ(oxAPIGetDemodSample(handle_, "/dev8047/demods/0/sample", &demod), OX_SUCCESS) << lastError();
  EXPECT_EQ(demod.auxIn0, 0.25);
  EXPECT_EQ(demod.auxIn1, -0.25);
  double low = 1.0;
  double high = -1.0;
  EXPECT_TRUE(testing::waitFor(
      [&] {
        OXAuxInSample aux{};
        if (oxAPIGetAuxInSample(handle_, "/dev8047/auxins/0/sample", &aux) != OX_SUCCESS) return false;
        low = std::min(low, aux.channel0);
        high = std::max(high, aux.channel0);
        return low < -0.9 && high > 0.9;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(20)))
      << "channel 0 from " << low << " to " << high;
}

// --- Links between the pages ---

// The anchor a Markdown heading gets: lower case, spaces as "-", other
// punctuation dropped.
std::string headingAnchor(const std::string& heading) {
  std::string anchor;
  for (const char c : heading) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ' || c == '-') {
      anchor += '-';
    }
  }
  return anchor;
}

TEST(ModuleGuide, LinksLeadToPagesAndHeadingsThatExist) {
  namespace fs = boost::filesystem;
  const fs::path root(OX_TEST_SOURCE_DIR);
  std::vector<fs::path> pages{root / "docs" / "modules.md", root / "docs" / "results-and-errors.md",
                              root / "docs" / "README.md", root / "README.md"};
  for (fs::directory_iterator it(root / "docs" / "modules"), end; it != end; ++it)
    pages.push_back(it->path());
  const auto anchorsOf = [](const fs::path& page) {
    std::set<std::string> anchors;
    std::istringstream lines(testing::fileText(page));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind('#', 0) == 0) anchors.insert(headingAnchor(trimmed(line.substr(line.find(' ')))));
    }
    return anchors;
  };
  int links = 0;
  for (const fs::path& page : pages) {
    const std::string text = testing::fileText(page);
    for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
      const std::string target = text.substr(at + 2, text.find(')', at) - at - 2);
      if (target.rfind("http", 0) == 0) continue;
      ++links;
      const auto hash = target.find('#');
      const fs::path file = hash == 0 ? page : page.parent_path() / target.substr(0, hash);
      const std::string where = fs::relative(page, root).string() + ": " + target;
      if (!fs::exists(file)) {
        ADD_FAILURE() << where << " leads to no file";
        continue;
      }
      if (hash != std::string::npos) {
        EXPECT_TRUE(anchorsOf(file).count(target.substr(hash + 1))) << where << " leads to no heading";
      }
    }
  }
  EXPECT_GT(links, 0);
}

// --- Record layouts ---

uint64_t typeSize(const std::string& type) {
  static const std::map<std::string, uint64_t> sizes{
      {"uint8", 1}, {"int8", 1},  {"char", 1},   {"uint16", 2}, {"int16", 2},  {"uint32", 4},
      {"int32", 4}, {"float", 4}, {"uint64", 8}, {"int64", 8},  {"double", 8}, {"pointer", 8}};
  const auto plain = sizes.find(type);
  if (plain != sizes.end()) return plain->second;
  for (const char* times : {" × ", " x "}) {
    const auto at = type.find(times);
    if (at != std::string::npos) {
      return std::strtoull(type.c_str(), nullptr, 10) * typeSize(type.substr(at + std::strlen(times)));
    }
  }
  const auto bracket = type.find('[');
  if (bracket != std::string::npos && type.back() == ']') {
    return typeSize(type.substr(0, bracket)) * std::strtoull(type.c_str() + bracket + 1, nullptr, 10);
  }
  const auto bytes = type.find(" bytes");
  if (bytes != std::string::npos && bytes + 6 == type.size()) return std::strtoull(type.c_str(), nullptr, 10);
  return 0;
}

TEST(ModuleGuideLayouts, RecordsFollowEachOtherWithoutGapsToTheirSize) {
  const Guide guide = readGuide();
  ASSERT_FALSE(guide.layouts.empty()) << "no layout table in the guide";
  for (const auto& [name, layout] : guide.layouts) {
    uint64_t next = 0;
    for (const LayoutRow& row : layout.rows) {
      const uint64_t size = typeSize(row.type);
      EXPECT_NE(size, 0u) << row.where << ": unknown type " << row.type;
      EXPECT_EQ(row.offset, next) << row.where << ": " << name << " has a gap or an overlap";
      next = row.offset + size;
    }
    EXPECT_EQ(next, layout.size) << layout.where << ": " << name << " ends at " << next;
  }
}

TEST(ModuleGuideLayouts, RecordsOfTheHeaderMatchItsStructs) {
  std::map<std::string, testing::HeaderRecord> records;
  for (const char* name : {"OXModuleEvent", "OXChunkHeader", "OXDemodSample"}) {
    records.emplace(name, testing::headerRecords().at(name));
  }
  const Guide guide = readGuide();
  for (const auto& [name, record] : records) {
    const auto found = guide.layouts.find(name);
    if (found == guide.layouts.end()) {
      ADD_FAILURE() << "the guide lays out no " << name;
      continue;
    }
    EXPECT_EQ(found->second.size, record.size) << found->second.where << ": the size of " << name;
    std::set<std::string> seen;
    for (const LayoutRow& row : found->second.rows) {
      const auto member = record.members.find(row.field);
      if (member == record.members.end()) {
        ADD_FAILURE() << row.where << ": " << name << " has no member '" << row.field << "'";
        continue;
      }
      seen.insert(row.field);
      EXPECT_EQ(row.offset, member->second) << row.where << ": offset of " << name << "::" << row.field;
    }
    for (const auto& [member, offset] : record.members) {
      EXPECT_TRUE(seen.count(member))
          << found->second.where << ": " << name << "::" << member << " is missing";
    }
  }
}

// The Python example's module oxapi holds the guide's records as ctypes
// structures: each named after its layout, with the guide's fields at the
// guide's offsets (the bytes without a meaning as "unused" followed by the
// offset) and the guide's size.
TEST(ModuleGuideLayouts, ThePythonModuleLaysOutTheGuidesRecords) {
  const Guide guide = readGuide();
  const std::string program =
      "import sys, ctypes\n"
      "sys.path.insert(0, sys.argv[1])\n"
      "import oxapi\n"
      "for r in oxapi.GUIDE_RECORDS:\n"
      "    print('record', ctypes.sizeof(r), r._guide_layout_)\n"
      "    for f in r._fields_: print('field', getattr(r, f[0]).offset, f[0])\n";
  std::istringstream out(testing::readWith(
      {testing::kPython, "-c", program, std::string(OX_TEST_SOURCE_DIR) + "/examples/python_client"}));
  std::map<std::string, std::pair<uint64_t, std::map<uint64_t, std::string>>> python;
  std::string current;
  for (std::string line; std::getline(out, line);) {
    std::istringstream words(line);
    std::string kind, rest;
    uint64_t number = 0;
    words >> kind >> number;
    std::getline(words >> std::ws, rest);
    if (kind == "record") {
      current = rest;
      python[current].first = number;
    } else if (kind == "field") {
      python[current].second[number] = rest;
    }
  }
  for (const auto& [name, layout] : guide.layouts) {
    // The header's own structs are held to the header by the examples test.
    if (name.rfind("OX", 0) == 0) continue;
    const auto found = python.find(name);
    if (found == python.end()) {
      ADD_FAILURE() << layout.where << ": oxapi.py has no record for " << name;
      continue;
    }
    EXPECT_EQ(found->second.first, layout.size) << layout.where << ": the size of " << name << " in oxapi.py";
    for (const LayoutRow& row : layout.rows) {
      const std::string expected = row.field.empty() ? "unused" + std::to_string(row.offset) : row.field;
      const auto field = found->second.second.find(row.offset);
      EXPECT_TRUE(field != found->second.second.end() && field->second == expected)
          << row.where << ": oxapi.py lacks " << name << "." << expected << " at " << row.offset;
    }
    EXPECT_EQ(found->second.second.size(), layout.rows.size())
        << name << ": fields of oxapi.py not in the guide";
  }
  for (const auto& [name, record] : python) {
    EXPECT_TRUE(guide.layouts.count(name)) << "oxapi.py lays out " << name << ", which the guide does not";
  }
}

// The offset of a named field of a guide layout; fails the test without it.
uint64_t offsetIn(const Layout& layout, const std::string& field) {
  for (const LayoutRow& row : layout.rows) {
    if (row.field == field) return row.offset;
  }
  ADD_FAILURE() << layout.where << ": no field " << field;
  return 0;
}

template <class T>
T at(const void* base, uint64_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof value);
  return value;
}

class ModuleGuideWaves : public ::testing::Test, protected testing::ModuleClient {
 protected:
  void SetUp() override {
    server_ = std::make_unique<simserver::SimServer>(simserver::exampleServerOptions({kDevice}));
    connect(server_->port(), OX_API_LEVEL_6);
  }
  void TearDown() override { close(); }
  const Layout& layout(const std::string& name) {
    const auto found = guide_.layouts.find(name);
    if (found == guide_.layouts.end()) {
      ADD_FAILURE() << "the guide lays out no " << name;
      return empty_;
    }
    return found->second;
  }

  std::unique_ptr<simserver::SimServer> server_;
  const Guide guide_ = readGuide();
  const Layout empty_{};
};

TEST_F(ModuleGuideWaves, SweeperWaveDecodesWithTheGuidesOffsets) {
  const Layout& wave = layout("sweeper wave");
  const Layout& point = layout("sweep point of layout 1");
  create("sweep");
  setString("device", kDevice);
  setDouble("start", 99e3);
  setDouble("stop", 101e3);
  setInt("samplecount", 5);
  subscribe("/dev8047/demods/0/sample");
  execute();
  ASSERT_TRUE(waitFinished());
  int waves = 0;
  read([&](const Node& node) {
    if (node.type != OX_VALUE_TYPE_SWEEPER_WAVE) return;
    const OXModuleEvent* event = chunk(0);
    ++waves;
    ASSERT_EQ(at<uint64_t>(event->value, offsetIn(wave, "samplecount")), 5u);
    EXPECT_EQ(at<uint8_t>(event->value, offsetIn(wave, "sampleformat")), 1u);
    for (uint64_t k = 0; k < 5; ++k) {
      const uint64_t base = wave.size + k * point.size;
      const double frequency = at<double>(event->value, base + offsetIn(point, "frequency"));
      const double r = at<double>(event->value, base + offsetIn(point, "r"));
      EXPECT_DOUBLE_EQ(frequency, 99e3 + 500.0 * static_cast<double>(k));
      // The simulated line: 0.01 V at 100 kHz, 1 kHz wide.
      const double detuning = 2.0 * (frequency - 1e5) / 1e3;
      EXPECT_NEAR(r, 0.01 / std::sqrt(1 + detuning * detuning), 1e-4) << "point " << k;
    }
  });
  EXPECT_EQ(waves, 1);
}

// sweep.md: the progress is the loop's, not the execute's. With loopcount 3
// it falls back to the start between loops (at most twice) and reads 1 once
// the sweeper has finished, with one chunk per loop.
TEST_F(ModuleGuideWaves, TheSweepersProgressIsThatOfTheLoopUnderWay) {
  create("sweep");
  setString("device", kDevice);
  setDouble("start", 99e3);
  setDouble("stop", 101e3);
  setInt("samplecount", 20);
  setInt("loopcount", 3);
  subscribe("/dev8047/demods/0/sample");
  execute();
  std::vector<double> seen;
  ASSERT_TRUE(testing::waitFor(
      [&] {
        const bool done = finished();
        if (!done) seen.push_back(progress());
        return done;
      },
      std::chrono::seconds(120), std::chrono::milliseconds(1)));
  EXPECT_EQ(progress(), 1.0);
  std::size_t falls = 0;
  for (std::size_t k = 1; k < seen.size(); ++k) falls += seen[k] < seen[k - 1];
  EXPECT_GE(falls, 1u);
  EXPECT_LE(falls, 2u);
  for (double p : seen) {
    EXPECT_GE(p, 0.0);
    EXPECT_LE(p, 1.0);
  }
  uint64_t loops = 0;
  read([&](const Node& node) {
    if (node.type == OX_VALUE_TYPE_SWEEPER_WAVE) loops = node.chunks;
  });
  EXPECT_EQ(loops, 3u);
}

TEST_F(ModuleGuideWaves, AdvisorWaveDecodesWithTheGuidesOffsets) {
  const Layout& wave = layout("advisor wave");
  const Layout& point = layout("advisor point");
  create("pllAdvisor");
  execute();
  // A newly executed advisor publishes the response of its default gains.
  uint64_t points = 0;
  ASSERT_TRUE(testing::waitFor(
      [&] {
        read(
            [&](const Node& node) {
              if (node.type != OX_VALUE_TYPE_ADVISOR_WAVE || node.chunks == 0) return;
              const OXModuleEvent* event = chunk(0);
              points = at<uint64_t>(event->value, offsetIn(wave, "samplecount"));
              EXPECT_EQ(at<uint64_t>(event->value, offsetIn(wave, "timestamp")), 0u);
              const testing::AdvisorWave expected = testing::advisorWave(*event);
              ASSERT_EQ(points, expected.sampleCount);
              for (uint64_t k = 0; k < points; ++k) {
                const uint64_t base = wave.size + k * point.size;
                EXPECT_EQ(at<double>(event->value, base + offsetIn(point, "grid")), expected.grid[k]);
                EXPECT_EQ(at<double>(event->value, base + offsetIn(point, "x")), expected.x[k]);
                EXPECT_EQ(at<double>(event->value, base + offsetIn(point, "y")), expected.y[k]);
              }
            },
            "bode");
        return points > 0;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(50)));
}

// --- Reads of parameter paths ---

// The reads a page shows, `oxAPIModRead(handle, NAME, "PATH")`, with the
// module of the page: the name its first heading gives as ("name").
struct PageRead {
  std::string page, module, path;
};

std::vector<PageRead> pageReads() {
  namespace fs = boost::filesystem;
  std::vector<PageRead> reads;
  for (fs::directory_iterator it(fs::path(OX_TEST_SOURCE_DIR) / "docs" / "modules"), end; it != end; ++it) {
    if (it->path().extension() != ".md") continue;
    const std::string text = testing::fileText(it->path());
    const std::size_t open = text.find("(\"");
    const std::size_t close = text.find("\")", open);
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string module = text.substr(open + 2, close - open - 2);
    const std::string call = "oxAPIModRead(handle, ";
    for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
      const std::size_t quote = text.find('"', at);
      const std::size_t end = text.find("\")", quote + 1);
      if (quote == std::string::npos || end == std::string::npos) continue;
      const std::string path = text.substr(quote + 1, end - quote - 1);
      if (!path.empty()) reads.push_back({it->path().filename().string(), module, path});
    }
  }
  return reads;
}

TEST_F(ModuleGuideWaves, ParameterPathsThePagesReadNameParameters) {
  const std::vector<PageRead> reads = pageReads();
  std::set<std::string> pages;
  for (const PageRead& r : reads) pages.insert(r.page);
  EXPECT_TRUE(pages.count("precompensation-advisor.md") && pages.count("pll-advisor.md"))
      << "the reads of the advisor pages are found";
  for (const PageRead& r : reads) {
    uint64_t module = 0;
    ASSERT_EQ(oxAPIModCreate(handle_, &module, r.module.c_str()), OX_SUCCESS)
        << r.page << ": " << lastError();
    EXPECT_EQ(oxAPIModRead(handle_, module, r.path.c_str()), OX_SUCCESS) << r.page << ": " << r.path;
    char name[256];
    uint32_t type = 0;
    uint64_t chunks = 0;
    EXPECT_EQ(oxAPIModNextNode(handle_, module, name, sizeof name, &type, &chunks), OX_SUCCESS)
        << r.page << ": " << r.path << " gives a node";
    EXPECT_EQ(oxAPIModClear(handle_, module), OX_SUCCESS);
  }
}

// A read of a group without "*" ("save") or of a misspelt path succeeds
// with an empty read tree, replacing what an earlier read left there; the
// walk's first step ends it.
TEST_F(ModuleGuideWaves, AReadOfAPathThatNamesNoParameterGivesAnEmptyTree) {
  create("sweep");
  setString("device", kDevice);
  char name[256];
  uint32_t type = 0;
  uint64_t chunks = 0;
  for (const char* path : {"save", "sav/*", "/nothing"}) {
    ASSERT_EQ(oxAPIModRead(handle_, module_, "save/*"), OX_SUCCESS) << lastError();
    EXPECT_EQ(oxAPIModRead(handle_, module_, path), OX_SUCCESS) << path << ": " << lastError();
    EXPECT_EQ(oxAPIModNextNode(handle_, module_, name, sizeof name, &type, &chunks), OX_WARNING_NOTFOUND)
        << path << ": the read tree is empty";
  }
  std::vector<std::string> group;
  read([&](const Node& node) { group.push_back(node.name); }, "save/*");
  EXPECT_GE(group.size(), 5u);
  for (const std::string& path : group) EXPECT_EQ(path.rfind("/save/", 0), 0u) << path;
  EXPECT_EQ(readNode("save/directory").name, "/save/directory");
}

// The forward bounce stage is one tap, x[n] + A x[n-d]; the backward wave
// the path it compensates, x[n] - A y[n-d].
TEST_F(ModuleGuideWaves, PrecompensationBounceStageFollowsItsPage) {
  constexpr double kFs = 2.4e9;
  constexpr std::size_t kDelay = 10;
  constexpr double kAmplitude = 0.25;
  create("precompensationAdvisor");
  setInt("wave/input/length", 200);
  setDouble("bounces/0/delay", kDelay / kFs);
  setDouble("bounces/0/amplitude", kAmplitude);
  setInt("bounces/0/enable", 1);
  const auto wave = [&](const char* path) {
    readNode(path);
    const OXModuleEvent* event = chunk(0);
    return event ? testing::advisorWave(*event) : testing::AdvisorWave{};
  };
  const std::vector<double> x = wave("wave/output/initialwave").x;
  const std::vector<double> forward = wave("wave/output/forwardwave").x;
  const std::vector<double> backward = wave("wave/output/backwardwave").x;
  ASSERT_EQ(x.size(), 200u);
  ASSERT_EQ(forward.size(), x.size());
  ASSERT_EQ(backward.size(), x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double past = n >= kDelay ? x[n - kDelay] : 0.0;
    EXPECT_DOUBLE_EQ(forward[n], x[n] + kAmplitude * past) << n;
    const double echo = n >= kDelay ? backward[n - kDelay] : 0.0;
    EXPECT_DOUBLE_EQ(backward[n], x[n] - kAmplitude * echo) << n;
  }
}

// The AWG module's page: the program's lock-ins have cores it serves; an
// instrument it does not serve fails the compile with the module's text.
TEST(ModuleGuideAwg, ACompileSucceedsOnlyOnAnInstrumentThePageNames) {
  const struct {
    const char* type;
    int64_t status;
    const char* text;
  } cases[] = {{"VRXLI", 0, "Compilation successful"},
               {"KT2LI", 1, "Exception: Bad access in AwgDeviceAccessor."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    simserver::SimExampleInstrument instrument;
    instrument.type = c.type;
    simserver::SimServer server(simserver::exampleServerOptions({kDevice}, instrument));
    testing::TempDir directory;
    testing::ModuleClient awg;
    awg.connect(server.port(), OX_API_LEVEL_6);
    awg.create("awgModule");
    awg.setString("directory", directory.str());
    awg.setString("device", kDevice);
    awg.execute();
    awg.setString("compiler/sourcestring", "playZero(32);");
    EXPECT_TRUE(testing::waitFor([&] { return awg.getInt("compiler/status") == c.status; },
                                 std::chrono::seconds(30), std::chrono::milliseconds(20)))
        << awg.getString("compiler/statusstring");
    EXPECT_NE(awg.getString("compiler/statusstring").find(c.text), std::string::npos)
        << awg.getString("compiler/statusstring");
  }
}

// What the PID advisor's page says of its waves: `impulse` stays empty, and
// the display ranges are the waves' own unless `advancedmode` is 1.
TEST_F(ModuleGuideWaves, PidAdvisorWavesAndDisplayRangesAreAsGuided) {
  const Layout& wave = layout("advisor wave");
  create("pidAdvisor");
  setInt("auto", 0);
  setString("device", kDevice);
  setString("dut/source", "low_pass_1st_order");
  setDouble("display/freqstart", 5.0);
  setDouble("display/freqstop", 500.0);
  execute();
  const auto publish = [&] {
    setInt("response", 1);
    EXPECT_TRUE(testing::waitFor([&] { return getInt("response") == 0; }, std::chrono::seconds(30)));
  };
  // The first and last frequency of `bode`, and the head of a wave.
  const auto bodeRange = [&] {
    std::pair<double, double> range{NAN, NAN};
    read(
        [&](const Node& node) {
          const testing::AdvisorWave bode = testing::advisorWave(*chunk(0));
          ASSERT_FALSE(bode.grid.empty()) << node.name;
          range = {bode.grid.front(), bode.grid.back()};
        },
        "bode");
    return range;
  };
  const auto head = [&](const char* name) {
    std::pair<uint64_t, uint8_t> countAndFormat{99, 99};
    read(
        [&](const Node&) {
          const OXModuleEvent* event = chunk(0);
          countAndFormat = {at<uint64_t>(event->value, offsetIn(wave, "samplecount")),
                            at<uint8_t>(event->value, offsetIn(wave, "sampleformat"))};
        },
        name);
    return countAndFormat;
  };

  publish();
  const auto derived = bodeRange();
  EXPECT_NE(derived.first, 5.0) << "a range that suits the loop";
  EXPECT_EQ(getDouble("display/freqstart"), derived.first);
  EXPECT_EQ(getDouble("display/freqstop"), derived.second);
  EXPECT_EQ(head("impulse"), (std::pair<uint64_t, uint8_t>{0, 0}));
  EXPECT_EQ(head("step").second, 1u);

  setInt("advancedmode", 1);
  setDouble("display/freqstart", 5.0);
  setDouble("display/freqstop", 500.0);
  publish();
  const auto given = bodeRange();
  EXPECT_DOUBLE_EQ(given.first, 5.0);
  EXPECT_DOUBLE_EQ(given.second, 500.0);
  EXPECT_DOUBLE_EQ(getDouble("display/freqstart"), 5.0);
}

// The rows of the table that follows the line `marker` in the page, as
// cells; a failure when there is none.
std::vector<std::vector<std::string>> markedTable(const std::string& page, const std::string& marker) {
  std::istringstream lines(testing::fileText(std::string(OX_TEST_SOURCE_DIR) + "/" + page));
  std::vector<std::vector<std::string>> rows;
  bool inTable = false;
  for (std::string line; std::getline(lines, line);) {
    line = trimmed(line);
    if (line == marker) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (line.rfind('|', 0) != 0) {
      if (!rows.empty()) break;
      continue;
    }
    if (line.rfind("|---", 0) == 0) continue;
    rows.push_back(cells(line));
  }
  EXPECT_GT(rows.size(), 1u) << page << ": no table after " << marker;
  return rows;
}

// One finished record of the scope module in `mode`, read as the guide lays
// it out: its fields by name and its float values.
struct ScopeRecord {
  std::map<std::string, uint64_t> fields;
  uint32_t chunkFlags = 0;
  std::vector<float> values;
};

class ModuleGuideScope : public ModuleGuideWaves {
 protected:
  ScopeRecord record(int64_t mode, int64_t power = 0) {
    const Layout& wave = layout("scope wave");
    create("scopeModule");
    setInt("mode", mode);
    setInt("averager/weight", 1);
    setInt("fft/power", power);
    subscribe("/dev8047/scopes/0/wave");
    execute();
    EXPECT_TRUE(testing::waitFor([&] { return getInt("records") >= 1; }, std::chrono::seconds(30)));
    finish();
    ScopeRecord out;
    read([&](const Node& node) {
      if (node.type != OX_VALUE_TYPE_SCOPE_WAVE_LEVEL5 || node.chunks == 0) return;
      const OXModuleEvent* event = chunk(0);
      out.chunkFlags = event->header->flags;
      out.fields["samplecount"] = at<uint32_t>(event->value, offsetIn(wave, "samplecount"));
      out.fields["totalsamples"] = at<uint64_t>(event->value, offsetIn(wave, "totalsamples"));
      out.fields["flags"] = at<uint8_t>(event->value, offsetIn(wave, "flags"));
      out.fields["sampleformat"] = at<uint8_t>(event->value, offsetIn(wave, "sampleformat"));
      if (out.fields["sampleformat"] == 2) {
        for (uint64_t k = 0; k < out.fields["totalsamples"]; ++k) {
          out.values.push_back(at<float>(event->value, wave.size + k * sizeof(float)));
        }
      }
    });
    close();
    connect(server_->port(), OX_API_LEVEL_6);
    return out;
  }
};

TEST_F(ModuleGuideScope, RecordsHoldTheirCountWhereTheGuideSays) {
  const auto rows =
      markedTable("docs/modules/scope.md",
                  "<!-- scope records: mode, samplecount, totalsamples, flags, sampleformat -->");
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(rows[0], (std::vector<std::string>{"`mode`", "`samplecount`", "`totalsamples`", "`flags`",
                                               "`sampleformat`"}));
  for (std::size_t r = 1; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), 5u);
    SCOPED_TRACE("mode " + rows[r][0]);
    const ScopeRecord got = record(std::stoll(rows[r][0]));
    EXPECT_EQ(got.chunkFlags & 1u, 1u) << "the record is complete";
    const char* names[] = {"samplecount", "totalsamples", "flags", "sampleformat"};
    for (std::size_t c = 0; c < 4; ++c) {
      EXPECT_EQ(got.fields.at(names[c]), std::stoull(rows[r][c + 1])) << names[c];
    }
  }
}

// Spectra: with fft/power each bin holds the square of its amplitude.
TEST_F(ModuleGuideScope, APowerSpectrumIsTheSquareOfTheAmplitudeSpectrum) {
  const ScopeRecord amplitude = record(3, 0);
  const ScopeRecord power = record(3, 1);
  ASSERT_EQ(amplitude.values.size(), 512u);
  ASSERT_EQ(power.values.size(), amplitude.values.size());
  for (std::size_t k = 0; k < amplitude.values.size(); ++k) {
    const double a = amplitude.values[k];
    EXPECT_NEAR(power.values[k], a * a, 1e-5 * a * a + 1e-30) << "bin " << k;
  }
}

// Every bit that the data acquisition module sets in a grid's chunk header
// is one the guide's table gives it, and those of a complete grid of time
// signals copied in exact mode are set.
// The results page compares a module's time stamps with a program's own:
// frames the recorder cut on its own connection hold the samples that the
// program's subscription of the same node shows at the same time stamps,
// taken after the program's stream had been running for a while.
TEST_F(ModuleGuideWaves, AModulesTimeStampsAreThoseOfTheProgramsOwnSamples) {
  constexpr const char* kSample = "/dev8047/demods/0/sample";
  ASSERT_EQ(oxAPISubscribe(handle_, kSample), OX_SUCCESS);
  OXEvent* event = oxAPIAllocateEventEx();
  ASSERT_NE(event, nullptr);
  std::map<uint64_t, double> own;  // time stamp -> x
  const auto pollOwn = [&] {
    while (oxAPIPollDataEx(handle_, event, 0) == OX_SUCCESS && event->count > 0) {
      if (event->valueType != OX_VALUE_TYPE_DEMOD_SAMPLE) continue;
      const auto* samples = static_cast<const OXDemodSample*>(event->value);
      for (uint32_t k = 0; k < event->count; ++k) own[samples[k].timeStamp] = samples[k].x;
    }
  };
  // A second and a half of the program's samples at 1000 a second: longer
  // than the auxiliary input takes to its first rising edge through 0.
  ASSERT_TRUE(testing::waitFor([&] {
    pollOwn();
    return own.size() >= 1500;
  }));
  const uint64_t before = own.rbegin()->first;

  create("record");
  setString("device", kDevice);
  setString("0/triggernode", "/dev8047/auxins/0/sample.auxin0");
  setInt("0/type", 1);
  setDouble("0/level", 0.0);
  setDouble("0/duration", 0.05);
  setInt("0/count", 1);
  subscribe(kSample);
  subscribe("/dev8047/auxins/0/sample");
  execute();
  ASSERT_TRUE(testing::waitFor([&] {
    pollOwn();
    return finished();
  }));
  std::vector<OXDemodSample> frame;
  read([&](const Node& node) {
    if (node.name != kSample || node.chunks == 0) return;
    const OXModuleEvent* got = chunk(0);
    const auto* samples = static_cast<const OXDemodSample*>(got->value);
    frame.assign(samples, samples + got->count);
  });
  ASSERT_FALSE(frame.empty());
  // The program's stream runs on; it reaches the end of the frame.
  ASSERT_TRUE(testing::waitFor([&] {
    pollOwn();
    return own.rbegin()->first >= frame.back().timeStamp;
  }));
  EXPECT_GT(frame.front().timeStamp, before) << "the frame was cut from samples taken after the execute";
  for (const OXDemodSample& s : frame) {
    const auto found = own.find(s.timeStamp);
    ASSERT_NE(found, own.end()) << "the program saw no sample at the frame's time stamp " << s.timeStamp;
    EXPECT_NEAR(found->second, s.x, 1e-12) << "at " << s.timeStamp;
  }
  oxAPIDeallocateEventEx(event);
}

TEST_F(ModuleGuideWaves, DataAcquisitionChunkFlagsAreTheGuides) {
  std::map<uint32_t, std::string> documented;  // value -> module
  for (const auto& row : markedTable("docs/modules.md", "<!-- chunk flags -->")) {
    if (row.size() != 4 || row[0] == "Bit") continue;
    documented[static_cast<uint32_t>(std::stoul(row[1]))] = row[2];
  }
  create("dataAcquisitionModule");
  setString("device", kDevice);
  setString("triggernode", "/dev8047/auxins/0/sample.auxin0");
  setString("type", "analog_edge_trigger");
  setDouble("level", 0.0);
  setDouble("holdoff/time", 0.0);
  setInt("grid/rows", 2);
  setInt("grid/cols", 50);
  setInt("count", 1);
  subscribe("/dev8047/auxins/0/sample.auxin0");
  execute();
  ASSERT_TRUE(waitFinished());
  uint32_t flags = 0;
  read([&](const Node& node) {
    if (node.type == OX_VALUE_TYPE_DOUBLE && node.chunks > 0) flags = chunk(0)->header->flags;
  });
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if ((flags & bit) == 0) continue;
    const auto found = documented.find(bit);
    EXPECT_TRUE(found != documented.end() && (found->second.find("data acquisition") != std::string::npos ||
                                              found->second.rfind("every module with chunks", 0) == 0))
        << "flag " << bit << " of the grid is not the guide's";
  }
  for (const uint32_t bit : {1u, 512u, 1024u}) EXPECT_NE(flags & bit, 0u) << "flag " << bit;
  for (const uint32_t bit : {64u, 128u, 4096u}) EXPECT_EQ(flags & bit, 0u) << "flag " << bit;
}

// --- A save under a new name ---

// modules.md: a new name restarts the measurement in progress and keeps the
// finished results. A data acquisition module saved three times in a row
// in three formats by oxAPIModSave under three names writes three files,
// each with the grids that the module held before the first name, and the
// read after the saves returns those grids.
TEST_F(ModuleGuideWaves, ANewSaveNameKeepsTheFinishedGridsForTheSavesAndTheRead) {
  const testing::TempDir folder;
  create("dataAcquisitionModule");
  setString("device", kDevice);
  setInt("type", 0);
  setInt("grid/cols", 10);
  setInt("count", 100000);
  subscribe("/dev8047/demods/0/sample.x");
  setString("save/directory", folder.str());
  execute();
  // Three grids finished, none read.
  ASSERT_TRUE(testing::waitFor([&] { return progress() >= 3.0 / 100000; }, std::chrono::seconds(60)));
  const std::vector<std::pair<const char*, int64_t>> saves = {{"one", 4}, {"two", 0}, {"three", 1}};
  for (const auto& [name, format] : saves) {
    setInt("save/fileformat", format);
    ASSERT_EQ(oxAPIModSave(handle_, module_, name), OX_SUCCESS) << lastError();
    ASSERT_TRUE(testing::waitFor([&] { return getInt("save/save") == 0; }, std::chrono::seconds(60)));
  }
  uint64_t finishedGrids = 0;
  read([&](const Node& node) {
    if (node.name != "/dev8047/demods/0/sample.x") return;
    for (uint64_t k = 0; k < node.chunks; ++k)
      if (chunk(k)->header->flags & 1) ++finishedGrids;
  });
  EXPECT_GE(finishedGrids, 3u) << "the read after the saves holds the grids made before them";
  for (const auto& [name, format] : saves) {
    EXPECT_TRUE(boost::filesystem::is_directory(folder.path() / (std::string(name) + "_000"))) << name;
  }
  const std::string grids = testing::readSavedWith(
      (folder.path() / "one_000" / "one_00000.h5").string(),
      "print(sum(1 for g in f if 'dev8047/demods/0/sample.x' in f[g] or 'dev8047/demods/0/sample' in f[g]))");
  EXPECT_GE(std::stoi(grids), 3) << "the first save holds the grids made before it";
}

// recorder.md: a new name restarts a running recording and keeps its frames.
// With 0/count 2 and one frame recorded before the name, the read after the
// run holds three frames, two of triggerNumber 0.
TEST_F(ModuleGuideWaves, ANewSaveNameRestartsTheRecordingAndKeepsItsFrames) {
  create("trigger");
  setString("device", kDevice);
  setString("0/triggernode", "/dev8047/auxins/0/sample.auxin0");
  setInt("0/type", 1);
  setInt("0/edge", 1);
  setDouble("0/level", 0.0);
  setDouble("0/hysteresis", 0.01);
  setDouble("0/duration", 0.05);
  setInt("0/count", 2);
  subscribe("/dev8047/demods/0/sample");
  subscribe("/dev8047/auxins/0/sample");
  execute();
  ASSERT_TRUE(testing::waitFor([&] { return progress() >= 0.5; }, std::chrono::seconds(60)));
  setString("save/filename", "renamed");
  ASSERT_TRUE(waitFinished());
  std::vector<uint64_t> triggerNumbers;
  read([&](const Node& node) {
    if (node.name != "/dev8047/demods/0/sample") return;
    for (uint64_t k = 0; k < node.chunks; ++k) triggerNumbers.push_back(chunk(k)->header->triggerNumber);
  });
  ASSERT_EQ(triggerNumbers.size(), 3u) << ::testing::PrintToString(triggerNumbers);
  EXPECT_EQ(std::count(triggerNumbers.begin(), triggerNumbers.end(), 0u), 2)
      << ::testing::PrintToString(triggerNumbers);
}

}  // namespace
}  // namespace orvex
