#pragma once
// The per-user base folders of the library and the folder layout below them.

#include <boost/filesystem/path.hpp>

#include <string>

namespace orvex::utils {

enum class FolderType : int { Data = 0, Settings = 1, Application = 2 };

// The user's home folder: $HOME, else the home folder of the current user's
// entry in the user database. Throws OXException (0x8000) when neither exists.
std::string homeFolder();

// The base folder of a kind: the home folder for Data and Settings; for
// Application the folder above the running executable's folder (the home
// folder when that cannot be found). Throws OXException (0x8000) for a value
// outside the enumeration.
std::string oxFolder(FolderType type);

// base/Vantorix/Kelvane/subFolder[/extra]; the maker folder is left out when
// the base is exactly "/data" or "/settings".
boost::filesystem::path makeOxPath(const std::string& subFolder, const std::string& base,
                                   const std::string& extra = std::string());

}  // namespace orvex::utils
