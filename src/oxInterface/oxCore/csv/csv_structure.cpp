// "structure.xml": what a CSV save wrote, one entry per node with its files,
// chunk counts and the meaning of every column.

#include "logging/logging.hpp"
#include "oxInterface/oxCore/csv/csv_file.hpp"
#include "oxInterface/oxCore/csv/csv_interface.hpp"
#include "oxInterface/oxCore/signals/ValueFormat.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace orvex::csv {

namespace {

namespace fs = boost::filesystem;
using boost::property_tree::ptree;

// One column of a data file as described in the structure file: key becomes the element's name,
// the other three its attributes. The pointers refer to string literals, so entries can be copied
// freely and own nothing.
struct SignalEntry {
  const char* key;
  const char* name;
  const char* datatype;
  const char* signal;
};

// Nearly every row type begins with these two columns. Plain strings have no timestamp and use
// only kChunk, with their text in col2.
const SignalEntry kChunk{"col1", "chunk", "uint64", "-"};
const SignalEntry kTimestamp{"col2", "timestamp", "uint64", "ts"};

// Lists the columns of the long scope row in the order of kScopeFullColumns in csv_rows.cpp. The
// last key stands for column 41 and all that follow: 1000 samples fill columns 41 to 1040. The
// timestamp is spelled out because its signal is named "timestamp" here, not "ts" as in
// kTimestamp.
std::vector<SignalEntry> scopeFullSignals() {
  std::vector<SignalEntry> s = {kChunk,
                                {"col2", "timestamp", "uint64", "timestamp"},
                                {"col3", "trigger timestamp", "uint64", "triggertimestamp"},
                                {"col4", "time difference between samples", "double", "dt"},
                                {"col5", "channel 0 enable", "uint8", "channelenable_0"},
                                {"col6", "channel 1 enable", "uint8", "channelenable_1"},
                                {"col7", "channel 2 enable", "uint8", "channelenable_2"},
                                {"col8", "channel 3 enable", "uint8", "channelenable_3"},
                                {"col9", "channel 0 input", "uint8", "channelinput_0"},
                                {"col10", "channel 1 input", "uint8", "channelinput_1"},
                                {"col11", "channel 2 input", "uint8", "channelinput_2"},
                                {"col12", "channel 3 input", "uint8", "channelinput_3"},
                                {"col13", "trigger enable", "uint8", "triggerenable"},
                                {"col14", "trigger input", "uint8", "triggerinput"},
                                {"col15", "channel 0 BW limit", "uint8", "channelbwlimit_0"},
                                {"col16", "channel 1 BW limit", "uint8", "channelbwlimit_1"},
                                {"col17", "channel 2 BW limit", "uint8", "channelbwlimit_2"},
                                {"col18", "channel 3 BW limit", "uint8", "channelbwlimit_3"},
                                {"col19", "channel 0 math", "uint8", "channelmath_0"},
                                {"col20", "channel 1 math", "uint8", "channelmath_1"},
                                {"col21", "channel 2 math", "uint8", "channelmath_2"},
                                {"col22", "channel 3 math", "uint8", "channelmath_3"},
                                {"col23", "channel 0 scaling", "float", "channelscaling_0"},
                                {"col24", "channel 1 scaling", "float", "channelscaling_1"},
                                {"col25", "channel 2 scaling", "float", "channelscaling_2"},
                                {"col26", "channel 3 scaling", "float", "channelscaling_3"},
                                {"col27", "channel 0 offset", "double", "channeloffset_0"},
                                {"col28", "channel 1 offset", "double", "channeloffset_1"},
                                {"col29", "channel 2 offset", "double", "channeloffset_2"},
                                {"col30", "channel 3 offset", "double", "channeloffset_3"},
                                {"col31", "sequence number", "uint32", "sequencenumber"},
                                {"col32", "segment number", "uint32", "segmentnumber"},
                                {"col33", "total segments", "uint32", "totalsegments"},
                                {"col34", "block number", "uint32", "blocknumber"},
                                {"col35", "total samples", "uint64", "totalsamples"},
                                {"col36", "data transfer mode", "uint8", "datatransfermode"},
                                {"col37", "block marker", "uint8", "blockmarker"},
                                {"col38", "flags", "uint8", "flags"},
                                {"col39", "sample format", "uint8", "sampleformat"},
                                {"col40", "sample count", "uint32", "samplecount"},
                                {"col41-n", "scope wave data", "int16/int32/float", "wave"}};
  return s;
}

struct TypeEntry {
  const char* description;
  std::vector<SignalEntry> signals;
};

// The column keys are numbered by hand and must follow the order in which the matching writer in
// csv_rows.cpp appends its fields. timestamped matters for scope waves only.
TypeEntry typeEntry(CsvNodeKind kind, bool timestamped) {
  switch (kind) {
    case CsvNodeKind::coreString:
      return {"oxData CoreString", {kChunk, kTimestamp, {"col3", "string", "string", "-"}}};
    case CsvNodeKind::byteString:
      return {"oxData string", {kChunk, {"col2", "string", "string", "-"}}};
    case CsvNodeKind::coreInteger:
      return {"oxData CoreInteger", {kChunk, kTimestamp, {"col3", "value", "int64", "-"}}};
    case CsvNodeKind::demodSample:
      return {"demod sample",
              {kChunk,
               kTimestamp,
               {"col3", "in-phase value", "double", "x"},
               {"col4", "out-of-phase value", "double", "y"},
               {"col5", "frequency", "double", "freq"},
               {"col6", "oscillator phase", "double", "phase"},
               {"col7", "digital", "uint32", "bits"},
               {"col8", "trigger", "uint32", "trigger"},
               {"col9", "aux input 1", "double", "auxin0"},
               {"col10", "aux input 2", "double", "auxin1"}}};
    case CsvNodeKind::auxInSample:
      return {"oxAuxInSample",
              {kChunk,
               kTimestamp,
               {"col3", "aux input 1", "double", "ch0"},
               {"col4", "aux input 2", "double", "ch1"}}};
    case CsvNodeKind::dioSample:
      return {"oxDio sample", {kChunk, kTimestamp, {"col3", "value", "uint32", "bits"}}};
    case CsvNodeKind::coreDouble:
      return {"oxData CoreDouble", {kChunk, kTimestamp, {"col3", "double", "double", "-"}}};
    case CsvNodeKind::coreComplex:
      return {"oxData CoreComplex",
              {kChunk, kTimestamp, {"col3", "double", "double", "-"}, {"col4", "double", "double", "-"}}};
    case CsvNodeKind::scopeWave:
      // The visitor derives the row form from the same flag, so the long list describes long rows
      // and the short list the eight-column ones, whose samples begin at column 8.
      if (timestamped) return {"oxScopeWave", scopeFullSignals()};
      return {"oxScopeWave",
              {kChunk,
               kTimestamp,
               {"col3", "time difference between samples", "double", "dt"},
               {"col4", "scope channel of the represented data", "uint32", "scopechannel"},
               {"col5", "trigger channel of the represented data", "uint32", "triggerchannel"},
               {"col6", "bandwidth limit flag", "uint32", "bwlimit"},
               {"col7", "sample count", "uint32", "samplecount"},
               {"col8-n", "scope wave data", "int16", "wave"}}};
    case CsvNodeKind::treeChange:
      return {
          "CoreTreeChange",
          {kChunk, kTimestamp, {"col3", "action", "uint32", "action"}, {"col4", "name", "string", "name"}}};
    case CsvNodeKind::asyncReply:
      return {"CoreAsyncReply",
              {kChunk,
               kTimestamp,
               {"col3", "sampletimestamp", "uint64", "samplets"},
               {"col4", "command", "uint32", "command"},
               {"col5", "resultcode", "uint32", "resultcode"},
               {"col6", "tag", "uint32", "tag"}}};
    case CsvNodeKind::impedanceSample:
      return {"impedance sample",
              {kChunk,
               kTimestamp,
               {"col3", "in-phase value", "double", "realz"},
               {"col4", "out-of-phase value", "double", "imagz"},
               {"col5", "frequency", "double", "freq"},
               {"col6", "oscillator phase", "double", "phase"},
               {"col7", "flags", "uint32", "flags"},
               {"col8", "trigger", "uint32", "trigger"},
               {"col9", "parameter 1", "double", "param0"},
               {"col10", "parameter 2", "double", "param1"},
               {"col11", "drive", "double", "drive"},
               {"col12", "bias", "double", "bias"}}};
    case CsvNodeKind::counterSample:
      return {"counter sample",
              {kChunk,
               kTimestamp,
               {"col3", "counter", "int32", "counter"},
               {"col4", "trigger", "uint32", "trigger"}}};
    case CsvNodeKind::triggerSample:
      return {"trigger sample",
              {kChunk,
               kTimestamp,
               {"col3", "sample tick", "uint64", "tick"},
               {"col4", "trigger", "uint32", "trigger"},
               {"col5", "missed triggers", "uint32", "missedtriggers"},
               {"col6", "awg trigger", "uint32", "awgtrigger"},
               {"col7", "dio", "uint32", "dio"},
               {"col8", "sequence index", "uint32", "sequenceindex"}}};
  }
  // A kind without a case yields an empty description and no columns instead of an error.
  return {"", {}};
}

// Group names come from the base name and may hold the path separator of
// the property tree: groups are looked up by key, never by path.
ptree& groupOf(ptree& tree, const std::string& folderName) {
  // Throws if "root" is absent. writeFileHeader() creates it, at the start of each save and again
  // after the tree was cleared.
  ptree& root = tree.get_child("root");
  // A folder named "run.1_000" shows the difference: a path lookup would search for "1_000" inside
  // "run", while find() compares the whole name. Its result is checked against not_found(), not
  // end().
  auto found = root.find(folderName);
  if (found != root.not_found()) return root.to_iterator(found)->second;
  return root.push_back(ptree::value_type(folderName, ptree()))->second;
}

// The header is put into the tree before any node is written, so a root that holds nothing else
// means that no entry was added since the last clear.
bool hasNodeEntries(const ptree& tree) {
  const auto root = tree.get_child_optional("root");
  if (!root) return false;
  for (const auto& child : *root) {
    if (child.first != "header") return true;
  }
  return false;
}

}  // namespace

// Reads the file's counters and lists as they stand, so it has to run after the node's chunks are
// written. The result goes into the saver's tree under the group of the file's folder.
void CSVFile::addStructureEntry(CsvNodeKind kind, bool timestamped) {
  const TypeEntry type = typeEntry(kind, timestamped);
  ptree entry;
  // "<xmlattr>" is the property tree's name for XML attributes: this becomes key="..." on the node
  // element.
  entry.put("<xmlattr>.key", nodePath());
  entry.put("type.<xmlattr>.description", type.description);
  entry.put("files", dataFileList());
  entry.put("header_files", headerFiles());
  // File numbers start at 0, so number 2 means 3 files. The empty list needs its own case, since
  // the number alone would claim one file.
  entry.put("file_count", dataFileList().empty() ? 0 : fileNumber() + 1);
  // Counts from the number at which the structure's range starts: chunk number 12 with a start of
  // 10 gives 2.
  entry.put("chunk_count", chunkNumber() - structureChunkNumber());
  entry.put("chunk_size", chunkSizeList());
  ptree signals;
  for (const SignalEntry& s : type.signals) {
    ptree column;
    column.put("<xmlattr>.name", s.name);
    column.put("<xmlattr>.datatype", s.datatype);
    column.put("<xmlattr>.signal", s.signal);
    // push_back() keeps the columns in table order and takes the key literally, without splitting
    // it into a path.
    signals.push_back(ptree::value_type(s.key, std::move(column)));
  }
  entry.push_back(ptree::value_type("signals", std::move(signals)));

  ptree& tree = saver_.structureTree();
  ptree& group = groupOf(tree, folderName());
  // Saving a node again replaces its entry, so the group holds one per node with the latest
  // counts. Scope waves are exempt: each save adds a further entry for them.
  if (kind != CsvNodeKind::scopeWave) {
    for (auto it = group.begin(); it != group.end(); ++it) {
      // The optional form passes over a child without a key, where a plain get() would throw.
      const auto key = it->second.get_optional<std::string>("<xmlattr>.key");
      if (key && *key == nodePath()) {
        // Erasing invalidates the iterator, so the loop must be left at once.
        group.erase(it);
        break;
      }
    }
  }
  group.push_back(ptree::value_type("node", std::move(entry)));
}

// put() overwrites existing values, so calling this at every save leaves a single header with a
// fresh date and does not touch the node groups.
void CSVInterface::writeFileHeader() {
  structureTree_.put("root.header.version", 1.0);
  structureTree_.put("root.header.date", boost::posix_time::second_clock::local_time());
  structureTree_.put("root.header.sessionID", "sessionID");
  structureTree_.put("root.header.author", author_);
  structureTree_.put("root.header.description", description_);
}

void CSVInterface::writeStructureFile() {
  // appendIndexSuffix() works on a copy, so baseName_ keeps its plain form for the next folder.
  std::string base = baseName_;
  const std::string folder = directory_ + "/" + appendIndexSuffix(base, directoryIndex_);
  // Rows of the entries exist already: their description must not be lost
  // to a folder that is missing at this moment.
  if (hasNodeEntries(structureTree_)) fs::create_directories(fs::path(folder));
  // An exception here skips everything below, which is what preserves counters and entries for
  // another try. If the folder is merely reported missing, the code goes on, but then the tree
  // held no node entries, as the folder would have been created for them.
  writeStructureXml(structureTree_, folder);
  for (auto& entry : files_) {
    entry.second->clearBuffers();
    entry.second->resetByteCounters();
  }
  structureTree_.clear();
  // Clearing removed "root" as well; it is put back so that entries can be added again.
  writeFileHeader();
}

void writeStructureXml(const ptree& tree, const std::string& folder) {
  const fs::path folderPath(folder);
  if (!fs::exists(fs::status(folderPath))) {
    OX_LOG(logging::Severity::error) << "Directory to write structure.xml does not exist: " << folder;
    return;
  }
  const fs::path target = folderPath / "structure.xml";
  // Lies in the target's own folder, so the rename stays within one file system. Each % is
  // replaced by a random hex digit, which keeps two simultaneous writers from sharing a name.
  const fs::path temporary = folderPath / fs::unique_path(".structure-%%%%-%%%%-%%%%.xml.tmp");
  std::ofstream out(temporary.string(), std::ios::out | std::ios::trunc);
  if (!out.is_open()) OX_THROW(OXException("Could not open save file " + temporary.string()));
  std::string failure;
  try {
    boost::property_tree::write_xml(
        out, tree, boost::property_tree::xml_writer_make_settings<std::string>(' ', 2, "utf-8"));
    out.flush();
    // Buffered output may reach the disk only on flush or close, so the stream is tested after
    // both; a full disk could otherwise go unnoticed.
    out.close();
    if (out.fail()) failure = "write error";
  } catch (const std::exception& e) {
    // Kept as text instead of rethrown, so that a failed stream and an exception share the cleanup
    // below.
    failure = e.what();
  }
  if (!failure.empty()) {
    boost::system::error_code ignored;
    // The overload with an error code does not throw on a failed removal, so the write error
    // remains the one reported.
    fs::remove(temporary, ignored);
    OX_THROW(OXException("Could not write save file " + target.string() + ": " + failure));
  }
  boost::system::error_code renamed;
  // The target is touched only here, once the temporary file is complete. If the rename fails, an
  // existing structure.xml stays in place and the temporary file is removed.
  fs::rename(temporary, target, renamed);
  if (renamed) {
    boost::system::error_code ignored;
    fs::remove(temporary, ignored);
    OX_THROW(OXException("Could not write save file " + target.string() + ": " + renamed.message()));
  }
}

}  // namespace orvex::csv
