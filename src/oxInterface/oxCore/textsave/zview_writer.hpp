#pragma once
// ZView text files of sweeper waves and impedance samples, filled from the
// user's editable template "savefile_template.txt" (created from the
// built-in ZView template when missing). One file series per node path in a
// numbered folder; impedance files continue in the next numbered file once
// they have grown past the size limit.

#include "oxInterface/oxCore/nodedata/CoreNodeTree.hpp"
#include "oxInterface/oxCore/nodedata/OxNode.hpp"
#include "oxInterface/oxCore/save/SaveFileBase.hpp"
#include "oxInterface/oxCore/textsave/file_records.hpp"
#include "oxInterface/oxCore/textsave/template_text.hpp"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace orvex {

struct ChunkHeader;
struct CoreSweeperWave;
struct CoreImpedanceSample;

// The built-in template, 1000 bytes with CR LF line ends.
extern const char* const kZViewDefaultTemplate;
// Where the template lives: "savefile_template.txt" in the per-user
// "WebServer" folder.
boost::filesystem::path zviewTemplatePath();

class ZViewFile final : public SaveFileBase {
 public:
  // Creates the template file when it is missing and reads it. Throws
  // OXException naming the template when it can be neither created nor read.
  ZViewFile(const std::string& name, const std::string& directory, const std::string& baseName);

  void writeHeader(const std::shared_ptr<ChunkHeader>& header, uint64_t numPoints);
  std::string fillHeader(const std::shared_ptr<ChunkHeader>& header) const;
  void writeSweeperWave(const std::shared_ptr<ChunkHeader>& header, CoreSweeperWave& wave);
  void writeSweeperRows(CoreSweeperWave& wave);
  void writeImpedanceSample(const std::shared_ptr<ChunkHeader>& header, const CoreImpedanceSample& sample);
  void writeImpedanceRow(const CoreImpedanceSample& sample);

  // Opens the data file (text mode) and starts counting its bytes.
  void openData();

  void setTimebase(double timebase) { timebase_ = timebase; }
  uint64_t rowCount() const { return rowCount_; }
  uint64_t firstTimestamp() const { return firstTimestamp_; }
  void setMaxBytes(uint64_t bytes) { maxBytes_ = bytes; }
  const std::string& headerTemplate() const { return headerTemplate_; }
  const std::string& rowTemplate() const { return rowTemplate_; }

 private:
  void put(const std::string& text);

  uint64_t rowCount_ = 0;
  uint64_t firstTimestamp_ = 0;
  double timebase_ = 0;
  uint64_t maxLines_ = UINT64_MAX;
  uint64_t maxBytes_ = 209715200;
  std::string headerTemplate_;
  std::string rowTemplate_;
  textsave::RowPattern rowPattern_;
  // The size of the open data file, kept by the writer itself so that the
  // limit test before every sample needs no query of the stream.
  uint64_t openFileBytes_ = 0;
  std::string row_;
};

class WriteNodeToZView final : public CoreNodeVisitor {
 public:
  explicit WriteNodeToZView(std::shared_ptr<ZViewFile> file) : file_(std::move(file)) {}

  // Writes the node's sweeper waves or impedance samples; other nodes write
  // nothing. The data file is closed in any case; a failure to finish it is
  // reported unless another exception is on its way already.
  void write(OxNode& node);
  // Whether the node had data of a kind that ZView files take.
  bool wroteData() const { return wroteData_; }

  void visit(oxData<CoreSweeperWave>& node) override;
  void visit(oxData<CoreImpedanceSample>& node) override;
  using CoreNodeVisitor::visit;

 private:
  std::shared_ptr<ZViewFile> file_;
  bool wroteData_ = false;
};

class ZViewInterface {
 public:
  // overwrite: every save rewrites each data file from its first line (the
  // new file replaces the old one only once it is complete); otherwise the
  // rows are appended.
  ZViewInterface(std::string directory, std::string baseName, uint64_t directoryIndex, bool overwrite);

  // Writes every node; returns the largest chunk count among all nodes.
  uint64_t save(const CoreNodeTree& nodes);
  // Whether the last save found any sweeper wave or impedance sample to
  // write: nodes of the other kinds write nothing.
  bool wroteData() const { return wroteData_; }
  uint64_t totalBytes() const;

  // Test hook: the size past which impedance files continue in the next one.
  void setMaxBytes(uint64_t bytes);

 private:
  std::string directory_;
  std::string baseName_;
  uint64_t directoryIndex_;
  bool overwrite_;
  uint64_t maxBytes_ = 209715200;
  textsave::FileRecords<ZViewFile> files_;
  bool wroteData_ = false;
};

}  // namespace orvex
