#pragma once
// Creating folders and testing whether files can be written in them.

#include <boost/filesystem/path.hpp>

#include <string>

namespace orvex::utils {

// The path between double quotes, with every double quote and ampersand inside
// it preceded by an ampersand. Folder names in messages are written this way.
std::string quotePath(const std::string& path);

// True when the file can be created or opened for writing. A file that exists
// already is neither truncated nor removed by the test; a file the test
// created is removed again. Symbolic links are not followed.
bool canWriteFile(const boost::filesystem::path& file);

// canWriteFile on "Info.txt" inside the folder.
bool isDirectoryWritable(const boost::filesystem::path& folder);

// Creates the folder with all missing parents (an existing folder is fine)
// and checks that a file can be written in it. Throws OXException with code
// 0x8011 when either fails.
void makeDirectories(const boost::filesystem::path& folder);

// Gives the file exactly `bytes`: they go to a temporary file in the same
// folder, which is renamed over the file once every write and the close have
// succeeded. Readers never see a partial file, and a failure leaves any old
// file whole. Returns false on any failure (the temporary file is removed).
bool replaceFile(const boost::filesystem::path& file, const std::string& bytes);

// The file that a write at `file` reaches: `file` itself, or, when it is a
// symbolic link, the file at the end of its links (a relative link read
// from the link's folder), whether that file exists yet or not. A writer
// that replaces files whole writes there, so that the link stays a link.
// Empty when the links do not end (a loop, or more than 40 of them), where
// opening `file` would fail as well.
boost::filesystem::path writeTarget(const boost::filesystem::path& file);

// Creates a new empty file beside `target` for the bytes that are to become
// it, named after it with ".part", the process id, "_" and a number: no other
// file of that name is taken over, and a file of this process never meets
// one of another. Returns its path; empty, with `error` set to the reason
// (an errno value), when none could be made.
std::string createPartFile(const std::string& target, int& error);

// Gives the file at `from` the name `to` unless something stands there
// already, in one step (two savers that finish together never replace each
// other's file). False, with `error` set (EEXIST when `to` is taken), when it
// did not move; `from` then stays where it is.
bool moveToFreeName(const std::string& from, const std::string& to, int& error);

}  // namespace orvex::utils
