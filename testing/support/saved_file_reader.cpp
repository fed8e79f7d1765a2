/*
 * Builds a python program from a prelude picked by the file's extension and the caller's script,
 * then runs it through readWith and returns that result unchanged. The preludes open sys.argv[1]
 * and leave behind the names that the script uses.
 */
#include "support/saved_file_reader.hpp"

#include "support/outside_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace orvex::testing {
namespace {

// clang-format off
const char* const kCsvPrelude =
    "import sys, csv\n"
    "with open(sys.argv[1], newline='') as _file:\n"
    "    rows = list(csv.reader(_file, delimiter=';'))\n";

// fields yields a container before its contents: a struct field c holding the cell {1, 2} gives c
// with the whole cell, then c with each element.
const char* const kMatPrelude =
    "import sys, numpy, scipy.io\n"
    "m = scipy.io.loadmat(sys.argv[1])\n"
    "def fields(o, name=None):\n"
    "    if isinstance(o, numpy.ndarray) and (o.dtype.names or o.dtype == object):\n"
    "        for r in o.flat:\n"
    "            if o.dtype.names:\n"
    "                for n in o.dtype.names:\n"
    "                    yield n, r[n]\n"
    "                    yield from fields(r[n], n)\n"
    "            else:\n"
    "                yield name, r\n"
    "                yield from fields(r, name)\n";

const char* const kHdf5Prelude =
    "import sys, h5py\n"
    "f = h5py.File(sys.argv[1], 'r')\n";
// clang-format on

}  // namespace

std::string readSavedWith(const std::string& path, const std::string& script,
                          const std::vector<std::string>& arguments) {
  // The match is case-sensitive and sees the last suffix only: run.csv.gz gives .gz and is
  // refused.
  const std::string extension = std::filesystem::path(path).extension().string();
  const char* prelude = extension == ".csv"   ? kCsvPrelude
                        : extension == ".mat" ? kMatPrelude
                        : extension == ".h5"  ? kHdf5Prelude
                                              : nullptr;
  if (!prelude) {
    ADD_FAILURE() << "no reader for the saved file " << path;
    return {};
  }
  // With -c, python puts path in sys.argv[1] and the arguments from sys.argv[2] on.
  std::vector<std::string> argv = {kPython, "-c", prelude + script, path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return readWith(argv);
}

}  // namespace orvex::testing
