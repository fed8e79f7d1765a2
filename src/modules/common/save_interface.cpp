/*
 * Writes a tree of results to disk in one of five file formats, each save in a numbered folder.
 * save settles the directory and the base name, reserves a folder through reserveFolder and
 * nextIndex, and passes both to write, which picks the format's writer. An incremental automatic
 * save reserves nothing and goes into the folder in autosaveIndex_, which a full automatic save
 * sets. The last directory, the folder indices and the file counter are kept between calls, so the
 * order of saves matters.
 */
#include "modules/common/save_interface.hpp"

#include "logging/logging.hpp"
#include "oxInterface/oxCore/csv/csv_interface.hpp"
#include "oxInterface/oxCore/hdf5/hdf5_interface.hpp"
#include "oxInterface/oxCore/mat/mat_interface.hpp"
#include "oxInterface/oxCore/signals/ValueFormat.hpp"
#include "oxInterface/oxCore/textsave/sxm_writer.hpp"
#include "oxInterface/oxCore/textsave/zview_writer.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/file_access.hpp"
#include "utils/text/text_utils.hpp"
#include "utils/text/xml_escape.hpp"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/filesystem.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace orvex {

using logging::Severity;

namespace {

bool isAutosave(uint32_t kind) {
  return kind == static_cast<uint32_t>(SaveKind::AutosaveIncremental) ||
         kind == static_cast<uint32_t>(SaveKind::AutosaveFull);
}

// An empty part adds no separator, so an empty directory leaves the sub path relative.
std::string joinPath(const std::string& directory, const std::string& sub) {
  if (sub.empty()) return directory;
  if (directory.empty()) return sub;
  if (directory.back() == '/' || sub.front() == '/') return directory + sub;
  return directory + "/" + sub;
}

// The cast is needed because isdigit is undefined for a negative char, which a byte of a non-ASCII
// name can be.
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The name, "_" and a digit, anywhere in `component` (a textual search: the
// name may hold any character).
bool holdsNumberedName(const std::string& component, const std::string& baseName) {
  const std::string needle = baseName + "_";
  // The search resumes one character on, not past the match, since matches can overlap: for the
  // name a_a, the component a_a_a_1 matches only at its second try.
  for (auto at = component.find(needle); at != std::string::npos; at = component.find(needle, at + 1)) {
    const size_t digit = at + needle.size();
    if (digit < component.size() && isDigit(component[digit])) return true;
  }
  return false;
}

// The trailing decimal digits; false when there are none or they overflow.
bool trailingNumber(const std::string& component, uint64_t& number) {
  size_t begin = component.size();
  while (begin > 0 && isDigit(component[begin - 1])) --begin;
  if (begin == component.size()) return false;
  uint64_t value = 0;
  for (size_t i = begin; i < component.size(); ++i) {
    const auto digit = static_cast<uint64_t>(component[i] - '0');
    // Tests before multiplying, so that value never wraps: 18446744073709551615 is still read,
    // while the same number ending in 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  number = value;
  return true;
}

// List entry k holds every node's k-th chunk: one MAT file per chunk
// generation of an automatic save.
std::vector<CoreNodeTree> splitByChunk(CoreNodeTree& nodes) {
  // Takes the chunks out of `nodes`. With three chunks in one node and two in another, the first
  // two generations hold both nodes and the third only the first node.
  std::vector<CoreNodeTree> generations;
  for (auto& [path, node] : nodes) {
    if (!node) continue;
    // Each pass moves one chunk out of the node, which is what brings chunkCount to 0 and ends the
    // loop.
    for (size_t k = 0; node->chunkCount() > 0; ++k) {
      if (k == generations.size()) generations.emplace_back();
      auto clone = node->cloneEmpty();
      generations[k].getOrInsert(path) = clone;
      clone->growBy(1);
      clone->setLastChunkHeader(node->lastChunkHeader());
      node->moveFirstChunkData(clone);
    }
  }
  return generations;
}

}  // namespace

SaveInterface::SaveInterface(std::string subFolder) : subFolder_(std::move(subFolder)) {}

// Built on lastDirectory_, so save must have taken over the new base directory before this is
// called.
std::string SaveInterface::targetPath() const { return joinPath(lastDirectory_, subFolder_); }

// One more than the largest number among matching folders, or 0 when there is none: with scan_002
// and scan_007 present, scan gets 8. Gaps are not filled, and plain files do not count.
uint64_t SaveInterface::nextIndex(const std::string& baseName) const {
  namespace fs = boost::filesystem;
  boost::system::error_code error;
  const fs::path folder(targetPath());
  if (!fs::exists(folder, error) || error) return 0;
  bool found = false;
  uint64_t largest = 0;
  fs::directory_iterator it(folder, error);
  for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
    if (!fs::is_directory(it->status())) continue;
    const std::string full = it->path().string();
    const auto cut = full.find_last_of("/\\");
    const std::string component = cut == std::string::npos ? full : full.substr(cut + 1);
    uint64_t number = 0;
    // A folder such as base_1a matches but carries no number: not ours.
    if (!holdsNumberedName(component, baseName) || !trailingNumber(component, number)) continue;
    if (!found || number > largest) largest = number;
    found = true;
  }
  if (error) {
    OX_THROW(OXException("Nothing was saved to " + folder.string() +
                             ": the folder cannot be listed, so the save cannot be numbered past the saves "
                             "in it (" +
                             error.message() + ").",
                         0x8011));
  }
  return found ? largest + 1 : 0;
}

// Claims a folder by creating it. nextIndex gives only the starting point, as another process may
// create the same folder after the listing, or a plain file may hold the name; mkdir then reports
// EEXIST and the next index is tried.
uint64_t SaveInterface::reserveFolder(const std::string& target, const std::string& baseName) {
  if (!target.empty()) {
    boost::system::error_code error;
    // An error is not examined here: if the parent is missing, the mkdir below fails and its
    // reason is reported.
    boost::filesystem::create_directories(target, error);
  }
  for (uint64_t index = nextIndex(baseName);; ++index) {
    std::string base = baseName;
    const std::string folder = joinPath(target, appendIndexSuffix(base, index));
    if (::mkdir(folder.c_str(), 0777) == 0) return index;
    if (errno != EEXIST) {
      OX_THROW(OXException(
          "Could not create directory '" + utils::quotePath(folder) + "'. " + std::strerror(errno) + ".",
          0x8011));
    }
  }
}

void SaveInterface::save(CoreNodeTree& nodes, const std::string& baseDirectory, const std::string& fileName,
                         const SaveSettings& settings, const std::string& moduleName,
                         const DeviceType& deviceType) {
  // The folder this save made; a save that fails removes it again when it
  // holds nothing.
  struct ReservedFolder {
    std::string path;
    bool saved = false;
    ~ReservedFolder() {
      // rmdir refuses a folder that has entries, so files written before a failure stay on disk.
      if (!saved && !path.empty()) ::rmdir(path.c_str());
    }
  } reserved;
  try {
    if (baseDirectory != lastDirectory_) {
      utils::makeDirectories(baseDirectory);
      // Stored only once the directories were made, so that after a failure the next save tries to
      // make them again.
      lastDirectory_ = baseDirectory;
    }
    // Leaves before a folder is reserved, so an empty tree uses up no number. An incremental
    // request without new chunks ends here.
    if (nodes.empty()) return;
    const std::string target = targetPath();
    std::string baseName = fileName;
    // Unescaping first keeps a name that already holds entities from being escaped twice. Parent
    // references are stripped last, from the name as it goes into the path.
    xmlUnescapeEntities(baseName);
    xmlEscape(baseName);
    stripParentReferences(baseName);
    uint64_t folder = 0;
    if (isAutosave(settings.kind)) {
      baseName += "_autosave";
      // Only a full automatic save opens a new folder. An incremental one leaves reserved.path
      // empty, so its failure never removes the folder that it shares with earlier saves.
      if (settings.kind == static_cast<uint32_t>(SaveKind::AutosaveFull)) {
        autosaveIndex_ = reserveFolder(target, baseName);
        std::string base = baseName;
        reserved.path = joinPath(target, appendIndexSuffix(base, autosaveIndex_));
      }
      folder = autosaveIndex_;
    } else {
      fileIndex_ = reserveFolder(target, baseName);
      std::string base = baseName;
      reserved.path = joinPath(target, appendIndexSuffix(base, fileIndex_));
      folder = fileIndex_;
    }
    // An incremental save keeps the counter as it stands, because restarting at 0 could reuse a
    // file number in the folder it adds to.
    if (settings.kind != static_cast<uint32_t>(SaveKind::AutosaveIncremental)) fileCounter_ = 0;
    write(nodes, target, baseName, folder, settings, moduleName, deviceType);
    reserved.saved = true;
  } catch (const OXException& e) {
    OX_LOG(Severity::error) << "Error: " << boost::diagnostic_information(e);
    throw;
  }
}

// Every writer's return value is added to fileCounter_, from which later files of the same folder
// are numbered. A format without usable data throws, so save does not mark the folder as saved.
void SaveInterface::write(CoreNodeTree& nodes, const std::string& target, const std::string& baseName,
                          uint64_t folder, const SaveSettings& settings, const std::string& moduleName,
                          const DeviceType& deviceType) {
  switch (settings.fileFormat) {
    case saveFormatMat:
      if (!isAutosave(settings.kind)) {
        fileCounter_ += mat::MATInterface(target, baseName, folder, fileCounter_).save(nodes);
      } else {
        for (const auto& generation : splitByChunk(nodes)) {
          // The counter is advanced between generations, so each file starts from the number that
          // the one before it left.
          fileCounter_ += mat::MATInterface(target, baseName, folder, fileCounter_).save(generation);
        }
      }
      return;
    case saveFormatCsv: {
      csv::CSVInterface csv(target, baseName, folder, fileCounter_, settings.csvSeparator, false);
      fileCounter_ += csv.save(nodes, settings.csvLocale);
      csv.writeStructureFile();
      return;
    }
    case saveFormatZView: {
      ZViewInterface zview(target, baseName, folder, !isAutosave(settings.kind));
      fileCounter_ += zview.save(nodes);
      if (!zview.wroteData()) {
        OX_THROW(OXException("Nothing was saved to " + target +
                             ": ZView files take sweeper waves and impedance samples only, and the results "
                             "hold none."));
      }
      return;
    }
    case saveFormatSxm: {
      SxmInterface sxm(target, baseName, folder, fileCounter_);
      fileCounter_ += sxm.save(nodes);
      if (!sxm.wroteData()) {
        OX_THROW(
            OXException("Nothing was saved to " + target +
                        ": SXM files take grids of demodulator, impedance, scope and value data only, and "
                        "the results hold none."));
      }
      return;
    }
    case saveFormatHdf5:
      fileCounter_ += HDF5Interface(target, baseName, folder, moduleName, deviceType, fileCounter_,
                                    isAutosave(settings.kind), settings.seriesFlag)
                          .save(nodes);
      return;
    default:
      break;
  }
  OX_THROW(OXAPIException("Invalid file format: " + std::to_string(settings.fileFormat) + "."));
}

// Whether y / x, cut to an integer, is above 999. With x = 0.5, y = 499.9 gives 999.8, cut to 999
// and within the limit, while y = 500 gives 1000 and exceeds it. An x below 2e-7, zero and
// negatives included, counts as exceeding whatever y is.
bool exceedsRatioLimit(double x, double y) {
  if (x < 2e-7) return true;
  const double quotient = (1.0 / x) * y;
  // Truncating a negative or too large quotient to unsigned is undefined.
  if (!(quotient >= 0.0)) return false;
  if (quotient >= 18446744073709551616.0) return true;
  return static_cast<uint64_t>(quotient) > 999;
}

}  // namespace orvex
