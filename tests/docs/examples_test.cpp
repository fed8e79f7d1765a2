// Every program of examples/ run as a user runs it: against the simulated
// server's program started with the README's options (on a free port), its
// output read as a user reads it. The sweeps must show the resonance's peak
// at its frequency, and the files they save are read back with h5py; the
// data acquisition must give one row per trigger; the AWG upload must
// succeed and start the sequencer.

#include "oxAPI.h"

#include "header_records.hpp"
#include "support/file_contents.hpp"
#include "support/outside_reader.hpp"
#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace orvex {
namespace {

using ::testing::HasSubstr;
namespace fs = boost::filesystem;

// The README's simulated server: its device, rate and resonance.
constexpr const char* kDevice = "dev8047";
constexpr double kCentre = 1e5;
constexpr double kPeak = 0.01;

std::string built(const std::string& relative) { return std::string(OX_TEST_BINARY_DIR) + "/" + relative; }

class Examples : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string server = built("testing/simserver/oxsimserver");
    // Built with this test program: a missing one is a build fault.
    ASSERT_TRUE(fs::exists(server)) << "not built: " << server;
    server_ = std::make_unique<testing::PeerProcess>(
        std::vector<std::string>{server, "--port", "0", "--device", kDevice, "--rate", "1000"});
    port_ = server_->readPort();
    ASSERT_NE(port_, 0) << "the simulated server announced no port";
  }

  // The program's standard output; a failed run fails the test.
  std::string run(const std::string& program, std::vector<std::string> arguments) {
    const std::string path = built(program);
    EXPECT_TRUE(fs::exists(path)) << "not built: " << path;
    arguments.insert(arguments.begin(), {path, "127.0.0.1", std::to_string(port_), kDevice});
    return testing::readWith(arguments);
  }

  // The oscillator frequency that the examples write, read on a connection
  // of the test's own.
  double frequency() const {
    OXConnectionHandle handle = nullptr;
    double value = NAN;
    EXPECT_EQ(oxAPIInit(&handle), OX_SUCCESS);
    EXPECT_EQ(oxAPIConnectEx(handle, "127.0.0.1", port_, OX_API_LEVEL_6, nullptr), OX_SUCCESS);
    EXPECT_EQ(oxAPIGetValueD(handle, "/dev8047/oscs/0/freq", &value), OX_SUCCESS);
    oxAPIDestroy(handle);
    return value;
  }

  std::unique_ptr<testing::PeerProcess> server_;
  uint16_t port_ = 0;
};

struct SweepPoint {
  double frequency, r, phaseDegrees;
};

// The table of frequency, R and phase that both sweep examples print, and
// the frequency of their "Peak:" line.
std::vector<SweepPoint> sweepTable(const std::string& out, double& peakFrequency) {
  std::vector<SweepPoint> points;
  std::istringstream lines(out);
  const std::regex row(R"(^\s+([0-9.]+)\s+([-+0-9.e]+)\s+([-+0-9.]+)$)");
  const std::regex peak(R"(^Peak: R = \S+ V at ([0-9.]+) Hz)");
  peakFrequency = NAN;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row)) {
      points.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3])});
    } else if (std::regex_search(line, m, peak)) {
      peakFrequency = std::stod(m[1]);
    }
  }
  return points;
}

// A sweep from 95 to 105 kHz across the line of the simulated device: the
// largest R at the centre, with the line's amplitude, the half-power points
// a half width away, and the phase turning through 0 at the centre.
void expectResonance(const std::vector<SweepPoint>& points, double peakFrequency, std::size_t count) {
  ASSERT_EQ(points.size(), count);
  EXPECT_DOUBLE_EQ(peakFrequency, kCentre);
  for (const SweepPoint& p : points) {
    // |H(f)| of the Lorentzian line of the simulated device (1 kHz wide).
    const double detuning = 2.0 * (p.frequency - kCentre) / 1e3;
    const double expected = kPeak / std::sqrt(1.0 + detuning * detuning);
    EXPECT_NEAR(p.r, expected, 0.01 * kPeak) << "at " << p.frequency << " Hz";
    EXPECT_NEAR(p.phaseDegrees, -std::atan(detuning) * 180.0 / M_PI, 1.0) << "at " << p.frequency << " Hz";
  }
}

// The one HDF5 file below `folder`, and the frequency and R of every point
// of the sweep it holds, as h5py reads them.
std::vector<SweepPoint> savedSweep(const fs::path& folder) {
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    if (it->path().extension() == ".h5") files.push_back(it->path());
  }
  EXPECT_EQ(files.size(), 1u) << "HDF5 files below " << folder;
  if (files.size() != 1) return {};
  const std::string program =
      std::string(
          "import sys, h5py\n"
          "g = h5py.File(sys.argv[1], 'r')['000/") +
      kDevice +
      "/demods/0/sample']\n"
      "for f, r in zip(g['frequency'][:], g['r'][:]): print('%.17g %.17g' % (f, r))\n";
  std::istringstream out(testing::readWith({testing::kPython, "-c", program, files[0].string()}));
  std::vector<SweepPoint> points;
  for (SweepPoint p{}; out >> p.frequency >> p.r;) points.push_back(p);
  return points;
}

void expectSavedAsPrinted(const std::vector<SweepPoint>& saved, const std::vector<SweepPoint>& printed) {
  ASSERT_EQ(saved.size(), printed.size());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    EXPECT_NEAR(saved[i].frequency, printed[i].frequency, 1e-3) << i;
    EXPECT_NEAR(saved[i].r, printed[i].r, 1e-6 * std::abs(saved[i].r)) << i;
  }
}

TEST_F(Examples, PollClientReceivesTheStream) {
  const double before = frequency();
  const std::string out = run("examples/poll_client/ox_example_client", {"1"});
  // The server is shared: the client leaves the setting it wrote as it was.
  EXPECT_EQ(frequency(), before) << out;
  EXPECT_THAT(out, HasSubstr("/dev8047/demods/0/sample"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(Received ([0-9]+) samples)"))) << out;
  EXPECT_GT(std::stoul(m[1]), 0u) << out;
  // The device's clock gives the rate the server was started with.
  EXPECT_THAT(out, HasSubstr("(1000 samples/s by the device's own clock)"));
  EXPECT_THAT(out, HasSubstr("6. Disconnected."));
}

TEST_F(Examples, SweepShowsTheResonanceAndSavesItAsHdf5) {
  const testing::TempDir folder("sweepexample");
  const std::string out =
      run("examples/sweep_resonance/ox_example_sweep", {"95e3", "105e3", "21", folder.str()});
  double peak = 0;
  const std::vector<SweepPoint> points = sweepTable(out, peak);
  SCOPED_TRACE(out);
  expectResonance(points, peak, 21);
  expectSavedAsPrinted(savedSweep(folder.path()), points);
}

// The README's block of the sweep's output is what a terminal shows of a run
// with the example's defaults: standard output, with the line after the first
// the progress that standard error writes over in place ("\r  NN %"), as it
// ends. Lines "   ..." of the block stand for the rows it leaves out.
TEST_F(Examples, TheReadmeShowsTheSweepAsATerminalShowsIt) {
  const testing::TempDir folder("readmesweep");
  const std::vector<std::string> argv{built("examples/sweep_resonance/ox_example_sweep"),
                                      "127.0.0.1",
                                      std::to_string(port_),
                                      kDevice,
                                      "95000",
                                      "105000",
                                      "101",
                                      folder.str()};
  const testing::ReaderRun run = testing::runReader(argv);
  ASSERT_TRUE(run.ok()) << testing::describe(argv, run);
  const auto linesOf = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.rfind('\r') + 1));
    return lines;
  };
  std::vector<std::string> shown = linesOf(run.out);
  const std::vector<std::string> progress = linesOf(run.err);
  ASSERT_EQ(progress, std::vector<std::string>{"  100 %"}) << run.err;
  ASSERT_FALSE(shown.empty());
  shown.insert(shown.begin() + 1, progress.begin(), progress.end());
  // The README's run saves into its current folder.
  for (std::string& line : shown) {
    if (line == "Saved as HDF5 below " + folder.str()) line = "Saved as HDF5 below .";
  }

  const std::string readme = testing::fileText(fs::path(OX_TEST_SOURCE_DIR) / "README.md");
  const auto intro = readme.find("The sweep prints a table and its peak");
  ASSERT_NE(intro, std::string::npos);
  const auto open = readme.find("```\n", intro);
  ASSERT_NE(open, std::string::npos);
  const auto close = readme.find("```", open + 4);
  const std::vector<std::string> block = linesOf(readme.substr(open + 4, close - open - 4));
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(block.front(), shown.front());
  EXPECT_EQ(block.back(), shown.back());
  auto next = shown.begin();
  for (const std::string& line : block) {
    if (line == "   ...") continue;
    const auto found = std::find(next, shown.end(), line);
    EXPECT_NE(found, shown.end()) << "not shown in this order: " << line << "\n" << run.out;
    if (found != shown.end()) next = found + 1;
  }
  EXPECT_EQ(block[1], "  100 %");
}

TEST_F(Examples, DataAcquisitionGridHasOneRowPerTrigger) {
  const std::string out = run("examples/daq_grid/ox_example_daq", {"3", "50", "0.3"});
  SCOPED_TRACE(out);
  // "row R: trigger at T s, first F, min L, max H", per signal.
  const std::regex row(R"(row ([0-9]+): trigger at\s+([-0-9.]+) s, first (\S+), min (\S+), max (\S+))");
  std::map<std::string, std::vector<std::vector<double>>> rows;
  std::string signal;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line.rfind("/dev8047/", 0) == 0) signal = line.substr(0, line.find(','));
    if (!std::regex_search(line, m, row)) continue;
    rows[signal].push_back({std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5])});
  }
  ASSERT_EQ(rows.size(), 2u);
  const auto& trigger = rows["/dev8047/auxins/0/sample.auxin0"];
  const auto& amplitude = rows["/dev8047/demods/0/sample.r"];
  ASSERT_EQ(trigger.size(), 3u);
  ASSERT_EQ(amplitude.size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    // The input is cos(2 pi n / 1000) at 1000 samples/s: a rising edge
    // through 0 once a second, then 0.3 s of a rising and falling sine.
    EXPECT_NEAR(trigger[r][0], static_cast<double>(r), 0.01) << "row " << r;
    EXPECT_NEAR(trigger[r][1], 0.0, 0.02) << "row " << r;
    EXPECT_NEAR(trigger[r][3], 1.0, 0.01) << "row " << r;
    // Both signals' rows start at the same trigger.
    EXPECT_NEAR(amplitude[r][0], trigger[r][0], 0.01) << "row " << r;
    EXPECT_GT(amplitude[r][1], 0.0) << "row " << r;
  }
}

TEST_F(Examples, AwgModuleCompilesUploadsAndStartsTheSequencer) {
  const testing::TempDir folder("awgexample");
  const std::string out = run("examples/awg_upload/ox_example_awg", {"0", folder.str()});
  EXPECT_THAT(out, HasSubstr("Compiler status 0 (compilation successful)"));
  EXPECT_THAT(out, HasSubstr("Upload status 0 (upload successful), progress 100 %"));
  EXPECT_THAT(out, HasSubstr("/dev8047/awgs/0/enable reads 1: the sequencer runs."));
  const fs::path image = folder.path() / "awg" / "elf" / "dev8047_0_awg_default.elf";
  ASSERT_TRUE(fs::exists(image)) << out;
  EXPECT_THAT(testing::readWith({"readelf", "-h", image.string()}), HasSubstr("ELF32"));
}

// What the Python interpreter needs to load a sanitized build of the
// library: the sanitizer runtimes that this test program loaded, the
// address sanitizer's first, as it demands.
std::vector<std::string> pythonEnvironment() {
  std::vector<std::string> asan, others;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const std::string name = fs::path(path).filename().string();
    const bool isAsan = name.rfind("libasan.so", 0) == 0;
    if (!isAsan && name.rfind("libubsan.so", 0) != 0) continue;
    std::vector<std::string>& into = isAsan ? asan : others;
    if (std::find(into.begin(), into.end(), path) == into.end()) into.push_back(path);
  }
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
  // Clang links its sanitizer runtime into programs statically; its shared
  // form serves the interpreter.
  if (asan.empty()) {
    const testing::ReaderRun run =
        testing::runReader({"clang++", "-print-file-name=libclang_rt.asan-x86_64.so"});
    const std::string path = run.out.substr(0, run.out.find('\n'));
    if (run.ok() && fs::exists(path)) asan.push_back(path);
  }
#endif
#endif
  asan.insert(asan.end(), others.begin(), others.end());
  if (asan.empty()) return {};
  std::string joined;
  for (const std::string& path : asan) joined += (joined.empty() ? "" : ":") + path;
  // The interpreter's own allocations are not ours to check.
  return {"/usr/bin/env", "LD_PRELOAD=" + joined, "ASAN_OPTIONS=detect_leaks=0"};
}

TEST_F(Examples, PythonClientPollsAndSweeps) {
  const testing::TempDir folder("pyexample");
  std::vector<std::string> argv = pythonEnvironment();
  for (const std::string& word :
       {std::string(testing::kPython),
        std::string(OX_TEST_SOURCE_DIR) + "/examples/python_client/ox_client.py", std::string("127.0.0.1"),
        std::to_string(port_), std::string(kDevice), std::string("--library"), built("src/liboxAPI.so.0"),
        std::string("--points"), std::string("11"), std::string("--directory"), folder.str()}) {
    argv.push_back(word);
  }
  const std::string out = testing::readWith(argv);
  SCOPED_TRACE(out);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(Polled ([0-9]+) samples)")));
  EXPECT_GT(std::stoul(m[1]), 0u);
  double peak = 0;
  const std::vector<SweepPoint> points = sweepTable(out, peak);
  expectResonance(points, peak, 11);
  expectSavedAsPrinted(savedSweep(folder.path()), points);
}

// --- The module oxapi of the Python example ---

std::string pythonFolder() { return std::string(OX_TEST_SOURCE_DIR) + "/examples/python_client"; }

// What a Python program that imports oxapi prints.
std::string runWithOxapi(const std::string& program, std::vector<std::string> arguments = {}) {
  std::vector<std::string> argv = pythonEnvironment();
  argv.push_back(testing::kPython);
  argv.push_back("-c");
  argv.push_back("import sys\nsys.path.insert(0, sys.argv[1])\nimport oxapi\n" + program);
  argv.push_back(pythonFolder());
  for (std::string& a : arguments) argv.push_back(std::move(a));
  return testing::readWith(argv);
}

// What the body `program` prints, run with `ox`, a connection of the built
// library to the server at `port`, `wait(m)`, which waits for module m to
// finish, and `three_points(m)`, which sets sweep m to three points
// across the line.
// Further arguments follow the port in sys.argv.
std::string runOnServer(uint16_t port, const std::string& program, std::vector<std::string> more = {}) {
  return runWithOxapi(
      "import time\n"
      "def wait(m):\n"
      "    deadline = time.monotonic() + 120\n"
      "    while not m.finished() and time.monotonic() < deadline:\n"
      "        time.sleep(0.02)\n"
      "def three_points(m, endless=0):\n"
      "    for path, value in [('device', 'dev8047'), ('start', 99e3), ('stop', 101e3), ('samplecount', 3),\n"
      "                        ('endless', endless), ('averaging/tc', 0.0), ('averaging/time', 0.0)]:\n"
      "        m.set(path, value)\n"
      "    m.subscribe('/dev8047/demods/0/sample')\n"
      "lib = oxapi.load(sys.argv[2])\n"
      "with oxapi.Connection(lib) as ox:\n"
      "    ox.connect('127.0.0.1', int(sys.argv[3]))\n" +
          program,
      [&] {
        std::vector<std::string> arguments{built("src/liboxAPI.so.0"), std::to_string(port)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
      }());
}

// The exported functions of include/oxAPI.h with their number of parameters.
std::map<std::string, std::size_t> headerFunctions() {
  std::string text = testing::fileText(std::string(OX_TEST_SOURCE_DIR) + "/include/oxAPI.h");
  text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  std::map<std::string, std::size_t> functions;
  const std::regex declaration(R"(OXAPI_EXPORT\s+[^;(]*?\b(\w+)\s*\(([^)]*)\)\s*;)");
  for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
    const std::string parameters = std::regex_replace((*it)[2].str(), std::regex(R"(\s+)"), "");
    functions[(*it)[1]] = parameters.empty() || parameters == "void"
                              ? 0
                              : std::count(parameters.begin(), parameters.end(), ',') + 1;
  }
  return functions;
}

TEST(PythonModule, DeclaresEveryFunctionOfTheHeaderOnceWithItsParameters) {
  const std::map<std::string, std::size_t> header = headerFunctions();
  // 99 oxAPI functions and ReadMEMFile: a parse that finds fewer is broken.
  ASSERT_EQ(header.size(), 100u);
  std::istringstream out(
      runWithOxapi("for name, result, arguments in oxapi.FUNCTIONS: print(name, len(arguments))\n"));
  std::map<std::string, std::size_t> declared;
  std::string name;
  std::size_t count = 0;
  while (out >> name >> count) {
    EXPECT_TRUE(declared.emplace(name, count).second) << name << " is declared twice";
  }
  for (const auto& [function, parameters] : header) {
    const auto found = declared.find(function);
    if (found == declared.end()) {
      ADD_FAILURE() << function << " of include/oxAPI.h has no declaration in oxapi.py";
    } else {
      EXPECT_EQ(found->second, parameters) << "the arguments of " << function;
    }
  }
  for (const auto& [function, parameters] : declared) {
    EXPECT_TRUE(header.count(function)) << function << " is not a function of include/oxAPI.h";
  }
}

TEST(PythonModule, TheHeadersRecordsAreLaidOutAsInTheHeader) {
  const std::map<std::string, testing::HeaderRecord>& records = testing::headerRecords();
  // "Name size" per record, then "Name.field offset" per field; with numpy
  // each dtype's size as "Name dtype size".
  std::istringstream out(runWithOxapi(
      "import ctypes\n"
      "for r in oxapi.HEADER_RECORDS:\n"
      "    print(r.__name__, ctypes.sizeof(r))\n"
      "    for f in r._fields_: print(r.__name__ + '.' + f[0], getattr(r, f[0]).offset)\n"
      "    if oxapi.numpy is not None: print(r.__name__ + ':dtype', oxapi.dtype(r).itemsize)\n"));
  std::map<std::string, std::size_t> python;
  std::string key;
  std::size_t value = 0;
  while (out >> key >> value) python[key] = value;
  for (const auto& [name, record] : records) {
    EXPECT_EQ(python[name], record.size) << "the size of " << name;
    EXPECT_EQ(python[name + ":dtype"], record.size) << "the numpy dtype of " << name;
    for (const auto& [member, offset] : record.members) {
      const auto found = python.find(name + "." + member);
      if (found == python.end()) {
        ADD_FAILURE() << name << "." << member << " is missing in oxapi.py";
      } else {
        EXPECT_EQ(found->second, offset) << name << "." << member;
      }
    }
  }
  std::size_t fields = 0;
  for (const auto& [k, v] : python) fields += k.find('.') != std::string::npos ? 1 : 0;
  std::size_t members = 0;
  for (const auto& [name, record] : records) members += record.members.size();
  EXPECT_EQ(fields, members) << "oxapi.py's records have fields the header's have not";
}

// A failing call raises OXError with its code, the code's text and the
// handle's last error.
TEST_F(Examples, PythonModuleRaisesFailuresWithTheLastError) {
  const std::string out = runOnServer(port_,
                                      "    try:\n"
                                      "        ox.get_double('/dev8047/no/such/node')\n"
                                      "    except oxapi.OXError as e:\n"
                                      "        print(hex(e.code), e.what, '|', e.text, '|', e.last_error)\n");
  EXPECT_THAT(out, HasSubstr("0x4003 oxAPIGetValueD | Value or node not found | OXAPINotFoundException"));
  EXPECT_THAT(out, HasSubstr("Path '/dev8047/no/such/node'."));
}

// A program longer than the 65,536 bytes of a text: set() refuses it whole,
// set_bytes() hands it to the AWG module, which compiles it.
TEST_F(Examples, PythonModuleSetsALongProgramAsBytes) {
  const testing::TempDir folder("pyawg");
  const std::string out = runOnServer(
      port_,
      "    m = ox.module('awgModule')\n"
      "    m.set('device', 'dev8047')\n"
      "    m.set('directory', sys.argv[4])\n"
      "    m.set('compiler/upload', 0)\n"
      "    m.execute()\n"
      "    program = 'wave w = gauss(256, 128, 32);\\n' + '// ' + '.' * 70000 + '\\nplayWave(w);\\n'\n"
      "    try:\n"
      "        m.set('compiler/sourcestring', program)\n"
      "    except oxapi.OXError as e:\n"
      "        print('as a text:', hex(e.code))\n"
      "    m.set_bytes('compiler/sourcestring', program)\n"
      "    deadline = time.monotonic() + 60\n"
      "    while time.monotonic() < deadline and (m.get_string('compiler/sourcestring') != ''\n"
      "                                           or m.get_int('compiler/status') == -1):\n"
      "        time.sleep(0.02)\n"
      "    print('as bytes: compiler status', m.get_int('compiler/status'))\n"
      "    m.clear()\n",
      {folder.str()});
  EXPECT_THAT(out, HasSubstr("as a text: 0x801f"));
  EXPECT_THAT(out, HasSubstr("as bytes: compiler status 0"));
}

// A module read happens at the call: it fails there, and the results it
// took are in what it returns, whether or not the caller walks them.
TEST_F(Examples, PythonModuleReadTakesTheResultsAtTheCall) {
  const std::string out = runOnServer(
      port_,
      "    m = ox.module('sweep')\n"
      "    try:\n"
      "        m.read()\n"
      "        print('read without a device: no failure')\n"
      "    except oxapi.OXError as e:\n"
      "        print('read without a device:', e.last_error)\n"
      "    three_points(m)\n"
      "    m.execute()\n"
      "    wait(m)\n"
      "    def waves(nodes):\n"
      "        return [n for n in nodes if n.value_type == oxapi.OX_VALUE_TYPE_SWEEPER_WAVE]\n"
      "    kept = m.read()\n"
      "    print('first read:', type(kept).__name__, sum(len(n.chunks) for n in waves(kept)))\n"
      "    print('second read:', sum(len(n.chunks) for n in waves(m.read())))\n"
      "    m.clear()\n"
      "    head, points = oxapi.wave(waves(kept)[0].chunks[0], oxapi.SweeperWave, oxapi.SweepPoint1)\n"
      "    grid = points['grid'] if oxapi.numpy is not None else [p.grid for p in points]\n"
      "    print('kept after clear:', head.samplecount, [round(float(f)) for f in grid])\n");
  EXPECT_THAT(out, HasSubstr("read without a device: Device has not been set."));
  EXPECT_THAT(out, HasSubstr("first read: list 1"));
  EXPECT_THAT(out, HasSubstr("second read: 0"));
  EXPECT_THAT(out, HasSubstr("kept after clear: 3 [99000, 100000, 101000]"));
}

// The server killed under a sweep that nobody asks for its progress: the
// read meets the loss, raises it, and holds the cut sweep's points in the
// error's nodes; the next read has nothing of them.
TEST_F(Examples, PythonModuleReadThatMeetsTheLossKeepsTheCutSweep) {
  const std::string out =
      runOnServer(port_,
                  "    import os, signal\n"
                  "    m = ox.module('sweep')\n"
                  "    three_points(m)\n"
                  "    m.set('samplecount', 1000)\n"
                  "    m.execute()\n"
                  "    deadline = time.monotonic() + 120\n"
                  "    while m.progress() == 0 and time.monotonic() < deadline:\n"
                  "        time.sleep(0.02)\n"
                  "    os.kill(int(sys.argv[4]), signal.SIGKILL)\n"
                  "    wait(m)\n"
                  "    def points(nodes):\n"
                  "        return sum(oxapi.wave(c, oxapi.SweeperWave, oxapi.SweepPoint1)[0].samplecount\n"
                  "                   for n in nodes if n.value_type == oxapi.OX_VALUE_TYPE_SWEEPER_WAVE\n"
                  "                   for c in n.chunks if not isinstance(c, oxapi.RefusedChunk))\n"
                  "    try:\n"
                  "        m.read()\n"
                  "        print('read: no failure')\n"
                  "    except oxapi.OXError as e:\n"
                  "        print('read:', e.last_error.split('.')[0], points(e.nodes) > 0)\n"
                  "    print('read again:', points(m.read()))\n",
                  {std::to_string(server_->pid())});
  EXPECT_THAT(out, HasSubstr("read: Connection lost True"));
  EXPECT_THAT(out, HasSubstr("read again: 0"));
}

// A chunk that oxAPIModGetChunk refuses does not make the read lose what
// it took: a device settings read, whose vector nodes' chunks are refused,
// and reads of an endless sweep at once after each finish, whose last loop
// may hold no point yet, hand back every node, the refused chunk marked
// with its text where its data would be.
TEST_F(Examples, PythonModuleReadMarksARefusedChunkAndKeepsTheRest) {
  const std::string out = runOnServer(
      port_,
      "    def kinds(nodes):\n"
      "        refused = [c for n in nodes for c in n.chunks if isinstance(c, oxapi.RefusedChunk)]\n"
      "        return len(nodes), sum(len(n.chunks) for n in nodes) - len(refused), refused\n"
      "    m = ox.module('deviceSettings')\n"
      "    m.set('device', 'dev8047')\n"
      "    m.set('command', 'read')\n"
      "    m.execute()\n"
      "    wait(m)\n"
      "    nodes, taken, refused = kinds(m.read())\n"
      "    print('settings:', nodes > 100, taken > 100, len(refused) > 0,\n"
      "          set(hex(c.code) for c in refused), all(c.last_error for c in refused))\n"
      "    print('settings again:', kinds(m.read())[0])\n"
      "    m.clear()\n"
      "    m = ox.module('sweep')\n"
      "    three_points(m, endless=1)\n"
      "    points = 0\n"
      "    for run in range(6):\n"
      "        m.execute()\n"
      "        time.sleep(0.2 * run)\n"
      "        m.finish()\n"
      "        wait(m)\n"
      "        for node in m.read():\n"
      "            if node.value_type != oxapi.OX_VALUE_TYPE_SWEEPER_WAVE:\n"
      "                continue\n"
      "            for chunk in node.chunks:\n"
      "                if not isinstance(chunk, oxapi.RefusedChunk):\n"
      "                    points += oxapi.wave(chunk, oxapi.SweeperWave, oxapi.SweepPoint1)[0].samplecount\n"
      "    print('sweeps read:', points > 0)\n"
      "    m.clear()\n");
  EXPECT_THAT(out, HasSubstr("settings: True True True {'0x800e'} True"));
  EXPECT_THAT(out, HasSubstr("settings again: 0"));
  EXPECT_THAT(out, HasSubstr("sweeps read: True"));
}

// Module.read() copies of each chunk the fixed fields, the chunk header and
// the bytes its values occupy, no more: the library's block is reused and
// grows to the largest chunk so far, and a copy of all of it took up to
// twice a scope history's bytes, and far more for the small chunks read
// after a large one. Each copy is compared with the library's whole block,
// for chunks of several kinds with the bytes their layouts give them.
TEST_F(Examples, PythonModuleReadCopiesTheBytesAChunkHolds) {
  const std::string out = runOnServer(
      port_,
      "    import ctypes\n"
      "    copy_event = oxapi._copy_module_event\n"
      "    blocks = {}\n"
      "    def copy_and_keep_block(event):\n"
      "        copy = copy_event(event)\n"
      "        blocks[id(copy)] = ctypes.string_at(ctypes.addressof(event), event.allocatedSize)\n"
      "        return copy\n"
      "    oxapi._copy_module_event = copy_and_keep_block\n"
      "    def own(copy):\n"
      "        # The copy's buffer, which from_buffer keeps alive.\n"
      "        size = [v.nbytes for v in copy._objects.values() if isinstance(v, memoryview)][0]\n"
      "        return ctypes.string_at(ctypes.addressof(copy), size)\n"
      "    def faults(copy):\n"
      "        block, mine, at = blocks[id(copy)], own(copy), ctypes.addressof(copy)\n"
      "        pointers = (ctypes.cast(copy.header, ctypes.c_void_p).value, copy.value)\n"
      "        return [what for what, fault in [\n"
      "            ('allocatedSize', copy.allocatedSize != len(mine)),\n"
      "            ('longer than the block', len(mine) > len(block)),\n"
      "            ('fields', mine[16:280] != block[16:280]),\n"
      "            ('header and values', mine[288:] != block[288:len(mine)]),\n"
      "            ('pointers', pointers != (at + 288, at + 472))] if fault]\n"
      "    def check(kind, nodes, name, value_type, value_bytes):\n"
      "        chunks = [c for n in nodes if n.name == name and n.value_type == value_type for c in "
      "n.chunks]\n"
      "        wrong = [(len(own(c)), 472 + value_bytes(c), faults(c)) for c in chunks\n"
      "                 if isinstance(c, oxapi.RefusedChunk) or len(own(c)) != 472 + value_bytes(c) or "
      "faults(c)]\n"
      "        print('%s: %d chunks, wrong %s' % (kind, len(chunks), wrong))\n"
      "        return nodes\n"
      "    every = []\n"
      "    for mode, sample in [(0, 2), (1, 4)]:\n"
      "        m = ox.module('scopeModule')\n"
      "        m.set('mode', mode)\n"
      "        m.subscribe('/dev8047/scopes/0/wave')\n"
      "        m.execute()\n"
      "        deadline = time.monotonic() + 60\n"
      "        while m.get_int('records') < 2 and time.monotonic() < deadline:\n"
      "            time.sleep(0.02)\n"
      "        m.finish()\n"
      "        nodes = m.read()\n"
      "        m.clear()\n"
      "        # One channel of 1024 samples per shot.\n"
      "        check('scope mode %d' % mode, nodes, '/dev8047/scopes/0/wave', 36, lambda c: 376 + 1024 * "
      "sample)\n"
      "        every += check('scope integer parameter', nodes, '/historylength', 2, lambda c: 8)\n"
      "    m = ox.module('trigger')\n"
      "    for path, value in [('device', 'dev8047'), ('0/triggernode', '/dev8047/demods/0/sample.r'),\n"
      "                        ('0/duration', 0.05), ('0/count', 1)]:\n"
      "        m.set(path, value)\n"
      "    m.subscribe('/dev8047/demods/0/sample')\n"
      "    m.execute()\n"
      "    m.set('forcetrigger', 1)\n"
      "    wait(m)\n"
      "    nodes = m.read()\n"
      "    m.clear()\n"
      "    check('recorder samples', nodes, '/dev8047/demods/0/sample', 3, lambda c: 64 * c.count)\n"
      "    check('recorder doubles', nodes, '/dev8047/trigger/0/lowpass', 32, lambda c: 16 * c.count)\n"
      "    every += check('recorder text', nodes, '/device', 7, lambda c: 4 + len('dev8047'))\n"
      "    m = ox.module('sweep')\n"
      "    three_points(m)\n"
      "    m.execute()\n"
      "    wait(m)\n"
      "    every += check('sweep', m.read(), '/dev8047/demods/0/sample', 64, lambda c: 32 + 232 * 3)\n"
      "    m.clear()\n"
      "    m = ox.module('zoomFFT')\n"
      "    m.set('device', 'dev8047')\n"
      "    m.set('bit', 8)\n"
      "    m.subscribe('/dev8047/demods/0/sample')\n"
      "    m.execute()\n"
      "    wait(m)\n"
      "    def spectrum(c):\n"
      "        return 88 + 40 * oxapi.SpectrumWave.from_buffer_copy(blocks[id(c)], 472).samplecount\n"
      "    every += check('spectrum', m.read(), '/dev8047/demods/0/sample', 65, spectrum)\n"
      "    m.clear()\n"
      "    copies = [c for n in every for c in n.chunks if not isinstance(c, oxapi.RefusedChunk)]\n"
      "    print('every node: %d chunks, wrong %s' % (len(copies), [(n.name, faults(c)) for n in every\n"
      "                                                           for c in n.chunks if faults(c)]))\n");
  // "kind: N chunks, wrong [...]": (copied, 472 + the values' bytes, faults)
  // of each wrong chunk.
  const std::regex line(R"(^([a-z0-9 ]+): ([0-9]+) chunks, wrong (.*)$)");
  std::map<std::string, unsigned long> chunks;
  std::istringstream lines(out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    chunks[m[1]] = std::stoul(m[2]);
    EXPECT_EQ(m[3].str(), "[]") << text;
  }
  for (const char* kind : {"scope mode 0", "scope mode 1", "scope integer parameter", "recorder samples",
                           "recorder doubles", "recorder text", "sweep", "spectrum", "every node"}) {
    EXPECT_GT(chunks[kind], 0u) << kind << "\n" << out;
  }
}

}  // namespace
}  // namespace orvex
