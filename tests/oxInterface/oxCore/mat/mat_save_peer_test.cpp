// Saved node maps read back by SciPy and Octave: one node of every type, once
// as a plain node and once as a module's node.

#include "mat_every_type.hpp"
#include "mat_node_support.hpp"
#include "mat_test_support.hpp"

#include "oxInterface/oxCore/mat/mat_interface.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <sstream>

namespace orvex::mat {
namespace {

using namespace test;
using orvex::testing::kPython;
using orvex::testing::readWith;

// Both readers print one line per element: its path, its class and its
// dimensions, then for numbers and texts up to eight values in column order.
const char* const kSciPyWalker = R"(import sys
import numpy as np
import scipy.io as sio
def values(a):
    flat = a.flatten(order="F")[:8]
    if a.dtype.kind == "U":
        return "'" + "".join(flat) + "'"
    if a.dtype.kind == "c":
        return " ".join("%g%+gi" % (v.real, v.imag) for v in flat)
    return " ".join(str(int(v)) if a.dtype.kind in "iub" else "%g" % v for v in flat)
def walk(name, v):
    shape = "x".join(map(str, v.shape))
    if v.dtype.names:
        print(name, "struct", shape)
        for i, entry in enumerate(v.flatten(order="F")):
            for f in v.dtype.names:
                walk("%s(%d).%s" % (name, i + 1, f), entry[f])
    elif v.dtype.kind == "O":
        print(name, "cell", shape)
        for i, entry in enumerate(v.flatten(order="F")):
            walk("%s{%d}" % (name, i + 1), entry)
    else:
        print(name, "char" if v.dtype.kind == "U" else v.dtype.name, shape, values(v))
path = sys.argv[1]
for name, shape, cls in sio.whosmat(path):
    print("whos", repr(name), "x".join(map(str, shape)), cls)
data = sio.loadmat(path, chars_as_strings=False, mat_dtype=False)
for name in sorted(k for k in data if not k.startswith("__")):
    walk(name, data[name])
)";

// Prints the same path notation as the SciPy walker, such as dev1(1).demods(1).sample{2}, so that
// the same checks can search both outputs. The leading 1; makes Octave take the file as a script,
// not as a function file. Classes carry Octave's names (double, single, logical), with the word
// complex added where the value has an imaginary part, so expected lines can't simply be copied
// from one reader's test to the other's.
const char* const kOctaveWalker = R"(1;
function walk(name, v)
  sz = sprintf("%dx%d", size(v, 1), size(v, 2));
  if isstruct(v)
    printf("%s struct %s\n", name, sz);
    f = fieldnames(v);
    for i = 1:numel(v)
      for k = 1:numel(f)
        walk(sprintf("%s(%d).%s", name, i, f{k}), v(i).(f{k}));
      end
    end
  elseif iscell(v)
    printf("%s cell %s\n", name, sz);
    for i = 1:numel(v)
      walk(sprintf("%s{%d}", name, i), v{i});
    end
  elseif ischar(v)
    printf("%s char %s '%s'\n", name, sz, v);
  else
    c = class(v);
    if iscomplex(v)
      c = [c " complex"];
    end
    x = double(v(1:min(numel(v), 8)));
    if iscomplex(x)
      text = strjoin(arrayfun(@(z) sprintf("%g%+gi", real(z), imag(z)), x, "UniformOutput", false), " ");
    else
      text = strjoin(arrayfun(@(z) sprintf("%.15g", z), x, "UniformOutput", false), " ");
    end
    printf("%s %s %s %s\n", name, c, sz, text);
  end
end
s = load(argv(){1});
names = sort(fieldnames(s));
for k = 1:numel(names)
  walk(names{k}, s.(names{k}));
end
)";

// The files and both scripts are written once for the suite and the tests only read them, so a
// test that changed the folder would change what later tests see. The members are static because
// the suite's set-up runs before a test object exists.
class MatSavePeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Has to come first: both savers, both paths and the places of the scripts are built from this
    // folder's name.
    folder = std::make_unique<testing::TempDir>();
    CoreNodeTree map;
    // The flag chooses the kind of node, and the two kinds read back differently: the sample of
    // dev1 is one struct, that of dev2 a 1x2 cell whose entries are such structs.
    addEveryType(map, "dev1", false);
    addEveryType(map, "dev2", true);
    MATInterface saver(folder->str(), "peer", 0, 0);
    saver.save(map);
    // The saver makes a numbered folder below the one it is given. Index 0 is padded to three
    // digits and file number 0 to five, hence peer_000/peer_00000.mat.
    path = folder->str() + "/peer_000/peer_00000.mat";
    CoreNodeTree numbered;
    // The leading 2 is an index counted from zero, so the root needs the columns 0, 1 and 2, and
    // dev has its value in the last of them.
    numbered.insert("/2/dev", nodeOf<CoreDouble>({{CoreDouble(1, 4.5)}}));
    MATInterface rootSaver(folder->str(), "root", 0, 0);
    rootSaver.save(numbered);
    rootPath = folder->str() + "/root_000/root_00000.mat";
    // The stream is a temporary that ends with the statement, which flushes and closes the script
    // before a reader can open it.
    std::ofstream(folder->str() + "/walk.py") << kSciPyWalker;
    std::ofstream(folder->str() + "/walk.m") << kOctaveWalker;
  }
  // Ends the folder's life while the test program is still running, not during static destruction
  // after main. Both paths are stale from here on.
  static void TearDownTestSuite() { folder.reset(); }

  static std::string scipy(const std::string& file) {
    // The walker takes the file from sys.argv[1], the first argument after the script.
    return readWith({kPython, folder->str() + "/walk.py", file});
  }
  static std::string octave(const std::string& file) {
    // Without --norc a user's start-up files could print or change settings, and without --quiet
    // the banner would come before the walker's lines.
    return readWith({"octave-cli", "--no-gui", "--norc", "--quiet", folder->str() + "/walk.m", file});
  }

  // A pointer, so that the folder is made in the suite's set-up and not when the program's statics
  // are initialised.
  static std::unique_ptr<testing::TempDir> folder;
  static std::string path;
  static std::string rootPath;
};

std::unique_ptr<testing::TempDir> MatSavePeer::folder;
std::string MatSavePeer::path;
std::string MatSavePeer::rootPath;

// Each line is looked for on its own: their order doesn't matter and further output is allowed.
// The added newline pins the end, so that an expected value of 1 isn't found in a line ending in
// 16. A miss doesn't stop the loop, so one run reports every missing line.
void expectLines(const std::string& output, const std::vector<std::string>& lines) {
  for (const auto& line : lines)
    EXPECT_NE(output.find(line + "\n"), std::string::npos) << line << "\n" << output;
}

// Lines of the reader's output that start with the prefix.
std::size_t linesStartingWith(const std::string& output, const std::string& prefix) {
  std::size_t count = 0;
  // The newline in front of the prefix keeps matches to the starts of lines. The first line of the
  // output has none before it and isn't counted; callers ask for nested fields, which follow the
  // line of their struct. Going on from at + 1 leaves the newline just found behind.
  for (std::size_t at = output.find("\n" + prefix); at != std::string::npos;
       at = output.find("\n" + prefix, at + 1)) {
    ++count;
  }
  return count;
}

// Every chunk struct carries the 25 header fields and, for sample records
// with loss indicators, the 6 time fields.
void expectHeaderAndTimeFields(const std::string& output) {
  // The dot at the end of the prefix leaves out the line of the header struct itself, so only
  // lines below it count. A field that was itself a struct or cell would add more than one line
  // and change the total.
  for (const char* chunk : {"dev1(1).integer(1)", "dev1(1).demods(1).sample(1)",
                            "dev2(1).demods(1).sample{1}(1)", "dev1(1).scopes(1).wave(1)"}) {
    EXPECT_EQ(linesStartingWith(output, std::string(chunk) + ".header(1)."), 25u) << chunk;
  }
  for (const char* chunk :
       {"dev1(1).demods(1).sample(1)", "dev1(1).imps(1).sample(1)", "dev1(1).dios(1).input(1)"}) {
    EXPECT_EQ(linesStartingWith(output, std::string(chunk) + ".time(1)."), 6u) << chunk;
  }
}

TEST_F(MatSavePeer, SciPyReadsEveryNodeType) {
  // The reader runs once and all checks below search the same text.
  const std::string out = scipy(path);
  expectHeaderAndTimeFields(out);
  // Values come in column order: x has the rows 0 1 2 and 3 4 5 and prints as 0 3 1 4 2 5. Extreme
  // values show that signedness survives: 4294967295 in a uint32 and -1 in an int32. An empty
  // array still prints the blank before its missing values, so the blank at the end of lines such
  // as the one for trq is part of the match.
  expectLines(out, {
                       "whos 'dev1' 1x1 struct",
                       "whos 'dev2' 1x1 struct",
                       "dev1(1).demods(1).sample(1).x float64 2x3 0 3 1 4 2 5",
                       "dev1(1).demods(1).sample(1).timestamp uint64 2x3 10 13 11 14 12 15",
                       "dev1(1).demods(1).sample(1).bits uint32 2x3 3 3 3 3 3 3",
                       // All-zero doubles are stored as bytes; SciPy gives them the type stored
                       // (its class-typed reading drops imaginary parts), Octave the class.
                       "dev1(1).demods(1).sample(1).auxin0 uint8 2x3 0 0 0 0 0 0",
                       "dev1(1).demods(1).sample(1).header(1).moduleFlags uint32 1x1 0",
                       "dev1(1).demods(1).sample(1).header(1).gridmode uint32 1x1 4294967295",
                       "dev1(1).demods(1).sample(1).header(1).name char 1x3 'run'",
                       "dev1(1).demods(1).sample(1).time(1).dataloss uint8 1x1 0",
                       "dev1(1).demods(1).sample(1).time(1).mindelta uint64 1x1 0",
                       "dev1(1).string(1).timestamp{1} uint64 1x1 7",
                       "dev1(1).string(1).value{1} uint8 1x2 97 98",
                       "dev1(1).plain cell 1x2",
                       "dev1(1).plain{2} uint8 1x0 ",
                       "dev1(1).integer(1).value int64 1x1 -5",
                       "dev1(1).auxins(1).sample(1).ch1 float64 1x1 -1.5",
                       "dev1(1).dios(1).input(1).bits uint32 1x1 4294967295",
                       "dev1(1).double(1).value float64 1x1 2.5",
                       "dev1(1).complex(1).value complex128 1x1 1-2i",
                       "dev1(1).pwa(1).oscelect uint32 1x1 1",
                       "dev1(1).pwa(1).countbin uint32 1x2 3 6",
                       "dev1(1).scopes struct 1x2",
                       "dev1(1).scopes(1).wave(1).wave int16 3x2 1 2 3 -1 -2 -3",
                       "dev1(1).scopes(1).wave(1).channelscaling float32 1x4 1 2 3 4",
                       "dev1(1).scopes(2).wave(1).wave int16 1x6 1 2 3 -1 -2 -3",
                       "dev1(1).treechange(1).name char 1x7 '/dev1/x'",
                       "dev1(1).sweep(1).count uint64 1x2 3 4",
                       "dev1(1).sweep(1).frequency float64 1x2 1 2",
                       "dev1(1).spectrum(1).x float64 1x1 0.5",
                       "dev1(1).advisor(1).grid float64 1x1 1",
                       "dev1(1).asyncreply(1).command uint32 1x1 65535",
                       "dev1(1).vector(1).value uint32 1x2 5 6",
                       "dev1(1).imps(1).sample(1).z complex128 1x1 50-1i",
                       "dev1(1).cnts(1).sample(1).counter int32 1x1 -1",
                       "dev1(1).triggers(1).sample(1).sequenceindex uint32 1x1 8",
                       "dev1(1).trq uint8 0x0 ",
                       "dev2(1).demods(1).sample cell 1x2",
                       "dev2(1).demods(1).sample{2}(1).x float64 2x3 0 3 1 4 2 5",
                       "dev2(1).plain cell 1x2",
                       "dev2(1).plain{1} cell 1x2",
                       "dev2(1).integer{2}(1).value int64 1x1 -5",
                       "dev2(1).scopes(1).wave{1}(1).wave int16 3x2 1 2 3 -1 -2 -3",
                       "dev2(1).trq uint8 0x0 ",
                   });
}

TEST_F(MatSavePeer, OctaveReadsEveryNodeType) {
  const std::string out = octave(path);
  expectHeaderAndTimeFields(out);
  // Here the class given in the file decides: auxin0 is double and dataloss logical, where SciPy
  // reports uint8 for both. The whos lines have no counterpart, since only the SciPy walker prints
  // them.
  expectLines(out, {
                       "dev1 struct 1x1",
                       "dev1(1).demods(1).sample(1).x double 2x3 0 3 1 4 2 5",
                       "dev1(1).demods(1).sample(1).timestamp uint64 2x3 10 13 11 14 12 15",
                       "dev1(1).demods(1).sample(1).auxin0 double 2x3 0 0 0 0 0 0",
                       "dev1(1).demods(1).sample(1).header(1).moduleFlags uint32 1x1 0",
                       "dev1(1).demods(1).sample(1).header(1).name char 1x3 'run'",
                       "dev1(1).demods(1).sample(1).time(1).dataloss logical 1x1 0",
                       "dev1(1).string(1).value{1} uint8 1x2 97 98",
                       "dev1(1).integer(1).value int64 1x1 -5",
                       "dev1(1).complex(1).value double complex 1x1 1-2i",
                       "dev1(1).scopes(1).wave(1).wave int16 3x2 1 2 3 -1 -2 -3",
                       "dev1(1).scopes(1).wave(1).channelscaling single 1x4 1 2 3 4",
                       "dev1(1).treechange(1).name char 1x7 '/dev1/x'",
                       "dev1(1).cnts(1).sample(1).counter int32 1x1 -1",
                       "dev1(1).imps(1).sample(1).z double complex 1x1 50-1i",
                       "dev1(1).trq uint8 0x0 ",
                       "dev2(1).demods(1).sample cell 1x2",
                       "dev2(1).demods(1).sample{2}(1).x double 2x3 0 3 1 4 2 5",
                       "dev2(1).plain{1} cell 1x2",
                   });
}

// A path whose first element is a number makes the root a struct array,
// written as the one variable of the file, with an empty name. SciPy takes
// the unnamed variable for a function workspace and files it under that key;
// Octave loads no variable at all from such a file.
TEST_F(MatSavePeer, RootOfManyColumnsIsOneVariableWithoutName) {
  const std::string sci = scipy(rootPath);
  // Only the whos line can be checked in the walker's output, because the walker skips keys that
  // begin with two underscores.
  expectLines(sci, {"whos '__function_workspace__' 1x3 struct"});
  // Reads the contents directly, since the walker passes over this key. v[0, 2] is the third
  // column, counted from zero, the one that the path /2/dev filled; the remaining [0, 0] steps
  // open the 1x1 arrays that SciPy makes of structs and scalars.
  const std::string value = readWith({kPython, "-c",
                                      "import scipy.io as sio, sys; "
                                      "v = sio.loadmat(sys.argv[1])[\"__function_workspace__\"]; "
                                      "print(v.shape, v[0, 2][\"dev\"][0, 0][\"value\"][0, 0])",
                                      rootPath});
  EXPECT_EQ(value, "(1, 3) 4.5\n");
  // The command sets no variable of its own, so who lists just what load brought in. The count is
  // printed only if load returns without an error, so the check also shows that the file doesn't
  // make Octave fail.
  const std::string oct = readWith({"octave-cli", "--no-gui", "--norc", "--quiet", "--eval",
                                    "load(\"" + rootPath + "\"); printf(\"variables %d\\n\", numel(who))"});
  EXPECT_EQ(oct, "variables 0\n");
}

}  // namespace
}  // namespace orvex::mat
