#pragma once
// Where log files go.

#include <string>

namespace orvex::logging {

// The log folder for a prefix, empty when no usable folder was found; the
// reasons go to standard error. The requested folder is used when given;
// otherwise /tmp/<prefix>Log_<USER> (/tmp/<prefix>Log without USER), which is
// made private (mode 0700) and refused when it is a symbolic link or belongs
// to another user; a refused one is replaced by the same name in the home
// folder. A folder that cannot be created is replaced by <prefix>Log in the
// current folder. The folder tried first is remembered.
std::string chooseLogDirectory(const std::string& prefix, const std::string& requestedFolder);

// The folder that the last chooseLogDirectory tried first; empty before.
std::string rememberedLogDirectory();

// Keeps the newest `keep` regular files of the folder whose names begin with
// prefix + "_" (by last write time) and deletes the others.
void cleanLogFolder(const std::string& folder, const std::string& prefix, std::size_t keep);

}  // namespace orvex::logging
