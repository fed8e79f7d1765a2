#include "support/saved_file_reader.hpp"

#include "support/outside_reader.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace orvex::testing {
namespace {

// The files are written by the same Debian python, so that the test checks
// the preludes, not a writer of ours.
void writeWith(const std::string& script, const std::string& path) {
  readWith({kPython, "-c", "import sys, numpy, scipy.io, h5py\n" + script, path});
}

TEST(SavedFileReader, EachKindIsOpenedByItsReader) {
  const TempDir dir("savedreader");
  const std::string csv = dir.str() + "/a.csv";
  std::ofstream(csv) << "chunk;value\n0;\"1;5\"\n";
  EXPECT_EQ(readSavedWith(csv, "print(rows, sys.argv[2:])", {"x", "y z"}),
            "[['chunk', 'value'], ['0', '1;5']] ['x', 'y z']\n");

  // A struct array in a cell in a struct: fields() reaches every level.
  const std::string mat = dir.str() + "/a.mat";
  writeWith(
      "cells = numpy.empty((1,), dtype=object)\n"
      "cells[0] = numpy.array([(1.5,), (2.5,)], dtype=[('x', 'f8')])\n"
      "scipy.io.savemat(sys.argv[1], {'dev1': {'cells': cells, 'y': 7}})",
      mat);
  EXPECT_EQ(readSavedWith(mat,
                          "print(sorted(k for k in m if not k.startswith('__')))\n"
                          "print([(n, float(v.flat[0])) for n, v in fields(m['dev1']) if n in ('x', 'y')])"),
            "['dev1']\n[('x', 1.5), ('x', 2.5), ('y', 7.0)]\n");
  // The struct array itself, as an element of its cell.
  EXPECT_EQ(readSavedWith(mat, "print([(n, v.shape) for n, v in fields(m['dev1']) if v.dtype.names])"),
            "[('cells', (1, 2))]\n");

  const std::string h5 = dir.str() + "/a.h5";
  writeWith("h5py.File(sys.argv[1], 'w')['g/d'] = [1, 2]", h5);
  EXPECT_EQ(readSavedWith(h5, "print(list(f['g/d'][:]), f.mode)"), "[1, 2] r\n");
}

TEST(SavedFileReader, AnotherKindOrAFailingScriptFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(readSavedWith("/x/run.sxm", "print(1)"), "no reader for the saved file /x/run.sxm");
  const TempDir dir("savedreader");
  std::ofstream(dir.str() + "/b.csv") << "a\n";
  EXPECT_NONFATAL_FAILURE(readSavedWith(dir.str() + "/b.csv", "raise SystemExit(rows[0][0] + ' seen')"),
                          "a seen");
}

}  // namespace
}  // namespace orvex::testing
