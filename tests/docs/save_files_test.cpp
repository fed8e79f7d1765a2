// The tables of the save files in docs/modules.md ("Save files") against
// the files that modules save on the README's simulated server: a data
// acquisition grid, recorder records of demodulator and impedance samples
// and a demodulator sweep, saved in every format and read back by h5py,
// scipy and Python's csv and XML readers.
//
// A table follows a marker "<!-- KIND: NAME -->" (or "<!-- KIND -->") and
// its first column names an entry as `name` (a path of several names as
// `a` `b`); the column "Type" gives its type as the guide writes it:
//   save file: hdf5|mat|csv|zview|sxm  the files, groups, variables, tags
//   hdf5 compound: NAME, N bytes       Offset | Member | Type | Holds
//   hdf5 datasets: NODETYPE            the datasets of a chunk group
//   mat fields: KIND                   the fields of a MAT struct
//   csv columns: KIND                  the columns of a CSV file
//   csv structure                      the elements of structure.xml

#include "oxAPI.h"

#include "simserver/sim_example_instrument.hpp"
#include "simserver/sim_server.hpp"
#include "support/file_contents.hpp"
#include "support/module_client.hpp"
#include "support/outside_reader.hpp"
#include "support/saved_file_reader.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

namespace fs = boost::filesystem;
namespace json = boost::json;

// The node paths below and the expected names in the tests spell this device out again as
// literals, so a new value here must be changed there too.
constexpr const char* kDevice = "dev8047";

// --- The guide's tables ---

struct Row {
  // The guide's path and the row's line counted from 1, printed when a check of this row fails.
  std::string where;
  std::vector<std::string> names;  // the `names` of the first cell
  // The cells in order, blanks trimmed but back quotes kept; cells[0] is the text that the names
  // were taken from.
  std::vector<std::string> cells;
};
using Table = std::vector<Row>;

// Cuts spaces and tabs only, at both ends; a text of nothing else, or an empty one, gives an empty
// string.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Expects the row to start with a bar, which the loop skips by starting at 1. A cell is stored
// when its closing bar comes, so text after the last bar is dropped: "| `a` | double |" gives
// "`a`" and "double". A bar inside a cell would split it.
std::vector<std::string> cellsOf(const std::string& row) {
  std::vector<std::string> out;
  std::string cell;
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '|') {
      out.push_back(trimmed(cell));
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return out;
}

// Takes the quotes in pairs: "`/` `module`" gives "/" and "module". An opening quote without a
// partner ends the search and adds nothing.
std::vector<std::string> backQuoted(const std::string& cell) {
  std::vector<std::string> names;
  for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at + 1)) {
    const std::size_t end = cell.find('`', at + 1);
    if (end == std::string::npos) break;
    names.push_back(cell.substr(at + 1, end - at - 1));
    // Continue from the closing quote; otherwise it would be taken as the opening one of the next
    // pair.
    at = end;
  }
  return names;
}

// Tables by their marker's text ("hdf5 datasets: CoreDouble").
std::map<std::string, Table> readTables() {
  const fs::path file = fs::path(OX_TEST_SOURCE_DIR) / "docs" / "modules.md";
  std::istringstream in(testing::fileText(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::map<std::string, Table> tables;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string line = trimmed(lines[i]);
    // The opening "<!-- " has 5 characters and the closing " -->" has 4, so a line under 9 cannot
    // hold both without overlap. For "<!-- csv structure -->", 22 long, the key is the 13
    // characters from position 5.
    if (line.rfind("<!-- ", 0) != 0 || line.size() < 9 || line.compare(line.size() - 4, 4, " -->") != 0)
      continue;
    const std::string key = line.substr(5, line.size() - 9);
    static const char* const kKinds[] = {
        "save file:", "hdf5 compound:", "hdf5 datasets:", "mat fields:", "csv columns:", "csv structure"};
    // Only the kinds listed above start a table; other HTML comments of the guide are passed over.
    // The match is by prefix because a name may follow the kind.
    if (std::none_of(std::begin(kKinds), std::end(kKinds),
                     [&](const char* kind) { return key.rfind(kind, 0) == 0; }))
      continue;
    // The entry exists from here on even if no row follows, and a second marker with the same text
    // would add its rows to the same table.
    Table& table = tables[key];
    // The marker stands at i, the column titles at i + 1 and the dashes at i + 2, so the first row
    // is at i + 3. A blank line between marker and table would shift this. The first line without
    // a leading bar ends the table.
    for (std::size_t r = i + 3; r < lines.size() && trimmed(lines[r]).rfind('|', 0) == 0; ++r) {
      Row row{"docs/modules.md:" + std::to_string(r + 1), {}, cellsOf(trimmed(lines[r]))};
      if (!row.cells.empty()) row.names = backQuoted(row.cells[0]);
      table.push_back(row);
    }
  }
  return tables;
}

// The rows' single names and their "Type" column (its position given).
std::vector<std::pair<std::string, std::string>> namesAndTypes(const Table& table, std::size_t typeColumn) {
  // Rows without a name or with a path of several names are left out, as are rows too short to
  // have the type column, which is counted from 0. The order of the table is kept, which the MAT
  // checks rely on.
  std::vector<std::pair<std::string, std::string>> out;
  for (const Row& row : table) {
    if (row.names.size() == 1 && row.cells.size() > typeColumn)
      out.emplace_back(row.names[0], row.cells[typeColumn]);
  }
  return out;
}

// --- The saves ---

// What the outside readers say of the files, as JSON.
json::value readerSays(const char* script, const fs::path& folder) {
  // The script gets the folder as sys.argv[1] and must print one JSON text and nothing else.
  const std::string text = testing::readWith({testing::kPython, "-c", script, folder.string()});
  boost::system::error_code error;
  json::value value = json::parse(text, error);
  // Output that is not JSON fails the test with the output as its message. The value is then null,
  // so as_object() in the callers throws instead of comparing nothing.
  EXPECT_FALSE(error) << text;
  return value;
}

struct Client : testing::ModuleClient {
  // ASSERT_EQ needs a function that returns void; on failure it leaves only this function, and the
  // caller runs on.
  void trigger() { ASSERT_EQ(oxAPIModTrigger(handle_, module_), OX_SUCCESS) << lastError(); }
};

class SaveFiles : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share one set of files and must only read them. The
  // server lives only as long as this function; what remains for the tests is the folder.
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir("savefiles");
    // Set before the first module is created, and kept until the suite is torn down.
    home_ = new testing::ScopedEnv("HOME", folder_->str().c_str());  // the ZView template
    simserver::SimServer server(simserver::exampleServerOptions({kDevice}));
    // Saves the one result once per format, into a folder per stem. The number is part of the
    // name, and the tests build their paths from it: "daq" in format 4 goes to daq/daq4_000. By
    // the files read back below, 0 is MAT, 1 CSV, 2 ZView, 3 SXM and 4 HDF5.
    const auto saveAll = [](testing::ModuleClient& client, const std::string& stem,
                            const std::vector<int64_t>& formats) {
      client.setString("save/directory", (folder_->path() / stem).string());
      for (const int64_t format : formats) {
        client.setInt("save/fileformat", format);
        client.setString("save/filename", stem + std::to_string(format));
        client.setInt("save/save", 1);
        // The flag reads 0 again when the save is over. Without the wait, the next round would
        // change format and file name under a running save.
        ASSERT_TRUE(testing::waitFor([&] { return client.getInt("save/save") == 0; }));
      }
    };
    // A module of the device, set up by `setUp`, run to its end and saved.
    const auto run = [&](const char* name, const std::string& stem, const std::vector<int64_t>& formats,
                         const std::function<void(Client&)>& setUp) {
      // A fresh client and module per run, so no setting carries over from one to the next. The
      // device is set before setUp, which also has to start the module.
      Client client;
      client.connect(server.port(), OX_API_LEVEL_6);
      client.create(name);
      client.setString("device", kDevice);
      setUp(client);
      // Saving starts only after the module has finished, so that the files of the different
      // formats hold the same data and can be compared with each other. A failed assertion here
      // leaves the lambda only, and the other runs still follow.
      ASSERT_TRUE(client.waitFinished());
      saveAll(client, stem, formats);
    };
    run("dataAcquisitionModule", "daq", {4, 0, 1, 3}, [](Client& daq) {
      daq.setInt("type", 0);
      // Two rows of five columns give 10 values; the SXM test expects its pixels as 5 by 2 and two
      // images of 10 values from this grid.
      daq.setInt("grid/rows", 2);
      daq.setInt("grid/cols", 5);
      daq.subscribe("/dev8047/demods/0/sample.x");
      daq.execute();
    });
    // One frame of one node, recorded at once by the software trigger; the
    // node is its own trigger source, whose progress cuts the frame (another
    // stream might run ahead of it).
    for (const char* node : {"/dev8047/demods/0/sample", "/dev8047/imps/0/sample"}) {
      // Impedance samples are also saved in format 2, which the ZView test compares with the CSV
      // file of the same record.
      const bool impedance = std::string(node).find("imps") != std::string::npos;
      const std::vector<int64_t> formats =
          impedance ? std::vector<int64_t>{4, 0, 1, 2} : std::vector<int64_t>{4, 0, 1};
      run("record", impedance ? "imp" : "rec", formats, [node](Client& recorder) {
        recorder.setString("0/triggernode", std::string(node) + ".r");
        recorder.setDouble("0/level", 1e9);
        recorder.setDouble("0/duration", 0.2);
        // One frame completes the record, which waitFinished() in `run` depends on.
        recorder.setInt("0/count", 1);
        recorder.subscribe(node);
        recorder.execute();
        // The trigger has to come after execute(), when the module is already running.
        recorder.trigger();
      });
    }
    run("sweep", "sweep", {4, 1, 2}, [](Client& sweep) {
      sweep.setDouble("start", 99e3);
      sweep.setDouble("stop", 101e3);
      // The CSV test expects 3 extra columns and the ZView test 3 rows, so a new count has to be
      // changed there as well.
      sweep.setInt("samplecount", 3);
      sweep.subscribe("/dev8047/demods/0/sample");
      sweep.execute();
    });
  }
  static void TearDownTestSuite() {
    // Undone in the reverse order of creation: HOME is released before the folder it points to
    // goes away. Deleting a null pointer does nothing, so a setup that stopped early is no
    // problem.
    delete home_;
    delete folder_;
  }

  static fs::path saved(const std::string& stem) { return folder_->path() / stem; }
  // A missing table is reported with its marker and stands in as an empty one, so the test goes on
  // to its other checks. The comparison that follows will then usually fail too.
  const Table& table(const std::string& key) {
    const auto found = tables_.find(key);
    if (found == tables_.end()) {
      ADD_FAILURE() << "docs/modules.md has no table <!-- " << key << " -->";
      return empty_;
    }
    return found->second;
  }

  // Static because the suite's setup and teardown have no fixture object; both pointers are owned
  // by that pair of functions.
  static testing::TempDir* folder_;
  static testing::ScopedEnv* home_;
  // GoogleTest builds a new fixture object for each test, so the guide is read again for each one.
  const std::map<std::string, Table> tables_ = readTables();
  // A member and not a local, because table() returns a reference to it.
  const Table empty_{};
};

testing::TempDir* SaveFiles::folder_ = nullptr;
testing::ScopedEnv* SaveFiles::home_ = nullptr;

// The guide's type of a number as numpy names it.
std::string numpyType(const std::string& type) {
  static const std::map<std::string, std::string> types = {
      {"double", "float64"}, {"uint8", "uint8"},   {"uint32", "uint32"},
      {"uint64", "uint64"},  {"string", "string"}, {"complex double", "complex128"},
      {"text", "text"},      {"struct", "struct"}};
  const auto found = types.find(type);
  // A type that is not in the map is returned as it stands, so a mistyped one shows up in the
  // failed comparison with the guide's own word.
  return found == types.end() ? type : found->second;
}

// --- HDF5 ---

constexpr const char* kDescribeHdf5 = R"(
import glob, json, os, sys, h5py
def kind(t):
    if t.kind == 'O' or h5py.check_string_dtype(t) is not None: return 'string'
    if t.names: return 'compound'
    return str(t)
def members(t):
    return [[n, t.fields[n][1], kind(t.fields[n][0])] for n in t.names]
out = {'root': {}, 'groups': [], 'compounds': {}}
for path in sorted(glob.glob(os.path.join(sys.argv[1], '*', '*', '*.h5'))):
    with h5py.File(path, 'r') as f:
        out['root'] = {k: ('string' if isinstance(v, str) else str(v.dtype)) for k, v in f.attrs.items()}
        def visit(name, obj):
            if isinstance(obj, h5py.Group) and 'nodetype' in obj.attrs:
                group = {'attrs': {k: ('string' if isinstance(v, str) else str(v.dtype)) for k, v in obj.attrs.items()},
                         'nodetype': str(obj.attrs['nodetype']), 'datasets': {}}
                for k, d in obj.items():
                    group['datasets'][k] = kind(d.dtype)
                    if d.dtype.names:
                        out['compounds'][k] = {'size': d.dtype.itemsize, 'members': members(d.dtype)}
                out['groups'].append(group)
        f.visititems(visit)
print(json.dumps(out))
)";

TEST_F(SaveFiles, Hdf5FilesHoldWhatTheirTablesSay) {
  // The script describes the groups of all the HDF5 files, but keeps the root attributes of the
  // last file in path order, which is the sweep's, and the compounds by dataset name.
  const json::object files = readerSays(kDescribeHdf5, folder_->path()).as_object();
  // The file attributes.
  std::map<std::string, std::string> rootRows;
  for (const Row& row : table("save file: hdf5")) {
    // A file attribute is written as the path `/` `name`; other rows of this table are skipped.
    // Its type is in the third column and is compared as written, without numpyType().
    if (row.names.size() == 2 && row.names[0] == "/") rootRows[row.names[1]] = row.cells[2];
  }
  std::map<std::string, std::string> root;
  for (const auto& attribute : files.at("root").as_object())
    root[attribute.key()] = attribute.value().as_string().c_str();
  EXPECT_EQ(root, rootRows);
  // Per node type, the datasets of every chunk group.
  std::set<std::string> typesSeen;
  for (const auto& value : files.at("groups").as_array()) {
    const json::object& group = value.as_object();
    const std::string type = group.at("nodetype").as_string().c_str();
    typesSeen.insert(type);
    EXPECT_EQ(group.at("attrs").at("timebase").as_string(), "float64") << type;
    std::map<std::string, std::string> datasets;
    for (const auto& d : group.at("datasets").as_object()) datasets[d.key()] = d.value().as_string().c_str();
    // Each chunk group has this header, while the tables per node type do not list it. It is
    // checked and taken out here; its members are compared with their own table at the end of the
    // test.
    EXPECT_EQ(datasets.count("chunkheader"), 1u) << type;
    datasets.erase("chunkheader");
    std::map<std::string, std::string> documented;
    // Sweeps have no "hdf5 datasets" table of their own: their datasets are the fields of a sweep
    // point, which another page documents.
    if (type == "CoreSweeperWave") {
      EXPECT_EQ(datasets.count("sweeperheader"), 1u);
      datasets.erase("sweeperheader");
      // The fields of the point layout, and the wave's time.
      const std::string sweep = testing::fileText(fs::path(OX_TEST_SOURCE_DIR) / "docs/modules/sweep.md");
      const std::size_t at = sweep.find("<!-- layout: sweep point of layout 1");
      ASSERT_NE(at, std::string::npos);
      std::istringstream in(sweep.substr(at));
      std::string line;
      // The three reads at the start skip the rest of the marker line, the column titles and the
      // dashes. The rows follow until a line without a leading bar, with the name in the second
      // column and the type in the third.
      for (std::getline(in, line), std::getline(in, line), std::getline(in, line);
           std::getline(in, line) && line.rfind('|', 0) == 0;) {
        const auto cells = cellsOf(line);
        documented[backQuoted(cells[1]).at(0)] = numpyType(cells[2]);
      }
      // The wave's time is no field of the point table, so it is added by hand.
      documented["timestamp"] = "uint64";
    } else {
      // The table is picked by the node type found in the file, so a type that the guide does not
      // know fails in table().
      for (const auto& [name, t] : namesAndTypes(table("hdf5 datasets: " + type), 1))
        documented[name] = numpyType(t);
    }
    EXPECT_EQ(datasets, documented) << type;
  }
  // Shows that the loop above has met each of the four node types; with no groups in the files it
  // would have checked nothing.
  EXPECT_EQ(typesSeen, (std::set<std::string>{"CoreDemodSample", "CoreDouble", "CoreImpedanceSample",
                                              "CoreSweeperWave"}));
  // The compound records, member by member.
  for (const char* name : {"chunkheader", "sweeperheader"}) {
    SCOPED_TRACE(name);
    // The key also holds the size, as in "hdf5 compound: chunkheader, N bytes", so the table is
    // searched by its beginning. The comma in the prefix makes the name match as a whole.
    const auto found = std::find_if(tables_.begin(), tables_.end(), [&](const auto& entry) {
      return entry.first.rfind(std::string("hdf5 compound: ") + name + ",", 0) == 0;
    });
    ASSERT_NE(found, tables_.end());
    const json::object& compound = files.at("compounds").at(name).as_object();
    // The size in the marker must be the item size that h5py reports. The ", " before the number
    // keeps a size of 16 from matching the end of 116.
    EXPECT_NE(found->first.find(", " + std::to_string(compound.at("size").as_int64()) + " bytes"),
              std::string::npos)
        << found->first;
    std::vector<std::string> members, rows;
    // The script gives a member as name, offset, type; it is put together as "offset name type",
    // the order of the table's columns. Comparing vectors also checks the order of the members.
    for (const auto& m : compound.at("members").as_array()) {
      members.push_back(std::to_string(m.as_array()[1].as_int64()) + " " +
                        m.as_array()[0].as_string().c_str() + " " + m.as_array()[2].as_string().c_str());
    }
    for (const Row& row : found->second)
      rows.push_back(row.cells[0] + " " + backQuoted(row.cells[1]).at(0) + " " + numpyType(row.cells[2]));
    EXPECT_EQ(members, rows);
  }
}

// The file attribute `module` is the short name of the module that saved,
// one of those its row names.
TEST_F(SaveFiles, Hdf5FilesCarryTheModulesShortName) {
  std::vector<std::string> named;
  for (const Row& row : table("save file: hdf5")) {
    // The fourth column names the modules in back quotes; the size check comes first because a row
    // may have fewer cells.
    if (row.names == std::vector<std::string>{"/", "module"} && row.cells.size() > 3)
      named = backQuoted(row.cells[3]);
  }
  const struct {
    const char* stem;
    const char* label;
  } saves[] = {{"daq", "DAQ"}, {"rec", "recorder"}, {"imp", "recorder"}, {"sweep", "sweeper"}};
  // The file must carry exactly the expected label, and the guide must list that label. Both
  // record runs expect the same one.
  for (const auto& save : saves) {
    SCOPED_TRACE(save.stem);
    const std::string name = std::string(save.stem) + "4";
    // For "daq" this is daq/daq4_000/daq4_00000.h5: the stem with format 4, the number of the save
    // and the number of the file.
    const fs::path file = saved(save.stem) / (name + "_000") / (name + "_00000.h5");
    // Python's print ends the output with a line break, hence the one in the expected text.
    EXPECT_EQ(testing::readSavedWith(file.string(), "print(f.attrs['module'])"),
              std::string(save.label) + "\n");
    EXPECT_NE(std::find(named.begin(), named.end(), save.label), named.end());
  }
}

// --- MAT ---

constexpr const char* kDescribeMat = R"(
import glob, json, os, sys, numpy, scipy.io
def kind(v):
    if isinstance(v, numpy.ndarray) and v.dtype.names: return 'struct'
    if isinstance(v, numpy.ndarray) and v.dtype.kind == 'U': return 'text'
    if isinstance(v, str): return 'text'
    return str(v.dtype)
def fields(s):
    return [[n, kind(s[n].flat[0]), bool(numpy.all(s[n].flat[0] == 0)) if kind(s[n].flat[0]) not in ('struct', 'text') else False] for n in s.dtype.names]
out = {}
for path in sorted(glob.glob(os.path.join(sys.argv[1], '*', '*', '*.mat'))):
    m = scipy.io.loadmat(path)
    variables = [k for k in m if not k.startswith('__')]
    out[os.path.basename(path)] = {'variables': variables, 'nodes': {}}
    device = m[variables[0]]
    def walk(s, name):
        for n in s.dtype.names:
            v = s[n].flat[0]
            if v.size == 0:
                continue
            if v.dtype == object:
                chunk = v.flat[0]
                out[os.path.basename(path)]['nodes'][name + '.' + n] = {
                    'cell': list(v.shape), 'chunk': fields(chunk), 'header': fields(chunk['header'].flat[0]),
                    'time': fields(chunk['time'].flat[0]) if 'time' in chunk.dtype.names else []}
            elif v.dtype.names:
                walk(v, name + '.' + n)
    walk(device, variables[0])
print(json.dumps(out))
)";

TEST_F(SaveFiles, MatFilesHoldWhatTheirTablesSay) {
  const json::object files = readerSays(kDescribeMat, folder_->path()).as_object();
  // A field of the guide's type; a double of 0 may be stored as a uint8 0.
  const auto matches = [](const json::value& field, const std::string& type) {
    const std::string stored = field.as_array()[1].as_string().c_str();
    return stored == numpyType(type) ||
           (type == "double" && stored == "uint8" && field.as_array()[2].as_bool());
  };
  const auto check = [&](const json::array& fields,
                         const std::vector<std::pair<std::string, std::string>>& rows,
                         const std::string& what) {
    // Leaves the lambda when the counts differ, which keeps fields[i] below within range. Fields
    // are then compared by position, so their order counts too.
    ASSERT_EQ(fields.size(), rows.size()) << what;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(fields[i].as_array()[0].as_string(), rows[i].first) << what;
      EXPECT_TRUE(matches(fields[i], rows[i].second)) << what << " " << rows[i].first;
    }
  };
  // The files are those of format 0. A node's path is put together from the struct field names,
  // starting at the variable. Only the two sample nodes have a "time" struct in their chunk.
  const struct {
    const char* file;
    const char* node;
    const char* kind;
    bool time;
  } cases[] = {{"daq0_00000.mat", "dev8047.demods.sample_x", "doubles", false},
               {"rec0_00000.mat", "dev8047.demods.sample", "demodulator samples", true},
               {"imp0_00000.mat", "dev8047.imps.sample", "impedance samples", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.node);
    const json::object& file = files.at(c.file).as_object();
    // The script leaves out the names with two leading underscores that scipy adds itself; what
    // remains must be the device alone.
    EXPECT_EQ(json::serialize(file.at("variables")), "[\"dev8047\"]");
    const json::object& node = file.at("nodes").at(c.node).as_object();
    // The chunks lie in a cell array of one row.
    EXPECT_EQ(node.at("cell").as_array()[0].as_int64(), 1);
    // The header and the timestamp come first in each of the three kinds, the fields of the kind's
    // own table next and "time" last. Since check() goes by position, they must be added in this
    // order.
    std::vector<std::pair<std::string, std::string>> chunk = {{"header", "struct"}, {"timestamp", "uint64"}};
    for (const auto& row : namesAndTypes(table(std::string("mat fields: ") + c.kind), 1))
      chunk.push_back(row);
    if (c.time) chunk.emplace_back("time", "struct");
    check(node.at("chunk").as_array(), chunk, "chunk");
    check(node.at("header").as_array(), namesAndTypes(table("mat fields: header"), 1), "header");
    if (c.time) check(node.at("time").as_array(), namesAndTypes(table("mat fields: time"), 1), "time");
  }
}

// --- CSV ---

constexpr const char* kDescribeCsv = R"(
import csv, glob, json, os, sys, xml.etree.ElementTree as et
out = {'columns': {}, 'structure': {}}
for path in sorted(glob.glob(os.path.join(sys.argv[1], '*', '*', '*.csv'))):
    with open(path, newline='') as f:
        out['columns'][os.path.relpath(path, sys.argv[1])] = next(csv.reader(f, delimiter=';'))
for path in sorted(glob.glob(os.path.join(sys.argv[1], '*', '*', 'structure.xml'))):
    root = et.parse(path).getroot()
    paths = []
    def walk(e, prefix):
        for c in e:
            p = prefix + c.tag
            paths.append([p, sorted(c.attrib)])
            walk(c, p + '/')
    walk(root, '')
    out['structure'][os.path.basename(os.path.dirname(path))] = paths
print(json.dumps(out))
)";

TEST_F(SaveFiles, CsvFilesHoldWhatTheirTablesSay) {
  const json::object files = readerSays(kDescribeCsv, folder_->path()).as_object();
  const json::object& columns = files.at("columns").as_object();
  // Takes the first name of each row and passes over rows without one; the result is in column
  // order.
  const auto names = [](const Table& t) {
    std::vector<std::string> out;
    for (const Row& row : t) {
      if (!row.names.empty()) out.push_back(row.names[0]);
    }
    return out;
  };
  // The files are keyed by their path below the suite's folder, and the value is their first row
  // split at semicolons. A file that was not saved makes at() throw, which fails the test.
  const auto columnRow = [&](const char* file) {
    std::vector<std::string> out;
    for (const auto& c : columns.at(file).as_array()) out.emplace_back(c.as_string().c_str());
    return out;
  };
  EXPECT_EQ(columnRow("daq/daq1_000/dev8047_demods_0_sample_x_00000.csv"),
            names(table("csv columns: doubles")));
  EXPECT_EQ(columnRow("rec/rec1_000/dev8047_demods_0_sample_00000.csv"),
            names(table("csv columns: demodulator samples")));
  EXPECT_EQ(columnRow("imp/imp1_000/dev8047_imps_0_sample_00000.csv"),
            names(table("csv columns: impedance samples")));
  for (const char* header : {"daq/daq1_000/dev8047_demods_0_sample_x_header_00000.csv",
                             "imp/imp1_000/dev8047_imps_0_sample_header_00000.csv",
                             "sweep/sweep1_000/dev8047_demods_0_sample_header_00000.csv"})
    EXPECT_EQ(columnRow(header), names(table("csv columns: header"))) << header;
  // A sweep's column row, then an empty column per point of its 3.
  std::vector<std::string> sweepRow = names(table("csv columns: sweeper waves"));
  // resize() fills up with empty strings, which are what the CSV reader gives for columns without
  // a title.
  sweepRow.resize(sweepRow.size() + 3);
  EXPECT_EQ(columnRow("sweep/sweep1_000/dev8047_demods_0_sample_00000.csv"), sweepRow);
  // The elements of structure.xml, the folder's own name in its place.
  for (const char* folder : {"daq1_000", "rec1_000", "imp1_000"}) {
    SCOPED_TRACE(folder);
    std::set<std::string> documented;
    for (const Row& row : table("csv structure")) {
      std::string path = row.names.at(0);
      const auto name = path.find("<name>_NNN");
      // The placeholder "<name>_NNN" is 10 characters long and is replaced by the folder, such as
      // "daq1_000".
      if (name != std::string::npos) path.replace(name, 10, folder);
      const auto col = path.find("colN");
      // Here colN stands for any column, and col1 represents them on both sides of the comparison.
      if (col != std::string::npos) path.replace(col, 4, "col1");
      documented.insert(path);
    }
    std::set<std::string> written;
    for (const auto& entry : files.at("structure").at(folder).as_array()) {
      std::string path = entry.as_array()[0].as_string().c_str();
      const auto col = path.rfind("/col");
      // Everything from the last "/col" on becomes "/col1", so a path ending in "/col3" turns into
      // one ending in "/col1". The set then merges the columns into one entry, whatever their
      // number.
      if (col != std::string::npos) path = path.substr(0, col) + "/col1";
      written.insert(path);
    }
    // The script lists paths below the root element. Adding the folder's name to both sets takes
    // this one entry out of the comparison, whether or not either side has it.
    written.insert(std::string(folder));
    documented.insert(std::string(folder));
    EXPECT_EQ(written, documented);
  }
}

// --- ZView and SXM ---

// The column row of the built-in template's header, and the first row of
// the recorder's impedance samples beside the same samples' CSV row; the
// demodulator sweep's block: its points, and which fields of its rows are
// NaN.
constexpr const char* kDescribeZView = R"(
import csv, glob, json, math, os, sys
folder = sys.argv[1]
zview = open(glob.glob(os.path.join(folder, 'imp', 'imp2_000', '*.txt'))[0], newline='').read().split('\r\n')
with open(os.path.join(folder, 'imp', 'imp1_000', 'dev8047_imps_0_sample_00000.csv'), newline='') as f:
    rows = list(csv.reader(f, delimiter=';'))
first = dict(zip(rows[0], rows[1]))
sweep = open(glob.glob(os.path.join(folder, 'sweep', 'sweep2_000', '*.txt'))[0], newline='').read().split('\r\n')
sweepRows = [[float(v) for v in l.split('\t')] for l in sweep[24:] if l]
print(json.dumps({'first': zview[0], 'points': zview[21], 'columns': zview[22].strip().split('\t'),
                  'row': [float(v) for v in zview[24].split('\t')],
                  'rows': len([l for l in zview[24:] if l]), 'samples': len(rows) - 1,
                  'csv': [float(first[k]) for k in ('freq', 'drive', 'bias', 'realz', 'imagz')],
                  'sweepFirst': sweep[0], 'sweepPoints': sweep[21], 'sweepRows': len(sweepRows),
                  'sweepNaN': sorted({i for r in sweepRows for i, v in enumerate(r) if math.isnan(v)}),
                  'sweepFrequencies': [r[0] for r in sweepRows]}))
)";

TEST_F(SaveFiles, ZViewFilesHoldWhatTheirTableSays) {
  // The script splits the text at CR LF and addresses lines by fixed positions: 0 the first, 21
  // the point count, 22 the column titles, and the data from 24 on.
  const json::object file = readerSays(kDescribeZView, folder_->path()).as_object();
  EXPECT_EQ(file.at("first").as_string(), "ZPLOT2 ASCII");
  // For the recorder the header gives 0 points although rows follow; their number is checked
  // against the CSV samples below. The sweep's header gives its real count.
  EXPECT_EQ(file.at("points").as_string(), "  Data Points:                0");
  std::vector<std::string> documented, written;
  for (const Row& row : table("save file: zview")) documented.push_back(row.names.at(0));
  for (const auto& c : file.at("columns").as_array()) written.emplace_back(c.as_string().c_str());
  EXPECT_EQ(written, documented);
  EXPECT_EQ(file.at("rows").as_int64(), file.at("samples").as_int64());
  // Freq(Hz), Ampl, Bias, Z'(a), Z''(b) of the first sample, and its time 0.
  const json::array& row = file.at("row").as_array();
  const json::array& csv = file.at("csv").as_array();
  // Positions of freq, drive, bias, realz and imagz in a ZView row, in the order of the script's
  // "csv" list. Position 3 is the time, which has no partner there and is checked on its own.
  const int columns[] = {0, 1, 2, 4, 5};
  // The tolerance is relative: a CSV value of 1000 allows a difference of 0.01, and a value of 0
  // demands exactly 0.
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_NEAR(row[columns[i]].as_double(), csv[i].as_double(), 1e-5 * std::abs(csv[i].as_double())) << i;
  EXPECT_EQ(row[3].as_double(), 0.0);
  // A sweep without impedance: one block of its three points, NaN for the
  // drive, the bias and the impedance.
  EXPECT_EQ(file.at("sweepFirst").as_string(), "ZPLOT2 ASCII");
  EXPECT_EQ(file.at("sweepPoints").as_string(), "  Data Points:                3");
  EXPECT_EQ(file.at("sweepRows").as_int64(), 3);
  // The script collects the positions that are NaN in any row. Positions 0 and 3, the frequency
  // and the time, must therefore be numbers in all of the rows.
  EXPECT_EQ(json::serialize(file.at("sweepNaN")), "[1,2,4,5]");
  // Allows 98 to 102 kHz, which takes in the sweep's range of 99 to 101 kHz with 1 kHz to spare at
  // each end.
  for (const auto& frequency : file.at("sweepFrequencies").as_array())
    EXPECT_NEAR(frequency.as_double(), 100e3, 2e3);
}

// The tags of the header in their order, then the images: per signal a
// forward and a backward one of big-endian floats.
constexpr const char* kDescribeSxm = R"(
import glob, json, os, struct, sys, h5py
folder = sys.argv[1]
data = open(glob.glob(os.path.join(folder, 'daq', 'daq3_000', '*.sxm'))[0], 'rb').read()
end = data.index(b':SCANIT_END:\n') + len(b':SCANIT_END:\n')
header = data[:end].decode().split('\n')
tags = [l for l in header if l.startswith(':') and l.endswith(':')]
info = header[header.index(':DATA_INFO:') + 2].split('\t')
pixels = [int(v) for v in header[header.index(':SCAN_PIXELS:') + 1].split('\t')]
images = data[end + 2:]
values = struct.unpack('>%df' % (len(images) // 4), images)
with h5py.File(glob.glob(os.path.join(folder, 'daq', 'daq4_000', '*.h5'))[0], 'r') as f:
    grid = [float(v) for v in f['000/dev8047/demods/0/sample.x/value'][()].flat]
print(json.dumps({'tags': tags, 'mark': list(data[end:end + 2]), 'signal': info[1], 'pixels': pixels,
                  'forward': list(values[:len(grid)]), 'images': len(values) // len(grid), 'grid': grid}))
)";

TEST_F(SaveFiles, SxmFilesHoldWhatTheirTableSays) {
  const json::object file = readerSays(kDescribeSxm, folder_->path()).as_object();
  // The documented tags stand in the file in their order.
  std::vector<std::string> tags;
  for (const auto& t : file.at("tags").as_array()) tags.emplace_back(t.as_string().c_str());
  auto at = tags.begin();
  for (const Row& row : table("save file: sxm")) {
    // Each search starts where the last one ended, so a tag that stands too early in the file is
    // not found. Tags that the guide does not list may stand between. After a miss `at` is the
    // end, and the rows that follow fail as well.
    at = std::find(at, tags.end(), row.names.at(0));
    EXPECT_NE(at, tags.end()) << row.where << " " << row.names.at(0);
  }
  // The two bytes between the end of the header and the first image.
  EXPECT_EQ(json::serialize(file.at("mark")), "[26,4]");
  EXPECT_EQ(file.at("signal").as_string(), "val");
  // Columns come first, then rows: grid/cols is 5 and grid/rows is 2.
  EXPECT_EQ(json::serialize(file.at("pixels")), "[5,2]");
  // Two images of 5 by 2 pixels are 20 floats; divided by the 10 grid values this gives 2.
  EXPECT_EQ(file.at("images").as_int64(), 2);
  const json::array& forward = file.at("forward").as_array();
  // The same grid from the HDF5 file, flattened row by row. The forward image must have the same
  // order.
  const json::array& grid = file.at("grid").as_array();
  // The script cuts the forward image out by the grid's length, so a file with too few values
  // gives a shorter list; the loop must not index past it.
  ASSERT_EQ(forward.size(), grid.size());
  for (std::size_t i = 0; i < grid.size(); ++i)
    EXPECT_FLOAT_EQ(static_cast<float>(forward[i].as_double()), static_cast<float>(grid[i].as_double())) << i;
}

}  // namespace
}  // namespace orvex
