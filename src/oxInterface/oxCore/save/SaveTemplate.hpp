#pragma once
// Save templates: a text whose last line is the pattern of one data row and
// whose other lines are the file header. The placeholders belong to the
// writers.

#include <boost/filesystem/path.hpp>

#include <istream>
#include <string>

namespace orvex {

struct SaveTemplate {
  // Every line but the last, each followed by "\n".
  std::string header;
  // The last line followed by "\n"; empty when there is no line.
  std::string row;
};

// The per-user folder of the save templates.
boost::filesystem::path webServerFolder();

// Reads the template file; when it is missing, first creates it (and its
// folder) from defaultText. An existing file is never replaced, so a user's
// edited template wins. The file is written under a temporary name and
// renamed into place only once complete, so no reader ever sees half of it.
// Throws OXException "Could not create default save template <path>" when it
// cannot be written. A file that exists but cannot be read gives an empty
// template.
SaveTemplate createDefaultSaveTemplate(const char* defaultText, const boost::filesystem::path& templateFile,
                                       bool binary);

// Lines separated by "\n"; a carriage return before it stays in the line.
SaveTemplate parseSaveTemplate(std::istream& in);
SaveTemplate saveTemplateFromText(const std::string& text);

}  // namespace orvex
