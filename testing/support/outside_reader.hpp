#pragma once
// Runs an outside program (python3, h5dump, octave-cli, readelf ...) that
// reads what the code under test wrote, from an argument vector and
// without a shell, so that paths and scripts need no quoting; a failing run
// shows the test everything the program said.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::testing {

struct ReaderRun {
  // The exit status, or -1 when the program could not start or was killed.
  int status = -1;
  std::string out;
  std::string err;
  bool ok() const { return status == 0; }
};

// `argv[0]` is looked up on PATH. Standard input is empty.
ReaderRun runReader(const std::vector<std::string>& argv);

// The command line, stdout, stderr and status of a run, for failure messages.
std::string describe(const std::vector<std::string>& argv, const ReaderRun& run);

// The standard output of a run that must succeed; a run that does not adds
// a test failure with its command line, stdout, stderr and status.
inline std::string readWith(const std::vector<std::string>& argv) {
  ReaderRun run = runReader(argv);
  if (!run.ok()) ADD_FAILURE() << describe(argv, run);
  return std::move(run.out);
}

// Debian's interpreter, which sees Debian's numpy, scipy and h5py (a
// python3 earlier on PATH may lack them).
inline const char* const kPython = "/usr/bin/python3";

}  // namespace orvex::testing
