#pragma once
// A file the code under test saved, read back by Debian's python3 with the
// reader of its kind, so that the tests of the saving modules share the
// opening of CSV, MAT and HDF5 files and state only what they look at.

#include <string>
#include <vector>

namespace orvex::testing {

// Runs `script` after a prelude that chose the reader by the extension of
// `path` and opened the file:
//   .csv  rows: the rows of python's csv reader, fields split at ';'
//   .mat  m: scipy.io.loadmat's dictionary; fields(o) yields (name, value) of
//         every struct field and cell element below o, at any depth, a cell's
//         elements under the name of the field that holds the cell
//   .h5   f: the h5py.File, read only
// `sys` is imported and sys.argv[2:] are `arguments`. The script's standard
// output; a run that fails, or a file of another kind, adds a test failure.
std::string readSavedWith(const std::string& path, const std::string& script,
                          const std::vector<std::string>& arguments = {});

}  // namespace orvex::testing
