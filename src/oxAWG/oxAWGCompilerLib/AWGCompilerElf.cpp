// The compiled image: the waveforms, the program words and the metadata
// sections that devices and tools read back (source, listing, line and node
// tables, timing graph, waveform index, compile arguments, version stamps).
#include "oxAWG/oxAWGCompilerLib/AWGCompilerImpl.hpp"

#include "oxAWG/oxAWGCompilerLib/Compiler.hpp"
#include "oxAWG/oxAWGCompilerLib/CustomFunctions.hpp"
#include "oxAWG/oxAWGCompilerLib/ElfWriter.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"
#include "utils/exceptions/exceptions.hpp"
#include "utils/filesystem/file_access.hpp"
#include "utils/numeric/version.hpp"

#include <zlib.h>
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <elf.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

namespace orvex::awg {

namespace {

using boost::property_tree::ptree;

constexpr std::size_t kCompressChunk = 32768;

std::string toCompactJson(const ptree& tree) {
  std::ostringstream out;
  boost::property_tree::write_json(out, tree, false);
  return out.str();
}

ptree stringArray(const std::vector<std::string>& items) {
  ptree array;
  for (const auto& item : items) array.push_back({"", ptree(item)});
  return array;
}

enum class Generation { vestra, belmar, olvane };

Generation generationOf(uint32_t deviceType) {
  if (deviceType == ePXAWG) return Generation::belmar;
  if (deviceType == eTRQQA || deviceType == eTRQSG || deviceType == eTRQQC_SG) return Generation::olvane;
  return Generation::vestra;
}

const char* generationName(Generation generation) {
  switch (generation) {
    case Generation::belmar:
      return "belmar";
    case Generation::olvane:
      return "olvane";
    case Generation::vestra:
      break;
  }
  return "vestra";
}

uint32_t packedLibraryVersion() { return packByteVersion(ownVersion()); }

template <class T>
void addWordsSection(ElfWriter& writer, const std::vector<T>& items, const std::string& name) {
  writer.writeSection(reinterpret_cast<const uint8_t*>(items.data()),
                      static_cast<uint32_t>(items.size() * sizeof(T)), name);
}

void addTextSection(ElfWriter& writer, const std::string& text, const std::string& name) {
  writer.writeSection(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                      name);
}

}  // namespace

std::string AWGCompilerImpl::compressSection(const std::string& text, const std::string& fileName) {
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK) OX_THROW(OXAWGCompilerException(formatMessageS(30, fileName)));
  // The input is handed over at once; zlib's length field is 32 bits wide,
  // so a longer text would be cut short without this check.
  if (text.size() > std::numeric_limits<uInt>::max()) {
    deflateEnd(&stream);
    OX_THROW(OXAWGCompilerException(formatMessageS(30, fileName)));
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  std::string compressed;
  unsigned char buffer[kCompressChunk];
  int status = Z_OK;
  do {
    stream.next_out = buffer;
    stream.avail_out = sizeof(buffer);
    status = deflate(&stream, Z_FINISH);
    compressed.append(reinterpret_cast<const char*>(buffer), sizeof(buffer) - stream.avail_out);
  } while (status == Z_OK);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) OX_THROW(OXAWGCompilerException(formatMessageS(30, fileName)));
  return compressed;
}

std::vector<uint32_t> AWGCompilerImpl::makeLineTable(const std::vector<AsmEntry>& entries) {
  std::vector<uint32_t> table;
  uint32_t word = 0;
  uint32_t ordinal = 1;
  for (const auto& entry : entries) {
    if (entry.instruction.opcode == op::noInstruction) continue;
    if (entry.instruction.opcode != op::labelRecord) {
      table.insert(table.end(), {word, word, ordinal, entry.line});
      ++word;
    }
    ++ordinal;
  }
  return table;
}

std::string AWGCompilerImpl::makeArgumentsJson(const std::string& destination, const std::string& source,
                                               const std::vector<std::string>& waves) {
  ptree tree;
  tree.put_child("destination", ptree(destination));
  if (!source.empty()) tree.put_child("source", ptree(source));
  // The property tree has no empty array: no waves are written as "".
  tree.push_back({"waves", waves.empty() ? ptree("") : stringArray(waves)});
  return toCompactJson(tree);
}

std::string AWGCompilerImpl::makeVersionJson(const DeviceConstants& constants, int32_t externalTriggerSource,
                                             const std::set<std::string>& requiredOptions) {
  ptree tree;
  tree.put_child("compiler", ptree(std::to_string(packedLibraryVersion())));
  tree.put_child("target", ptree(generationName(generationOf(constants.deviceType))));
  tree.put_child("bitstream", ptree(std::to_string(constants.bitstreamVersion)));
  if (externalTriggerSource == 1) tree.put_child("external_triggering", ptree("dio"));
  if (externalTriggerSource == 2) tree.put_child("external_triggering", ptree("ksync"));
  if (!requiredOptions.empty()) {
    tree.push_back({"required_options", stringArray({requiredOptions.begin(), requiredOptions.end()})});
  }
  return toCompactJson(tree);
}

std::array<uint32_t, 4> AWGCompilerImpl::makeVersionWords(const DeviceConstants& constants) {
  const char* letters = generationName(generationOf(constants.deviceType));
  uint32_t tag = 0;
  // First letter in the lowest byte: the words are stored little-endian.
  for (int i = 3; i >= 0; --i) tag = (tag << 8) | static_cast<unsigned char>(letters[i]);
  return {packedLibraryVersion(), tag, constants.bitstreamVersion, 0};
}

namespace {

// The length, channels and markers stay: the waveform index reads them.
void releaseSamples(Signal& signal) {
  std::vector<double>().swap(signal.samples);
  std::vector<uint8_t>().swap(signal.markers);
}

}  // namespace

void AWGCompilerImpl::addWaveformSections(ElfWriter& writer, bool release) const {
  const auto format = static_cast<SampleFormat>(config_.sampleFormat);
  // How often each waveform is still to be written: its samples go after
  // the last time.
  std::map<const Waveform*, std::size_t> writesLeft;
  const auto written = [&](const WaveformPtr& waveform) {
    if (release && --writesLeft[waveform.get()] == 0) releaseSamples(waveform->signal);
  };
  if (release) {
    wavetable_->forEachWaveform([&](const WaveformPtr& waveform) { ++writesLeft[waveform.get()]; },
                                WaveformOrder::UseOrder);
    for (const auto& waveform : wavetable_->waveforms()) {
      if (writesLeft.count(waveform.get()) == 0) releaseSamples(waveform->signal);
    }
  }
  if (deviceConstants_.waveformsMapped != 0) {
    wavetable_->forEachWaveform(
        [&](const WaveformPtr& waveform) {
          writer.writeWaveform(waveform, format, true, 0);
          written(waveform);
        },
        WaveformOrder::IndexOrder);
    return;
  }
  uint32_t running = wavetable_->baseAddress();
  wavetable_->forEachWaveform(
      [&](const WaveformPtr& waveform) {
        if (!waveform->markedForLoad || waveform->signal.length == 0) return;
        const uint32_t gap = (waveform->address - running) & ~(waveform->alignment - 1);
        const auto raw = writer.writeWaveform(waveform, format, false, gap);
        running = waveform->address + static_cast<uint32_t>(raw->size());
        written(waveform);
      },
      WaveformOrder::AddressOrder);
}

ElfWriter AWGCompilerImpl::buildImage(const std::string& fileName, bool release) {
  // Neither a failed compile nor an empty program gives an image: an empty
  // stream or file must never pass for a compiled program.
  if (compiler_->parseFailed() || !compiled_ || assembler_.getMachineCode().empty()) {
    OX_THROW(OXAWGCompilerException(catalogueText(42)));
  }
  // Without its samples the program cannot give this image again, nor any
  // image once the release has begun.
  if (release) compiled_ = false;
  ElfWriter writer(ET_EXEC);
  writer.setEntry(config_.waveformMemoryBase);
  addWaveformSections(writer, release);
  writer.setEntry(wavetable_->nextAddress());
  writer.writeProgram(assembler_.getMachineCode());

  addTextSection(writer, boost::filesystem::path(fileName).filename().string(), ".filename");
  if (config_.compressSections) {
    addTextSection(writer, compressSection(sourceText_, fileName), ".c");
    addTextSection(writer, compressSection(listing_, fileName), ".asm");
  } else {
    addTextSection(writer, sourceText_, ".c");
    addTextSection(writer, listing_, ".asm");
  }
  addWordsSection(writer, makeLineTable(compiler_->asmList()), ".linenr");
  addWordsSection(writer, compiler_->getNodes(), ".nodes");
  addWordsSection(writer, compiler_->getChannels(), ".channels");
  if (!std::isnan(config_.sampleRate) && compiler_->isSampleRateRequired()) {
    const auto rate = static_cast<float>(config_.sampleRate);
    addWordsSection(writer, std::vector<float>{rate}, ".required_sample_rate");
  }
  addTextSection(writer, config_.timingAnalysis ? compiler_->getTimingJson() : std::string(), ".timing");
  addTextSection(writer, wavetable_->getJsonIndex(config_.sampleFormat), ".waveforms");
  addTextSection(writer, makeArgumentsJson(fileName, sourcePath_, wavePaths_), ".arguments");
  const auto& builtins = *compiler_->customFunctions();
  addTextSection(
      writer, makeVersionJson(deviceConstants_, builtins.externalTriggerSource(), builtins.requiredOptions()),
      ".version_json");
  const auto words = makeVersionWords(deviceConstants_);
  addWordsSection(writer, std::vector<uint32_t>(words.begin(), words.end()), ".version_bin");
  return writer;
}

void AWGCompilerImpl::writeElf(std::ostream& out, const std::string& fileName) {
  const ElfWriter image = buildImage(fileName);
  if (!image.save(out)) OX_THROW(OXAWGCompilerException(formatMessageS(144, fileName)));
}

std::vector<uint8_t> AWGCompilerImpl::takeElfImage(const std::string& fileName, std::size_t multiple) {
  const ElfWriter image = buildImage(fileName, true);
  std::vector<uint8_t> bytes = image.image(multiple);
  if (bytes.empty()) OX_THROW(OXAWGCompilerException(formatMessageS(144, fileName)));
  return bytes;
}

void AWGCompilerImpl::writeElfFile(const std::string& fileName) {
  // Built before the file is touched, so that a compile without program
  // leaves an existing file as it was. The new image replaces the file
  // whole: a reader that has the old one open (an upload) keeps reading the
  // old bytes, and a failed write leaves the old file. A symbolic link at
  // the name is written through, as an open of the name would: the file it
  // leads to is replaced and the link stays.
  const ElfWriter image = buildImage(fileName);
  std::ostringstream bytes(std::ios::binary);
  const boost::filesystem::path target = utils::writeTarget(fileName);
  if (!image.save(bytes) || target.empty() || !utils::replaceFile(target, bytes.str()))
    OX_THROW(OXAWGCompilerException(formatMessageS(144, fileName)));
}

}  // namespace orvex::awg
