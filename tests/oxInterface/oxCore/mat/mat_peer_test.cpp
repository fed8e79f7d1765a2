// Element trees written behind a file head and loaded by independent readers:
// SciPy and Octave.

#include "mat_test_support.hpp"

#include "oxInterface/oxCore/mat/mat_array.hpp"
#include "oxInterface/oxCore/mat/mat_cell.hpp"
#include "oxInterface/oxCore/mat/mat_string.hpp"
#include "oxInterface/oxCore/mat/mat_struct.hpp"
#include "oxInterface/oxCore/mat/mat_tree.hpp"
#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace orvex::mat {
namespace {

// Fixture that builds one MATStruct tree and writes it to a .mat file for both tests below.
// GoogleTest makes a fresh fixture for each test, so SciPy and Octave get their own folder and
// file. The fields of the root struct reach the readers as separate top-level variables, and the
// root itself does not show up in their output. Adding, removing or reordering a field means
// changing the expected text of both tests.
class MatPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The position in this list ties a name to its value: the sixteen names are matched by sixteen
    // calls of set in the same order. The dot in "a.b" is no valid character in a variable name,
    // and both readers report it as a_b.
    const std::vector<std::string> fields = {"u8",  "d",   "z", "cx", "cz",   "flag", "n32", "i16",
                                             "f32", "i64", "s", "c",  "dev1", "arr",  "e",   "a.b"};
    MATStruct root("root", 1, 1, fields);
    std::size_t field = 0;
    // The counter moves on with each call, so a call left out or inserted in the middle would
    // shift every later value to the wrong name.
    auto set = [&](MATElement value) { root.setField(0, 0, field++, std::move(value)); };
    set(std::make_shared<MATArray<unsigned char>>("", 1, 2, mxUINT8_CLASS, std::vector<unsigned char>{7, 9}));
    set(std::make_shared<MATArray<double>>("", 2, 3, mxDOUBLE_CLASS, std::vector<double>{1, 2, 3, 4, 5, 6}));
    set(std::make_shared<MATArray<double>>("", 1, 3, mxDOUBLE_CLASS, std::vector<double>{0, -0.0, 0}));
    set(std::make_shared<MATArray<double>>("", 1, 2, mxDOUBLE_CLASS, std::vector<double>{1, 3},
                                           std::vector<double>{2, 0}));
    set(std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector<double>{1.5},
                                           std::vector<double>{0}));
    set(std::make_shared<MATLogicArray<bool>>("", true));
    set(std::make_shared<MATArray<unsigned int>>("", 5u));
    set(std::make_shared<MATArray<short>>("", 1, 3, mxINT16_CLASS, std::vector<short>{-1, 2, 3}));
    set(std::make_shared<MATArray<float>>("", 1, 1, mxSINGLE_CLASS, std::vector<float>{2.5f}));
    set(std::make_shared<MATArray<long long>>("", 1, 1, mxINT64_CLASS, std::vector<long long>{-5}));
    set(std::make_shared<MATString>("", "hi"));
    // The entries of a cell follow its header children, so cellOffset() has to be added to the
    // index of an entry. Writing to a plain index would overwrite a header child instead.
    auto cell = std::make_shared<MATCell>("", 1, 2);
    cell->children().at(cell->cellOffset()) = std::make_shared<MATString>("inner", "ab");
    cell->children().at(cell->cellOffset() + 1) =
        std::make_shared<MATArray<double>>("inner", 1, 1, mxDOUBLE_CLASS, std::vector<double>{2.5});
    set(cell);
    // Three struct levels in all, root, dev1 and demods, show that a reader finds its way back out
    // of an inner struct: field x of dev1 comes after demods and must still be read properly.
    auto demods = std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{"rate"});
    demods->setField(0, 0, 0,
                     std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector<double>{100}));
    auto dev = std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{"demods", "x"});
    dev->setField(0, 0, 0, demods);
    dev->setField(0, 0, 1,
                  std::make_shared<MATArray<double>>("", 1, 2, mxDOUBLE_CLASS, std::vector<double>{0.5, 1}));
    set(dev);
    // Only the first of the two entries gets a value for v. The second is left as the struct
    // constructor made it, and both readers must see it as an empty 0x0 uint8, the same as the
    // field e.
    auto arr = std::make_shared<MATStruct>("", 1, 2, std::vector<std::string>{"v"});
    arr->setField(0, 0, 0,
                  std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector<double>{1}));
    set(arr);
    set(makeEmptyElement());
    set(std::make_shared<MATArray<unsigned char>>("", static_cast<unsigned char>(3)));

    // Names are part of the bytes that get counted, so they are cleared, "inner" in the cell among
    // them, before the counts are updated. In the reverse order the tags would announce sizes that
    // no longer match what is written.
    clearNestedNames(root, 0);
    updateByteCounts(root);
    path = folder.str() + "/tree.mat";
    test::writeMatFile(path, root);
  }

  // Puts a reader script next to the .mat file and returns its path. The stream is a temporary
  // that closes at the end of its statement, so the text is completely on disk before another
  // process opens it.
  std::string script(const std::string& name, const std::string& text) {
    const std::string scriptPath = folder.str() + "/" + name;
    std::ofstream(scriptPath) << text;
    return scriptPath;
  }

  testing::TempDir folder;
  std::string path;
};

// whosmat lists variables in file order from their headers alone, while loadmat reads the values,
// so both ways into the file are checked. The six values of d are stored by column: 1 to 6 in 2x3
// come back as rows 1 3 5 and 2 4 6. SciPy joins the characters of a row to one string, hence the
// shape 1 instead of 1x2 for s.
TEST_F(MatPeer, SciPyLoadsClassesShapesAndNesting) {
  const std::string reader = script("read.py", R"(import sys
import scipy.io as sio
path = sys.argv[1]
for name, shape, cls in sio.whosmat(path):
    print("whos", name, "x".join(map(str, shape)), cls)
# Values in the dtype of their class; complex values as stored, since the
# class dtype would drop their imaginary parts.
m = sio.loadmat(path, struct_as_record=False, squeeze_me=False, mat_dtype=True)
stored = sio.loadmat(path, struct_as_record=False, squeeze_me=False)
def show(name, v):
    print(name, v.dtype, "x".join(map(str, v.shape)), v.tolist())
for name in ["u8", "d", "z", "flag", "n32", "i16", "f32", "i64", "s", "e", "a_b"]:
    show(name, m[name])
for name in ["cx", "cz"]:
    show(name, stored[name])
c = m["c"]
print("c", c.dtype, c.shape, c[0, 0].tolist(), c[0, 1].tolist())
dev = m["dev1"][0, 0]
print("dev1", m["dev1"].shape, dev._fieldnames, dev.demods[0, 0]._fieldnames, dev.demods[0, 0].rate.tolist(), dev.x.tolist())
arr = m["arr"]
print("arr", arr.shape, arr[0, 0].v.tolist(), arr[0, 1].v.dtype, arr[0, 1].v.shape)
)");
  // The whole output is compared, so a change in order or number format fails too. The -0.0 put
  // into z is expected back as 0.0, without its sign, and cz stays complex though its imaginary
  // part is zero.
  const std::string output = orvex::testing::readWith({orvex::testing::kPython, reader, path});
  EXPECT_EQ(output, R"(whos u8 1x2 uint8
whos d 2x3 double
whos z 1x3 double
whos cx 1x2 double
whos cz 1x1 double
whos flag 1x1 logical
whos n32 1x1 uint32
whos i16 1x3 int16
whos f32 1x1 single
whos i64 1x1 int64
whos s 1 char
whos c 1x2 cell
whos dev1 1x1 struct
whos arr 1x2 struct
whos e 0x0 uint8
whos a_b 1x1 uint8
u8 uint8 1x2 [[7, 9]]
d float64 2x3 [[1.0, 3.0, 5.0], [2.0, 4.0, 6.0]]
z float64 1x3 [[0.0, 0.0, 0.0]]
flag bool 1x1 [[True]]
n32 uint32 1x1 [[5]]
i16 int16 1x3 [[-1, 2, 3]]
f32 float32 1x1 [[2.5]]
i64 int64 1x1 [[-5]]
s <U2 1 ['hi']
e uint8 0x0 []
a_b uint8 1x1 [[3]]
cx complex128 1x2 [[(1+2j), (3+0j)]]
cz complex128 1x1 [[(1.5+0j)]]
c object (1, 2) ['ab'] [[2.5]]
dev1 (1, 1) ['demods', 'x'] ['rate'] [[100.0]] [[0.5, 1.0]]
arr (1, 2) [[1.0]] uint8 (0, 0)
)");
}

// who() runs before names, i and v exist, so the list holds just the loaded variables, and in
// alphabetical order rather than in file order.
TEST_F(MatPeer, OctaveLoadsClassesShapesAndNesting) {
  const std::string reader = script("read.m", R"(load(argv(){1});
names = who();
for i = 1:numel(names)
  v = eval(names{i});
  printf("%s %s %s complex=%d logical=%d\n", names{i}, class(v), mat2str(size(v)), iscomplex(v), islogical(v));
end
printf("u8 %s d %s z %s cx %s i16 %s f32 %s i64 %s n32 %s\n", mat2str(u8), mat2str(d), mat2str(z), mat2str(cx), mat2str(i16), mat2str(f32), mat2str(i64), mat2str(n32));
printf("s=%s c1=%s:%s c2=%g\n", s, class(c{1}), c{1}, c{2});
printf("dev1 fields=%s demods=%s rate=%g x=%s\n", strjoin(fieldnames(dev1)', ","), strjoin(fieldnames(dev1.demods)', ","), dev1.demods.rate, mat2str(dev1.x));
printf("arr %s v1=%g v2=%s empty=%d\n", mat2str(size(arr)), arr(1).v, class(arr(2).v), isempty(arr(2).v));
)");
  // The options keep the banner and the user's startup files out of the run, since any additional
  // line of output would break the exact comparison.
  const std::string output =
      orvex::testing::readWith({"octave-cli", "--no-gui", "--quiet", "--no-init-file", reader, path});
  // Octave narrows a complex value whose imaginary parts are all zero (cz) to a real one.
  EXPECT_EQ(output, R"(a_b uint8 [1 1] complex=0 logical=0
arr struct [1 2] complex=0 logical=0
c cell [1 2] complex=0 logical=0
cx double [1 2] complex=1 logical=0
cz double [1 1] complex=0 logical=0
d double [2 3] complex=0 logical=0
dev1 struct [1 1] complex=0 logical=0
e uint8 [0 0] complex=0 logical=0
f32 single [1 1] complex=0 logical=0
flag logical [1 1] complex=0 logical=1
i16 int16 [1 3] complex=0 logical=0
i64 int64 [1 1] complex=0 logical=0
n32 uint32 [1 1] complex=0 logical=0
s char [1 2] complex=0 logical=0
u8 uint8 [1 2] complex=0 logical=0
z double [1 3] complex=0 logical=0
u8 [7 9] d [1 3 5;2 4 6] z [0 0 0] cx [1+2i 3+0i] i16 [-1 2 3] f32 2.5 i64 -5 n32 5
s=hi c1=char:ab c2=2.5
dev1 fields=demods,x demods=rate rate=100 x=[0.5 1]
arr [1 2] v1=1 v2=uint8 empty=1
)");
}

}  // namespace
}  // namespace orvex::mat
