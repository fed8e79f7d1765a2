#include "oxAWG/oxAWGCompilerLib/AWGCompilerImpl.hpp"

#include "logging/logging.hpp"
#include "oxAWG/oxAWGCompilerLib/CompilerCancel.hpp"
#include "oxAWG/oxAWGCompilerLib/MessageCatalogue.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"
#include "utils/exceptions/exceptions.hpp"

#include <boost/filesystem.hpp>
#include <boost/system/error_code.hpp>

#include <fstream>
#include <iostream>

namespace orvex::awg {

namespace fs = boost::filesystem;

namespace {

enum class WaveFileKind { text, binary, binary16, other };

// The extension is the part from the last dot on, compared exactly: a file
// named "wave.CSV" is no waveform file.
WaveFileKind kindOf(const std::string& extension) {
  if (extension == ".csv" || extension == ".txt") return WaveFileKind::text;
  if (extension == ".bin" || extension == ".wave") return WaveFileKind::binary;
  if (extension == ".bin16" || extension == ".wave16") return WaveFileKind::binary16;
  return WaveFileKind::other;
}

void splitFileName(const std::string& path, std::string& stem, std::string& extension) {
  const std::string name = fs::path(path).filename().string();
  const auto dot = name.rfind('.');
  stem = dot == std::string::npos ? name : name.substr(0, dot);
  extension = dot == std::string::npos ? std::string() : name.substr(dot);
}

bool isCacheFolder(const fs::directory_entry& entry, const fs::path& cacheFolder) {
  if (cacheFolder.empty()) return false;
  boost::system::error_code error;
  if (!fs::is_directory(entry.symlink_status(error))) return false;
  // By identity, so that a cache folder named another way is still found.
  return fs::equivalent(entry.path(), cacheFolder, error);
}

}  // namespace

void AWGCompilerImpl::collectWaveFiles(const std::string& path, const std::string& cacheDirectory,
                                       std::vector<std::string>& files) {
  try {
    const fs::path root(path);
    if (fs::is_directory(root)) {
      const fs::path cacheFolder(cacheDirectory);
      for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (isCacheFolder(*it, cacheFolder)) {
          it.disable_recursion_pending();
          continue;
        }
        // The status follows a link, so a link to a file counts as one; the
        // walk itself does not follow links to folders.
        if (fs::is_regular_file(it->status())) files.push_back(it->path().string());
      }
    } else if (fs::exists(root)) {
      files.push_back(path);
    } else {
      std::cerr << "Warning: " << formatMessageS(221, path) << '\n';
    }
  } catch (const fs::filesystem_error&) {
    std::cerr << "Warning: " << formatMessageS(111, path) << '\n';
  }
}

Signal AWGCompilerImpl::readBinaryWaveFile(const std::string& path) {
  // A pipe or device named like a waveform file would block or never end.
  boost::system::error_code error;
  if (!fs::is_regular_file(fs::status(path, error)))
    OX_THROW(OXAWGCompilerException(formatMessageS(221, path)));
  std::ifstream file(path, std::ios::binary);
  if (!file) OX_THROW(OXAWGCompilerException(formatMessageS(221, path)));
  const uint64_t size = fs::file_size(path, error);
  if (error) OX_THROW(OXAWGCompilerException(formatMessageS(221, path)));
  if (size > kMaxBinaryWaveFileBytes) {
    OX_THROW(OXAWGCompilerException("waveform file '" + path + "' has " + std::to_string(size) +
                                    " bytes, more than the largest image of " +
                                    std::to_string(kMaxBinaryWaveFileBytes) + " bytes"));
  }
  // A short read leaves the remaining words 0; an odd last byte is not read.
  std::vector<uint16_t> words(static_cast<std::size_t>(size / 2), 0);
  file.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(words.size() * 2));

  std::vector<double> samples(words.size());
  std::vector<uint8_t> markers(words.size());
  uint8_t summary = 0;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Little-endian on disk, as on every host this library runs on.
    const uint16_t word = words[i];
    samples[i] = static_cast<int16_t>(word & 0xFFFC) / 32767.0;
    markers[i] = static_cast<uint8_t>(word & 3);
    summary |= markers[i];
  }
  return Signal(std::move(samples), std::move(markers), {summary});
}

void AWGCompilerImpl::loadWaveformFiles(const std::vector<std::string>& paths) {
  wavePaths_.insert(wavePaths_.end(), paths.begin(), paths.end());
  std::vector<std::string> files;
  for (const auto& path : paths) collectWaveFiles(path, config_.waveCacheDirectory, files);

  const std::shared_ptr<CancelCallback> cancel = cancelCallback_.lock();
  std::string stem;
  std::string extension;
  for (const auto& file : files) {
    // A job that was asked to stop must not go on to compile against a
    // wavetable with waveforms missing.
    throwIfCancelled(cancel);
    splitFileName(file, stem, extension);
    switch (kindOf(extension)) {
      case WaveFileKind::text:
        wavetable_->addTextFileWaveform(stem, file, Waveform::textFile);
        break;
      case WaveFileKind::binary:
        wavetable_->addBinaryFileWaveform(stem, readBinaryWaveFile(file), file, Waveform::binaryFile);
        break;
      case WaveFileKind::binary16:
        OX_LOG(logging::Severity::warning)
            << "Attempting to load waveform file in PXAWG sample format. Not yet implemented!";
        break;
      case WaveFileKind::other:
        break;
    }
  }
}

}  // namespace orvex::awg
