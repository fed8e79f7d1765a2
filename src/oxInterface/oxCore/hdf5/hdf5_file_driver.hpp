#pragma once
// The file driver of the save files: POSIX reads and writes as the HDF5
// library's default driver makes them, except that after the first write
// that fails (a full disk) nothing more reaches the file. Later metadata
// writes are kept in memory and read back from there, so that the library
// can still finish its close of the file and free everything; the failure
// is kept for the writer to report. With the default driver a file whose
// last blocks cannot be written stays half closed in the library, and the
// next close of it, or the library's own shutdown at exit, crashes.
//
// The files are the same as the default driver's: the driver writes nothing
// of its own into them.

#include <H5Cpp.h>

namespace orvex::hdf5 {

// The error number of the first write to a file that failed; 0 while every
// write reached the file.
struct WriteFailure {
  int error = 0;
};

// File access properties that select the driver, which reports into
// `failure` (that must outlive every file opened with them).
H5::FileAccPropList failsafeFileAccess(WriteFailure& failure);

}  // namespace orvex::hdf5
