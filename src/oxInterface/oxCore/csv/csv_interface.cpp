/*
 * Keeps one CSVFile per node path across saves and lets a CSVNodeVisitor write each node through
 * it. Before every visit the file receives the current separator, locale, truncate flag, index and
 * directory, so changed settings also reach files made by earlier saves. The line and byte limits
 * are handed over only when a file is made.
 */
#include "oxInterface/oxCore/csv/csv_interface.hpp"

#include "oxInterface/oxCore/csv/csv_file.hpp"
#include "oxInterface/oxCore/csv/csv_node_visitor.hpp"

#include <algorithm>

namespace orvex::csv {

CSVInterface::CSVInterface(std::string directory, std::string baseName, uint64_t directoryIndex,
                           uint64_t firstChunkNumber, std::string separator, bool truncate)
    : directory_(std::move(directory)),
      baseName_(std::move(baseName)),
      directoryIndex_(directoryIndex),
      firstChunkNumber_(firstChunkNumber),
      separator_(std::move(separator)),
      truncate_(truncate),
      maxLines_(CSVFile::defaultMaxLines),
      maxBytes_(CSVFile::defaultMaxBytes) {}

CSVInterface::~CSVInterface() = default;

uint64_t CSVInterface::save(const CoreNodeTree& nodes, const std::string& localeName) {
  // Has to come first: it puts "root" into the structure tree, and adding a node's entry looks
  // that child up with a get_child() that throws if it is absent.
  writeFileHeader();
  uint64_t chunks = 0;
  for (const auto& [path, node] : nodes) {
    if (!node) continue;
    auto found = files_.find(path);
    if (found == files_.end()) {
      found = files_.emplace(path, std::make_shared<CSVFile>(path, directory_, baseName_, *this)).first;
      found->second->setLimits(maxLines_, maxBytes_);
    }
    const std::shared_ptr<CSVFile>& file = found->second;
    file->setSeparator(separator_);
    file->setLocale(localeName);
    file->setTruncate(truncate_);
    file->setIndex(directoryIndex_);
    file->addToChunkNumber(firstChunkNumber_);
    file->setDirectory(directory_);
    CSVNodeVisitor(file).write(*node);
    chunks = std::max<uint64_t>(chunks, node->chunkCount());
  }
  return chunks;
}

uint64_t CSVInterface::totalBytes() const {
  uint64_t total = 0;
  for (const auto& entry : files_) total += entry.second->totalBytes();
  return total;
}

}  // namespace orvex::csv
