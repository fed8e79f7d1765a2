// Costs of writing waveforms into the program image and of reading waveform
// text files through the parsed-waveform cache. Inputs are made in a
// temporary folder when a benchmark first needs them.
//
// Image writer, one waveform of 2^27 samples (one channel, one marker byte
// per sample), argument = sample format (1: 16-bit, 0: 14-bit encoding):
// - BM_ElfWriteWaveform: encoding plus building the image's sections.
//   "MB_per_s" counts the input bytes (samples and markers); "x_memcpy" is
//   the build's throughput as a fraction of a memcpy of the same input bytes
//   into a buffer already paged in, measured in the same run (1 = as fast
//   as the memcpy).
// - BM_ElfSave: saving the built image into the temporary folder;
//   "MB_per_s" counts the file's bytes (mostly into the page cache).
//
// Waveform text file of about 100 MB of decimal numbers (one channel):
// - BM_CsvColdParse: parsing with the cache off; "MB_per_s" of the text.
// - BM_CsvCacheHit: parsing the same file again with its record in the
//   cache. "x_digest_read" sets the hit's time beside the file's digest
//   plus reading the record's bytes from its file, measured in the same run
//   (1 = the hit costs exactly that much).
// - BM_FileDigest: SHA-1 of the text file; "MB_per_s", and "x_read" sets
//   the digest's time beside reading the file's bytes in the same run.
#include "oxAWG/oxAWGCompilerLib/CachedParser.hpp"
#include "oxAWG/oxAWGCompilerLib/ElfWriter.hpp"
#include "oxAWG/oxAWGCompilerLib/FileDigest.hpp"

#include "support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;
using Clock = std::chrono::steady_clock;

constexpr std::size_t waveSamples = std::size_t{1} << 27;
constexpr std::size_t textBytes = std::size_t{100} << 20;
constexpr uint16_t elfExecutable = 2;
constexpr double megabyte = 1024.0 * 1024.0;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

orvex::testing::TempDir& folder() {
  static orvex::testing::TempDir dir("ox_elf_cache_bench");
  return dir;
}

const DeviceConstants& device() {
  static const DeviceConstants constants = getDeviceConstants(ePXAWG);
  return constants;
}

WaveformPtr makeWave() {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> samples(waveSamples);
  std::vector<uint8_t> markers(waveSamples);
  for (std::size_t i = 0; i < waveSamples; ++i) {
    samples[i] = value(random);
    markers[i] = static_cast<uint8_t>(random() & 3u);
  }
  auto wave = std::make_shared<Waveform>("w", Waveform::generated, device());
  wave->signal = Signal(std::move(samples), std::move(markers), {3});
  return wave;
}

const WaveformPtr& bigWave() {
  static const WaveformPtr wave = makeWave();
  return wave;
}

uint64_t inputBytes(const Signal& signal) {
  return signal.samples.size() * sizeof(double) + signal.markers.size();
}

void BM_ElfWriteWaveform(benchmark::State& state) {
  const WaveformPtr& wave = bigWave();
  const SampleFormat format = static_cast<SampleFormat>(state.range(0));
  const Signal& signal = wave->signal;
  std::vector<uint8_t> target(inputBytes(signal), 1);
  double buildSeconds = 0.0;
  double copySeconds = 0.0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      ElfWriter writer(elfExecutable);
      auto raw = writer.writeWaveform(wave, format, false, 0);
      benchmark::DoNotOptimize(raw->data());
      buildSeconds += secondsSince(start);
      // The writer's memory is given back outside the timed part.
      state.PauseTiming();
    }
    start = Clock::now();
    std::memcpy(target.data(), signal.samples.data(), signal.samples.size() * sizeof(double));
    std::memcpy(target.data() + signal.samples.size() * sizeof(double), signal.markers.data(),
                signal.markers.size());
    benchmark::ClobberMemory();
    copySeconds += secondsSince(start);
    state.ResumeTiming();
  }
  const double bytes = static_cast<double>(inputBytes(signal)) * static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = bytes / megabyte / buildSeconds;
  state.counters["x_memcpy"] = copySeconds / buildSeconds;
}
BENCHMARK(BM_ElfWriteWaveform)->Arg(1)->Arg(0)->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_ElfSave(benchmark::State& state) {
  ElfWriter writer(elfExecutable);
  writer.writeWaveform(bigWave(), 1, false, 0);
  const std::string path = (folder().path() / "program.elf").string();
  for (auto _ : state) {
    if (!writer.save(path)) state.SkipWithError("save failed");
  }
  const double bytes = static_cast<double>(boost::filesystem::file_size(path));
  state.counters["MB_per_s"] = benchmark::Counter(bytes * static_cast<double>(state.iterations()) / megabyte,
                                                  benchmark::Counter::kIsRate);
  boost::filesystem::remove(path);
}
BENCHMARK(BM_ElfSave)->Iterations(4)->Unit(benchmark::kMillisecond);

std::string makeTextFile() {
  const std::string path = (folder().path() / "wave.csv").string();
  std::mt19937 random(3);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::string text;
  text.reserve(textBytes + 64);
  char line[32];
  while (text.size() < textBytes) {
    const int n = std::snprintf(line, sizeof(line), "%.9f\n", value(random));
    text.append(line, static_cast<std::size_t>(n));
  }
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

const std::string& textFile() {
  static const std::string path = makeTextFile();
  return path;
}

WaveformPtr textWave(const std::string& path) {
  auto wave = std::make_shared<Waveform>("w", Waveform::textFile, device());
  wave->file = std::make_shared<Waveform::File>(path);
  return wave;
}

std::vector<char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes(boost::filesystem::file_size(path));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void BM_CsvColdParse(benchmark::State& state) {
  const std::string& path = textFile();
  CachedParser parser(0, (folder().path() / "nocache").string());
  for (auto _ : state) {
    const WaveformPtr wave = textWave(path);
    parser.parseCsv(wave, ePXAWG);
    benchmark::DoNotOptimize(wave->signal.samples.data());
  }
  const double bytes = static_cast<double>(boost::filesystem::file_size(path));
  state.counters["MB_per_s"] = benchmark::Counter(bytes * static_cast<double>(state.iterations()) / megabyte,
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CsvColdParse)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_CsvCacheHit(benchmark::State& state) {
  const std::string& path = textFile();
  const std::string cacheDir = (folder().path() / "cache").string();
  CachedParser parser(uint64_t{1} << 40, cacheDir);
  parser.parseCsv(textWave(path), ePXAWG);
  if (parser.entries().size() != 1) {
    state.SkipWithError("the parse stored no record");
    return;
  }
  const std::string recordFile = parser.entries().begin()->second.cacheFile;
  double hitSeconds = 0.0;
  double baseSeconds = 0.0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      const WaveformPtr wave = textWave(path);
      parser.parseCsv(wave, ePXAWG);
      benchmark::DoNotOptimize(wave->signal.samples.data());
      hitSeconds += secondsSince(start);
      state.PauseTiming();
    }
    start = Clock::now();
    {
      const auto key = fileDigest(path);
      const std::vector<char> bytes = readBytes(recordFile);
      benchmark::DoNotOptimize(key.data());
      benchmark::DoNotOptimize(bytes.data());
      baseSeconds += secondsSince(start);
    }
    state.ResumeTiming();
  }
  state.counters["x_digest_read"] = hitSeconds / baseSeconds;
  state.counters["record_MB"] = static_cast<double>(boost::filesystem::file_size(recordFile)) / megabyte;
}
BENCHMARK(BM_CsvCacheHit)->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_FileDigest(benchmark::State& state) {
  const std::string& path = textFile();
  double digestSeconds = 0.0;
  double readSeconds = 0.0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto key = fileDigest(path);
    benchmark::DoNotOptimize(key.data());
    digestSeconds += secondsSince(start);
    state.PauseTiming();
    start = Clock::now();
    const std::vector<char> bytes = readBytes(path);
    benchmark::DoNotOptimize(bytes.data());
    readSeconds += secondsSince(start);
    state.ResumeTiming();
  }
  const double bytes =
      static_cast<double>(boost::filesystem::file_size(path)) * static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = bytes / megabyte / digestSeconds;
  state.counters["x_read"] = digestSeconds / readSeconds;
}
BENCHMARK(BM_FileDigest)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
