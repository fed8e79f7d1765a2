#pragma once
// Builds 32-bit little-endian ELF images in memory: the compiled program
// image (program words, one loadable block per waveform, metadata sections)
// and the records of the parsed-waveform cache (plain named sections).
// Sections and segments appear in the order in which they are added, after
// the null section and ".shstrtab".

#include "oxAWG/oxAWGCompilerLib/RawWave.hpp"
#include "oxAWG/oxAWGCompilerLib/Waveform.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orvex::awg {

class ElfWriter {
 public:
  // `type` is the ELF file type: ET_EXEC for programs, ET_DYN for cache records.
  explicit ElfWriter(uint16_t type);

  // ".text" and its executable segment at the entry address.
  void writeProgram(const std::vector<uint32_t>& words);
  // A plain data section outside all segments.
  void writeSection(const uint8_t* data, uint32_t size, const std::string& name);
  // One segment holding ".dd_<name>" (gap zero bytes, when gap is not 0 and
  // the waveform is stored) and ".wf_<name>"; a placeholder of the mapped
  // layout takes memory but no file bytes.
  std::unique_ptr<RawWave> writeWaveform(const WaveformPtr& waveform, SampleFormat format, bool mapped,
                                         uint32_t gap);
  void setEntry(uint64_t address) { entry_ = address; }

  bool save(std::ostream& stream) const;
  bool save(const std::string& path) const;
  // The file's bytes, padded with zero bytes to a multiple of `multiple`;
  // empty where save fails for the file's size.
  std::vector<uint8_t> image(std::size_t multiple) const;

 private:
  struct Section {
    std::string name;
    uint32_t type;
    uint32_t flags;
    uint32_t alignment;
    std::vector<uint8_t> data;
    uint32_t size;  // for SHT_NOBITS, where data stays empty
    // `size` bytes owned by an encoded waveform, taken instead of a copy
    // into data.
    std::shared_ptr<const uint8_t> shared = nullptr;
    uint32_t address = 0;
    bool fixedAddress = false;
  };
  struct Segment {
    uint32_t type;
    uint32_t flags;
    uint32_t address;
    uint32_t alignment;
    std::vector<std::size_t> sections;  // indices into sections_
  };

  std::size_t addSection(Section section);
  // Lays the file out, hands its size to `reserve`, then its bytes in order
  // to `write`. False for a file beyond 32-bit offsets, before any byte.
  bool emit(const std::function<void(uint64_t)>& reserve,
            const std::function<void(const void*, uint64_t)>& write) const;

  uint16_t type_;
  uint64_t entry_ = 0;
  std::vector<Section> sections_;
  std::vector<Segment> segments_;
};

}  // namespace orvex::awg
