#include "modules/impedance/impedance_module.hpp"

#include "api/common/node_path.hpp"
#include "io/protocol/device/oxcom/vector_block_header.hpp"
#include "logging/logging.hpp"
#include "modules/impedance/calibration_device_form.hpp"
#include "modules/impedance/calibration_json.hpp"
#include "oxInterface/oxCore/session/ClientSession.hpp"
#include "utils/filesystem/file_access.hpp"
#include "utils/text/path_placeholders.hpp"
#include "utils/text/text_utils.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

namespace orvex {

using logging::Severity;

namespace {

constexpr uint32_t kVectorValueType = 67;
constexpr std::chrono::milliseconds kBlockTimeout{500};

// The file of a user compensation: folder parts of the name are dropped, so
// that it stays inside `folder`, and ".cal" is always appended. Save and load
// apply the same rule, so that every saved name loads back.
std::string compensationFileName(const std::string& fileName) {
  std::string name = fileName + ".cal";
  stripParentReferences(name);
  return name;
}

}  // namespace

bool ImpedanceModule::readUserCompensationData(const std::string& deviceName, std::vector<uint8_t>& bytes) {
  const NodePath node(expandPlaceholders(PathPlaceholders("device", deviceName),
                                         "/$device$/system/impedance/calib/user/data"));
  session().subscribe(node);
  bool ok = true;
  try {
    session().getValueAsPollData(node);
    auto event = std::make_unique<OXEvent>();
    while (true) {
      event->valueType = 0;
      session().poll(*event, kBlockTimeout);
      const VectorBlockHeader block = readVectorBlockHeader(event->data);
      // A block larger than the event's value area would be read beyond
      // it, and an empty one before the end would keep the read going for
      // as long as a peer sends them.
      const bool whole = block.blockElements <= kVectorBlockElementBytes &&
                         (block.blockElements != 0 || block.blockOffset >= block.totalElements);
      if (event->valueType != kVectorValueType || block.elementType != OX_VECTOR_ELEMENT_UINT8 || !whole) {
        const std::string text = "Cannot read compensation data. Failed to save compensation data.";
        OX_LOG(Severity::error) << text;
        messageList.appendMessage(2, text);
        ok = false;
        break;
      }
      const uint8_t* elements = vectorBlockElements(event->data);
      bytes.insert(bytes.end(), elements, elements + block.blockElements);
      if (block.blockOffset + block.blockElements >= block.totalElements) break;
    }
  } catch (...) {
    session().unsubscribe(node);
    throw;
  }
  session().unsubscribe(node);
  return ok;
}

bool ImpedanceModule::saveUserCompensation() {
  messageList.entries.clear();
  const PathPlaceholders placeholders("device", device);
  const auto fail = [this](Severity severity, const std::string& text) {
    OX_LOG(severity) << text;
    messageList.appendMessage(2, text);
    return false;
  };
  if (session().getInt(
          NodePath(expandPlaceholders(placeholders, "/$device$/system/impedance/calib/user/valid"))) == 0) {
    return fail(Severity::status, "No valid user compensation found.");
  }
  std::string folder;
  std::string fileName;
  {
    std::lock_guard<std::mutex> lock(moduleMutex_);
    folder = pathParam->value();
    fileName = fileNameParam->value();
  }
  if (fileName.empty()) {
    return fail(Severity::status, "Filename cannot be empty. Will not save user compensation.");
  }
  const std::string name = compensationFileName(fileName);
  const boost::filesystem::path file = boost::filesystem::path(folder) / name;
  // The device read polls block by block: client requests must not wait
  // for it on the module's lock.
  std::vector<uint8_t> bytes;
  if (!readUserCompensationData(device, bytes)) return false;
  // Written whole or not at all: a failure leaves an existing file as it was.
  if (!utils::replaceFile(file, std::string(bytes.begin(), bytes.end()))) {
    return fail(Severity::error, "Cannot open file " + name + ". Failed to save compensation data.");
  }
  const std::string text = "Successfully saved user compensation as '" + name + "'.";
  OX_LOG(Severity::status) << text;
  messageList.appendMessage(0, text);
  return true;
}

bool ImpedanceModule::loadUserCompensation() {
  messageList.entries.clear();
  const auto fail = [this](Severity severity, const std::string& text) {
    OX_LOG(severity) << text;
    messageList.appendMessage(2, text);
    return false;
  };
  std::string folder;
  std::string fileName;
  {
    std::lock_guard<std::mutex> lock(moduleMutex_);
    folder = pathParam->value();
    fileName = fileNameParam->value();
  }
  if (fileName.empty()) return fail(Severity::status, "Please choose a file to load a user compensation.");
  const std::string name = compensationFileName(fileName);
  const boost::filesystem::path file = boost::filesystem::path(folder) / name;
  boost::system::error_code error;
  if (!boost::filesystem::exists(file, error) || error) {
    return fail(Severity::status, "File '" + name + "' does not exist.");
  }
  std::ifstream in(file.string(), std::ios::binary);
  if (!in) return fail(Severity::error, "Cannot open file '" + name + "'.");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();

  const std::string failure = "Failed to load user compensation '" + name + "'. " + "\n" +
                              "Please make sure you are using an original compensation file.";
  impedance::CalibData parsed;
  std::vector<uint8_t> bytes;
  bool sent = false;
  // A file that does not convert, belongs to another device or whose upload
  // is cancelled fails the load; it must not end the module.
  try {
    impedance::parseCalibTraceJSON(parsed, text, device);
    impedance::writeCalibTraceBinary(parsed, bytes);
    sent = !bytes.empty() && sendCalibData(bytes, parsed.mode);
  } catch (const std::exception& e) {
    OX_LOG(Severity::error) << "Impedance module: loading user compensation '" << name << "': " << e.what();
  }
  if (!sent) return fail(Severity::error, failure);
  const std::string success = "Successfully loaded user compensation '" + name + "'.";
  OX_LOG(Severity::status) << success;
  messageList.appendMessage(0, success);
  session().setInt(NodePath(expandPlaceholders(PathPlaceholders("device", device),
                                               "/$device$/system/impedance/calib/internal/store")),
                   1);
  return true;
}

}  // namespace orvex
