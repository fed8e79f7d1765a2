#include "oxInterface/oxCore/seqc/compile_seqc.hpp"

#include "device/common/device_family.hpp"
#include "device/common/device_option.hpp"
#include "device/types/device_type.hpp"
#include "oxAWG/oxAWGCompilerLib/DeviceConstants.hpp"
#include "oxInterface/oxCore/seqc/awg_device_descriptor.hpp"
#include "oxInterface/oxCore/session/LazyDeviceType.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/ox_folder.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/json.hpp>

#include <utility>

namespace orvex {
namespace {

constexpr OXResult_enum kInvalidArgument = 0x801F;

[[noreturn]] void refuse(const std::string& message) { OX_THROW(OXException(message, kInvalidArgument)); }

boost::json::object parseKeywordArguments(const std::string& text) {
  boost::json::parse_options options;
  options.max_depth = 32;
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  boost::json::error_code ec;
  boost::json::value value = boost::json::parse(text, ec, {}, options);
  if (ec || !value.is_object()) refuse("Sequencer keyword arguments must be a valid JSON object.");
  return std::move(value.get_object());
}

uint32_t sequencerTypeOf(const boost::json::object& arguments) {
  const boost::json::value* value = arguments.if_contains("sequencer");
  if (value == nullptr) return sequencerTypeAuto;
  if (value->is_string()) {
    const std::string word = boost::algorithm::to_upper_copy(std::string(value->get_string()));
    if (word == "AUTO") return sequencerTypeAuto;
    if (word == "QA") return sequencerTypeQa;
    if (word == "SG") return sequencerTypeSg;
  }
  refuse("'sequencer' must be one of 'qa', 'sg', or 'auto'.");
}

AwgDeviceDescriptor makeAwgDeviceDescriptor(const DeviceType& type, uint32_t sequencerType) {
  LazyDeviceType resolved(type);
  switch (awgDeviceTypeOf(type.typeCode(), sequencerType)) {
    case awg::eVRXLI:
      return vestraDescriptor(resolved);
    case awg::ePXAWG:
      return belmarDescriptor(resolved);
    case awg::eVRXQA:
      return tamrikDescriptor(resolved);
    case awg::eTRQQA:
      return olvaneQaDescriptor(resolved);
    case awg::eTRQSG:
      return olvaneSgDescriptor(resolved);
    case awg::eTRQQC_SG:
      return olvaneQcSgDescriptor(resolved);
    default:
      refuse(unsupportedTypeMessage(type.typeCode(), sequencerType));
  }
}

double sampleRateOf(const boost::json::object& arguments, const DeviceType& type) {
  const boost::json::value* value = arguments.if_contains("samplerate");
  if (type.isOfFamily(familyPxawg)) {
    if (value == nullptr) refuse("'samplerate' is mandatory for PXAWG.");
    // An integer literal is refused on purpose: the rate is a double in Hz,
    // and a client that writes 2400000000 most likely meant something else.
    if (!value->is_double()) refuse("'samplerate' must be a floating point value.");
    return value->get_double();
  }
  if (value != nullptr && !value->is_null()) refuse("'samplerate' is relevant for PXAWG only.");
  return awg::AWGCompilerConfig().sampleRate;
}

// The member's text, or `fallback` when absent.
std::string stringMember(const boost::json::object& arguments, const char* key, std::string fallback,
                         const char* message) {
  const boost::json::value* value = arguments.if_contains(key);
  if (value == nullptr) return fallback;
  if (!value->is_string()) refuse(message);
  return std::string(value->get_string());
}

std::string defaultWaveFolder() {
  return (utils::makeOxPath("WebServer", utils::oxFolder(utils::FolderType::Data)) / "awg" / "waves")
      .string();
}

// A piece appended to the folder as a path element; an empty piece names the
// folder itself.
std::string appendPathElement(const std::string& folder, const std::string& piece) {
  if (folder.empty() || piece.empty() || folder.back() == '/' || piece.front() == '/') return folder + piece;
  return folder + "/" + piece;
}

std::vector<std::string> waveformList(const std::string& waveFolder, const std::string& names) {
  std::vector<std::string> list;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type end = names.find(';', start);
    list.push_back(appendPathElement(waveFolder, names.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return list;
}

}  // namespace

SeqcCompileJob prepareSeqcCompile(std::string deviceTypeName, std::string deviceOptions, uint32_t awgIndex,
                                  const std::string& keywordArguments) {
  const boost::json::object arguments = parseKeywordArguments(keywordArguments);
  const uint32_t sequencerType = sequencerTypeOf(arguments);
  boost::algorithm::to_upper(deviceTypeName);
  boost::algorithm::to_upper(deviceOptions);
  const DeviceType type(deviceTypeName, std::string_view(deviceOptions));
  const AwgDeviceDescriptor descriptor = makeAwgDeviceDescriptor(type, sequencerType);

  SeqcCompileJob job;
  job.config.sampleRate = sampleRateOf(arguments, type);
  job.fileName = stringMember(arguments, "filename", job.fileName, "'filename' must be a valid string.");
  // The default folder needs the home folder, so it is looked up only when
  // the caller names none.
  const std::string waveFolder = arguments.contains("wavepath")
                                     ? stringMember(arguments, "wavepath", {}, "'wavepath' must be a string.")
                                     : defaultWaveFolder();
  if (arguments.contains("waveforms")) {
    job.waveforms =
        waveformList(waveFolder, stringMember(arguments, "waveforms", {}, "'waveforms' must be a string."));
  } else {
    job.waveforms = {waveFolder};
  }
  job.maxElfSize = descriptor.maxElfSize;

  awg::AWGCompilerConfig& config = job.config;
  applyDescriptor(descriptor, config);
  config.fifoPlayMode = descriptor.awgDeviceType == awg::ePXAWG;
  config.groupSize = 1;
  config.awgIndex = awgIndex;
  config.deviceOptions = splitOptionLines(deviceOptions);
  return job;
}

}  // namespace orvex
