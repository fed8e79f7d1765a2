// Costs of the compiled image as the compiler facade writes it.
//
// - BM_WriteElfManyWaveforms: writeElf of a compiled PXAWG program whose
//   wavetable holds 16 000 used waveforms of 64 samples each (mapped
//   layout), into a memory stream. "waves_per_s" counts waveforms,
//   "MB_per_s" the image's bytes; "x_memcpy" sets the time beside a memcpy
//   of the image's bytes into a buffer already paged in, measured in the
//   same run (1 = writing the image costs as much as copying it).
// - BM_CompressSection: compressSection of a generated program text of
//   about 4 MB. "MB_per_s" counts the text's bytes; "x_compress2" is its
//   throughput as a fraction of zlib's compress2 at the same level on the
//   same text, measured in the same run (1 = as fast as the bare call).
#include "oxAWG/oxAWGCompilerLib/AWGCompilerImpl.hpp"
#include "oxAWG/oxAWGCompilerLib/Wavetable.hpp"

#include "copy_baseline.hpp"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace orvex::awg;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kWaveforms = 16000;
constexpr std::size_t kWaveSamples = 64;
constexpr std::size_t kTextBytes = std::size_t{4} << 20;
constexpr double kMegabyte = 1024.0 * 1024.0;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

AWGCompilerConfig pxawgConfig() {
  AWGCompilerConfig config;
  config.deviceType = ePXAWG;
  config.sampleFormat = 1;
  config.waveformMemoryBase = 0x80000000u;
  config.waveformAllocationFlag = 1;
  config.fifoPlayMode = true;
  return config;
}

void BM_WriteElfManyWaveforms(benchmark::State& state) {
  const AWGCompilerConfig config = pxawgConfig();
  AWGCompilerImpl compiler(config);
  compiler.compileString("wave w = ones(64);\nplayWave(1, w);\n");
  // The image takes every used waveform: the whole table is made used.
  std::vector<WaveformPtr> used(compiler.wavetable()->usedWaveforms());
  for (std::size_t i = 0; i < kWaveforms; ++i) {
    std::vector<double> samples(kWaveSamples);
    for (std::size_t k = 0; k < kWaveSamples; ++k)
      samples[k] = static_cast<double>((i + k) % 200) / 100.0 - 1.0;
    auto waveform = compiler.wavetable()->addBinaryFileWaveform(
        "w" + std::to_string(i), Signal(std::move(samples), uint16_t{1}), "w.bin", Waveform::binaryFile);
    waveform->index = static_cast<int32_t>(i + 1);
    waveform->markedForLoad = true;
    used.push_back(waveform);
  }
  compiler.wavetable()->setUsedWaveforms(used);

  orvex::awg::bench::CopyBaseline baseline;
  double writeSeconds = 0.0;
  double copySeconds = 0.0;
  std::size_t imageBytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    std::ostringstream out;
    compiler.writeElf(out, "many.elf");
    writeSeconds += secondsSince(start);
    state.PauseTiming();
    imageBytes = out.str().size();
    copySeconds += baseline.touched(imageBytes);
    state.ResumeTiming();
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["waves_per_s"] = static_cast<double>(used.size()) * iterations / writeSeconds;
  state.counters["MB_per_s"] = static_cast<double>(imageBytes) * iterations / kMegabyte / writeSeconds;
  state.counters["x_memcpy"] = copySeconds / writeSeconds;
}
BENCHMARK(BM_WriteElfManyWaveforms)->Iterations(10)->Unit(benchmark::kMillisecond);

std::string programText() {
  std::string text;
  text.reserve(kTextBytes + 128);
  for (std::size_t line = 0; text.size() < kTextBytes; ++line) {
    text += "wave w" + std::to_string(line) + " = gauss(" + std::to_string(64 + line % 4096) + ", " +
            std::to_string(line % 997) + ", 1.5);\n";
    text += "playWave(1, w" + std::to_string(line) + ");\nwait(" + std::to_string(line % 31) + ");\n";
  }
  return text;
}

void BM_CompressSection(benchmark::State& state) {
  const std::string text = programText();
  std::vector<Bytef> target(compressBound(static_cast<uLong>(text.size())));
  double sectionSeconds = 0.0;
  double bareSeconds = 0.0;
  for (auto _ : state) {
    auto start = Clock::now();
    const std::string packed = AWGCompilerImpl::compressSection(text, "bench.elf");
    benchmark::DoNotOptimize(packed.data());
    sectionSeconds += secondsSince(start);
    state.PauseTiming();
    uLongf size = static_cast<uLongf>(target.size());
    start = Clock::now();
    compress2(target.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), 9);
    benchmark::ClobberMemory();
    bareSeconds += secondsSince(start);
    state.ResumeTiming();
  }
  const double bytes = static_cast<double>(text.size()) * static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = bytes / kMegabyte / sectionSeconds;
  state.counters["x_compress2"] = bareSeconds / sectionSeconds;
}
BENCHMARK(BM_CompressSection)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
