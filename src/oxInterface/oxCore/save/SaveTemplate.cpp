#include "oxInterface/oxCore/save/SaveTemplate.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/file_access.hpp"
#include "utils/filesystem/ox_folder.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <fstream>
#include <sstream>
#include <vector>

namespace orvex {

namespace fs = boost::filesystem;

namespace {

bool statusExists(const fs::path& path) {
  boost::system::error_code error;
  return fs::exists(fs::status(path, error));
}

}  // namespace

fs::path webServerFolder() {
  return utils::makeOxPath("WebServer", utils::oxFolder(utils::FolderType::Settings));
}

SaveTemplate createDefaultSaveTemplate(const char* defaultText, const fs::path& templateFile, bool binary) {
  if (!statusExists(templateFile)) {
    OX_LOG(logging::Severity::status) << "Creating default save template in " << templateFile.string();
    const fs::path folder = templateFile.parent_path();
    if (!folder.empty() && !statusExists(folder)) utils::makeDirectories(folder);
    // Written whole under another name and renamed into place, so that a
    // failed write leaves no truncated template that every later save would
    // read, and two savers creating it at once never read half a file.
    if (!utils::replaceFile(templateFile, defaultText)) {
      OX_THROW(OXException("Could not create default save template " + templateFile.string()));
    }
  }
  std::ifstream in(templateFile.string(), binary ? std::ios::in | std::ios::binary : std::ios::in);
  if (!in.is_open()) return SaveTemplate{};
  return parseSaveTemplate(in);
}

SaveTemplate parseSaveTemplate(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  SaveTemplate result;
  if (lines.empty()) return result;
  result.row = lines.back() + "\n";
  lines.pop_back();
  for (const std::string& l : lines) {
    result.header += l;
    result.header += '\n';
  }
  return result;
}

SaveTemplate saveTemplateFromText(const std::string& text) {
  std::istringstream in(text);
  return parseSaveTemplate(in);
}

}  // namespace orvex
