/*
 * Yields a save template as two pieces of text: the last line as the row, and the lines before it
 * as the header. createDefaultSaveTemplate first writes the default text to disk if no file is
 * there, then parses whatever the file holds, so an edited file takes precedence over the default.
 * Files and in-memory text share parseSaveTemplate and so split alike.
 */
#include "oxInterface/oxCore/SaveTemplate.hpp"

#include "logging/logging.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/ox_folder.hpp"
#include "utils/filesystem/file_access.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/system/error_code.hpp>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace orvex {

namespace fs = boost::filesystem;

namespace {

bool statusExists(const fs::path& path) {
  boost::system::error_code error;
  // The error code overload keeps status from throwing; a path whose status cannot be read counts
  // as absent.
  return fs::exists(fs::status(path, error));
}

[[noreturn]] void cannotCreate(const fs::path& file) {
  OX_THROW(OXException("Could not create default save template " + file.string()));
}

void writeTemplateFile(const char* text, const fs::path& file, bool binary) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  boost::system::error_code error;
  // The temporary file sits in the target's own folder, so the rename stays within one directory
  // and the final name appears only once the text is complete.
  const fs::path temporary = folder / fs::unique_path(file.filename().string() + ".%%%%-%%%%-%%%%.tmp", error);
  if (error) cannotCreate(file);
  bool good = false;
  {
    std::ofstream out(temporary.string(), binary ? std::ios::out | std::ios::binary : std::ios::out);
    if (out.is_open()) {
      out.write(text, static_cast<std::streamsize>(std::strlen(text)));
      // Closing before the test makes a failed final flush count as a failed write.
      out.close();
      good = !out.fail();
    }
  }
  if (good) {
    fs::rename(temporary, file, error);
    good = !error;
  }
  if (!good) {
    fs::remove(temporary, error);
    cannotCreate(file);
  }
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
    writeTemplateFile(defaultText, templateFile, binary);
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
  // Lines "a", "b", "c" give the header "a\nb\n" and the row "c\n"; a single line gives a row and
  // an empty header.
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
